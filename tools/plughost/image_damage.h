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

}  // namespace plughost
