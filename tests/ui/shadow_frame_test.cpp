#include "ui/shadow_frame.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/image/canvas.h"
#include "platform/image/memory_image.h"
#include "platform/ui/headless_backend.h"
#include "ui/shadow_pictures.h"

namespace brisklet::ui {
namespace {

using platform::Window;
using platform::WindowGeometry;

constexpr std::uint32_t kGrey = Rgb(128, 128, 128);

std::unique_ptr<Window> Host() {
  platform::WindowDef def;
  def.name = "Host";
  def.width = 460;
  def.height = 170;
  def.borderless = true;
  return std::make_unique<Window>(def);
}

WindowGeometry Shown(int x, int y, int w = 460, int h = 170) {
  return {x, y, w, h, true, false, false};
}

// The alphas of the first `n` pixels down from the top edge, at the middle of it.
std::vector<int> TopAlphas(const platform::PixelImage& p, int n) {
  std::vector<int> out;
  for (int y = 0; y < n; ++y) out.push_back(p.Alpha(p.width / 2, y));
  return out;
}

TEST(ShadowFrameTest, RingsGrowInOpacityTowardTheHost) {
  struct Case {
    std::uint32_t colour;
    int size;
    std::vector<int> alphas;  // outermost ring first
  } cases[] = {
      {kGrey, 5, {20, 40, 60, 80, 100}},
      {kGrey, 10, {15, 30, 45, 60, 75, 90, 105, 120, 135, 150}},
      {Rgb(255, 0, 0), 3, {33, 66, 99}},
      {0, 4, {25, 50, 75, 100}},  // black, but a size without a picture: rings
  };
  for (const auto& c : cases) {
    auto host = Host();
    host->ReportGeometry(Shown(300, 200));
    ASSERT_TRUE(AttachShadow(host.get(), c.colour, c.size));
    auto layer = host->Shadow();
    ASSERT_TRUE(layer && layer->pixels);
    const auto& p = *layer->pixels;
    ASSERT_EQ(p.width, 460 + 2 * c.size);
    ASSERT_EQ(p.height, 170 + 2 * c.size);
    EXPECT_EQ(TopAlphas(p, c.size), c.alphas) << c.size;
    // The same rings on every side; the host's place is left clear.
    for (int i = 0; i < c.size; ++i) {
      EXPECT_EQ(p.Alpha(p.width - 1 - i, p.height / 2), c.alphas[i]);
      EXPECT_EQ(p.Alpha(i, p.height / 2), c.alphas[i]);
      EXPECT_EQ(p.Alpha(p.width / 2, p.height - 1 - i), c.alphas[i]);
    }
    EXPECT_EQ(p.Alpha(p.width / 2, c.size), 0);
    EXPECT_EQ(p.Alpha(p.width / 2, p.height / 2), 0);
    // Rounded corners: the outermost ring does not reach the very corner pixel.
    EXPECT_LT(p.Alpha(0, 0), c.alphas[0]);
    // Premultiplied colour of the outermost ring.
    std::uint32_t px = p.At(p.width / 2, 0);
    int red = (px >> 16) & 0xFF;
    EXPECT_NEAR(red, (c.colour & 0xFF) * c.alphas[0] / 255, 1);
  }
}

TEST(ShadowFrameTest, BlackFiveAndTenUseTheStoredPictures) {
  for (int size : {5, 10}) {
    auto host = Host();
    host->ReportGeometry(Shown(300, 200));
    ASSERT_TRUE(AttachShadow(host.get(), 0, size));
    const auto& p = *host->Shadow()->pixels;
    auto& picture = size == 5 ? ShadowImageSmall() : ShadowImageLarge();
    ASSERT_NE(picture.Handle(), nullptr);
    EXPECT_EQ(picture.Width(), 100);
    EXPECT_EQ(picture.Height(), 100);
    // Not the rings: the picture's band fades smoothly, its inner edge darkest.
    EXPECT_GT(p.Alpha(p.width / 2, size - 1), p.Alpha(p.width / 2, 0));
    EXPECT_EQ(p.Alpha(p.width / 2, p.height / 2), 0);
    EXPECT_EQ(p.At(p.width / 2, size - 1) & 0x00FFFFFF, 0u);  // black
  }
}

TEST(ShadowFrameTest, AttachRecolourAndDetach) {
  // Size 0 on a window without a shadow removes nothing that is there.
  auto host = Host();
  host->ReportGeometry(Shown(10, 10));
  EXPECT_FALSE(AttachShadow(host.get(), kGrey, 0));
  EXPECT_FALSE(host->Shadow());
  EXPECT_FALSE(host->HasGeometryHandler());
  EXPECT_FALSE(AttachShadow(nullptr, kGrey, 5));
  host->Destroy();
  EXPECT_FALSE(AttachShadow(host.get(), kGrey, 5));

  host = Host();
  host->ReportGeometry(Shown(10, 10));
  ASSERT_TRUE(AttachShadow(host.get(), kGrey));  // size defaults to 5
  EXPECT_EQ(host->Shadow()->size, 5);
  ASSERT_TRUE(AttachShadow(host.get(), Rgb(0, 0, 255), 3));  // recolour: one layer, one handler
  EXPECT_EQ(host->Shadow()->colour, Rgb(0, 0, 255));
  EXPECT_EQ(host->Shadow()->width, 466);
  EXPECT_EQ(host->Shadow()->pixels->At(233, 0) & 0xFF, 255u * 33 / 255);  // blue channel
  EXPECT_TRUE(host->HasGeometryHandler());
  EXPECT_FALSE(AttachShadow(host.get(), kGrey, -1));
  EXPECT_FALSE(host->Shadow());
  EXPECT_FALSE(host->HasGeometryHandler());
  host->ReportGeometry(Shown(50, 50));  // nothing follows any more
  EXPECT_FALSE(host->Shadow());
}

TEST(ShadowFrameTest, FollowsMovesHidesAndStates) {
  auto host = Host();
  // Attached before the host is shown: the layer exists, hidden.
  ASSERT_TRUE(AttachShadow(host.get(), kGrey, 5));
  EXPECT_FALSE(host->Shadow()->visible);

  struct Step {
    WindowGeometry reported;
    bool visible;
    int x, y, w, h;  // when visible
  } steps[] = {
      {Shown(100, 80), true, 95, 75, 470, 180},
      {Shown(300, 40), true, 295, 35, 470, 180},                      // moved
      {Shown(300, 40, 500, 200), true, 295, 35, 510, 210},            // resized
      {{300, 40, 500, 200, true, true, false}, false, 0, 0, 0, 0},    // maximised
      {Shown(120, 90), true, 115, 85, 470, 180},                      // restored elsewhere
      {{120, 90, 460, 170, true, false, true}, false, 0, 0, 0, 0},    // minimised
      {{120, 90, 460, 170, false, false, false}, false, 0, 0, 0, 0},  // hidden
      {Shown(120, 90), true, 115, 85, 470, 180},
  };
  for (const auto& s : steps) {
    host->ReportGeometry(s.reported);
    auto layer = host->Shadow();
    ASSERT_TRUE(layer);
    EXPECT_EQ(layer->visible, s.visible);
    if (!s.visible) continue;
    EXPECT_EQ(layer->x, s.x);
    EXPECT_EQ(layer->y, s.y);
    EXPECT_EQ(layer->width, s.w);
    EXPECT_EQ(layer->height, s.h);
    ASSERT_TRUE(layer->pixels);
    EXPECT_EQ(layer->pixels->width, s.w);
    EXPECT_EQ(layer->pixels->height, s.h);
  }
}

// The headless backend reports a modal window shown after its create event: a shadow attached
// there is visible around it.
TEST(ShadowFrameTest, AttachedAtCreationShowsWithTheWindow) {
  platform::HeadlessBackend ui;
  auto host = Host();
  host->OnCreate([](Window& w) { AttachShadow(&w, kGrey, 5); });
  std::optional<platform::ShadowLayer> seen;
  ui.OnShow([&](Window& w) {
    seen = w.Shadow();
    w.Destroy();
  });
  ui.RunModal(*host);
  ASSERT_TRUE(seen);
  EXPECT_TRUE(seen->visible);
  EXPECT_EQ(seen->x, platform::HeadlessBackend::kShownX - 5);
  EXPECT_EQ(TopAlphas(*seen->pixels, 5), (std::vector<int>{20, 40, 60, 80, 100}));
}

TEST(ShadowFrameTest, RoundedRectPathAndToArgb) {
  using Kind = platform::image::Path::Step::Kind;
  auto plain = RoundedRectPath(1, 2, 30, 40, 0);
  ASSERT_EQ(plain.Steps().size(), 1u);
  EXPECT_EQ(plain.Steps()[0].kind, Kind::Rectangle);

  auto path = RoundedRectPath(0, 0, 300, 300, 500);  // radius clamped to 100
  ASSERT_EQ(path.Steps().size(), 5u);
  float starts[] = {180, 270, 0, 90};
  float xs[] = {0, 100, 100, 0}, ys[] = {0, 0, 100, 100};
  for (int i = 0; i < 4; ++i) {
    const auto& s = path.Steps()[i];
    EXPECT_EQ(s.kind, Kind::Arc);
    EXPECT_EQ(s.startAngle, starts[i]);
    EXPECT_EQ(s.sweepAngle, 90);
    EXPECT_EQ(s.width, 200);
    EXPECT_EQ(s.x, xs[i]);
    EXPECT_EQ(s.y, ys[i]);
  }
  EXPECT_EQ(path.Steps()[4].kind, Kind::Close);

  EXPECT_EQ(ToArgb(Rgb(0x12, 0x34, 0x56), 0x78), 0x78123456u);
  EXPECT_EQ(ToArgb(kGrey, 20), 0x14808080u);
}

TEST(ShadowFrameTest, NinePatchKeepsCornersAndStretchesTheRest) {
  platform::image::MemoryImage picture;
  ASSERT_TRUE(picture.LoadFromBytes(ShadowPngLarge()));
  platform::image::Canvas reference(100, 100);
  reference.DrawPicture(picture, 0, 0, 100, 100, 0, 0, 100, 100);
  auto ref = reference.Pixels();

  platform::image::Canvas canvas(300, 180);
  DrawNinePatch(canvas, picture);
  auto p = canvas.Pixels();
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 20; ++x) {
      ASSERT_EQ(p.At(x, y), ref.At(x, y)) << x << "," << y;                        // top left
      ASSERT_EQ(p.At(280 + x, 160 + y), ref.At(80 + x, 80 + y)) << x << "," << y;  // bottom right
    }
  // The top edge is stretched along its length only: its rows keep the picture's alphas.
  for (int y = 0; y < 20; ++y) EXPECT_NEAR(p.Alpha(150, y), ref.Alpha(50, y), 1) << y;
  EXPECT_EQ(p.Alpha(150, 90), 0);
}

TEST(MemoryImageTest, LoadReleaseAndSizes) {
  platform::image::MemoryImage image;
  EXPECT_EQ(image.Width(), 0);  // empty: nothing decoded
  EXPECT_FALSE(image.LoadFromBytes({0x89, 'P', 'N', 'G'}));
  EXPECT_EQ(image.Handle(), nullptr);
  EXPECT_FALSE(image.LoadFromBytes(Bytes(64, 0x42)));
  EXPECT_EQ(image.Handle(), nullptr);

  ASSERT_TRUE(image.LoadFromBytes(ShadowPngSmall()));
  EXPECT_EQ(image.Width(), 100);
  platform::PixelImage small{3, 2, std::vector<std::uint32_t>(6, 0xFF000000)};
  ASSERT_TRUE(image.LoadFromBytes(platform::image::EncodePng(small)));  // replaces the first
  int w = 0, h = 0;
  image.Size(w, h);
  EXPECT_EQ(w, 3);
  EXPECT_EQ(h, 2);
  image.Release();
  EXPECT_EQ(image.Handle(), nullptr);
  EXPECT_EQ(image.Height(), 0);
}

}  // namespace
}  // namespace brisklet::ui
