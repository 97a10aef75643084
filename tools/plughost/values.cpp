/*
 * Turns command-line text into Integer, Double, Boolean and Color values, and maps host type names
 * to the machine types used in calls. The parsers are strict: the whole text must match, with no
 * surrounding spaces, and they return false instead of clamping. The single-value parsers write
 * their output only on success, so a caller's default survives a refusal. The list parser builds
 * on the Integer one, and type names and keywords are compared through SameName.
 */
#include "tools/plughost/values.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "tools/plughost/declaration.h"
#include "tools/plughost/routine_call.h"

namespace plughost {
namespace {

bool ParseHexDigits(const std::string& digits, uint32_t* out) {
  // Eight digits fill 32 bits exactly, so the sum below cannot overflow. For "1F" it runs 1, then
  // 1 * 16 + 15 = 31.
  if (digits.empty() || digits.size() > 8) return false;
  uint32_t v = 0;
  for (char c : digits) {
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
    v = v * 16 + static_cast<uint32_t>(std::isdigit(static_cast<unsigned char>(c))
                                           ? c - '0'
                                           : std::tolower(static_cast<unsigned char>(c)) - 'a' + 10);
  }
  *out = v;
  return true;
}

}  // namespace

bool ParseInteger(const std::string& text, int32_t* out) {
  size_t i = 0;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  if (i == text.size()) return false;
  // strtoll would skip leading blanks and stop quietly at trailing junk, so the digits are checked
  // first.
  for (size_t k = i; k < text.size(); ++k)
    if (!std::isdigit(static_cast<unsigned char>(text[k]))) return false;
  errno = 0;
  const long long v = std::strtoll(text.c_str(), nullptr, 10);
  // The wider type makes the range test possible: "-2147483648" passes and "2147483648" is
  // refused. ERANGE covers text too long even for long long.
  if (errno == ERANGE || v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max())
    return false;
  *out = static_cast<int32_t>(v);
  return true;
}

bool ParseDouble(const std::string& text, double* out) {
  if (SameName(text, "nan")) {
    *out = std::numeric_limits<double>::quiet_NaN();
    return true;
  }
  if (SameName(text, "inf") || SameName(text, "+inf")) {
    *out = std::numeric_limits<double>::infinity();
    return true;
  }
  if (SameName(text, "-inf")) {
    *out = -std::numeric_limits<double>::infinity();
    return true;
  }
  // Plain decimals only: strtod's hex and spelled-out forms are not taken.
  if (text.empty()) return false;
  for (char c : text)
    if (!std::isdigit(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.' && c != 'e' && c != 'E')
      return false;
  char* end = nullptr;
  errno = 0;
  const double v = std::strtod(text.c_str(), &end);
  // The character test lets through malformed mixes such as "1-2" or "e5"; strtod stops early on
  // them, and the unread rest refuses them.
  if (end != text.c_str() + text.size()) return false;
  // strtod reports underflow (a subnormal or zero result) as ERANGE too, but
  // that result is the nearest double; only overflow has none.
  if (errno == ERANGE && std::isinf(v)) return false;
  *out = v;
  return true;
}

bool ParseBoolean(const std::string& text, bool* out) {
  if (SameName(text, "true"))
    *out = true;
  else if (SameName(text, "false"))
    *out = false;
  else
    return false;
  return true;
}

bool ParseColor(const std::string& text, uint32_t* out) {
  // The # form needs exactly six digits, while the &h form takes one to eight, so "&hFF" is 255.
  if (text.size() == 7 && text[0] == '#') return ParseHexDigits(text.substr(1), out);
  if (text.size() > 2 && text[0] == '&' && (text[1] == 'h' || text[1] == 'H'))
    return ParseHexDigits(text.substr(2), out);
  // 4294967295 has ten digits. The length limit keeps the value far inside 64 bits, so strtoull
  // needs no ERANGE check, but it also refuses longer text padded with zeros.
  if (text.empty() || text.size() > 10) return false;
  for (char c : text)
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  const unsigned long long v = std::strtoull(text.c_str(), nullptr, 10);
  if (v > 0xFFFFFFFFull) return false;
  *out = static_cast<uint32_t>(v);
  return true;
}

bool ParseIntegerList(const std::string& text, int count, int32_t* out) {
  size_t start = 0;
  for (int i = 0; i < count; ++i) {
    const size_t comma = text.find(',', start);
    const bool last = i == count - 1;
    // A comma must follow every piece but the last, and none may follow the last. With count 2,
    // both "1" and "1,2,3" fail. Pieces parsed before a failure have already been written to out.
    if (last != (comma == std::string::npos)) return false;
    const std::string piece = text.substr(start, last ? std::string::npos : comma - start);
    if (!ParseInteger(piece, &out[i])) return false;
    start = comma + 1;
  }
  return true;
}

bool IsNil(const std::string& text) { return SameName(text, "nil"); }

std::string ExpectedForm(const std::string& type) {
  // These texts describe what the parsers accept, so a change to an accepted form belongs in both
  // places.
  if (SameName(type, "Integer")) return "an Integer (decimal, e.g. -3)";
  if (SameName(type, "Double")) return "a Double (decimal, nan, inf or -inf)";
  if (SameName(type, "Boolean")) return "a Boolean (true or false)";
  if (SameName(type, "Color")) return "a Color (#RRGGBB, &hRRGGBB, &hAARRGGBB or decimal)";
  if (SameName(type, "Rect")) return "a Rect (LEFT,TOP,RIGHT,BOTTOM or nil)";
  if (SameName(type, "Point")) return "a Point (X,Y or nil)";
  if (SameName(type, "Picture"))
    return "a Picture (an image file, optionally FILE@DEPTH with DEPTH 1, 8, 24 or 32, or nil)";
  if (SameName(type, "IProgressHandler")) return "nil (plughost passes its own handler otherwise)";
  return "";
}

MachineType MachineTypeOf(const std::string& host_type) {
  if (SameName(host_type, "Integer") || SameName(host_type, "Boolean")) return MachineType::Int32;
  if (SameName(host_type, "Color")) return MachineType::UInt32;
  if (SameName(host_type, "Double")) return MachineType::Double;
  // Any other name, known or not, travels as a pointer; Void is never returned here.
  return MachineType::Pointer;
}

}  // namespace plughost
