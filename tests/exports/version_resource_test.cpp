// Each built DLL carries the version resource Windows shows in the file's
// properties, read back the way Windows reads it.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

// The description is wide because it is compared with the resource's Unicode text, while the name
// stays narrow for the failure messages.
struct Expected {
  const char* dll;
  const wchar_t* description;
};

// Turns each char into one wchar_t without decoding, which is right for ASCII text.
std::wstring Widen(const char* s) { return std::wstring(s, s + std::char_traits<char>::length(s)); }

// One string of the US English, Unicode table.
std::wstring StringValue(std::vector<char>& info, const wchar_t* name) {
  void* value = nullptr;
  UINT length = 0;
  const std::wstring key = std::wstring(L"\\StringFileInfo\\040904B0\\") + name;
  // A missing or empty string comes back as a marker text, so the comparison fails instead of a
  // null pointer being read.
  if (!VerQueryValueW(info.data(), key.c_str(), &value, &length) || length == 0) return L"(missing)";
  // The value points into info and is not freed separately; the returned string is a copy.
  return static_cast<const wchar_t*>(value);
}

TEST(VersionResource, EachDllNamesItselfAndItsVersion) {
  const char* dir = std::getenv("HPT_PLUGIN_DIR");
  // Stops here when the variable is unset, since Widen would read through the null pointer.
  ASSERT_NE(dir, nullptr);
  // The empty wide literal before each macro makes the joined literal wide.
  for (const Expected& e :
       {Expected{"Foldwick", L"" HPT_DESCRIPTION_Foldwick}, Expected{"Swivane", L"" HPT_DESCRIPTION_Swivane},
        Expected{"Huemark", L"" HPT_DESCRIPTION_Huemark}}) {
    const std::wstring path = Widen(dir) + L"\\" + Widen(e.dll) + L".dll";
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(path.c_str(), &ignored);
    ASSERT_NE(size, 0u) << e.dll << ".dll has no version resource";
    std::vector<char> info(size);
    ASSERT_TRUE(GetFileVersionInfoW(path.c_str(), 0, size, info.data()));

    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT fixed_length = 0;
    // The root path gives the fixed, language-neutral block, which also lives inside info.
    ASSERT_TRUE(VerQueryValueW(info.data(), L"\\", reinterpret_cast<void**>(&fixed), &fixed_length));
    EXPECT_EQ(fixed->dwSignature, 0xFEEF04BDu);
    // Major sits in the high word and minor in the low one: 1.2 would be 0x00010002.
    EXPECT_EQ(fixed->dwFileVersionMS, static_cast<DWORD>(HPT_VERSION_MAJOR << 16 | HPT_VERSION_MINOR)) << e.dll;
    // The patch number takes the high word; the fourth part of the version stays 0.
    EXPECT_EQ(fixed->dwFileVersionLS, static_cast<DWORD>(HPT_VERSION_PATCH << 16)) << e.dll;
    EXPECT_EQ(fixed->dwProductVersionMS, fixed->dwFileVersionMS) << e.dll;
    EXPECT_EQ(fixed->dwProductVersionLS, fixed->dwFileVersionLS) << e.dll;
    EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_DLL));

    EXPECT_TRUE(StringValue(info, L"FileDescription") == e.description) << e.dll;
    EXPECT_TRUE(StringValue(info, L"ProductName") == L"" HPT_PRODUCT_NAME) << e.dll;
    EXPECT_TRUE(StringValue(info, L"FileVersion") == L"" HPT_VERSION) << e.dll;
    EXPECT_TRUE(StringValue(info, L"ProductVersion") == L"" HPT_VERSION_TEXT) << e.dll;
    EXPECT_TRUE(StringValue(info, L"OriginalFilename") == Widen(e.dll) + L".dll") << e.dll;
  }
}

}  // namespace
