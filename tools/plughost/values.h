// Command-line text → values of the host language's scalar types, with the
// forms plughost accepts for each (also used in its error messages).
#pragma once

#include <cstdint>
#include <string>

namespace plughost {

// Decimal with an optional sign, in the signed 32-bit range.
bool ParseInteger(const std::string& text, int32_t* out);
// Decimal (as strtod reads it), or nan, inf, -inf. A decimal beyond the
// largest double is refused; one below the smallest gives the nearest double.
bool ParseDouble(const std::string& text, double* out);
// true or false, in any case.
bool ParseBoolean(const std::string& text, bool* out);
// #RRGGBB, &hRRGGBB, &hAARRGGBB (one to eight hex digits), or decimal
// 0 to 4294967295.
bool ParseColor(const std::string& text, uint32_t* out);
// `count` comma-separated Integers ("L,T,R,B" for a Rect, "X,Y" for a Point).
bool ParseIntegerList(const std::string& text, int count, int32_t* out);

bool IsNil(const std::string& text);

// What a value of `type` may look like, for messages: "a Double (decimal,
// nan, inf or -inf)". Types plughost does not know give an empty string.
std::string ExpectedForm(const std::string& type);

}  // namespace plughost
