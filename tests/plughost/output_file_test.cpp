// A file plughost writes replaces its target whole or not at all, on every
// leg (on Win32 through the system's own rename).
#include "tools/plughost/output_file.h"

#include <gtest/gtest.h>
#include <unistd.h>
#if !defined(_WIN32)
#include <sys/resource.h>
#endif

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/file_bytes.h"
#include "tools/plughost/image_file.h"

namespace plughost {
namespace {

namespace fs = std::filesystem;
using test_support::ReadText;

// Directory iteration has no fixed order, so the names are sorted to compare with the lists in the
// cases. It does not descend: what lies inside "folder" needs its own check.
std::vector<std::string> Listing(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// The cases share one directory and run in order. The first creates new.txt, so each later listing
// holds that name, even where the write is refused.
TEST(ReplacingFile, TheTargetChangesOnlyWhenTheWholeFileIsThere) {
  const fs::path dir = fs::temp_directory_path() / ("replacing-file-" + std::to_string(getpid()));
  // A directory left by a process with the same id would add names to the listings.
  fs::remove_all(dir);
  fs::create_directories(dir / "folder");
  const std::string old_file = (dir / "old.txt").string(), new_file = (dir / "new.txt").string();
  test_support::WriteBytes(old_file, {'o', 'l', 'd'});
  const struct {
    std::string target;
    bool failed_before_commit;  // an encoder's failure, reported through Fail
    bool written;
    std::vector<std::string> listing;
  } cases[] = {
      {new_file, false, true, {"folder", "new.txt", "old.txt"}},
      {old_file, false, true, {"folder", "new.txt", "old.txt"}},
      {old_file, true, false, {"folder", "new.txt", "old.txt"}},
      {(dir / "folder").string(), false, false, {"folder", "new.txt", "old.txt"}},
      {(dir / "missing" / "x.txt").string(), false, false, {"folder", "new.txt", "old.txt"}},
  };
  for (const auto& c : cases) {
    // Empty when the target is absent or is a folder.
    const std::string before = fs::is_regular_file(c.target) ? ReadText(c.target) : "";
    std::string error;
    bool committed = false;
    {
      // The inner scope destroys the writer before the directory is listed, so a temporary file
      // that its destructor clears does not count as left over.
      ReplacingFile file(c.target);
      file.Write("new ", 4);
      file.Write("text", 4);
      // Both writes have been made by now, so Commit has to refuse on the strength of the reported
      // failure alone and hand back this same message.
      if (c.failed_before_commit) file.Fail("the encoder gave up");
      committed = file.Commit(&error);
    }
    EXPECT_EQ(committed, c.written) << c.target;
    EXPECT_EQ(error.empty(), c.written) << c.target << ": " << error;
    if (c.failed_before_commit) {
      EXPECT_EQ(error, "the encoder gave up");
    }
    if (fs::is_regular_file(c.target)) {
      EXPECT_EQ(ReadText(c.target), c.written ? "new text" : before) << c.target;
    }
    EXPECT_EQ(Listing(dir), c.listing) << c.target << ": no temporary file left";
  }
  // The listing shows only that the folder still exists; this shows that nothing was put into it.
  EXPECT_TRUE(fs::is_empty(dir / "folder"));
  fs::remove_all(dir);
}

// The ways a write can still fail once every byte has been handed over, each
// a failed commit that leaves no file of its own and the target as it was.
class FailedCommit : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("failed-commit-" + std::to_string(getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    test_support::WriteBytes(Old(), {'o', 'l', 'd'});
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string Old() const { return (dir_ / "old.png").string(); }
  void ExpectNothingWritten(const std::vector<std::string>& listing) {
    EXPECT_EQ(Listing(dir_), listing) << "no temporary file left";
    EXPECT_EQ(ReadText(Old()), "old");
  }
  fs::path dir_;
};

#if !defined(_WIN32)
// A result small enough to stay in the file's own buffer (64 KiB gathered
// before each write) reaches the disk only at the commit's flush; a disk
// with no room left for it (here: no file may grow at all) fails there.
TEST_F(FailedCommit, AFlushWithoutRoom) {
  for (const std::string& target : std::vector<std::string>{Old(), (dir_ / "new.bmp").string()}) {
    SCOPED_TRACE(target);
    std::string error;
    bool committed = true;
    {
      ReplacingFile file(target);
      EXPECT_TRUE(file.Write("new text", 8));
      rlimit before{};
      ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &before), 0);
      void (*was)(int) = signal(SIGXFSZ, SIG_IGN);
      rlimit none = before;
      none.rlim_cur = 0;
      ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &none), 0);
      committed = file.Commit(&error);
      setrlimit(RLIMIT_FSIZE, &before);
      signal(SIGXFSZ, was);
    }
    EXPECT_FALSE(committed);
    EXPECT_EQ(error, std::strerror(EFBIG));
    ExpectNothingWritten({"old.png"});
  }
}
#endif

// A target that becomes a folder while the file is written cannot be
// replaced: the rename fails, and the folder stays empty.
TEST_F(FailedCommit, ARenameOntoAFolderMadeMeanwhile) {
  const fs::path target = dir_ / "new.png";
  std::string error;
  bool committed = true;
  {
    ReplacingFile file(target.string());
    EXPECT_TRUE(file.Write("new text", 8));
    fs::create_directory(target);
    committed = file.Commit(&error);
  }
  EXPECT_FALSE(committed);
  EXPECT_NE(error, "");
  EXPECT_TRUE(fs::is_empty(target));
  ExpectNothingWritten({"new.png", "old.png"});
}

// A picture libpng refuses (more than its million rows) is an encoder's
// failure: nothing replaces the target.
TEST_F(FailedCommit, APictureLibpngRefuses) {
  const std::vector<uint8_t> rgb(3 * 1000001, 77);
  std::string error;
  EXPECT_FALSE(WriteRgbPng(Old(), rgb.data(), 1, 1000001, &error));
  EXPECT_EQ(error.rfind("cannot encode PNG: ", 0), 0u) << error;
  ExpectNothingWritten({"old.png"});
}

}  // namespace
}  // namespace plughost
