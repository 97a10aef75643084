/*
 * Walks the block structure of a BMP, PNG, JPEG or GIF held in memory, without decoding any
 * pixels, to learn whether the announced data is there. FindImageDamage picks a walker by the
 * leading signature bytes; the walker returns an empty string for a whole file or a sentence about
 * the first fault it meets. The PNG and JPEG walkers start just past the signature, so they must
 * run only after it has matched. Each walker compares what it needs with the file's size before
 * reading on. The GIF walker also records what it passes, which ReadGifContents returns.
 */
#include "tools/plughost/image_damage.h"

#include <array>
#include <cstdio>

#include "tools/plughost/byte_order.h"

namespace plughost {
namespace {

std::string Bytes(uint64_t n) { return std::to_string(n) + (n == 1 ? " byte" : " bytes"); }

std::string Hex(uint32_t v) {
  // Callers pass one byte, so two digits come out, as in DA; the buffer could hold at most seven.
  char buf[8];
  std::snprintf(buf, sizeof buf, "%02X", v);
  return buf;
}

// `need` is the file size required, counted from byte 0, not the number of bytes still missing.
std::string Truncated(const std::string& what, uint64_t need, uint64_t size) {
  return "truncated: " + what + " needs " + Bytes(need) + ", the file has " + Bytes(size);
}

// A BMP's headers and, when uncompressed, every byte of its pixel rows.
std::string BmpDamage(const std::vector<uint8_t>& f) {
  const uint64_t size = f.size();
  if (size < 18) return Truncated("the BMP file header", 18, size);
  const uint32_t off_bits = LittleU32(&f[10]);
  const uint32_t info_size = LittleU32(&f[14]);
  // The 64-bit sum keeps a header size near 4 GiB from wrapping round to a small number and
  // passing.
  if (size < 14ull + info_size) return Truncated("the BMP header", 14ull + info_size, size);
  uint64_t width = 0, height = 0, bits = 0, compression = 0;
  if (info_size == 12) {  // the old core header: 16-bit sizes
    width = LittleU16(&f[18]);
    height = LittleU16(&f[20]);
    bits = LittleU16(&f[24]);
  } else if (info_size >= 40) {
    const int32_t w = static_cast<int32_t>(LittleU32(&f[18]));
    const int32_t h = static_cast<int32_t>(LittleU32(&f[22]));
    width = w < 0 ? 0 : static_cast<uint64_t>(w);
    // A negative height marks rows stored top first, so only its magnitude counts. Widening before
    // the negation keeps the lowest 32-bit value representable.
    height = h < 0 ? -static_cast<int64_t>(h) : h;
    bits = LittleU16(&f[28]);
    compression = LittleU32(&f[30]);
  } else {
    return "corrupt: a BMP header of " + Bytes(info_size) + " is no known kind";
  }
  if (off_bits > size) return Truncated("the BMP's pixel data at byte " + std::to_string(off_bits), off_bits, size);
  // Run-length and embedded formats have no fixed size; the decoder checks them.
  if (compression != 0 && compression != 3) return "";
  // Rows are padded to whole 4-byte units: 5 pixels at 24 bits are 120 bits, (120 + 31) / 32 = 4
  // units, so 16 bytes.
  const uint64_t stride = (width * bits + 31) / 32 * 4;
  const uint64_t need = off_bits + stride * height;
  // Only a shortfall counts; bytes after the last row are accepted.
  if (size < need)
    return Truncated("a " + std::to_string(width) + " x " + std::to_string(height) + " BMP of " + std::to_string(bits) +
                         " bits per pixel",
                     need, size);
  return "";
}

uint32_t Crc32(const uint8_t* p, size_t n) {
  // Built once, on the first call: entry i is the remainder of byte i after eight shifts, so the
  // loop below handles a whole byte per step.
  static const std::array<uint32_t, 256> table = [] {
    std::array<uint32_t, 256> t{};
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[i] = c;
    }
    return t;
  }();
  uint32_t c = 0xFFFFFFFFu;
  for (size_t i = 0; i < n; ++i) c = table[(c ^ p[i]) & 0xFF] ^ (c >> 8);
  return c ^ 0xFFFFFFFFu;
}

// Every PNG chunk whole up to IEND; a critical chunk (upper-case first
// letter) must match its CRC.
std::string PngDamage(const std::vector<uint8_t>& f) {
  const uint64_t size = f.size();
  uint64_t at = 8;
  std::string last = "the signature";
  while (true) {
    // `at` stands on a chunk boundary and never passes `size`, so the subtraction below cannot
    // wrap. A file of just the signature ends here.
    if (at == size) return "truncated: the PNG ends after " + last + ", before its IEND chunk";
    // Even an empty chunk takes 12 bytes: 4 of length, 4 of type and 4 of CRC.
    if (size - at < 12) return Truncated("the PNG chunk at byte " + std::to_string(at), at + 12, size);
    const uint64_t length = BigU32(&f[at]);
    const std::string type(reinterpret_cast<const char*>(&f[at + 4]), 4);
    if (length > 0x7FFFFFFFu)
      return "corrupt: the PNG chunk at byte " + std::to_string(at) + " claims " + Bytes(length);
    const uint64_t end = at + 12 + length;
    if (size < end) return Truncated("the PNG chunk " + type + " at byte " + std::to_string(at), end, size);
    const bool critical = type[0] >= 'A' && type[0] <= 'Z';
    // The CRC covers the type and the data but not the length field. For an IEND at byte 33 with
    // length 0, it covers bytes 37 to 40 and is stored at 41.
    if (critical && Crc32(&f[at + 4], 4 + length) != BigU32(&f[at + 8 + length]))
      return "corrupt: the PNG chunk " + type + " at byte " + std::to_string(at) + " fails its CRC check";
    // Whatever follows IEND is ignored.
    if (type == "IEND") return "";
    last = "the chunk " + type;
    at = end;
  }
}

// JPEG segments whole, and the last scan closed by an end-of-image marker.
std::string JpegDamage(const std::vector<uint8_t>& f) {
  const uint64_t size = f.size();
  uint64_t at = 2;
  while (true) {
    while (at < size && f[at] != 0xFF) ++at;  // bytes between segments are skipped, as decoders do
    while (at < size && f[at] == 0xFF) ++at;  // fill bytes
    if (at >= size) return "truncated: the JPEG ends before its end-of-image marker";
    const uint32_t marker = f[at++];
    if (marker == 0xD9) return "";
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) continue;  // markers without a length
    if (size - at < 2) return Truncated("the JPEG segment FF" + Hex(marker), at + 2, size);
    // The length includes its own two bytes, so it can't be below 2, and adding it to `at` lands
    // just past the segment.
    const uint64_t length = BigU16(&f[at]);
    if (length < 2)
      return "corrupt: the JPEG segment FF" + Hex(marker) + " at byte " + std::to_string(at - 2) + " has length " +
             std::to_string(length);
    if (size - at < length)
      return Truncated("the JPEG segment FF" + Hex(marker) + " at byte " + std::to_string(at - 2), at + length, size);
    at += length;
    // Only a start-of-scan segment is followed by data without a length. The search below stops on
    // the FF of the next marker, which the outer loop then reads, so files with several scans work
    // too.
    if (marker != 0xDA) continue;
    // Entropy-coded data runs to the next marker that is neither a stuffed
    // zero nor a restart.
    while (at + 1 < size && !(f[at] == 0xFF && f[at + 1] != 0 && !(f[at + 1] >= 0xD0 && f[at + 1] <= 0xD7))) ++at;
    if (at + 1 >= size) return "truncated: the JPEG's scan data ends without an end-of-image marker";
  }
}

// GIF blocks whole up to the trailer; *contents gets what they hold.
std::string GifDamage(const std::vector<uint8_t>& f, GifContents* contents) {
  const uint64_t size = f.size();
  if (size < 13) return Truncated("the GIF screen descriptor", 13, size);
  uint64_t at = 13;
  // The low three bits n give 2^(n+1) colours of 3 bytes: n = 7 gives 3 << 8 = 768 bytes, moving
  // `at` from 13 to 781.
  if (f[10] & 0x80) at += 3ull << ((f[10] & 7) + 1);
  if (size < at) return Truncated("the GIF colour table", at, size);
  // Skips sub-blocks (a length byte, then that many bytes) up to the empty one.
  auto sub_blocks = [&](const std::string& what) -> std::string {
    while (true) {
      if (at >= size) return "truncated: the GIF ends inside " + what;
      const uint64_t n = f[at++];
      if (n == 0) return "";
      if (size - at < n) return "truncated: the GIF ends inside " + what;
      at += n;
    }
  };
  // A reference into the caller's struct, so the count survives an early return on damage.
  int& images = contents->images;
  while (true) {
    if (at >= size)
      return "truncated: the GIF ends before its trailer (after " + std::to_string(images) +
             (images == 1 ? " image)" : " images)");
    const uint64_t block = at;
    const uint8_t introducer = f[at++];
    if (introducer == 0x3B) return "";
    if (introducer == 0x21) {
      if (at >= size) return "truncated: the GIF ends inside an extension";
      // A graphic control block (label F9): its flags' low bit marks a transparent index.
      if (f[at] == 0xF9 && images == 0 && size - at > 2 && f[at + 1] >= 4) contents->firstTransparent = f[at + 2] & 1;
      // Steps over the label only. The control block's size byte, peeked at above, is still ahead
      // and is walked as an ordinary sub-block.
      ++at;
      if (std::string why = sub_blocks("an extension"); !why.empty()) return why;
    } else if (introducer == 0x2C) {
      if (size - at < 9) return "truncated: the GIF ends inside an image descriptor";
      const uint8_t flags = f[at + 8];
      at += 9;
      if (flags & 0x80) at += 3ull << ((flags & 7) + 1);
      // Asks for one byte beyond the colour table, so the code size skipped next is known to
      // exist.
      if (at + 1 > size) return "truncated: the GIF ends inside an image's colour table";
      ++at;  // LZW code size
      if (std::string why = sub_blocks("image " + std::to_string(images + 1) + "'s data"); !why.empty()) return why;
      // Counted once its data has closed, so an image that is cut off is not included.
      ++images;
    } else {
      return "corrupt: the GIF has an unknown block " + Hex(introducer) + " at byte " + std::to_string(block);
    }
  }
}

bool StartsWith(const std::vector<uint8_t>& f, std::initializer_list<uint8_t> sig) {
  // Checked first so that the loop below never reads past the end of a short file.
  if (f.size() < sig.size()) return false;
  size_t i = 0;
  for (uint8_t b : sig)
    if (f[i++] != b) return false;
  return true;
}

bool IsGif(const std::vector<uint8_t>& f) {
  return StartsWith(f, {'G', 'I', 'F', '8', '7', 'a'}) || StartsWith(f, {'G', 'I', 'F', '8', '9', 'a'});
}

}  // namespace

std::string FindImageDamage(const std::vector<uint8_t>& bytes) {
  if (bytes.empty()) return "the file is empty";
  if (StartsWith(bytes, {'B', 'M'})) return BmpDamage(bytes);
  if (StartsWith(bytes, {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A})) return PngDamage(bytes);
  if (StartsWith(bytes, {0xFF, 0xD8})) return JpegDamage(bytes);
  if (IsGif(bytes)) {
    // The damage check needs only the returned text, so the contents are dropped.
    GifContents unused;
    return GifDamage(bytes, &unused);
  }
  return "not a PNG, JPEG, BMP or GIF file";
}

GifContents ReadGifContents(const std::vector<uint8_t>& bytes) {
  GifContents contents;
  // The damage text is ignored and the partial contents kept. Any other kind of file keeps the
  // defaults: no images, not transparent.
  if (IsGif(bytes)) GifDamage(bytes, &contents);
  return contents;
}

}  // namespace plughost
