// How plughost reads registered declarations and command-line values.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "tools/plughost/command.h"
#include "tools/plughost/declaration.h"
#include "tools/plughost/routine_call.h"
#include "tools/plughost/values.h"

namespace plughost {
namespace {

// The declaration has a space after only one of its commas, so the names must come out without the
// blank: the fourth is "blue", not " blue".
TEST(Declaration, ReadsNamesTypesAndResult) {
  Declaration d;
  std::string err;
  ASSERT_TRUE(
      ParseDeclaration("ColorFilter(src as Picture,red as Integer,green as Integer, blue as Integer,mask as Picture,"
                       "progress as IProgressHandler) as Picture",
                       &d, &err))
      << err;
  EXPECT_EQ(d.name, "ColorFilter");
  ASSERT_EQ(d.parameters.size(), 6u);
  EXPECT_EQ(d.parameters[3].name, "blue");
  EXPECT_EQ(d.parameters[3].type, "Integer");
  EXPECT_EQ(d.parameters[5].type, "IProgressHandler");
  EXPECT_EQ(d.returnType, "Picture");
  // The first comma in the text has no space after it, but the expected list has one:
  // ParameterList puts its own separator between parameters. The 33 characters are 14 for the
  // first parameter, 2 for the separator, 14 and 2 again, then the "g" of green.
  EXPECT_EQ(ParameterList(d).substr(0, 33), "src as Picture, red as Integer, g");
}

TEST(Declaration, RoutineWithoutResultOrParameters) {
  Declaration d;
  std::string err;
  ASSERT_TRUE(ParseDeclaration(
      "PageCurlParams(opacity as Double,horizontal as Boolean,selection as Rect,progress as IProgressHandler)", &d,
      &err));
  EXPECT_EQ(d.returnType, "");
  EXPECT_EQ(d.parameters.size(), 4u);
  // The same Declaration is parsed into again, so the four parameters of the first text must be
  // gone afterwards. The capital in "As" must not matter either.
  ASSERT_TRUE(ParseDeclaration("Now() As Picture", &d, &err));
  EXPECT_TRUE(d.parameters.empty());
  EXPECT_EQ(d.returnType, "Picture");
}

// Each text breaks one rule: no parentheses, a parameter without "as", a comma with nothing after
// it, a result without "as", and no routine name.
TEST(Declaration, RejectsMalformedText) {
  Declaration d;
  std::string err;
  for (const char* text :
       {"NoParens", "F(x Integer)", "F(x as Integer,) as Picture", "F(x as Integer) Picture", "(x as Integer)"})
    EXPECT_FALSE(ParseDeclaration(text, &d, &err)) << text;
}

TEST(Values, ScalarForms) {
  int32_t i = 0;
  // The lowest value has a magnitude one above INT32_MAX, so reading the digits as a positive
  // int32_t and negating afterwards would overflow.
  EXPECT_TRUE(ParseInteger("-2147483648", &i) && i == INT32_MIN);
  EXPECT_TRUE(ParseInteger("+7", &i) && i == 7);
  for (const char* bad : {"", "-", "2147483648", "1.5", "0x10", "12a", " 3"})
    EXPECT_FALSE(ParseInteger(bad, &i)) << bad;

  double d = 0;
  EXPECT_TRUE(ParseDouble("-12.5e1", &d) && d == -125.0);
  EXPECT_TRUE(ParseDouble("nan", &d) && std::isnan(d));
  EXPECT_TRUE(ParseDouble("-inf", &d) && std::isinf(d) && d < 0);
  EXPECT_TRUE(ParseDouble("inf", &d) && std::isinf(d) && d > 0);
  // The C library's strtod takes "0x1p3" and "infinity", so its success alone is not enough to
  // accept a text. The value 1.8e308 lies just above the largest double, about 1.7977e308, and is
  // refused rather than turned into infinity.
  for (const char* bad : {"", "abc", "1.0x", "0x1p3", "infinity", "1e999", "-1e999", "1.8e308"})
    EXPECT_FALSE(ParseDouble(bad, &d)) << bad;
  // Subnormals and values that round to zero are doubles too; only overflow is refused.
  const struct {
    const char* text;
    double value;
  } tiny[] = {
      {"5e-324", std::numeric_limits<double>::denorm_min()},
      {"-5e-324", -std::numeric_limits<double>::denorm_min()},
      {"2.225073858507201e-308", std::numeric_limits<double>::min() - std::numeric_limits<double>::denorm_min()},
      {"1e-400", 0.0},
      {"1.7976931348623157e308", std::numeric_limits<double>::max()},
  };
  for (const auto& t : tiny) {
    // A value that no case expects, so a parse that returns true without storing anything is
    // caught, even for "1e-400", whose result is zero.
    d = 1;
    EXPECT_TRUE(ParseDouble(t.text, &d)) << t.text;
    EXPECT_EQ(d, t.value) << t.text;
  }

  bool b = false;
  EXPECT_TRUE(ParseBoolean("TRUE", &b) && b);
  EXPECT_FALSE(ParseBoolean("1", &b));

  uint32_t c = 0;
  // The accepted forms are # with six hex digits, &h with six or eight, and plain decimal up to
  // 4294967295. One more than that no longer fits 32 bits, and neither do the nine digits of
  // "&h123456789".
  EXPECT_TRUE(ParseColor("#FF8000", &c) && c == 0xFF8000u);
  EXPECT_TRUE(ParseColor("&h00ff00", &c) && c == 0x00FF00u);
  EXPECT_TRUE(ParseColor("&hFF102030", &c) && c == 0xFF102030u);
  EXPECT_TRUE(ParseColor("4294967295", &c) && c == 0xFFFFFFFFu);
  for (const char* bad : {"#FFF", "#GG0000", "&h", "&h123456789", "4294967296", "red", "-1"})
    EXPECT_FALSE(ParseColor(bad, &c)) << bad;

  int32_t r[4];
  // The count is exact: three or five values for four places are both refused, and so is an empty
  // place between two commas.
  EXPECT_TRUE(ParseIntegerList("10,-20,30,40", 4, r) && r[1] == -20 && r[3] == 40);
  EXPECT_FALSE(ParseIntegerList("10,20,30", 4, r));
  EXPECT_FALSE(ParseIntegerList("10,20,30,40,50", 4, r));
  EXPECT_FALSE(ParseIntegerList("1,,2", 3, r));
}

// The names a command line gives are checked on each system, plughost.exe's
// included, before anything is loaded.
TEST(CommandNames, TheOtherSystemsBuildAndUnknownServicesAreRefused) {
#if defined(_WIN32)
  // The name carries the library extension of the system this test is not built for, so the same
  // case works on both.
  const std::string other = "Foldwick.so",
                    refusal = "Foldwick.so is the Linux build; on this system use Foldwick (Foldwick.dll)";
#else
  const std::string other = "Foldwick.dll",
                    refusal = "Foldwick.dll is the Windows build; on this system use Foldwick (Foldwick.so)";
#endif
  const struct {
    std::vector<std::string> words;
    int code;
    std::string err;
  } cases[] = {
      {{other, "methods"}, kExitFile, refusal + "\n"},
      {{"--missing", "newPicure", other, "methods"},
       kExitUsage,
       "--missing expects a host service, got 'newPicure' (did you mean newPicture?); the services: "},
  };
  for (const auto& c : cases) {
    const CommandOutcome outcome = RunCommand(c.words, CommandContext{});
    EXPECT_EQ(outcome.exitCode, c.code) << c.words[0];
    // Only the beginning is compared, since the list of services follows the second message and
    // may change.
    EXPECT_EQ(outcome.err.rfind(c.err, 0), 0u) << outcome.err;
    EXPECT_EQ(outcome.out, "");
  }
}

// Type names match without regard to case, as "boolean" shows. A name that is not one of the
// scalar types, such as the class PageCurlParams, is passed as a pointer.
TEST(Values, MachineTypesFollowTheDeclaredType) {
  EXPECT_EQ(MachineTypeOf("Integer"), MachineType::Int32);
  EXPECT_EQ(MachineTypeOf("boolean"), MachineType::Int32);
  EXPECT_EQ(MachineTypeOf("Color"), MachineType::UInt32);
  EXPECT_EQ(MachineTypeOf("Double"), MachineType::Double);
  EXPECT_EQ(MachineTypeOf("Picture"), MachineType::Pointer);
  EXPECT_EQ(MachineTypeOf("PageCurlParams"), MachineType::Pointer);
}

// Every machine type reaches the callee in its own register class and order.
struct Received {
  int32_t a;
  uint32_t b;
  double c;
  int32_t e;
  double f;
} received;

// Integers and doubles alternate on purpose. On 64-bit Linux for x86 the two kinds are numbered
// separately, so c and f take the first two floating-point registers; on 64-bit Windows the
// position decides, and the last two arguments go on the stack. The pointer is not recorded but
// returned, which checks it and the result together.
extern "C" void* RecordArguments(int32_t a, uint32_t b, double c, void* d, int32_t e, double f) {
  received = {a, b, c, e, f};
  return d;
}

TEST(FfiCall, PassesEveryMachineType) {
  // Only the address matters; the byte is never read.
  char marker = 0;
  void* result = nullptr;
  std::string err;
  ASSERT_TRUE(CallRoutine(reinterpret_cast<const void*>(&RecordArguments),
                          {MachineValue::Int(-5), MachineValue::UInt(0xFFFFFFF0u), MachineValue::Real(0.25),
                           MachineValue::Ptr(&marker), MachineValue::Int(1), MachineValue::Real(-3.5)},
                          MachineType::Pointer, &result, &err))
      << err;
  EXPECT_EQ(result, &marker);
  EXPECT_EQ(received.a, -5);
  EXPECT_EQ(received.b, 0xFFFFFFF0u);
  // Exact comparison is right here: 0.25 and -3.5 have exact binary forms and are passed without
  // arithmetic.
  EXPECT_EQ(received.c, 0.25);
  EXPECT_EQ(received.e, 1);
  EXPECT_EQ(received.f, -3.5);
}

}  // namespace
}  // namespace plughost
