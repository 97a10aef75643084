#include "frame/stream_rows.h"

#include <cstring>

#include "frame/simd_x86.h"

bool LargeEnoughToStream(size_t row_bytes, int32_t height) {
  return height > 0 && row_bytes * static_cast<size_t>(height) >= kStreamBytes;
}

bool StreamsTo(const uint8_t* dst, ptrdiff_t dst_stride, int32_t height) {
  const size_t row_bytes = static_cast<size_t>(dst_stride < 0 ? -dst_stride : dst_stride);
  return reinterpret_cast<uintptr_t>(dst) % 4 == 0 && row_bytes % 4 == 0 && LargeEnoughToStream(row_bytes, height);
}

namespace {

// Bytes before the first 16-byte aligned one, at most n.
size_t BytesToAlignment(const uint8_t* p, size_t n) {
  const size_t head = (16 - (reinterpret_cast<uintptr_t>(p) & 15)) & 15;
  return head < n ? head : n;
}

}  // namespace

#if HPT_X86_SIMD

void CopyBytesStreamed(const uint8_t* src, uint8_t* dst, size_t n) {
  const size_t head = BytesToAlignment(dst, n);
  std::memcpy(dst, src, head);
  size_t k = head;
  // 64 bytes a step from the first 16-byte aligned one: whole destination
  // lines when dst + head is 64-byte aligned, else each step spans two.
  for (; k + 64 <= n; k += 64) {
    const __m128i a = Load128(src + k), b = Load128(src + k + 16), c = Load128(src + k + 32), d = Load128(src + k + 48);
    Stream128(dst + k, a);
    Stream128(dst + k + 16, b);
    Stream128(dst + k + 32, c);
    Stream128(dst + k + 48, d);
  }
  for (; k + 16 <= n; k += 16) Stream128(dst + k, Load128(src + k));
  std::memcpy(dst + k, src + k, n - k);
}

void FillRow32Streamed(uint8_t* dst, uint32_t colour, int32_t width) {
  const size_t n = static_cast<size_t>(width) * 4;
  // The head is whole pixels (dst is 4-byte aligned), so the pattern stays in phase.
  const size_t head = BytesToAlignment(dst, n);
  for (size_t k = 0; k < head; k += 4) std::memcpy(dst + k, &colour, 4);
  const __m128i v = _mm_set1_epi32(static_cast<int32_t>(colour));
  size_t k = head;
  for (; k + 64 <= n; k += 64) {
    Stream128(dst + k, v);
    Stream128(dst + k + 16, v);
    Stream128(dst + k + 32, v);
    Stream128(dst + k + 48, v);
  }
  for (; k + 16 <= n; k += 16) Stream128(dst + k, v);
  for (; k < n; k += 4) std::memcpy(dst + k, &colour, 4);
}

void EndStreamStores() { _mm_sfence(); }

#else

void CopyBytesStreamed(const uint8_t* src, uint8_t* dst, size_t n) { std::memcpy(dst, src, n); }
void FillRow32Streamed(uint8_t* dst, uint32_t colour, int32_t width) {
  for (int32_t k = 0; k < width; ++k) std::memcpy(dst + static_cast<size_t>(k) * 4, &colour, 4);
}
void EndStreamStores() {}

#endif

void CopyRow32Streamed(const uint8_t* src, uint8_t* dst, int32_t width) {
  CopyBytesStreamed(src, dst, static_cast<size_t>(width) * 4);
}
