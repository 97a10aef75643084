// Rows written with non-temporal stores, for destinations of at least
// kStreamBytes: such a result would not stay in the cache anyway, and
// skipping the read for ownership of every destination line brings a copy
// to memcpy's speed or past it. Call EndStreamStores() once the plane is
// done, before anything reads it or writes it the ordinary way.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr size_t kStreamBytes = size_t{16} << 20;

// Whether a plane of `height` rows of row_bytes each is large enough to be
// streamed: at least kStreamBytes.
bool LargeEnoughToStream(size_t row_bytes, int32_t height);

// Whether a destination of `height` rows takes the streaming rows: large
// enough, every row starting on a 4-byte boundary.
bool StreamsTo(const uint8_t* dst, ptrdiff_t dst_stride, int32_t height);

// n bytes of src into dst; any alignment (the ends that are not whole
// 16-byte blocks of dst are copied the ordinary way).
void CopyBytesStreamed(const uint8_t* src, uint8_t* dst, size_t n);

// width pixels of 4 bytes, dst 4-byte aligned.
void CopyRow32Streamed(const uint8_t* src, uint8_t* dst, int32_t width);

// width pixels of dst, each set to the 4 bytes of `colour` as stored.
void FillRow32Streamed(uint8_t* dst, uint32_t colour, int32_t width);

void EndStreamStores();
