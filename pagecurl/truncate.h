// Conversions of computed doubles to the integers the curl stores. C++ leaves
// a double that does not fit the target type undefined; these give the
// x86 conversion instruction's answer instead, on every build.
#pragma once

#include <cstdint>

// Truncation toward zero. A value whose truncation does not fit a signed
// 32-bit integer, and a NaN, give INT32_MIN (the instruction's "integer
// indefinite").
inline int32_t TruncateToInt32(double x) {
  if (x > -2147483649.0 && x < 2147483648.0) return static_cast<int32_t>(x);
  return INT32_MIN;
}

// Truncation toward zero, low 8 bits kept: 300.7 -> 44, -1.5 -> 255.
// A value that does not fit 32 bits, and a NaN, give 0.
inline uint8_t TruncateToByte(double x) { return static_cast<uint8_t>(static_cast<uint32_t>(TruncateToInt32(x))); }
