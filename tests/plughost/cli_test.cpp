// plughost as a user runs it: the built executable driven through the shell,
// its exit codes, messages, output files and the gallery.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "host/sim_host.h"
#include "stb_image.h"
#include "tests/support/file_bytes.h"
#include "tests/support/gif_bytes.h"
#include "tests/support/random_bmp.h"
#include "tools/plughost/declaration.h"
#include "tools/plughost/image_file.h"
#include "tools/plughost/reference.h"
#ifdef PLUGHOST_WRITES_WEBP
#include "webp/demux.h"
#endif

namespace {

using test_support::RandomBmp;
using test_support::ReadBytes;
using test_support::ReadText;
using test_support::WriteBytes;

namespace fs = std::filesystem;

// The build's bin/ directory: plughost, the plug-ins and this test live there.
std::string BinDir() {
  // A set, non-empty HPT_PLUGIN_DIR wins over the test's own location, so the test binary can run
  // from elsewhere. Otherwise /proc/self/exe gives the running binary and its folder is used; the
  // error_code overload turns a failed lookup into an empty path instead of an exception.
  const char* dir = std::getenv("HPT_PLUGIN_DIR");
  if (dir && *dir) return dir;
  std::error_code ec;
  return fs::read_symlink("/proc/self/exe", ec).parent_path().string();
}
// Joins text only and does not look at the disk, so tests also use it to build the path of a
// plug-in that does not exist and compare it with the one quoted in plughost's message.
std::string PluginFile(const std::string& name) { return BinDir() + "/" + name + ".so"; }
bool Built(const std::string& name) { return fs::exists(PluginFile(name)); }

// GTEST_SKIP returns from the enclosing function, so this belongs directly in a test body, before
// work that needs the plug-in. In a helper or lambda it would leave only that helper, and the test
// would go on.
#define REQUIRE_PLUGIN(name) \
  if (!Built(name)) GTEST_SKIP() << name << ".so is not built (yet)"

// Wraps a word in single quotes, inside which the shell expands nothing. A single quote in the
// word closes the quoting, adds an escaped quote and opens it again, so it's becomes 'it'\''s'. An
// empty word becomes '' and still counts as an argument.
std::string Quote(const std::string& w) {
  std::string q = "'";
  for (char c : w) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// What one run of plughost left behind. The code stays at -1 when the process started by system()
// did not exit by itself, a value that no test expects.
struct Outcome {
  int code = -1;
  std::string out, err;
};

// The same file with its rows in the opposite stored order and the sign of
// its height flipped: the same image, stored the other way round.
std::vector<uint8_t> OtherRowOrder(const std::vector<uint8_t>& bmp) {
  // Works on a copy, so header fields and colour table carry over and only the rows and the four
  // height bytes change. The input needs a non-zero height, and a pixel offset below 65536, since
  // only the two low bytes of that field are read.
  std::vector<uint8_t> o = bmp;
  const uint32_t off_bits = bmp[10] | bmp[11] << 8;
  int32_t height = static_cast<int32_t>(bmp[22] | bmp[23] << 8 | bmp[24] << 16 | static_cast<uint32_t>(bmp[25]) << 24);
  const size_t rows = static_cast<size_t>(height < 0 ? -height : height);
  // The stride comes from the file size, not from width and depth, so row padding is included. For
  // the 6 x 5 picture of 24 bits used below, (154 - 54) / 5 gives 20 bytes: 18 of pixels and 2 of
  // padding.
  const size_t stride = (bmp.size() - off_bits) / rows;
  for (size_t r = 0; r < rows; ++r)
    std::copy_n(bmp.begin() + off_bits + r * stride, stride, o.begin() + off_bits + (rows - 1 - r) * stride);
  height = -height;
  // The height goes back least significant byte first. A height of 5 becomes -5, which as an
  // unsigned number is 0xFFFFFFFB and is stored as FB FF FF FF.
  for (int i = 0; i < 4; ++i) o[22 + i] = static_cast<uint8_t>(static_cast<uint32_t>(height) >> (8 * i));
  return o;
}

// Gives each test a folder of its own and the means to run the executable in a child process.
// Tests put inputs there through Path, call Invoke, and then look at the Outcome and the files
// written. No plughost state carries over from one Invoke to the next except what lies on disk.
class Plughost : public ::testing::Test {
 protected:
  void SetUp() override {
    // Test name and process id together keep tests that run at the same time in different
    // processes out of each other's folders.
    dir_ = fs::temp_directory_path() /
           ("plughost-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + "-" +
            std::to_string(getpid()));
    // Process ids are reused, so a folder left by an earlier run that was cut short may carry the
    // same name; its files would mislead the tests that check for absent outputs.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override {
    // The unmount has to come before the removal, because a mount point cannot be removed while
    // something is mounted on it. MNT_DETACH takes it out of the tree even if something still
    // holds it open.
    if (mounted_) umount2(Path("tiny").c_str(), MNT_DETACH);
    fs::remove_all(dir_);
  }

  std::string Path(const std::string& name) const { return (dir_ / name).string(); }

  // `shell` runs first in the same shell (limits for plughost).
  Outcome Invoke(const std::vector<std::string>& args, const std::string& shell = "") const {
    // The prefix goes in unquoted, so that the shell carries it out, and is joined to the program
    // without a separator. It must therefore end in its own, as in "ulimit -v 120000; ". The
    // program and its arguments are quoted and reach plughost unchanged.
    std::string cmd = shell + Quote(BinDir() + "/plughost");
    for (const std::string& a : args) {
      cmd += ' ';
      cmd += Quote(a);
    }
    // Both streams go to fixed names in the test's folder, so each call overwrites the output of
    // the one before, and those two files appear in any listing of that folder. Standard input is
    // /dev/null, so a read ends at once instead of waiting for a terminal.
    cmd += " >" + Quote(Path("stdout.txt")) + " 2>" + Quote(Path("stderr.txt")) + " </dev/null";
    const int status = std::system(cmd.c_str());
    Outcome r;
    // system() returns a wait status, not an exit code. A plughost killed by a signal shows up as
    // -1, or as 128 plus the signal number if the shell stayed in between; neither is among the
    // codes 0 to 4 that callers of Invoke expect.
    r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.out = ReadText(Path("stdout.txt"));
    r.err = ReadText(Path("stderr.txt"));
    return r;
  }

  // A photo-like PNG: smooth colour ramps.
  std::string MakePng(const std::string& name, int32_t width, int32_t height) const {
    // The cast makes the whole product size_t arithmetic. Rows follow each other without padding,
    // three bytes per pixel.
    std::vector<uint8_t> rgb(static_cast<size_t>(width) * height * 3);
    for (int32_t y = 0; y < height; ++y)
      for (int32_t x = 0; x < width; ++x) {
        uint8_t* p = &rgb[(static_cast<size_t>(y) * width + x) * 3];
        // Red runs from 0 in the first column to 255 in the last, and green does the same down the
        // rows: at width 37, column 18 gives 18 * 255 / 36 = 127. The max keeps a picture one
        // pixel wide or high from dividing by zero.
        p[0] = static_cast<uint8_t>(x * 255 / std::max(1, width - 1));
        p[1] = static_cast<uint8_t>(y * 255 / std::max(1, height - 1));
        // Blue keeps the low eight bits of the sum and so wraps round: x = 10, y = 20 gives 330,
        // stored as 74. The picture depends on nothing but its size, so two calls with one size
        // make the same pixels.
        p[2] = static_cast<uint8_t>((x * 7 + y * 13) & 0xFF);
      }
    std::string error;
    // EXPECT and not ASSERT, because ASSERT returns without a value and cannot stand in a function
    // that returns a string. After a failure the path is still handed back and the caller's own
    // checks run.
    EXPECT_TRUE(plughost::WriteRgbPng(Path(name), rgb.data(), width, height, &error)) << error;
    return Path(name);
  }

  // A folder "tiny" whose file system is full after 64 KB: a tmpfs of that
  // size where this process may mount one, else a normal folder and the
  // shell text that limits plughost's files to 32 KB (ulimit -f, with the
  // signal that limit sends ignored, so that the write fails instead; the
  // host's copy of a plug-in counts too, so only the small probe fits).
  std::string TinyFolder() {
    fs::create_directories(Path("tiny"));
    // Mounting needs privileges that a test run often lacks, so failure is an ordinary outcome
    // here and not an error. The result is kept for TearDown, which must unmount, and for the test
    // that expects a different reason text in each case.
    mounted_ = mount("tmpfs", Path("tiny").c_str(), "tmpfs", 0, "size=64k") == 0;
    // The limit counts blocks of 512 bytes, so 64 is 32768 bytes. It caps each file by itself,
    // whereas the tmpfs caps the sum of all files in the folder. An ignored signal stays ignored
    // across exec, which is how the trap reaches plughost.
    return mounted_ ? "" : "trap '' XFSZ; ulimit -f 64; ";
  }

  fs::path dir_;
  // Set by TinyFolder alone; it stays false in tests that do not call it, and TearDown then skips
  // the unmount.
  bool mounted_ = false;
};

// The names in a folder, sorted.
std::vector<std::string> Listing(const fs::path& dir) {
  // A directory is read in no defined order, so the sort is what lets two listings be compared
  // with ==. Subfolders appear by name and are not entered.
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Echo(src, angle, count, tint, flag, area, at, progress) returns its source.
std::vector<std::string> Echo(std::vector<std::string> extra) {
  // Starts with the plug-in, not with the program, which Invoke adds. Host options such as
  // --storage go in front of this list, so tests that use them build a new vector and append this
  // one.
  std::vector<std::string> a{PluginFile("plughost_probe"), "Echo"};
  a.insert(a.end(), extra.begin(), extra.end());
  return a;
}

TEST_F(Plughost, ExitCodesAndMessages) {
  WriteBytes(Path("pic.bmp"), RandomBmp(5, 4, 32, false, 1));
  // The file exists and can be read, so the refusal expected below must come from its content and
  // not from opening it.
  WriteBytes(Path("junk.png"), {'n', 'o', 't', ' ', 'a', 'n', ' ', 'i', 'm', 'a', 'g', 'e'});
  const std::string pic = "src=" + Path("pic.bmp");
  // A complete command that the cases then spoil in one place. It leaves out area, at and
  // progress, which may be omitted.
  const std::vector<std::string> ok{pic, "angle=1.5", "count=2", "tint=#102030", "flag=true"};
  // Replaces the argument whose name before '=' matches, else appends: angle=abc takes the place
  // of angle=1.5, while at=7 is added at the end. A word without '=' counts as a name in full, so
  // "--out" and its file are both appended, in that order.
  auto with = [&](std::vector<std::string> changes) {
    std::vector<std::string> a = ok;
    for (const std::string& c : changes) {
      const std::string name = c.substr(0, c.find('='));
      bool replaced = false;
      for (std::string& w : a)
        if (w.substr(0, w.find('=')) == name) {
          w = c;
          replaced = true;
        }
      if (!replaced) a.push_back(c);
    }
    return Echo(a);
  };
  // Drops one required argument and keeps the order of the rest.
  auto without = [&](const std::string& name) {
    std::vector<std::string> a;
    for (const std::string& w : ok)
      if (w.substr(0, w.find('=')) != name) a.push_back(w);
    return Echo(a);
  };
  const std::string params =
      "its parameters: src as Picture, angle as Double, count as Integer, tint as Color, flag as Boolean, "
      "area as Rect, at as Point, progress as IProgressHandler";
  // Each message is a part of stderr that must occur, not all of it. The cases also fix the
  // meaning of the codes: 2 for words of the command that do not fit, 3 for a file or plug-in that
  // cannot be read, written or loaded, 1 for a method that returned nil, 4 for a picture left
  // locked or with the wrong number of references. The count 2147483648 is one more than a signed
  // 32-bit Integer holds.
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string message;
  } cases[] = {
      {with({"angle=abc"}), 2, "bad value for angle: 'abc'; expected a Double (decimal, nan, inf or -inf)"},
      {with({"count=1.5"}), 2, "bad value for count: '1.5'; expected an Integer (decimal, e.g. -3)"},
      {with({"count=2147483648"}), 2, "bad value for count: '2147483648'"},
      {with({"tint=#12345"}), 2,
       "bad value for tint: '#12345'; expected a Color (#RRGGBB, &hRRGGBB, &hAARRGGBB or decimal)"},
      {with({"flag=yes"}), 2, "bad value for flag: 'yes'; expected a Boolean (true or false)"},
      {with({"area=1,2,3"}), 2, "bad value for area: '1,2,3'; expected a Rect (LEFT,TOP,RIGHT,BOTTOM or nil)"},
      {with({"at=7"}), 2, "bad value for at: '7'; expected a Point (X,Y or nil)"},
      {with({"progress=mine"}), 2, "bad value for progress: 'mine'; expected nil"},
      {without("angle"), 2, "missing argument angle; expected a Double"},
      {with({"colour=#FF0000"}), 2, "Echo has no parameter 'colour'; " + params},
      {with({"angel=2"}), 2, "Echo has no parameter 'angel' (did you mean angle?); " + params},
      {with({"area.left=3"}), 2, "'area.left': area is a Rect"},
      {Echo({pic, pic, "angle=1", "count=1", "tint=0", "flag=false"}), 2, "src is given twice"},
      {with({pic + "@12"}), 2, "the depth after @ must be 1, 8, 24 or 32"},
      {with({"loose"}), 2, "unexpected argument 'loose'; arguments take the form NAME=VALUE"},
      {with({"--out", Path("x.gif")}), 2, "--out expects a file ending in .png or .bmp"},
      {with({"--progress=loud"}), 2, "--progress expects bar, log or none"},
      {{"--storage", "floppy", PluginFile("plughost_probe"), "methods"}, 2, "--storage expects memory or dib"},
      {{"--host-version", "new", PluginFile("plughost_probe"), "methods"}, 2, "--host-version expects a number"},
      {{PluginFile("plughost_probe")}, 2, "missing PLUGIN or METHOD"},
      {Echo({"Spin"}), 2, "unexpected argument 'Spin'"},
      {{PluginFile("plughost_probe"), "Spin", pic},
       2,
       "has no method 'Spin'; it registered: Echo, KeepLocked, KeepReference"},
      {{PluginFile("plughost_probe"), "keeplock", pic},
       2,
       "has no method 'keeplock' (did you mean KeepLocked?); it registered: Echo, KeepLocked"},
      {{PluginFile("plughost_probe"), "Ech", "--help"}, 2, "has no method 'Ech' (did you mean Echo?)"},
      {with({"src=" + Path("none.png")}), 3, "cannot read " + Path("none.png") + ": No such file or directory"},
      {with({"src=" + Path("junk.png")}), 3, "cannot read " + Path("junk.png") + ": not a PNG, JPEG, BMP or GIF file"},
      {with({"src=" + dir_.string()}), 3, "cannot read " + dir_.string() + ": Is a directory"},
      {with({"--out", Path("no-such-dir/x.png")}), 3, "cannot write " + Path("no-such-dir/x.png")},
      {{"NoSuchPlugin", "methods"}, 3, "cannot load plug-in NoSuchPlugin: no plug-in at"},
      // Every name typed is checked against what there is.
      {{"--missing", "newPicure", PluginFile("plughost_probe"), "methods"},
       2,
       "--missing expects a host service, got 'newPicure' (did you mean newPicture?); the services: "
       "RegisterPluginVersion, "},
      {{"--host-verison", "5", PluginFile("plughost_probe"), "methods"},
       2,
       "unknown host option '--host-verison' (did you mean --host-version?)"},
      {with({"--otu"}), 2, "unexpected argument '--otu' (did you mean --out?); arguments take the form NAME=VALUE"},
      {{PluginFile("plughost_probe"), "metods"}, 2, "has no method 'metods' (did you mean methods?)"},
      {{"plughost_prob", "methods"},
       3,
       "cannot load plug-in plughost_prob: no plug-in at " + PluginFile("plughost_prob") +
           " (did you mean plughost_probe"},
      {{PluginFile("plughost_prob"), "methods"}, 3, " (did you mean " + PluginFile("plughost_probe")},
      {{"galery", "--out"}, 3, " (did you mean gallery?)"},
      {{"Foldwick.dll", "methods"}, 3, "Foldwick.dll is the Windows build; on this system use Foldwick (Foldwick.so)"},
      {{"../win32/bin/Huemark.DLL", "methods"},
       3,
       "../win32/bin/Huemark.DLL is the Windows build; on this system use Huemark (Huemark.so)"},
      {with({"count=-1"}), 1, "Echo returned nil"},
      {{PluginFile("plughost_probe"), "KeepLocked", pic}, 4, "picture#1: description locked 1 time more than unlocked"},
      {{PluginFile("plughost_probe"), "KeepReference", pic}, 4, "the caller should own exactly one"},
  };
  // Every case gets a process of its own, and EXPECT lets the table run to its end, so one failure
  // does not hide others. The words of the command are joined into a label that tells which case
  // failed.
  for (const Case& c : cases) {
    std::string shown;
    for (const std::string& a : c.args) shown += a + " ";
    const Outcome r = Invoke(c.args);
    EXPECT_EQ(r.code, c.code) << shown << "\n" << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << shown << "\nstderr: " << r.err;
    // Stdout has to stay empty on every failure, including those with codes 1 and 4, where the
    // method did run; a script reading stdout then sees no half result.
    EXPECT_EQ(r.out, "") << shown;
  }
}

// A cut-off file of each format stops the command before any call: exit 3,
// the file named with what is missing, no picture.
TEST_F(Plughost, CutImageFilesAreRefused) {
  REQUIRE_PLUGIN("Huemark");
  std::vector<uint8_t> bmp = RandomBmp(64, 64, 32, false, 9);
  std::vector<uint8_t> png = ReadBytes(MakePng("whole.png", 64, 64));
  std::string error;
  const std::vector<uint8_t> rgb(64 * 64 * 3, 200);
  ASSERT_TRUE(plughost::WriteRgbJpeg(Path("whole.jpg"), rgb.data(), 64, 64, &error)) << error;
  std::vector<uint8_t> jpeg = ReadBytes(Path("whole.jpg"));
  // The BMP needs 54 + 64 * 64 * 4 = 16438 bytes and keeps 100, its header and 46 bytes of pixels.
  // The PNG loses its last 12 bytes, which are the whole IEND chunk: length, type and checksum,
  // with no data. The JPEG loses only its two-byte end marker. The last two cuts leave the pixel
  // data complete, so they show that the end itself is checked.
  const struct {
    std::string file;
    std::vector<uint8_t> bytes;
    size_t keep;
    std::string what;
  } cases[] = {
      {"cut.bmp", bmp, 100, "truncated: a 64 x 64 BMP of 32 bits per pixel needs 16438 bytes, the file has 100 bytes"},
      {"cut.png", png, png.size() - 12, "truncated: the PNG ends after the chunk IDAT, before its IEND chunk"},
      {"cut.jpg", jpeg, jpeg.size() - 2, "truncated: the JPEG's scan data ends without an end-of-image marker"},
  };
  for (const auto& c : cases) {
    std::vector<uint8_t> head = c.bytes;
    head.resize(c.keep);
    WriteBytes(Path(c.file), head);
    const Outcome r = Invoke({"Huemark", "InvertPicture", "p=" + Path(c.file), "--out", Path("out.png")});
    EXPECT_EQ(r.code, 3) << c.file;
    // Compared in full, so a second message, or a warning from a decoder, would fail the test too.
    EXPECT_EQ(r.err, "cannot read " + Path(c.file) + ": " + c.what + "\n");
    EXPECT_EQ(r.out, "");
    EXPECT_FALSE(fs::exists(Path("out.png"))) << c.file;
  }
}

// What an input loses on the way in is said once on stderr, however often the
// file is given; the call goes on as before.
TEST_F(Plughost, DroppedFramesAreSaidOnce) {
  REQUIRE_PLUGIN("Huemark");
  WriteBytes(Path("anim.gif"), test_support::SmallGif(3));
  // One file serves as both picture and mask, so it is named twice in the command. The exact
  // comparison of stderr below fails if the notice is printed once per argument.
  const Outcome r = Invoke({"Huemark", "InvertPicture", "p=" + Path("anim.gif"), "mask=" + Path("anim.gif"), "--out",
                            Path("out.png")});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err, Path("anim.gif") + " has 3 frames; using the first\n");
  EXPECT_TRUE(fs::exists(Path("out.png")));
}

TEST_F(Plughost, EveryValueFormIsAccepted) {
  WriteBytes(Path("pic.bmp"), RandomBmp(5, 4, 32, false, 2));
  // An @ inside a file name must not be mistaken for a depth suffix. The first two cases use this
  // file without a suffix and with @32 after it; only what follows the last @, and only when it
  // reads as a number, can be the depth.
  WriteBytes(Path("pic@2x.bmp"), RandomBmp(5, 4, 32, false, 2));
  const std::string pic = "src=" + Path("pic.bmp");
  // Covers the edges of each form: names and Booleans in any letter case, signed integers
  // including -0 and +7, nan and -inf, 4294967295 as the largest 32-bit colour, and a Rect whose
  // left (-1) lies right of its right (-3). 5e-324 is the smallest positive double, which a strict
  // underflow check would refuse.
  for (const std::vector<std::string>& args : {
           std::vector<std::string>{"src=" + Path("pic@2x.bmp"), "angle=0", "count=0", "tint=0", "flag=true"},
           {"src=" + Path("pic@2x.bmp") + "@32", "angle=0", "count=0", "tint=0", "flag=true"},
           {pic, "angle=nan", "count=-0", "tint=&hFF102030", "flag=FALSE", "area=nil", "at=nil"},
           {pic, "angle=-inf", "count=+7", "tint=4294967295", "flag=true", "area=-1,2,-3,4", "at=-5,6"},
           {"FLAG=true", "Count=3", "tint=&h0", "angle=1e-3", pic, "progress=nil", "--progress=none"},
           {pic, "angle=5e-324", "count=0", "tint=0", "flag=true"},
       }) {
    const Outcome r = Invoke(Echo(args));
    EXPECT_EQ(r.code, 0) << r.err;
    // rfind with position 0 can match only at the start, so this is a starts-with test; the same
    // idiom is used throughout. The time differs from run to run, hence only the text before it
    // and the unit at the end are compared.
    EXPECT_EQ(r.out.rfind("Echo: 5x4x32, the source picture itself (src), ", 0), 0u) << r.out;
    EXPECT_EQ(r.out.substr(r.out.size() - 4), " ms\n");
  }
}

TEST_F(Plughost, HostOptionsReachTheHost) {
  WriteBytes(Path("pic.bmp"), RandomBmp(5, 4, 32, false, 3));
  const std::vector<std::string> args{"src=" + Path("pic.bmp"), "angle=0", "count=3", "tint=0", "flag=true",
                                      "--progress=log"};
  // With count=3 the probe reports progress once, and the log prints it as "value total". The
  // exact match also shows that nothing else goes to stderr.
  EXPECT_EQ(Invoke(Echo(args)).err, "OnProgress 3 3\n");
  // The same command, with one host service withheld. The probe then has no way to report
  // progress, so the log stays empty, but the call must still succeed.
  std::vector<std::string> missing{"--missing", "GetInterfaceRoutine"};
  for (const std::string& a : Echo(args)) missing.push_back(a);
  const Outcome r = Invoke(missing);
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.err, "");

  const Outcome listed = Invoke({PluginFile("plughost_probe"), "methods"});
  EXPECT_NE(listed.out.find("method KeepLocked(src as Picture) as Picture"), std::string::npos) << listed.out;
}

TEST_F(Plughost, HelpListsCommandsAndHostOptions) {
  const Outcome r = Invoke({"--help"});
  EXPECT_EQ(r.code, 0);
  // Looks for each piece anywhere in stdout, so wording and layout of the help can change as long
  // as these forms stay. Asked-for help is a success and belongs on stdout, not stderr.
  for (const char* word :
       {"PLUGIN methods", "PLUGIN METHOD --help", "PLUGIN METHOD [NAME=VALUE ...]", "gallery", "--host-version",
        "--storage", "--top-down", "--missing", "--decline-lock", "--out", "--progress", "Exit codes"})
    EXPECT_NE(r.out.find(word), std::string::npos) << word;
}

// A method's help gives each declared parameter with its type and the
// reference's line on it, and the reference's summary of the method.
TEST_F(Plughost, MethodHelpQuotesTheDeclarationAndTheReference) {
  // The expected text is taken from the parsed reference and not written out here, so an edit to
  // the reference needs no change in this test.
  const std::vector<plughost::ReferenceEntry> reference = plughost::ParseReference(plughost::BuiltInReference());
  // Only the first entry spells out std::pair; the element type is deduced from it and the other
  // two braces convert to it.
  for (const auto& [deliverable, method] :
       {std::pair{"Swivane", "RotatePicture"}, {"Huemark", "ColorFilter"}, {"Foldwick", "PageCurl"}}) {
    // Passes over one missing plug-in instead of skipping the test, so the ones that are built are
    // still checked.
    if (!Built(deliverable)) continue;
    const Outcome r = Invoke({deliverable, method, "--help"});
    ASSERT_EQ(r.code, 0) << r.err;
    const plughost::ReferenceEntry* entry = plughost::FindReference(reference, deliverable, method);
    ASSERT_NE(entry, nullptr) << method;
    EXPECT_NE(r.out.find(std::string(method) + ": " + entry->summary + "\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Declared as: " + entry->declaration + "\n"), std::string::npos) << r.out;
    plughost::Declaration decl;
    std::string error;
    ASSERT_TRUE(plughost::ParseDeclaration(entry->declaration, &decl, &error));
    // One index serves both lists, so the reference must describe the parameters in the order of
    // the declaration, one entry for each.
    for (size_t k = 0; k < decl.parameters.size(); ++k) {
      // The help pads its columns, so one or more spaces may precede the description. The
      // description is literal text: each character with a meaning in a regex gets a backslash,
      // turning "0.5 (half)" into "0\.5 \(half\)". Without that, brackets and dots would match the
      // wrong thing or fail to compile.
      const std::regex line(
          "\n  " + decl.parameters[k].name + " as " + decl.parameters[k].type + " +" +
          std::regex_replace(entry->parameters[k].text, std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)") + "\n");
      EXPECT_TRUE(std::regex_search(r.out, line)) << decl.parameters[k].name << "\n" << r.out;
    }
  }
  if (Built("Foldwick")) {
    const Outcome curl = Invoke({"Foldwick", "PageCurl", "--help"});
    EXPECT_NE(curl.out.find("params.CurlBackShadingLightness as Double"), std::string::npos) << curl.out;
  }
}

TEST_F(Plughost, MethodsListsTheClassAndTheInterface) {
  REQUIRE_PLUGIN("Foldwick");
  const Outcome modern = Invoke({"Foldwick", "methods"});
  EXPECT_EQ(modern.code, 0);
  for (const char* line :
       {"method PageCurl(src as Picture,cornerNumber as Integer,params as PageCurlParams) as Picture",
        "class PageCurlParams",
        "constructor PageCurlParams(opacity as Double,horizontal as Boolean,selection as Rect,progress as "
        "IProgressHandler)",
        "property CurlColor as Color", "property BackgroundPicture as Picture",
        "property CurlBackShadingLightness as Double"})
    EXPECT_NE(modern.out.find(line), std::string::npos) << line << "\n" << modern.out;
  // The default host has the class, so the older interface must not be offered beside it. The two
  // runs below lower the host version: 5 brings the interface, and at 3.9 the plug-in registers
  // nothing, which is reported on stdout.
  EXPECT_EQ(modern.out.find("interface"), std::string::npos);
  const Outcome old = Invoke({"--host-version", "5", "Foldwick", "methods"});
  EXPECT_NE(old.out.find("interface IProgressHandler\n    OnProgress(value as Integer,total as Integer)"),
            std::string::npos)
      << old.out;
  EXPECT_NE(Invoke({"--host-version", "3.9", "Foldwick", "methods"}).out.find("nothing registered"), std::string::npos);
}

// Through a method that returns its source, the BMP written is the BMP read:
// header, colour table, and every byte of every row, padding and fourth
// bytes included, at each depth and in both storages.
TEST_F(Plughost, BmpRoundTripKeepsEveryByte) {
  // Width 13 leaves padding at three of the four depths: rows of 2, 13 and 39 bytes are stored in
  // 4, 16 and 40, while 52 bytes at 32 bits need none. A writer that cleared or recomputed the
  // padding would differ from the random bytes read.
  for (int32_t depth : {1, 8, 24, 32}) {
    for (const char* storage : {"memory", "dib"}) {
      const std::vector<uint8_t> in = RandomBmp(13, 7, depth, false, static_cast<uint32_t>(depth));
      WriteBytes(Path("in.bmp"), in);
      std::vector<std::string> args{"--storage", storage};
      // The suffix asks for a picture of the file's own depth, so no conversion comes between
      // reading and writing.
      for (const std::string& a : Echo({"src=" + Path("in.bmp") + "@" + std::to_string(depth), "angle=0", "count=0",
                                        "tint=0", "flag=false", "--out", Path("out.bmp")}))
        args.push_back(a);
      const Outcome r = Invoke(args);
      // ASSERT, because out.bmp from the previous round is still in the folder; after a failed run
      // the comparison would look at that old file.
      ASSERT_EQ(r.code, 0) << r.err;
      EXPECT_EQ(ReadBytes(Path("out.bmp")), in) << "depth " << depth << ", storage " << storage;
    }
  }
}

// The file keeps the picture's stored order: a top-down file read by a
// bottom-up host comes out bottom-up, and the other way round.
TEST_F(Plughost, BmpOutputKeepsTheStoredRowOrder) {
  const std::vector<uint8_t> bottom_up = RandomBmp(6, 5, 24, false, 7);
  WriteBytes(Path("up.bmp"), bottom_up);
  WriteBytes(Path("down.bmp"), OtherRowOrder(bottom_up));
  const std::vector<std::string> rest{"angle=0", "count=0", "tint=0", "flag=false", "--out", Path("out.bmp")};
  // Takes its arguments by value and puts the shared ones at the end, so host options and the
  // source keep their places in front.
  auto run = [&](std::vector<std::string> args) {
    args.insert(args.end(), rest.begin(), rest.end());
    return Invoke(args);
  };
  // The source is top-down and the host is left at its default, so the bytes equal the bottom-up
  // file only if the rows were turned on the way in and the height written as positive.
  ASSERT_EQ(run(Echo({"src=" + Path("down.bmp") + "@24"})).code, 0);
  EXPECT_EQ(ReadBytes(Path("out.bmp")), bottom_up);
  // The opposite case: a bottom-up file and a host that stores top-down. The expected bytes have
  // the rows reversed and a negative height.
  std::vector<std::string> top_down{"--top-down"};
  for (const std::string& a : Echo({"src=" + Path("up.bmp") + "@24"})) top_down.push_back(a);
  ASSERT_EQ(run(top_down).code, 0);
  EXPECT_EQ(ReadBytes(Path("out.bmp")), OtherRowOrder(bottom_up));
}

// A 1-bit picture always has the table black, then white, with light pixels
// as set bits, whatever table a 1-bit BMP file brings.
TEST_F(Plughost, OneBitPicturesAreBlackThenWhite) {
  std::vector<uint8_t> in = RandomBmp(13, 7, 1, false, 5);
  std::swap_ranges(in.begin() + 54, in.begin() + 58, in.begin() + 58);  // white, black
  // Makes sure the swap had the effect it needs. If RandomBmp ever wrote another table, the bit
  // comparison below would mean nothing. Each entry takes four bytes, so the two-colour table
  // fills bytes 54 to 61.
  ASSERT_EQ(std::vector<uint8_t>(in.begin() + 54, in.begin() + 62),
            (std::vector<uint8_t>{255, 255, 255, 0, 0, 0, 0, 0}));
  WriteBytes(Path("white-black.bmp"), in);
  const Outcome r = Invoke(Echo({"src=" + Path("white-black.bmp") + "@1", "angle=0", "count=0", "tint=0", "flag=false",
                                 "--out", Path("out.bmp")}));
  ASSERT_EQ(r.code, 0) << r.err;
  const std::vector<uint8_t> out = ReadBytes(Path("out.bmp"));
  // Equal sizes keep the indexing below within both buffers.
  ASSERT_EQ(out.size(), in.size());
  EXPECT_EQ(std::vector<uint8_t>(out.begin() + 54, out.begin() + 62),
            (std::vector<uint8_t>{0, 0, 0, 0, 255, 255, 255, 0}));
  for (int row = 0; row < 7; ++row)
    for (int x = 0; x < 13; ++x) {
      // Pixels start at 62, after the 54 header bytes and 8 bytes of table, and 13 bits fill rows
      // of 4 bytes. The leftmost pixel is the highest bit: row 2, pixel 9 lies in byte 62 + 8 + 1
      // = 71, bit 6.
      auto bit = [&](const std::vector<uint8_t>& b) { return (b[62 + row * 4 + x / 8] >> (7 - x % 8)) & 1; };
      // The two tables are in opposite order, so the same colour needs the opposite bit. Equal
      // bits would mean that the table was replaced and the pixels left alone, which turns the
      // image into its negative.
      ASSERT_NE(bit(out), bit(in)) << "row " << row << ", pixel " << x << ": white pixels are set bits";
    }
}

TEST_F(Plughost, PngOutputIsTheRgbPicture) {
  const std::string png = MakePng("photo.png", 37, 45);
  int w = 0, h = 0, n = 0;
  stbi_uc* original = stbi_load(png.c_str(), &w, &h, &n, 3);
  ASSERT_NE(original, nullptr);
  // Copies the 4995 bytes into a vector so that the decoder's buffer can be freed at once; w, h
  // and n are used again for the output.
  const std::vector<uint8_t> expected(original, original + 37 * 45 * 3);
  stbi_image_free(original);

  // The source decodes to 8 bits per channel, so the run without a suffix and the one at 24 bits
  // must give back every value. At 8 bits and 1 bit colours are lost, and only bounds can be
  // checked.
  struct {
    std::string suffix;
    bool exact;
  } depths[] = {{"", true}, {"@24", true}, {"@8", false}, {"@1", false}};
  for (const auto& d : depths) {
    const Outcome r =
        Invoke(Echo({"src=" + png + d.suffix, "angle=0", "count=0", "tint=0", "flag=false", "--out", Path("out.png")}));
    ASSERT_EQ(r.code, 0) << r.err;
    // With 0 as the wanted channel count the decoder converts nothing, so n and the pixels show
    // what the file really holds. Asking for 3, as above, would hide an alpha channel.
    stbi_uc* out = stbi_load(Path("out.png").c_str(), &w, &h, &n, 0);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(w, 37);
    EXPECT_EQ(h, 45);
    EXPECT_EQ(n, 3) << "written as RGB, no alpha";
    const std::vector<uint8_t> got(out, out + 37 * 45 * 3);
    stbi_image_free(out);
    // The bound of 85 for 8 bits is the step of the coarsest channel: two bits give four levels,
    // 255 / 3 apart. Three bits give eight levels about 36 apart and so stay well inside it. At 1
    // bit both black and white must occur, which rules out a picture that is all one colour.
    if (d.exact) {
      EXPECT_EQ(got, expected) << d.suffix;
    } else if (d.suffix == "@1") {
      for (uint8_t v : got) ASSERT_TRUE(v == 0 || v == 255) << "1-bit pixels expand to black or white";
      EXPECT_NE(std::count(got.begin(), got.end(), 0), 0);
      EXPECT_NE(std::count(got.begin(), got.end(), 255), 0);
    } else {
      // The 3-3-2 colour cube keeps each channel within one step.
      for (size_t i = 0; i < got.size(); ++i) ASSERT_LE(std::abs(got[i] - expected[i]), 85) << i;
    }
  }
}

TEST_F(Plughost, RotatedPngHasTheResultsSize) {
  REQUIRE_PLUGIN("Swivane");
  const std::string png = MakePng("photo.png", 37, 45);
  const Outcome r = Invoke(
      {"Swivane", "RotatePicture", "src=" + png, "angle=90", "backColor=0", "method=0", "--out", Path("out.png")});
  ASSERT_EQ(r.code, 0) << r.err;
  // A quarter turn swaps width and height, so 37 x 45 becomes 45 x 37. The line also shows that a
  // PNG given without a suffix enters as a 32-bit picture.
  EXPECT_EQ(r.out.rfind("RotatePicture: 45x37x32, new picture, ", 0), 0u) << r.out;
  int w = 0, h = 0, n = 0;
  // Reads only the header of the file, which is enough to compare the size the message claims with
  // the size written.
  ASSERT_TRUE(stbi_info(Path("out.png").c_str(), &w, &h, &n));
  EXPECT_EQ(w, 45);
  EXPECT_EQ(h, 37);
}

TEST_F(Plughost, ProgressLogForA45RowPicture) {
  REQUIRE_PLUGIN("Swivane");
  const std::string png = MakePng("photo.png", 20, 45);
  const Outcome log = Invoke({"Swivane", "FlipVertical", "src=" + png, "--progress=log"});
  EXPECT_EQ(log.code, 0) << log.err;
  // Progress is reported at row 0, after every 20 rows and at the end. 45 rows give 0, 20, 40 and
  // 45; the last step is short but still reported.
  EXPECT_EQ(log.err, "OnProgress 0 45\nOnProgress 20 45\nOnProgress 40 45\nOnProgress 45 45\n");
  EXPECT_EQ(log.out.rfind("FlipVertical: 20x45x32, new picture, ", 0), 0u) << log.out;
  EXPECT_EQ(Invoke({"Swivane", "FlipVertical", "src=" + png, "--progress=none"}).err, "");
  // An explicit progress=nil takes precedence over --progress=log: the method gets no handler, so
  // nothing is logged.
  EXPECT_EQ(Invoke({"Swivane", "FlipVertical", "src=" + png, "progress=nil", "--progress=log"}).err, "");
  const Outcome bar = Invoke({"Swivane", "FlipVertical", "src=" + png, "--progress=bar"});
  EXPECT_NE(bar.err.find("] 45/45\n"), std::string::npos) << bar.err;
}

// --repeat N: N calls on the same inputs, each one's result given back, the
// last one's written; a summary line follows the usual one.
TEST_F(Plughost, RepeatCallsTheSameInputsAndSummarises) {
  REQUIRE_PLUGIN("Swivane");
  REQUIRE_PLUGIN("Foldwick");
  WriteBytes(Path("src.bmp"), RandomBmp(33, 21, 32, false, 5));
  const std::string src = "src=" + Path("src.bmp");
  const std::vector<std::string> curl{"Foldwick", "PageCurl", src, "cornerNumber=2", "params.opacity=0.4"};
  auto with = [](std::vector<std::string> a, std::vector<std::string> extra) {
    a.insert(a.end(), extra.begin(), extra.end());
    return a;
  };
  // A single call sets the standard. The repeated run must write the same bytes, which fails if a
  // call alters the shared inputs or leaves state that the next one picks up.
  ASSERT_EQ(Invoke(with(curl, {"--out", Path("once.bmp")})).code, 0);
  const Outcome repeated = Invoke(with(curl, {"--out", Path("repeated.bmp"), "--repeat", "4"}));
  ASSERT_EQ(repeated.code, 0) << repeated.err;
  EXPECT_EQ(ReadBytes(Path("repeated.bmp")), ReadBytes(Path("once.bmp")));
  // regex_match has to cover all of stdout, so this also checks that four calls give one result
  // line and one summary, not a line per call. The times are matched by pattern only.
  EXPECT_TRUE(
      std::regex_match(repeated.out, std::regex("PageCurl: 33x21x32, new picture, [0-9.]+ ms, written in [0-9.]+ ms\n"
                                                "4 calls: median [0-9.]+ ms, minimum [0-9.]+ ms\n")))
      << repeated.out;

  // A result that is the source itself carries a reference each time.
  const Outcome same = Invoke({"Swivane", "RotatePicture", src, "angle=0", "backColor=0", "method=0", "--repeat=3"});
  // Each of the three calls returns the source with one more reference for the caller to release.
  // If they were not given back each time the ownership check would end the run with code 4.
  EXPECT_EQ(same.code, 0) << same.err;
  // Each call reports from the start again: 21 rows give 0, 20 and 21, twice over, with no reports
  // merged or dropped.
  const Outcome log = Invoke({"Swivane", "FlipVertical", src, "--repeat", "2", "--progress=log"});
  EXPECT_EQ(log.err,
            "OnProgress 0 21\nOnProgress 20 21\nOnProgress 21 21\n"
            "OnProgress 0 21\nOnProgress 20 21\nOnProgress 21 21\n");
  // "-2" begins like an option, yet it must be taken as the value of --repeat and refused as a
  // number of calls, just as 0 and a word are.
  for (const char* bad : {"0", "-2", "x"}) {
    const Outcome r = Invoke({"Swivane", "FlipVertical", src, "--repeat", bad});
    EXPECT_EQ(r.code, 2) << bad;
    EXPECT_NE(r.err.find("--repeat expects a number of calls"), std::string::npos) << r.err;
  }
}

TEST_F(Plughost, SwivaneMethodsByName) {
  REQUIRE_PLUGIN("Swivane");
  const std::string png = MakePng("photo.png", 8, 6);
  const Outcome unknown = Invoke({"Swivane", "Spin", "src=" + png});
  EXPECT_EQ(unknown.code, 2);
  EXPECT_NE(
      unknown.err.find("Swivane has no method 'Spin'; it registered: RotatePicture, FlipHorizontal, FlipVertical"),
      std::string::npos)
      << unknown.err;
  const Outcome misspelt = Invoke({"Swivan", "methods"});
  EXPECT_EQ(misspelt.code, 3);
  EXPECT_NE(
      misspelt.err.find("cannot load plug-in Swivan: no plug-in at " + PluginFile("Swivan") + " (did you mean Swivane"),
      std::string::npos)
      << misspelt.err;
  // FlipVertical refuses a 24-bit picture by returning nil. That is the method's own answer and
  // not a usage error, hence code 1 and a line that says no more than that.
  const Outcome nil = Invoke({"Swivane", "FlipVertical", "src=" + png + "@24"});
  EXPECT_EQ(nil.code, 1);
  EXPECT_EQ(nil.err, "FlipVertical returned nil\n");
}

// A PageCurlParams built by plughost from params.* settings gives the pixels
// of the same constructor and setter calls made directly on the host.
TEST_F(Plughost, PageCurlParamsFromSettingsMatchDirectCalls) {
  REQUIRE_PLUGIN("Foldwick");
  WriteBytes(Path("src.bmp"), RandomBmp(40, 30, 32, false, 11));
  WriteBytes(Path("bg.bmp"), RandomBmp(40, 30, 32, false, 12));

  // The plug-in is also loaded into the test process, on the same simulated host, so the expected
  // pixels come from calling its functions without plughost's parsing in between.
  simhost::Host& host = simhost::TheHost();
  // Builds a host picture from a file at 32 bits, the depth the command below uses as well. The
  // loader fills a raster, and the rows are then copied into the memory that Info describes for
  // the new picture.
  auto picture = [&](const std::string& file) {
    plughost::Raster raster;
    std::string why;
    EXPECT_TRUE(plughost::LoadRaster(file, 32, &raster, &why)) << why;
    HostObject pic = host.MakePicture(raster.width, raster.height, 32);
    const simhost::PictureInfo info = host.Info(pic);
    plughost::CopyRasterToRows(raster, info);
    return pic;
  };
  // Rows of PageCurl(src, 2, params) with params built by direct calls.
  auto direct = [&](bool background) {
    // There is one host for the whole process and direct runs twice, so each run clears it and
    // loads the plug-in afresh. Nothing set on the first params object can then influence the
    // second result.
    host.Reset();
    std::string error;
    EXPECT_TRUE(host.LoadPlugin(PluginFile("Foldwick"), &error)) << error;
    HostObject src = picture(Path("src.bmp"));
    HostObject params = host.MakeInstance("PageCurlParams");
    using Constructor = void (*)(HostObject, double, HostBoolean, HostObject, HostObject);
    // The host hands back a plain pointer, and the cast supplies the signature. Nothing checks it:
    // the type must agree exactly with the plug-in's constructor of opacity, horizontal, selection
    // and progress, or the call is undefined.
    reinterpret_cast<Constructor>(const_cast<void*>(host.FindClassMethod("PageCurlParams", "PageCurlParams")))(
        params, 0.4, 1, host.MakeRect(2, 3, 36, 27), nullptr);
    // Setters are called with the object, an integer that is 0 in every call here, and the value.
    // As the value's type differs between properties, each call casts to its own signature. The
    // values repeat the params.* settings below, so change both together.
    auto setter = [&](const char* name) { return const_cast<void*>(host.FindSetter("PageCurlParams", name)); };
    reinterpret_cast<void (*)(HostObject, HostInteger, HostColor)>(setter("CurlColor"))(params, 0, 0x10C0F0);
    reinterpret_cast<void (*)(HostObject, HostInteger, HostColor)>(setter("BackColor"))(params, 0, 0xFF8040);
    reinterpret_cast<void (*)(HostObject, HostInteger, HostBoolean)>(setter("AutomaticCurlBackShading"))(params, 0, 0);
    reinterpret_cast<void (*)(HostObject, HostInteger, double)>(setter("CurlBackShadingLightness"))(params, 0, 0.7);
    if (background)
      reinterpret_cast<void (*)(HostObject, HostInteger, HostObject)>(setter("BackgroundPicture"))(
          params, 0, picture(Path("bg.bmp")));
    using PageCurlFn = HostObject (*)(HostObject, HostInteger, HostObject);
    HostObject result = host.MethodAs<PageCurlFn>("PageCurl")(src, 2, params);
    EXPECT_NE(result, nullptr);
    const simhost::PictureInfo info = host.Info(result);
    // Copies the pixels out, so the result outlives the Reset at the start of the next run.
    return std::vector<uint8_t>(info.rows, info.rows + info.stride * info.height);
  };
  // Runs with and without BackgroundPicture, since that property takes a picture, which plughost
  // must load from a file, where the others take plain values.
  for (bool background : {false, true}) {
    std::vector<std::string> args{"Foldwick",
                                  "PageCurl",
                                  "src=" + Path("src.bmp"),
                                  "cornerNumber=2",
                                  "params.opacity=0.4",
                                  "params.horizontal=true",
                                  "params.selection=2,3,36,27",
                                  "params.CurlColor=#10C0F0",
                                  "params.BackColor=&h00FF8040",
                                  "params.AutomaticCurlBackShading=false",
                                  "params.CurlBackShadingLightness=0.7",
                                  "--out",
                                  Path("curl.bmp")};
    if (background) args.push_back("params.BackgroundPicture=" + Path("bg.bmp"));
    const Outcome r = Invoke(args);
    ASSERT_EQ(r.code, 0) << r.err;
    const std::vector<uint8_t> file = ReadBytes(Path("curl.bmp"));
    const std::vector<uint8_t> rows = direct(background);
    // A 32-bit BMP has no colour table, so the pixels follow the 54 header bytes directly: 54 + 40
    // * 30 * 4 = 4854. The sizes must agree before the ranges are compared.
    ASSERT_EQ(file.size(), 54 + rows.size());
    EXPECT_TRUE(std::equal(rows.begin(), rows.end(), file.begin() + 54)) << "background " << background;
    // Guards against an empty success: if the curl did nothing, both ways would give the source
    // and the comparison above would still pass.
    EXPECT_NE(ReadBytes(Path("src.bmp")), file) << "the curl changed the picture";
  }

  // Constructor parameters left out take the values PageCurl uses for nil.
  const std::vector<std::string> base{"Foldwick", "PageCurl", "src=" + Path("src.bmp"), "cornerNumber=1"};
  // One command leaves params out and so passes nil. The other gives a single setting, enough for
  // plughost to build an object, whose remaining constructor parameters it must fill in by itself.
  std::vector<std::string> nil_params = base, defaults = base;
  nil_params.insert(nil_params.end(), {"--out", Path("nil.bmp")});
  defaults.insert(defaults.end(), {"params.opacity=0.75", "--out", Path("defaults.bmp")});
  ASSERT_EQ(Invoke(nil_params).code, 0);
  ASSERT_EQ(Invoke(defaults).code, 0);
  EXPECT_EQ(ReadBytes(Path("nil.bmp")), ReadBytes(Path("defaults.bmp")));

  const Outcome unknown = Invoke({"Foldwick", "PageCurl", "src=" + Path("src.bmp"), "cornerNumber=1", "params.tint=3"});
  EXPECT_EQ(unknown.code, 2);
  EXPECT_NE(unknown.err.find("PageCurlParams has no constructor parameter or property 'tint'; settings of params: "
                             "params.opacity (Double), params.horizontal (Boolean)"),
            std::string::npos)
      << unknown.err;
  const Outcome not_nil = Invoke({"Foldwick", "PageCurl", "src=" + Path("src.bmp"), "cornerNumber=1", "params=yes"});
  EXPECT_EQ(not_nil.code, 2);
  EXPECT_NE(not_nil.err.find("bad value for params: 'yes'; expected nil or params.NAME=VALUE settings: "
                             "params.opacity (Double), params.horizontal (Boolean), params.selection (Rect), "
                             "params.progress (IProgressHandler), params.CurlColor (Color)"),
            std::string::npos)
      << not_nil.err;
}

// The commands a gallery page shows, in order, as the shell reads them: the
// markup of each <code class="command"> taken off, its entities undone.
std::vector<std::string> PageCommands(const std::string& html) {
  std::vector<std::string> commands;
  // The match is lazy and stops at a line end, so two commands on the page cannot merge into one.
  const std::regex code("<code class=\"command\">([^\n]*?)</code>");
  for (auto it = std::sregex_iterator(html.begin(), html.end(), code); it != std::sregex_iterator(); ++it) {
    // Tags have to go before entities are undone. In the other order an escaped &lt;name&gt; would
    // first turn into something like a tag and then be deleted with the real ones.
    std::string text = std::regex_replace((*it)[1].str(), std::regex("<[^>]*>"), "");
    // The ampersand comes last, so text is decoded once only: &amp;lt; ends as &lt;. Were it
    // first, the result would be decoded again and come out as a bare angle bracket.
    for (const auto& [entity, c] : {std::pair{"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&amp;", "&"}})
      text = std::regex_replace(text, std::regex(entity), c);
    commands.push_back(text);
  }
  return commands;
}

// An output is whole or absent: a write that cannot finish is exit 3 naming
// the file and the reason, leaves no file behind, and leaves a file already
// there as it was.
TEST_F(Plughost, FailedWritesLeaveNoFileAndKeepTheOldOne) {
  // Has to run before anything is put into "tiny", because a mount hides what the folder held
  // before. It also sets mounted_, which decides the expected reason just below.
  const std::string shell = TinyFolder();
  // 451 x 300: a result of 200 KB or more in either format, more than the folder holds.
  const std::string photo = BinDir() + "/plughost-sample/chelsea.png";
  const std::string full_reason = mounted_ ? "No space left on device" : "File too large";
  // Three bytes fit under either limit, so the old files exist in full before plughost tries to
  // replace them.
  WriteBytes(Path("tiny/old.png"), {'o', 'l', 'd'});
  WriteBytes(Path("tiny/old.bmp"), {'o', 'l', 'd'});
  fs::create_directories(Path("folder.png"));
  fs::create_directories(Path("folder.bmp"));
  // A write to /dev/full fails for lack of space. The expected reason is a different one, so the
  // test shows that the target is refused for its kind, through the link, before any data goes
  // out.
  fs::create_symlink("/dev/full", Path("full.png"));
  fs::create_symlink("/dev/full", Path("full.bmp"));
  // Each target is tried with both extensions. The "tiny" cases must stay first: Invoke creates
  // stdout.txt and stderr.txt in the test's folder, which is also the parent of "folder" and
  // "full", and those names have to be there before that folder is listed.
  const struct {
    std::string target;
    std::string reason;
  } cases[] = {
      {"tiny/new", full_reason},    {"tiny/old", full_reason},      {"no-such-folder/new", "No such file or directory"},
      {"folder", "Is a directory"}, {"full", "not a regular file"},
  };
  for (const auto& c : cases)
    for (const std::string ext : {".png", ".bmp"}) {
      const std::string target = Path(c.target + ext);
      const fs::path folder = fs::path(target).parent_path();
      // Taken anew for every command. A folder that does not exist counts as empty here and is not
      // compared afterwards.
      const std::vector<std::string> before = fs::exists(folder) ? Listing(folder) : std::vector<std::string>{};
      // Only a regular file has old content to protect. The test follows links, so the directory
      // and the link to the device both give an empty vector and are not read.
      const std::vector<uint8_t> old = fs::is_regular_file(target) ? ReadBytes(target) : std::vector<uint8_t>{};
      const Outcome r =
          Invoke(Echo({"src=" + photo, "angle=0", "count=0", "tint=0", "flag=false", "--out", target}), shell);
      EXPECT_EQ(r.code, 3) << target << ": " << r.out;
      EXPECT_EQ(r.err, "cannot write " + target + ": " + c.reason + "\n");
      EXPECT_EQ(r.out, "");
      if (fs::exists(folder)) {
        // Comparing whole listings finds a leftover under any name, not only one that follows the
        // usual pattern for temporary files.
        EXPECT_EQ(Listing(folder), before) << target << ": no file left";
      }
      if (fs::is_regular_file(target)) {
        EXPECT_EQ(ReadBytes(target), old) << target;
      }
    }
  // The same command where there is room writes the whole picture.
  const Outcome r =
      Invoke(Echo({"src=" + photo, "angle=0", "count=0", "tint=0", "flag=false", "--out", Path("a.bmp")}));
  ASSERT_EQ(r.code, 0) << r.err;
  // 54 + 451 * 300 * 4 = 541254 bytes. This shows that the failures above came from the targets
  // and not from the command or the photograph.
  EXPECT_EQ(ReadBytes(Path("a.bmp")).size(), 54u + 451 * 300 * 4);
}

// An interrupt while the output is being written, at any point of the
// write, is exit 130 with no temporary file left and the file already at the
// target as it was.
TEST_F(Plughost, InterruptsLeaveNoTemporaryFileAndKeepTheOldOne) {
  // Random pixels compress to nothing: a PNG of 27 MB, written over a good
  // part of a second.
  WriteBytes(Path("big.bmp"), RandomBmp(3000, 3000, 32, false, 5));
  fs::create_directories(Path("out"));
  const std::string target = Path("out/old.png");
  const std::vector<uint8_t> old{'o', 'l', 'd'};
  // Invoke is not used here: the test needs the process id of plughost itself, both to send the
  // signal and to work out the temporary file's name, and a shell in between would have an id of
  // its own.
  const std::string exe = BinDir() + "/plughost", probe = PluginFile("plughost_probe"), src = "src=" + Path("big.bmp");
  // The thresholds run from an empty temporary file to 20 MB, which must stay below the full
  // output of about 27 MB. With a smaller picture the later signals would come after the write had
  // ended.
  const struct {
    int signal;
    uintmax_t written;  // bytes in the temporary file before the signal is sent
  } cases[] = {{SIGINT, 0}, {SIGTERM, 64 << 10}, {SIGHUP, 1 << 20}, {SIGINT, 8 << 20}, {SIGTERM, 20 << 20}};
  for (const auto& c : cases) {
    // Written again in each round, so every case starts from the same old file whatever the one
    // before did.
    WriteBytes(target, old);
    std::vector<std::string> words{exe,   probe,     "Echo",           src,       "angle=0",
                                   "count=0", "tint=0", "flag=false", "--out", target};
    std::vector<char*> argv;
    // The pointers lead into the strings of words, so words must stay unchanged until the child
    // has been spawned. The null pointer after them ends the list.
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    // Plain dispositions in the child, whatever this process inherited.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t defaults;
    sigemptyset(&defaults);
    // An ignored signal stays ignored in a spawned program, as under nohup, and the child might
    // then not react to it. The set only takes effect together with the flag set below.
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&defaults, sig);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&files, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, exe.c_str(), &files, &attr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&files);
    posix_spawnattr_destroy(&attr);
    // Has to agree with the way plughost names its temporary file: target, ".tmp-", its process id
    // and a counter starting at 0. If that naming changes, the wait below does not find the file
    // and the test fails.
    const fs::path temp = target + ".tmp-" + std::to_string(pid) + "-0";
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    std::error_code ec;
    int status = 0;
    bool ended = false;
    // Waits until the temporary file is large enough. The check of ec comes last for a reason: if
    // the file vanishes between the two calls, file_size returns the largest possible number,
    // which would pass the comparison.
    while (!(fs::exists(temp, ec) && fs::file_size(temp, ec) >= c.written && !ec)) {
      // WNOHANG makes this a look and not a wait. If the child has ended it is reaped here and its
      // id may no longer be used, which is why the assertion after the loop comes before the kill.
      if (waitpid(pid, &status, WNOHANG) == pid) {
        ended = true;
        break;
      }
      // On a timeout the loop ends with the child still running, so the signal is sent and the
      // child collected all the same, and no process is left behind.
      if (std::chrono::steady_clock::now() > give_up) break;
      usleep(200);
    }
    ASSERT_FALSE(ended) << "the write ended before " << c.written << " bytes were in the temporary file";
    kill(pid, c.signal);
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    // All three signals must give the same code, through a normal exit. A process that died of the
    // signal would fail WIFEXITED, which would mean that its cleanup had been bypassed.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 130)
        << strsignal(c.signal) << " after " << c.written << " bytes: status " << status;
    EXPECT_EQ(Listing(Path("out")), std::vector<std::string>{"old.png"}) << strsignal(c.signal) << ", " << c.written;
    EXPECT_EQ(ReadBytes(target), old);
  }
}

// The gallery and the reference folder stop at the first file they cannot
// write (exit 3, that file named); every file they leave is whole.
TEST_F(Plughost, GalleryAndReferenceStopAtAFullFileSystem) {
  const std::string shell = TinyFolder();
  // Both commands write below the same small folder, and the second starts with whatever the first
  // left there.
  for (const std::vector<std::string>& command : {std::vector<std::string>{"gallery", "--out", Path("tiny/gallery")},
                                                  std::vector<std::string>{"reference", "--out", Path("tiny/kit")}}) {
    const Outcome r = Invoke(command, shell);
    EXPECT_EQ(r.code, 3) << command[0] << ": " << r.out;
    // Only the start of the path is checked, since which file is the first not to fit depends on
    // the limit in force and on the sizes of the files before it.
    EXPECT_NE(r.err.find("cannot write " + Path("tiny/")), std::string::npos) << r.err;
  }
  for (const auto& e : fs::recursive_directory_iterator(Path("tiny"))) {
    const std::string name = e.path().string();
    EXPECT_EQ(name.find(".tmp-"), std::string::npos) << name << " was left behind";
    // Decoding the picture proves that it is complete, as the loader refuses a PNG that has been
    // cut off.
    if (e.path().extension() == ".png") {
      plughost::Raster raster;
      std::string error;
      EXPECT_TRUE(plughost::LoadRaster(name, 24, &raster, &error)) << name << ": " << error;
    }
  }
}

// Reading stops before a byte of data when the file cannot be a picture
// within the size cap, or is no regular file: no wait, no memory taken.
TEST_F(Plughost, InputsAreBoundedBeforeTheyAreRead) {
  REQUIRE_PLUGIN("Huemark");
  {
    // One byte, the first of a PNG signature, and then a length of 4 GiB, that is 4294967296
    // bytes, the number in the message. The shift is done in 64 bits because the result does not
    // fit in 32.
    std::ofstream(Path("huge.png")).put('\x89');
    fs::resize_file(Path("huge.png"), uint64_t{4} << 30);  // sparse: no disk taken
  }
  ASSERT_EQ(mkfifo(Path("fifo.png").c_str(), 0600), 0);
  // The cap in the message, 33554432 pixels, is 2 to the power of 25. /dev/zero would supply data
  // without end, so if it were read the test would hang or run out of memory instead of failing
  // cleanly.
  const struct {
    std::string file;
    std::string reason;
  } cases[] = {
      {Path("huge.png"), "file too large: 4294967296 bytes, more than any image of at most 33554432 pixels needs"},
      {"/dev/zero", "not a regular file"},
      {Path("fifo.png"), "not a regular file"},  // opening it would wait for a writer
  };
  for (const auto& c : cases) {
    const Outcome r = Invoke({"Huemark", "InvertPicture", "p=" + c.file, "--out", Path("out.png")});
    EXPECT_EQ(r.code, 3) << c.file;
    EXPECT_EQ(r.err.rfind("cannot read " + c.file + ": " + c.reason, 0), 0u) << r.err;
    EXPECT_FALSE(fs::exists(Path("out.png")));
  }
}

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
// Clang tells of AddressSanitizer through __has_feature, GCC through __SANITIZE_ADDRESS__. The two
// conditions are nested because a compiler without __has_feature could not parse its use on the
// same line as the defined test.
#define PLUGHOST_TEST_UNDER_ASAN 1
#endif
#endif
#if !defined(__SANITIZE_ADDRESS__) && !defined(PLUGHOST_TEST_UNDER_ASAN)
// A picture that does not fit in the memory there is exit 3 with the reason,
// never an abort. (AddressSanitizer reserves more address space than any
// such limit, so its leg leaves this out.)
TEST_F(Plughost, TooLittleMemoryIsARefusedFile) {
  REQUIRE_PLUGIN("Huemark");
  const std::string png = MakePng("big.png", 5000, 5000);  // 25 Mpx: 175 MB decoded, within the size cap
  // The limit is in units of 1024 bytes, so plughost gets about 123 MB of address space. It
  // applies to the child's shell only; the test process made the picture without it. With 25
  // million pixels the file stays under the size cap, so memory is the reason left for refusing
  // it.
  const Outcome r = Invoke({"Huemark", "InvertPicture", "p=" + png, "--out", Path("out.png")}, "ulimit -v 120000; ");
  EXPECT_EQ(r.code, 3);
  EXPECT_EQ(r.err.rfind("cannot read " + png + ": ", 0), 0u) << r.err;
  EXPECT_NE(r.err.find("out of memory"), std::string::npos) << r.err;
  EXPECT_FALSE(fs::exists(Path("out.png")));
}
#endif

TEST_F(Plughost, GalleryWritesAnIndexWhosePicturesExist) {
  const Outcome r = Invoke({"gallery", "--out", Path("gallery")});
  ASSERT_EQ(r.code, 0) << r.err;
  const std::string html = ReadText(Path("gallery/index.html"));
  ASSERT_FALSE(html.empty());
  const std::regex img("<img src=\"([^\"]+)\"");
  int pictures = 0;
  for (auto it = std::sregex_iterator(html.begin(), html.end(), img); it != std::sregex_iterator(); ++it) {
    EXPECT_TRUE(fs::exists(Path("gallery/" + (*it)[1].str()))) << (*it)[1].str();
    ++pictures;
  }
  int built = 0;
  // Adds one for each plug-in present, so the least number of pictures and commands follows what
  // was built.
  for (const char* name : {"Foldwick", "Swivane", "Huemark"}) built += Built(name);
  EXPECT_GT(pictures, built * 8) << "every deliverable's tour has pictures, and there is a contact sheet";
  EXPECT_NE(html.find("contact-sheet.png"), std::string::npos);
  // Each command is the one docs/methods.md shows, but for the plughost it
  // names: this one, by its path from inputs/. Run there as printed, it
  // writes the gallery's picture again, byte for byte. Each word is kept
  // whole on the page, so lines break only between words. Nothing else on
  // the page names a folder of this machine.
  const std::vector<std::string> commands = PageCommands(html);
  EXPECT_GT(commands.size(), static_cast<size_t>(built * 8));
  // Works out the path from gallery/inputs to the program, as the page should print it. The folder
  // is made canonical first: if the temporary folder were reached through a link, the "../" steps
  // would start from the wrong place.
  const std::string program =
      fs::path(BinDir() + "/plughost").lexically_relative(fs::weakly_canonical(Path("gallery/inputs"))).string();
  EXPECT_EQ(program.rfind("../", 0), 0u) << program;
  for (const std::string& c : commands) EXPECT_EQ(c.rfind(program + " ", 0), 0u) << c;
  std::string page_but_program = html;
  // Takes out every mention of the program, as its relative path may itself contain the name of
  // the build folder. What remains must not name either folder. Each pass shortens the text, so
  // the loop ends.
  for (size_t at; (at = page_but_program.find(program)) != std::string::npos;) page_but_program.erase(at, program.size());
  for (const std::string& path : {dir_.string(), BinDir()})
    EXPECT_EQ(page_but_program.find(path), std::string::npos) << path << ", a path of this machine, on the page";
  // Every word of a command sits in a span of its own, with one space between spans and none
  // within.
  const std::regex words("<code class=\"command\">(<span>[^ <]+</span>)( <span>[^ <]+</span>)*</code>");
  const std::regex any_code("<code class=\"command\">[^\n]*?</code>");
  for (auto it = std::sregex_iterator(html.begin(), html.end(), any_code); it != std::sregex_iterator(); ++it)
    EXPECT_TRUE(std::regex_match(it->str(), words)) << it->str();
  const std::regex out_file(" --out \\.\\./([^ ]+\\.png)$");
  // Once each: a strip repeats its frames' commands.
  for (const std::string& c : std::set<std::string>(commands.begin(), commands.end())) {
    std::smatch m;
    ASSERT_TRUE(std::regex_search(c, m, out_file)) << c;
    const std::string picture = Path("gallery/" + m[1].str());
    // The picture is read and then removed before the command runs. Finding it again proves that
    // the command wrote it, and the comparison that it wrote the same bytes.
    const std::vector<uint8_t> made = ReadBytes(picture);
    fs::remove(picture);
    // The command goes in unquoted, since the point is to run it as a reader would paste it. The
    // change of folder is needed because its input and output paths are relative to inputs/.
    const std::string run = "cd " + Quote(Path("gallery/inputs")) + " && " + c + " >/dev/null 2>" + Quote(Path("err.txt"));
    ASSERT_EQ(std::system(run.c_str()), 0) << c << ": " << ReadText(Path("err.txt"));
    EXPECT_EQ(ReadBytes(picture), made) << c;
  }
  if (Built("Swivane")) {
    EXPECT_TRUE(std::any_of(commands.begin(), commands.end(), [&](const std::string& c) {
      return c.rfind(program + " Swivane RotatePicture src=chelsea.png angle=30 ", 0) == 0;
    }));
  }
  if (Built("Foldwick")) {
    // The page turn's frames in order: the selection widens from the right
    // edge of the 451 x 300 photograph to the whole of it.
    const std::regex frame(
        "Foldwick PageCurl src=chelsea\\.png cornerNumber=1 params\\.selection=(\\d+),0,451,300 "
        "--out \\.\\./\\d+-pagecurl-turn-\\d+\\.png");
    std::vector<int> lefts;
    const size_t strip = html.find("<h2 id=\"pagecurl-turn\">");
    ASSERT_NE(strip, std::string::npos);
    // Cuts out the section between this heading and the next plain one. If none follows, the
    // length wraps to a huge value and substr stops at the end of the page.
    for (const std::string& c : PageCommands(html.substr(strip, html.find("<h2>", strip) - strip))) {
      std::smatch m;
      // Drops the program and the space after it. The min keeps the start within the string for a
      // command shorter than that, since substr throws beyond the end.
      const std::string words = c.substr(std::min(c.size(), program.size() + 1));
      ASSERT_TRUE(std::regex_match(words, m, frame)) << c;
      lefts.push_back(std::stoi(m[1].str()));
    }
    // Six frames, the left edge moving by 75 each time, so the selection grows from 451 - 375 = 76
    // pixels to all 451.
    EXPECT_EQ(lefts, (std::vector<int>{375, 300, 225, 150, 75, 0}));
#ifdef PLUGHOST_WRITES_WEBP
    // The animation: the flat page, then 30 frames, looping forever, the last held longest.
    const std::vector<uint8_t> webp = ReadBytes(Path("gallery/pagecurl-turn.webp"));
    const WebPData data{webp.data(), webp.size()};
    WebPAnimDecoderOptions options;
    ASSERT_TRUE(WebPAnimDecoderOptionsInit(&options));
    // The decoder works on the bytes of webp, so that vector is declared first and outlives it.
    // The deleter frees the decoder even when an ASSERT leaves the test early.
    std::unique_ptr<WebPAnimDecoder, void (*)(WebPAnimDecoder*)> decoder(WebPAnimDecoderNew(&data, &options),
                                                                         WebPAnimDecoderDelete);
    ASSERT_NE(decoder, nullptr);
    WebPAnimInfo info;
    ASSERT_TRUE(WebPAnimDecoderGetInfo(decoder.get(), &info));
    EXPECT_EQ(info.canvas_width, 451u);
    EXPECT_EQ(info.canvas_height, 300u);
    EXPECT_EQ(info.frame_count, 31u);
    // A loop count of 0 means repeat for ever.
    EXPECT_EQ(info.loop_count, 0u);
    std::vector<int> ends;
    while (WebPAnimDecoderHasMoreFrames(decoder.get())) {
      uint8_t* pixels;
      int timestamp;
      ASSERT_TRUE(WebPAnimDecoderGetNext(decoder.get(), &pixels, &timestamp));
      // A timestamp marks the end of a frame, in milliseconds from the start, so durations are
      // differences: the first frame lasts 600, the second 40, and the last, entry 30 less entry
      // 29, lasts 1200. The pixel buffer belongs to the decoder and is not freed here.
      ends.push_back(timestamp);
    }
    ASSERT_EQ(ends.size(), 31u);
    EXPECT_EQ(ends.front(), 600);
    EXPECT_EQ(ends[1] - ends[0], 40);
    EXPECT_EQ(ends.back() - ends[29], 1200);
#endif
  }
}

// The reference written for a folder: every picture's command, run from that
// folder, gives a picture from the inputs written there.
TEST_F(Plughost, ReferenceFolderCommandsRunFromThatFolder) {
  const Outcome r = Invoke({"reference", "--out", Path("kit")});
  ASSERT_EQ(r.code, 0) << r.err;
  const std::string text = ReadText(Path("kit/docs/methods.md"));
  const std::string& built_in = plughost::BuiltInReference();
  // A command per picture block, and one per frame of a strip.
  size_t blocks = 0;
  // Counts the commands in the reference as built in, where they name the program by its path in
  // the build tree. Stepping on by one after a hit keeps find from returning the same place again.
  for (size_t at = 0; (at = built_in.find("<code>../../../build/native/bin/plughost ", at)) != std::string::npos; ++at)
    ++blocks;
  EXPECT_NE(text.find("<!-- where to run -->run it from the folder that holds `plughost`"), std::string::npos);
  const std::regex code("<code>\\./plughost ([^<]*)</code>");
  size_t commands = 0;
  for (auto it = std::sregex_iterator(text.begin(), text.end(), code); it != std::sregex_iterator(); ++it) {
    const std::string words = (*it)[1].str();
    // The words go to the shell as they stand in the text, so an entity such as &quot; would
    // change the command; its ampersand alone would split it.
    EXPECT_EQ(words.find('&'), std::string::npos) << words << ": no markup to undo";
    // The text calls ./plughost, which is not in this folder, so the built one takes its place.
    // The relative paths in the command still start from the folder written.
    const std::string cmd = "cd " + Quote(Path("kit")) + " && " + Quote(BinDir() + "/plughost") + " " + words +
                            " >/dev/null 2>" + Quote(Path("err.txt"));
    const int status = std::system(cmd.c_str());
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << words << ": " << ReadText(Path("err.txt"));
    ++commands;
  }
  // Without this, a change of style in the built-in reference could bring both counts to 0, and
  // the equality below would pass with nothing run.
  EXPECT_GT(blocks, 0u);
  EXPECT_EQ(commands, blocks) << "each command written in the folder's style";
}

}  // namespace
