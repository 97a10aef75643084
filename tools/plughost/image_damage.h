// Whether an image file holds all the data its own structure announces.
// The general decoder fills what a cut-off file lacks with zeros and hands
// the picture on; plughost refuses such a file instead, saying what is wrong.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace plughost {

// "" when the PNG, JPEG, BMP or GIF in `bytes` is complete; otherwise what
// is missing or broken ("truncated: ...", "corrupt: ..."). Files of other
// kinds are "not a PNG, JPEG, BMP or GIF file".
std::string FindImageDamage(const std::vector<uint8_t>& bytes);

// What a whole GIF holds beyond the one opaque picture plughost reads.
struct GifContents {
  int images = 0;
  bool firstTransparent = false;  // the first image's control block names a transparent index
};
// Read by the same walk over the blocks as the damage check; a damaged GIF
// gives what was read up to the damage.
GifContents ReadGifContents(const std::vector<uint8_t>& bytes);

}  // namespace plughost
