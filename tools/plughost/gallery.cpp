#include "tools/plughost/gallery.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <system_error>

#include "host/sim_host.h"
#include "pagecurl/page_turn.h"
#include "tools/plughost/command.h"
#include "tools/plughost/gallery_art.h"
#include "tools/plughost/image_file.h"
#include "tools/plughost/output_file.h"
#include "tools/plughost/reference.h"
#include "tools/plughost/webp_animation.h"

#ifndef PLUGHOST_SAMPLE_SOURCE
#define PLUGHOST_SAMPLE_SOURCE ""
#endif

namespace plughost {
namespace {

namespace fs = std::filesystem;

struct TourEntry {
  std::string id;
  std::string title;
  std::string plugin;
  std::vector<std::string> words;  // METHOD NAME=VALUE ...
  std::string strip = {};          // the strip of frames this entry belongs to, or empty
};

// Tour entries that are frames of one motion, shown side by side as one strip
// with the commands that make them.
struct Strip {
  std::string id;     // the reference's block name and the picture's file name
  std::string title;  // what the frames show
};

constexpr int32_t kTurnFrames = 6;
const Strip kPageTurn = {"pagecurl-turn", "A page turn: six PageCurl calls, the selection grown from the lifted edge"};
const Strip kStrips[] = {kPageTurn};

std::string StripTitle(const std::string& id) {
  for (const Strip& s : kStrips)
    if (s.id == id) return s.title;
  return id;
}

// The frames side by side in cells cell_width wide, numbered from 1.
RgbImage StripOf(const std::vector<RgbImage>& frames, int32_t cell_width) {
  const RgbImage& first = frames.front();
  const int32_t cell_height = std::max(1, cell_width * first.height / std::max(1, first.width));
  return ContactSheet(frames, static_cast<int32_t>(frames.size()), cell_width, cell_height);
}

struct Inputs {
  std::string photo;       // the sample photograph
  std::string checker;     // background picture, the photo's size
  std::string radial;      // colour mask, the photo's size
  std::string star;        // on/off mask, the photo's size
  std::string stripes;     // fill picture, smaller than the photo
  std::string fillRadial;  // masks the fill picture's size
  std::string fillStar;
  int32_t width = 0, height = 0, fillWidth = 0, fillHeight = 0;
};

// Frame k of a page turn of the photograph in `frames` frames: the top-right
// corner lifted, the selection wider from the right edge each frame. Frame 0
// has an empty selection, a copy of the photograph.
TourEntry PageTurnFrame(const Inputs& in, int32_t k, int32_t frames) {
  const CurlSelection s = PageTurnSelection(in.width, in.height, 1, false, k, frames);
  return {kPageTurn.id + "-" + std::to_string(k),
          "Page turn, frame " + std::to_string(k) + " of " + std::to_string(frames),
          "Foldwick",
          {"PageCurl", "src=" + in.photo, "cornerNumber=1",
           "params.selection=" + std::to_string(s.left) + "," + std::to_string(s.top) + "," + std::to_string(s.right) +
               "," + std::to_string(s.bottom)},
          kPageTurn.id};
}

// The page turn as an animation: 30 frames after the flat page, which is
// held a little, and the last frame held longer before it loops.
constexpr int32_t kAnimationFrames = 30;
#ifdef PLUGHOST_WRITES_WEBP
bool RenderPageTurnAnimation(const Inputs& in, std::vector<RgbImage>* frames, std::string* error) {
  for (int32_t k = 0; k <= kAnimationFrames; ++k) {
    const TourEntry e = PageTurnFrame(in, k, kAnimationFrames);
    std::vector<std::string> words{e.plugin};
    words.insert(words.end(), e.words.begin(), e.words.end());
    CommandContext context;
    context.wantRgb = true;
    CommandOutcome outcome = RunCommand(words, context);
    if (outcome.exitCode != kExitPicture) {
      *error = e.id + ": " + outcome.err;
      return false;
    }
    frames->push_back({outcome.width, outcome.height, std::move(outcome.rgb)});
  }
  return true;
}

bool WriteAnimation(const std::string& path, const std::vector<RgbImage>& frames, std::string* error) {
  std::vector<RgbFrame> shown;
  for (size_t i = 0; i < frames.size(); ++i)
    shown.push_back({frames[i].rgb.data(), i == 0 ? 600 : i + 1 == frames.size() ? 1200 : 40});
  return WriteRgbWebpAnimation(path, shown, frames.front().width, frames.front().height, error);
}
#endif

std::vector<TourEntry> FoldwickTour(const Inputs& in) {
  const std::string src = "src=" + in.photo;
  const std::string sel = "params.selection=" + std::to_string(in.width / 5) + "," + std::to_string(in.height / 6) +
                          "," + std::to_string(in.width * 4 / 5) + "," + std::to_string(in.height * 5 / 6);
  std::vector<TourEntry> t;
  const char* corners[] = {"top-left", "top-right", "bottom-left", "bottom-right"};
  for (int c = 0; c < 4; ++c)
    t.push_back({"pagecurl-corner" + std::to_string(c),
                 std::string("PageCurl, corner ") + std::to_string(c) + " (" + corners[c] + "), nil params",
                 "Foldwick",
                 {"PageCurl", src, "cornerNumber=" + std::to_string(c)}});
  t.push_back({"pagecurl-horizontal-1",
               "PageCurl, corner 1, horizontal",
               "Foldwick",
               {"PageCurl", src, "cornerNumber=1", "params.horizontal=true"}});
  t.push_back({"pagecurl-horizontal-2",
               "PageCurl, corner 2, horizontal, opacity 0.5",
               "Foldwick",
               {"PageCurl", src, "cornerNumber=2", "params.horizontal=true", "params.opacity=0.5"}});
  t.push_back({"pagecurl-background",
               "PageCurl with a background picture",
               "Foldwick",
               {"PageCurl", src, "cornerNumber=3", "params.BackgroundPicture=" + in.checker}});
  t.push_back({"pagecurl-original",
               "PageCurl keeping the original underneath",
               "Foldwick",
               {"PageCurl", src, "cornerNumber=0", "params.UseOriginalBackground=true"}});
  t.push_back({"pagecurl-selection",
               "PageCurl of a selection, back colour",
               "Foldwick",
               {"PageCurl", src, "cornerNumber=3", sel, "params.BackColor=#203040"}});
  t.push_back({"pagecurl-curlcolor",
               "PageCurl with a curl colour, fixed shading",
               "Foldwick",
               {"PageCurl", src, "cornerNumber=1", "params.CurlColor=#FFC040", "params.opacity=0.9",
                "params.AutomaticCurlBackShading=false", "params.CurlBackShadingLightness=0.6"}});
  for (int32_t k = 1; k <= kTurnFrames; ++k) t.push_back(PageTurnFrame(in, k, kTurnFrames));
  return t;
}

std::vector<TourEntry> SwivaneTour(const Inputs& in) {
  const std::string src = "src=" + in.photo;
  std::vector<TourEntry> t;
  const struct {
    const char* id;
    const char* title;
    const char* angle;
    const char* backColor;
    const char* method;  // 1: bilinear, anything else: direct
  } rotations[] = {
      {"rotate-30-direct", "RotatePicture 30 degrees, direct sampling", "30", "#203040", "0"},
      {"rotate-30-bilinear", "RotatePicture 30 degrees, bilinear sampling", "30", "#203040", "1"},
      {"rotate-minus-45", "RotatePicture -45 degrees, bilinear, white back", "-45", "#FFFFFF", "1"},
      {"rotate-200", "RotatePicture 200 degrees, direct, orange back", "200", "&hFF8000", "0"},
      {"rotate-90", "RotatePicture 90 degrees (quarter turn)", "90", "0", "0"},
      {"rotate-180", "RotatePicture 180 degrees (half turn)", "180", "0", "1"},
      {"rotate-270", "RotatePicture 270 degrees", "270", "0", "0"},
  };
  for (const auto& r : rotations)
    t.push_back({r.id,
                 r.title,
                 "Swivane",
                 {"RotatePicture", src, std::string("angle=") + r.angle, std::string("backColor=") + r.backColor,
                  std::string("method=") + r.method}});
  t.push_back({"flip-horizontal", "FlipHorizontal", "Swivane", {"FlipHorizontal", src}});
  t.push_back({"flip-horizontal-1bit", "FlipHorizontal of a 1-bit picture", "Swivane", {"FlipHorizontal", src + "@1"}});
  t.push_back({"flip-vertical", "FlipVertical", "Swivane", {"FlipVertical", src}});
  return t;
}

std::vector<TourEntry> HuemarkTour(const Inputs& in) {
  const std::string src = "src=" + in.photo;
  const std::string mask = "mask=" + in.radial;
  std::vector<TourEntry> t;
  t.push_back({"invert", "InvertPicture", "Huemark", {"InvertPicture", "p=" + in.photo}});
  t.push_back({"invert-mask",
               "InvertPicture through a 1-bit star mask",
               "Huemark",
               {"InvertPicture", "p=" + in.photo, "mask=" + in.star + "@1"}});
  t.push_back(
      {"invert-1bit", "InvertPicture of a 1-bit picture", "Huemark", {"InvertPicture", "p=" + in.photo + "@1"}});
  t.push_back(
      {"grayscale-luminance", "GrayScale, luminance (type 0)", "Huemark", {"GrayScale", src, "grayscaleTypeValue=0"}});
  t.push_back(
      {"grayscale-average", "GrayScale, average (type 2)", "Huemark", {"GrayScale", src, "grayscaleTypeValue=2"}});
  t.push_back({"grayscale-342",
               "GrayScale, 3-4-2 weights (type 3), 24-bit",
               "Huemark",
               {"GrayScale", src + "@24", "grayscaleTypeValue=3"}});
  t.push_back({"grayscale-mask",
               "GrayScale through a radial colour mask",
               "Huemark",
               {"GrayScale", src, "grayscaleTypeValue=0", mask}});
  t.push_back({"brightness-up", "Brightness +60", "Huemark", {"Brightness", src, "Value=60"}});
  t.push_back({"brightness-mask",
               "Brightness -90 through a radial colour mask",
               "Huemark",
               {"Brightness", src, "Value=-90", mask}});
  t.push_back({"contrast-up", "Contrast +50", "Huemark", {"Contrast", src, "Value=50"}});
  t.push_back({"contrast-down-mask",
               "Contrast -70 through a radial colour mask",
               "Huemark",
               {"Contrast", src, "Value=-70", mask}});
  t.push_back({"colorfilter",
               "ColorFilter red +70, green -10, blue -50",
               "Huemark",
               {"ColorFilter", src, "red=70", "green=-10", "blue=-50"}});
  t.push_back({"colorfilter-mask",
               "ColorFilter blue +120 through a radial colour mask (24-bit mask)",
               "Huemark",
               {"ColorFilter", src, "red=-40", "green=0", "blue=120", mask + "@24"}});
  const std::string fill = "fillPicture=" + in.stripes;
  const std::string at = "location=" + std::to_string(in.width / 8) + "," + std::to_string(in.height / 8);
  t.push_back(
      {"blend", "Blend a fill picture at a location, opacity 0.6", "Huemark", {"Blend", src, fill, "opacity=0.6", at}});
  t.push_back({"blend-size",
               "Blend part of the fill picture (size), opacity 0.8",
               "Huemark",
               {"Blend", src, fill, "opacity=0.8", at,
                "size=" + std::to_string(in.fillWidth / 2) + "," + std::to_string(in.fillHeight / 2)}});
  t.push_back({"blend-offside",
               "Blend at a negative location (clipped)",
               "Huemark",
               {"Blend", src, fill, "opacity=0.7",
                "location=-" + std::to_string(in.fillWidth / 3) + "," + std::to_string(in.height / 3)}});
  t.push_back({"blend-mask-1bit",
               "Blend through a 1-bit star fill mask",
               "Huemark",
               {"Blend", src, fill, "opacity=1", "fillMask=" + in.fillStar + "@1", at}});
  t.push_back({"blend-mask-32bit",
               "Blend through a 32-bit radial fill mask",
               "Huemark",
               {"Blend", src, fill, "opacity=1", "fillMask=" + in.fillRadial + "@32", at}});
  t.push_back({"blend-mask-24bit",
               "Blend with a 24-bit fill mask (not a mask kind: unchanged copy)",
               "Huemark",
               {"Blend", src, fill, "opacity=1", "fillMask=" + in.fillRadial + "@24", at}});
  t.push_back({"ensure-compatible-1bit",
               "EnsurePictureCompatible of a 1-bit picture",
               "Huemark",
               {"EnsurePictureCompatible", src + "@1"}});
  t.push_back(
      {"ensure-bits-1to24", "EnsurePictureBits 1-bit to 24", "Huemark", {"EnsurePictureBits", src + "@1", "depth=24"}});
  t.push_back(
      {"ensure-bits-8to32", "EnsurePictureBits 8-bit to 32", "Huemark", {"EnsurePictureBits", src + "@8", "depth=32"}});
  t.push_back({"ensure-compatible-32",
               "EnsurePictureCompatible of a 32-bit picture (the source itself)",
               "Huemark",
               {"EnsurePictureCompatible", src}});
  return t;
}

// Each deliverable's tour, in the gallery's order.
const struct {
  const char* name;
  std::vector<TourEntry> (*entries)(const Inputs&);
} kTours[] = {{"Foldwick", FoldwickTour}, {"Swivane", SwivaneTour}, {"Huemark", HuemarkTour}};

// A word as a POSIX shell reads it back unchanged.
std::string ShellWord(const std::string& w) {
  bool plain = !w.empty() && w[0] != '#';
  for (char c : w)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || std::string("_./=,@:+-#%").find(c) != std::string::npos))
      plain = false;
  if (plain) return w;
  std::string q = "'";
  for (char c : w) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

std::string Html(const std::string& s) {
  std::string o;
  for (char c : s) {
    switch (c) {
      case '&':
        o += "&amp;";
        break;
      case '<':
        o += "&lt;";
        break;
      case '>':
        o += "&gt;";
        break;
      case '"':
        o += "&quot;";
        break;
      default:
        o += c;
    }
  }
  return o;
}

// A command on the page: each word kept whole, so a line breaks only at the
// spaces between them.
std::string CommandHtml(const std::string& command) {
  std::string h = "<code class=\"command\">";
  for (size_t at = 0, end; at <= command.size(); at = end + 1) {
    end = std::min(command.find(' ', at), command.size());
    h += (at ? " <span>" : "<span>") + Html(command.substr(at, end - at)) + "</span>";
  }
  return h + "</code>";
}

bool WriteText(const std::string& path, const std::string& text, std::string* error) {
  return WriteWholeFile(path, text.data(), text.size(), error);
}

// A failed write's reason with the file it was for in front, as the
// gallery reports it.
bool NameFailure(bool written, const std::string& path, std::string* error) {
  if (!written) *error = "cannot write " + path + ": " + *error;
  return written;
}

bool SaveRgb(const std::string& path, const RgbImage& img, std::string* error) {
  return WriteRgbPng(path, img.rgb.data(), img.width, img.height, error);
}

#if defined(_WIN32)
// A word as the Windows command prompt hands it to plughost.exe unchanged.
std::string PromptWord(const std::string& w) {
  bool plain = !w.empty();
  for (char c : w)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || std::string("_./\\=,@:+-#").find(c) != std::string::npos))
      plain = false;
  if (plain) return w;
  std::string q = "\"";
  for (char c : w) q += c == '"' ? std::string("\\\"") : std::string(1, c);
  return q + "\"";
}
#endif

// How the reference writes its commands: the program as typed, what stands
// before each input's file name, the quoting of the shell that reads them,
// and where the reference says to run them (the text of its "where to run"
// block).
struct CommandStyle {
  std::string program;
  std::string inputs;
  std::string (*word)(const std::string&);
  std::string whereToRun;
};

// docs/methods.md in the source tree: run from the gallery's inputs, with
// the plughost ./run demo builds named by its path from there.
CommandStyle SourceTreeStyle() {
  return {"../../../build/native/bin/plughost", "", ShellWord,
          "run it from `out/gallery/inputs/`, where\n`./run demo` leaves the photograph and the masks and fills it "
          "makes; the commands name\nthe plughost it builds, `build/native/bin/plughost`, by its path from there.\n"
          "`--out result.png` (or `.bmp`) writes the picture."};
}

// The gallery page's commands: run from its inputs/ folder, as docs/methods.md's
// are, in the shell of the system the gallery was made on, naming the
// plughost that made the page by its path from there (its full path only
// where there is none, another drive).
CommandStyle GalleryStyle(const std::string& executable_path, const fs::path& inputs_dir) {
  std::error_code ec;
  const fs::path exe = fs::weakly_canonical(fs::absolute(executable_path), ec);
  fs::path program = ec ? fs::path(executable_path) : exe.lexically_relative(fs::weakly_canonical(inputs_dir, ec));
  if (ec || program.empty()) program = exe;
#if defined(_WIN32)
  return {program.make_preferred().string(), "", PromptWord, ""};
#else
  return {program.string(), "", ShellWord, ""};
#endif
}

// The reference `plughost reference` writes: run from its folder, where this
// plughost and the deliverables lie, with the inputs in inputs/.
CommandStyle FolderStyle() {
#if defined(_WIN32)
  return {"plughost.exe", "inputs\\", PromptWord,
          "run it in a command prompt from the folder the zip unpacks into,\nwhere `plughost.exe` lies beside the "
          "three DLLs and `inputs\\` holds the photograph and the masks\nand fills the commands read. "
          "`--out result.png` (or `.bmp`) writes the picture."};
#else
  return {"./plughost", "inputs/", ShellWord,
          "run it from the folder that holds `plughost` and the deliverables,\nwhere `inputs/` holds the photograph "
          "and the masks and fills the commands read.\n`--out result.png` (or `.bmp`) writes the picture."};
#endif
}

// The command of a tour entry as the reference shows it: the photograph and
// the gallery's inputs by their file names after the style's inputs prefix.
std::string ReferenceCommand(const TourEntry& e, const Inputs& in, const fs::path& inputs_dir,
                             const CommandStyle& style) {
  const std::string photo = in.photo, inputs = (inputs_dir / "").string();
  std::string command = style.program + " " + e.plugin;
  for (const std::string& w : e.words) {
    std::string shown;
    for (size_t i = 0; i < w.size();) {
      if (w.compare(i, photo.size(), photo) == 0) {
        shown += style.inputs + fs::path(photo).filename().string();
        i += photo.size();
      } else if (w.compare(i, inputs.size(), inputs) == 0) {
        shown += style.inputs;
        i += inputs.size();
      } else {
        shown += w[i++];
      }
    }
    command += ' ';
    command += style.word(shown);
  }
  return command;
}

// The file in pictures/ that shows tour entry or strip `id` in the reference.
std::string PictureFile(const std::string& id) { return id + ".jpg"; }

// What a picture block holds: the 240-pixel-wide picture of tour entry `id`
// and the command that makes it.
std::string PictureBody(const std::string& id, const std::string& title, const std::string& command) {
  return "<table align=\"right\"><tr><td width=\"240\"><img src=\"pictures/" + PictureFile(id) +
         "\" width=\"240\" alt=\"" + Html(title) + "\"><br><sub><code>" + Html(command) +
         "</code></sub></td></tr></table>\n";
}

// What a strip block holds: the frames side by side, their commands in
// order, and for the page turn its animation, 240 pixels wide.
std::string StripBody(const std::string& id, const std::vector<std::string>& commands, bool animated) {
  std::string body = "<img src=\"pictures/" + PictureFile(id) + "\" alt=\"" + Html(StripTitle(id)) + "\">\n\n";
  // A list of inline code, which wraps at spaces on a narrow page where a
  // code block would cut the line.
  for (const std::string& c : commands) body += "- <code>" + Html(c) + "</code>\n";
  body += "\n";
  if (animated && id == kPageTurn.id)
    body += "<img src=\"pictures/" + id + ".webp\" width=\"240\" alt=\"the page turn in " +
            std::to_string(kAnimationFrames) + " frames, animated\">\n\n";
  return body;
}

// Rewrites every block of text from "<!-- KIND ID -->" to "<!-- /KIND -->"
// with what body gives for ID; false with *error when a block is not closed
// or body fails.
bool RewriteBlocks(const std::string& text, const std::string& kind,
                   const std::function<bool(const std::string& id, std::string* body, std::string* error)>& body,
                   std::string* out, std::string* error) {
  const std::string open = "<!-- " + kind + " ", close = "<!-- /" + kind + " -->";
  out->clear();
  size_t at = 0;
  for (size_t start; (start = text.find(open, at)) != std::string::npos;) {
    const size_t id_end = text.find(" -->", start);
    const size_t end = id_end == std::string::npos ? id_end : text.find(close, id_end);
    if (end == std::string::npos) {
      *error = "a " + kind + " block is not closed";
      return false;
    }
    const std::string id = text.substr(start + open.size(), id_end - start - open.size());
    std::string content;
    if (!body(id, &content, error)) return false;
    *out += text.substr(at, start - at) + open + id + " -->\n" + content;
    at = end;
  }
  *out += text.substr(at);
  return true;
}

// The reference with its picture and strip blocks made again by `picture`
// and `strip`, and its "where to run" block saying the style's text.
using BlockBody = std::function<bool(const std::string& id, std::string* body, std::string* error)>;
bool RewriteReference(const std::string& text, const CommandStyle& style, const BlockBody& picture,
                      const BlockBody& strip, std::string* out, std::string* error) {
  std::string with_pictures;
  if (!RewriteBlocks(text, "picture", picture, &with_pictures, error) ||
      !RewriteBlocks(with_pictures, "strip", strip, out, error))
    return false;
  const std::string where = "<!-- where to run -->", where_end = "<!-- /where to run -->";
  const size_t w = out->find(where), w_end = out->find(where_end);
  if (w == std::string::npos || w_end == std::string::npos || w_end < w) {
    *error = "no \"" + where + "\" block";
    return false;
  }
  out->replace(w + where.size(), w_end - w - where.size(), style.whereToRun);
  return true;
}

// Renews the method reference's pictures from the gallery's results: a
// 240-pixel-wide JPEG of each picture block's tour entry and a sheet of each
// strip's frames (with the page turn's animation where the build writes
// WebP), saved in pictures/ beside the reference, and the commands that make
// them.
bool UpdateReference(const fs::path& reference, const std::vector<std::pair<TourEntry, RgbImage>>& results,
                     [[maybe_unused]] const std::vector<RgbImage>& animation, const Inputs& in,
                     const fs::path& inputs_dir, std::string* error) {
  std::ifstream f(reference, std::ios::binary);
  if (!f) {
    *error = "cannot read " + reference.string();
    return false;
  }
  const std::string text{std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
  const fs::path pictures = reference.parent_path() / "pictures";
  std::error_code ec;
  fs::create_directories(pictures, ec);
  const CommandStyle style = SourceTreeStyle();
  const auto picture = [&](const std::string& id, std::string* body, std::string* why) {
    const auto found = std::find_if(results.begin(), results.end(), [&](const auto& r) { return r.first.id == id; });
    if (found == results.end() || found->second.width == 0) {
      *why = "no gallery picture '" + id + "'";
      return false;
    }
    const RgbImage thumb = ScaledToFit(found->second, 240, 240 * 4);
    const std::string file = (pictures / PictureFile(id)).string();
    if (!NameFailure(WriteRgbJpeg(file, thumb.rgb.data(), thumb.width, thumb.height, why), file, why)) return false;
    *body = PictureBody(id, found->first.title, ReferenceCommand(found->first, in, inputs_dir, style));
    return true;
  };
  const auto strip = [&](const std::string& id, std::string* body, std::string* why) {
    std::vector<RgbImage> frames;
    std::vector<std::string> commands;
    for (const auto& [entry, image] : results)
      if (entry.strip == id) {
        frames.push_back(image);
        commands.push_back(ReferenceCommand(entry, in, inputs_dir, style));
      }
    if (frames.empty()) {
      *why = "no gallery strip '" + id + "'";
      return false;
    }
    const RgbImage sheet = StripOf(frames, 160);
    const std::string file = (pictures / PictureFile(id)).string();
    if (!NameFailure(WriteRgbJpeg(file, sheet.rgb.data(), sheet.width, sheet.height, why), file, why)) return false;
    bool animated = false;
#ifdef PLUGHOST_WRITES_WEBP
    if (id == kPageTurn.id && !animation.empty()) {
      std::vector<RgbImage> small;
      for (const RgbImage& a : animation) small.push_back(ScaledToFit(a, 240, 240 * 4));
      const std::string webp = (pictures / (id + ".webp")).string();
      if (!NameFailure(WriteAnimation(webp, small, why), webp, why)) return false;
      animated = true;
    }
#endif
    *body = StripBody(id, commands, animated);
    return true;
  };
  std::string out;
  if (!RewriteReference(text, style, picture, strip, &out, error)) {
    *error = reference.string() + ": " + *error;
    return false;
  }
  return out == text || NameFailure(WriteText(reference.string(), out, error), reference.string(), error);
}

// The sample photograph beside plughost (in a build, or in the release zip's
// inputs), or in the source tree it was built from; empty (with a message)
// when none is there.
std::string SamplePhotograph(const std::string& executable_path) {
  std::error_code ec;
  const fs::path exe_dir = fs::path(executable_path).parent_path();
  for (const fs::path& candidate : {exe_dir / "plughost-sample" / "chelsea.png", exe_dir / "inputs" / "chelsea.png",
                                    fs::path(PLUGHOST_SAMPLE_SOURCE)})
    if (!candidate.empty() && fs::exists(candidate, ec)) return candidate.string();
  std::fprintf(stderr,
               "cannot find the sample photograph beside plughost (plughost-sample/chelsea.png or "
               "inputs/chelsea.png)\n");
  return "";
}

// Reads the picture the gallery or the reference starts from (the sample
// photograph when `picture` is empty) into *photo; false, with a message,
// when there is none or it cannot be read.
bool LoadStartingPhotograph(const std::string& executable_path, std::string* picture, RgbImage* photo) {
  if (picture->empty()) *picture = SamplePhotograph(executable_path);
  if (picture->empty()) return false;
  std::string error;
  if (LoadRgb(*picture, photo, &error)) return true;
  std::fprintf(stderr, "cannot read %s: %s\n", picture->c_str(), error.c_str());
  return false;
}

// One picture the gallery makes for the methods to read, and which input of
// Inputs names it.
struct InputArt {
  std::string Inputs::*path;
  const char* name;
  RgbImage image;
};

// Measures the photograph into `in` and names the made inputs in inputs_dir;
// gives their pictures, not yet written.
std::vector<InputArt> PlanInputs(const RgbImage& photo, const fs::path& inputs_dir, Inputs* in) {
  in->width = photo.width;
  in->height = photo.height;
  // The fill picture is as tall as the photo, so a location reads as an
  // offset of its top-left corner on screen.
  in->fillWidth = std::max(8, photo.width / 2);
  in->fillHeight = photo.height;
  std::vector<InputArt> made;
  made.push_back({&Inputs::checker, "checker.png", Checkerboard(in->width, in->height, 24)});
  made.push_back({&Inputs::radial, "radial-mask.png", RadialWeights(in->width, in->height)});
  made.push_back({&Inputs::star, "star-mask.png", StarShape(in->width, in->height)});
  made.push_back({&Inputs::stripes, "stripes.png", RainbowStripes(in->fillWidth, in->fillHeight)});
  made.push_back({&Inputs::fillRadial, "fill-radial-mask.png", RadialWeights(in->fillWidth, in->fillHeight)});
  made.push_back({&Inputs::fillStar, "fill-star-mask.png", StarShape(in->fillWidth, in->fillHeight)});
  for (const InputArt& m : made) in->*m.path = (inputs_dir / m.name).string();
  return made;
}

int GalleryUsage(const std::string& message) {
  std::fprintf(stderr, "%s\n%s", message.c_str(), UsageText());
  return kExitUsage;
}

std::string Milliseconds(double ms) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.3f ms", ms);
  return buf;
}

struct Rendered {
  TourEntry entry;
  std::string command;
  CommandOutcome outcome;
  std::string file;  // PNG name inside the gallery, empty when no picture
};

// A strip as the gallery page shows it: its picture and its frames' commands.
struct RenderedStrip {
  Strip strip;
  std::string file;
  std::string animation;  // the same motion as an animated picture, or empty
  std::vector<std::string> commands;
};

std::string IndexHtml(const std::vector<Rendered>& rendered, const std::vector<RenderedStrip>& strips,
                      const std::vector<std::string>& present, const std::vector<std::string>& absent,
                      const std::string& photo, const std::vector<std::string>& inputs) {
  std::string h;
  h += "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n<title>plughost gallery</title>\n";
  h += "<style>\nbody{font-family:sans-serif;background:#1d1f21;color:#ddd;margin:2em}\n"
       "figure{display:inline-block;vertical-align:top;width:480px;margin:0 1.5em 2em 0}\n"
       "figure img{max-width:480px;background:#333;display:block}\n"
       "code{font-size:13px;color:#9cf;overflow-wrap:anywhere}\n"
       "code.command{display:block;margin:.4em 0}\ncode.command span{white-space:nowrap}\n"
       ".strip img{max-width:100%}\n"
       ".time{color:#fc6;font-size:12px}.result{color:#aaa;font-size:12px}.fail{color:#f88}\n"
       "h2{border-bottom:1px solid #555}\n.inputs img{max-height:120px;margin-right:1em}\n</style>\n";
  h += "</head>\n<body>\n<h1>plughost gallery</h1>\n";
  h += "<p>Every call below ran in the simulated host with the release-rule verifier after it. "
       "Photograph: <code>inputs/" +
       Html(photo) + "</code>.</p>\n";
  h += "<p>Each command runs as printed from <code>inputs/</code> beside this page, which holds the photograph and "
       "the masks and fills the commands read; it names the plughost that made this page by its path from there, "
       "and writes the picture shown here beside this page.</p>\n";
  h += "<p>Deliverables: " + Html(present.empty() ? std::string("none found") : "");
  for (size_t i = 0; i < present.size(); ++i) h += (i ? ", " : "") + Html(present[i]);
  if (!absent.empty()) {
    h += " (not found beside plughost, skipped: ";
    for (size_t i = 0; i < absent.size(); ++i) h += (i ? ", " : "") + Html(absent[i]);
    h += ")";
  }
  h += "</p>\n<h2>Inputs</h2>\n<p class=\"inputs\">";
  for (const std::string& name : inputs)
    h += "<img src=\"inputs/" + Html(name) + "\" alt=\"" + Html(name) + "\" title=\"" + Html(name) + "\">";
  h += "</p>\n<h2>Contact sheet</h2>\n<p><img src=\"contact-sheet.png\" alt=\"contact sheet\"></p>\n";
  for (const RenderedStrip& s : strips) {
    h += "<h2 id=\"" + Html(s.strip.id) + "\">" + Html(s.strip.title) + "</h2>\n<p class=\"strip\"><img src=\"" +
         Html(s.file) + "\" alt=\"" + Html(s.strip.title) + "\"></p>\n<p>The frames, in order:</p>\n";
    for (const std::string& c : s.commands) h += CommandHtml(c) + "\n";
    if (!s.animation.empty())
      h += "<p>The same turn in " + std::to_string(kAnimationFrames) + " frames, animated:</p>\n<p><img src=\"" +
           Html(s.animation) + "\" alt=\"the page turn, animated\"></p>\n";
  }
  std::string plugin;
  for (const Rendered& r : rendered) {
    if (r.entry.plugin != plugin) {
      plugin = r.entry.plugin;
      h += "<h2>" + Html(plugin) + "</h2>\n";
    }
    h += "<figure>\n";
    if (!r.file.empty()) h += "<img src=\"" + Html(r.file) + "\" alt=\"" + Html(r.entry.title) + "\">\n";
    h += "<figcaption>" + Html(r.entry.title) + CommandHtml(r.command);
    if (r.outcome.exitCode == kExitPicture)
      h += "<span class=\"time\">call time " + Html(Milliseconds(r.outcome.milliseconds)) + "</span><br>" +
           "<span class=\"result\">" + Html(r.outcome.out) + "</span>";
    else
      h += "<span class=\"fail\">exit " + std::to_string(r.outcome.exitCode) + ": " + Html(r.outcome.err) + "</span>";
    h += "</figcaption>\n</figure>\n";
  }
  h += "</body>\n</html>\n";
  return h;
}

}  // namespace

int RunGallery(const std::vector<std::string>& args, const std::string& executable_path) {
  std::string picture, out_dir = "out/gallery", reference;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    std::string* target = nullptr;
    std::string value;
    for (const auto& [name, dest] : {std::pair<const char*, std::string*>{"--picture", &picture},
                                     {"--out", &out_dir},
                                     {"--reference", &reference}}) {
      if (a == name) {
        if (i + 1 >= args.size()) return GalleryUsage(std::string(name) + " needs a value");
        target = dest;
        value = args[++i];
      } else if (a.rfind(std::string(name) + "=", 0) == 0) {
        target = dest;
        value = a.substr(std::string(name).size() + 1);
      }
    }
    if (!target) return GalleryUsage("unexpected gallery argument '" + a + "'");
    *target = value;
  }

  std::error_code ec;
  RgbImage photo;
  std::string error;
  if (!LoadStartingPhotograph(executable_path, &picture, &photo)) return kExitFile;

  const fs::path out = fs::absolute(out_dir);
  const fs::path inputs_dir = out / "inputs";
  fs::create_directories(inputs_dir, ec);
  if (ec) {
    std::fprintf(stderr, "cannot write %s: %s\n", inputs_dir.string().c_str(), ec.message().c_str());
    return kExitFile;
  }

  Inputs in;
  in.photo = fs::absolute(picture).string();
  const std::vector<InputArt> made = PlanInputs(photo, inputs_dir, &in);
  // A copy of the photograph for the page; the commands name the original.
  const std::string photo_copy = fs::path(picture).filename().string();
  if (!CopyWholeFile(picture, (inputs_dir / photo_copy).string(), &error)) {
    std::fprintf(stderr, "cannot write %s: %s\n", (inputs_dir / photo_copy).string().c_str(), error.c_str());
    return kExitFile;
  }
  std::vector<std::string> input_names{photo_copy};
  for (const InputArt& m : made) {
    input_names.push_back(m.name);
    if (!SaveRgb(in.*m.path, m.image, &error)) {
      std::fprintf(stderr, "cannot write %s: %s\n", (in.*m.path).c_str(), error.c_str());
      return kExitFile;
    }
  }

  std::vector<std::string> present, absent;
  std::vector<TourEntry> tour;
  for (const auto& d : kTours) {
    if (!fs::exists(simhost::TheHost().PluginPath(d.name), ec)) {
      absent.push_back(d.name);
      continue;
    }
    present.push_back(d.name);
    for (TourEntry& e : d.entries(in)) tour.push_back(std::move(e));
  }
  for (const std::string& name : absent)
    std::fprintf(stderr, "gallery: %s not found beside plughost, skipped\n", name.c_str());

  const CommandStyle style = GalleryStyle(executable_path, inputs_dir);
  std::vector<Rendered> rendered;
  std::vector<RgbImage> thumbs;
  std::vector<std::pair<TourEntry, RgbImage>> results;
  int status = kExitPicture;
  int number = 0;
  for (const TourEntry& e : tour) {
    char prefix[16];
    std::snprintf(prefix, sizeof prefix, "%02d-", ++number);
    Rendered r;
    r.entry = e;
    const std::string file = prefix + e.id + ".png";
    std::vector<std::string> words{e.plugin};
    words.insert(words.end(), e.words.begin(), e.words.end());
    words.push_back("--out");
    words.push_back((out / file).string());
    r.command = ReferenceCommand(e, in, inputs_dir, style) + " --out " + style.word((fs::path("..") / file).string());
    CommandContext context;
    context.wantRgb = true;
    r.outcome = RunCommand(words, context);
    if (r.outcome.exitCode == kExitPicture) {
      r.file = file;
      thumbs.push_back({r.outcome.width, r.outcome.height, std::move(r.outcome.rgb)});
      results.emplace_back(e, thumbs.back());
      std::printf("%s", r.outcome.out.c_str());
    } else {
      thumbs.emplace_back();  // keeps the contact sheet's numbers equal to the files'
      std::fprintf(stderr, "gallery: %s failed (exit %d): %s", e.id.c_str(), r.outcome.exitCode, r.outcome.err.c_str());
      if (status == kExitPicture) status = r.outcome.exitCode;
    }
    rendered.push_back(std::move(r));
  }

  // The animation, when Foldwick is here and the build writes WebP.
  std::vector<RgbImage> animation;
  std::string animation_file;
#ifdef PLUGHOST_WRITES_WEBP
  if (std::find(present.begin(), present.end(), "Foldwick") != present.end()) {
    animation_file = kPageTurn.id + ".webp";
    if (!RenderPageTurnAnimation(in, &animation, &error) ||
        !NameFailure(WriteAnimation((out / animation_file).string(), animation, &error),
                     (out / animation_file).string(), &error)) {
      std::fprintf(stderr, "gallery: the page turn animation: %s\n", error.c_str());
      return kExitFile;
    }
  }
#endif
  std::vector<RenderedStrip> strips;
  for (const Strip& s : kStrips) {
    RenderedStrip shown{s, s.id + ".png", s.id == kPageTurn.id ? animation_file : "", {}};
    std::vector<RgbImage> frames;
    for (size_t i = 0; i < rendered.size(); ++i)
      if (rendered[i].entry.strip == s.id && !rendered[i].file.empty()) {
        frames.push_back(thumbs[i]);
        shown.commands.push_back(rendered[i].command);
      }
    if (frames.empty()) continue;
    if (!SaveRgb((out / shown.file).string(), StripOf(frames, 240), &error)) {
      std::fprintf(stderr, "cannot write %s: %s\n", shown.file.c_str(), error.c_str());
      return kExitFile;
    }
    strips.push_back(std::move(shown));
  }
  const int32_t cell_height = std::clamp(160 * in.height / std::max(1, in.width), 60, 160);
  const RgbImage sheet = ContactSheet(thumbs, 6, 160, cell_height);
  const std::string sheet_file = (out / "contact-sheet.png").string(), index_file = (out / "index.html").string();
  if (!NameFailure(SaveRgb(sheet_file, sheet, &error), sheet_file, &error) ||
      !NameFailure(WriteText(index_file, IndexHtml(rendered, strips, present, absent, photo_copy, input_names), &error),
                   index_file, &error)) {
    std::fprintf(stderr, "gallery: %s\n", error.c_str());
    return kExitFile;
  }
  if (!reference.empty() && !UpdateReference(fs::absolute(reference), results, animation, in, inputs_dir, &error)) {
    std::fprintf(stderr, "gallery: %s\n", error.c_str());
    return kExitFile;
  }
  const size_t pictures =
      std::count_if(rendered.begin(), rendered.end(), [](const Rendered& r) { return !r.file.empty(); });
  std::printf("gallery: %zu pictures in %s\n", pictures, (out / "index.html").string().c_str());
  return status;
}

int WriteReferenceFolder(const std::vector<std::string>& args, const std::string& executable_path) {
  std::string out_dir;
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--out" && i + 1 < args.size())
      out_dir = args[++i];
    else if (args[i] == "--out")
      return GalleryUsage("--out needs a value");
    else if (args[i].rfind("--out=", 0) == 0)
      out_dir = args[i].substr(6);
    else
      return GalleryUsage("unexpected reference argument '" + args[i] + "'");
  }
  if (out_dir.empty()) return GalleryUsage("reference needs --out DIR");
  std::string picture;
  RgbImage photo;
  std::string error;
  if (!LoadStartingPhotograph(executable_path, &picture, &photo)) return kExitFile;
  const fs::path out = fs::absolute(out_dir);
  const fs::path inputs_dir = out / "inputs", docs = out / "docs";
  std::error_code ec;
  fs::create_directories(inputs_dir, ec);
  if (!ec) fs::create_directories(docs, ec);
  if (ec) {
    std::fprintf(stderr, "cannot write into %s: %s\n", out.string().c_str(), ec.message().c_str());
    return kExitFile;
  }

  Inputs in;
  in.photo = (inputs_dir / fs::path(picture).filename()).string();
  const std::vector<InputArt> made = PlanInputs(photo, inputs_dir, &in);
  std::vector<TourEntry> tour;
  for (const auto& d : kTours)
    for (TourEntry& e : d.entries(in)) tour.push_back(std::move(e));
  const CommandStyle style = FolderStyle();
  std::vector<std::string> commands;  // every command of the reference, to find the inputs they read
  const auto words_of = [](const TourEntry& e) {
    std::string words;
    for (const std::string& w : e.words) words += w + " ";
    return words;
  };
  auto picture_block = [&](const std::string& id, std::string* text, std::string* why) {
    const auto e = std::find_if(tour.begin(), tour.end(), [&](const TourEntry& t) { return t.id == id; });
    if (e == tour.end()) {
      *why = "no gallery entry '" + id + "'";
      return false;
    }
    commands.push_back(words_of(*e));
    *text = PictureBody(id, e->title, ReferenceCommand(*e, in, inputs_dir, style));
    return true;
  };
  // A strip's pictures come with the reference's own (docs/pictures, the
  // page turn's animation among them); only its commands are written again.
  auto strip_block = [&](const std::string& id, std::string* text, std::string* why) {
    std::vector<std::string> shown;
    for (const TourEntry& e : tour)
      if (e.strip == id) {
        commands.push_back(words_of(e));
        shown.push_back(ReferenceCommand(e, in, inputs_dir, style));
      }
    if (shown.empty()) {
      *why = "no gallery strip '" + id + "'";
      return false;
    }
    *text = StripBody(id, shown, true);
    return true;
  };
  std::string reference;
  if (!RewriteReference(BuiltInReference(), style, picture_block, strip_block, &reference, &error)) {
    std::fprintf(stderr, "reference: the built-in method reference: %s\n", error.c_str());
    return kExitFile;
  }
  auto named = [&](const std::string& path) {
    return std::any_of(commands.begin(), commands.end(),
                       [&](const std::string& c) { return c.find(path) != std::string::npos; });
  };
  // The photograph with its licence, and the made inputs the commands read.
  const fs::path sample_dir = fs::path(picture).parent_path();
  for (const fs::path& f : {fs::path(picture), sample_dir / "LICENSE-sample.txt"}) {
    if (!CopyWholeFile(f.string(), (inputs_dir / f.filename()).string(), &error)) {
      std::fprintf(stderr, "cannot write %s: %s\n", (inputs_dir / f.filename()).string().c_str(), error.c_str());
      return kExitFile;
    }
  }
  for (const InputArt& m : made) {
    if (named(in.*m.path) && !SaveRgb(in.*m.path, m.image, &error)) {
      std::fprintf(stderr, "cannot write %s: %s\n", (in.*m.path).c_str(), error.c_str());
      return kExitFile;
    }
  }
  const std::string methods = (docs / "methods.md").string();
  if (!WriteText(methods, reference, &error)) {
    std::fprintf(stderr, "cannot write %s: %s\n", methods.c_str(), error.c_str());
    return kExitFile;
  }
  std::printf("reference: %s, its commands run from %s\n", methods.c_str(), out.string().c_str());
  return kExitPicture;
}

}  // namespace plughost
