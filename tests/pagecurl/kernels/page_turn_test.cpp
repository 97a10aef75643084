// The page turn the benchmark times and the gallery shows: its frames, run
// through the curl, lift the picture's own corner, turn a little more of the
// page each frame, and end on the curl of the whole picture.
#include "pagecurl/page_turn.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "pagecurl/curl_render.h"

namespace {

constexpr int32_t kWidth = 61, kHeight = 43, kFrames = 6;

std::vector<uint8_t> Curled(const std::vector<uint8_t>& src, int32_t corner, bool horizontal,
                            const std::optional<CurlSelection>& selection) {
  std::vector<uint8_t> dst(src.size(), 0);
  CurlOptions options;
  options.horizontal = horizontal ? 1 : 0;
  options.selection = selection;
  RenderPageCurlRows(SrcPlane{src.data(), kWidth * 4}, DstPlane{dst.data(), kWidth * 4}, kWidth, kHeight, corner,
                     options);
  return dst;
}

size_t ChangedPixels(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  size_t n = 0;
  for (size_t i = 0; i < a.size(); i += 4) n += std::memcmp(&a[i], &b[i], 4) != 0;
  return n;
}

TEST(PageTurn, FramesLiftTheCornerGrowAndEndOnTheWholePicture) {
  std::mt19937 rng(7);
  std::vector<uint8_t> src(static_cast<size_t>(kWidth) * kHeight * 4);
  for (uint8_t& b : src) b = static_cast<uint8_t>(rng() | 1);  // never the white back colour
  const struct {
    int32_t corner;
    bool horizontal;
  } cases[] = {{0, false}, {1, false}, {2, false}, {3, false}, {0, true}, {1, true}, {2, true}, {3, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "corner " << c.corner << (c.horizontal ? ", horizontal" : ""));
    // The lifted corner as displayed, rows top first.
    const int32_t x = (c.corner == 1 || c.corner == 3) ? kWidth - 1 : 0;
    const int32_t y = (c.corner == 2 || c.corner == 3) ? kHeight - 1 : 0;
    size_t changed = 0;
    std::vector<uint8_t> frame;
    for (int32_t k = 1; k <= kFrames; ++k) {
      frame =
          Curled(src, c.corner, c.horizontal, PageTurnSelection(kWidth, kHeight, c.corner, c.horizontal, k, kFrames));
      const uint8_t* corner_pixel = &frame[(static_cast<size_t>(y) * kWidth + x) * 4];
      EXPECT_EQ(std::vector<uint8_t>(corner_pixel, corner_pixel + 4), std::vector<uint8_t>(4, 255))
          << "frame " << k << ": the picture's corner is lifted, the back colour shows";
      const size_t now = ChangedPixels(src, frame);
      EXPECT_GT(now, changed) << "frame " << k << " turns more of the page than the one before";
      changed = now;
    }
    EXPECT_EQ(frame, Curled(src, c.corner, c.horizontal, std::nullopt)) << "the last frame curls the whole picture";
  }
}

}  // namespace
