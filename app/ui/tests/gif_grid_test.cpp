// The GIF result grid and a spell-checked text field in a real window: the
// fixture GIFs fill their tiles, the selected tile has the #ff7a3d outline,
// and only the misspelled word carries the red wavy line.
#include "app/ui/gif_grid.h"

#include <gtest/gtest.h>

#include <functional>

#include "app/toolkit/fonts.h"
#include "app/ui/gl_textures.h"
#include "app/toolkit/icons.h"
#include "app/ui/screenshot.h"
#include "app/text/spell_underline.h"
#include "app/toolkit/theme.h"
#include "app/ui/window.h"

namespace tovra::chat {
namespace {

TEST(GifMasonry, TwoColumnsShortestFirst) {
  // Only the preview size is filled in, which is all the layout needs here.
  auto r = [](float w, float h) {
    giphy::GifResult g;
    g.preview_width = w;
    g.preview_height = h;
    return g;
  };
  // 227 x 113.5, 227 x 454 -> 360, 227 x 20 -> 60, then the left column is
  // shorter, then equal heights go left.
  const GifLayout l = gif_masonry({r(200, 100), r(100, 200), r(227, 20), r(0, 1), r(227, 100)});
  ASSERT_EQ(l.tiles.size(), 5u);
  EXPECT_EQ(l.tiles[0].column, 0);
  EXPECT_FLOAT_EQ(l.tiles[0].height, 113.5f);
  EXPECT_EQ(l.tiles[1].column, 1);
  EXPECT_FLOAT_EQ(l.tiles[1].height, 360);
  EXPECT_EQ(l.tiles[2].column, 0);
  EXPECT_FLOAT_EQ(l.tiles[2].top, 119.5f);
  EXPECT_FLOAT_EQ(l.tiles[2].height, 60);
  EXPECT_EQ(l.tiles[3].column, 0);  // zero width counts as 1: capped at 360
  EXPECT_FLOAT_EQ(l.tiles[3].top, 185.5f);
  EXPECT_FLOAT_EQ(l.tiles[3].height, 227);
  EXPECT_EQ(l.tiles[4].column, 1);
  EXPECT_FLOAT_EQ(l.tiles[4].top, 366);
  // The right column ends at 366 + 100 = 466 and the left at 412.5. The total is the larger of the
  // two, with no gap added below the last tile.
  EXPECT_FLOAT_EQ(l.height, 466);
  EXPECT_FLOAT_EQ(gif_masonry({}).height, 0);
}

// A 1 x 1 GIF of one colour.
std::string one_pixel_gif(std::uint32_t rgb) {
  std::string g = "GIF89a";
  // The length is given because these literals contain zero bytes; built from the pointer alone,
  // the string would end at the first of them.
  g += std::string("\x01\x00\x01\x00\x80\x00\x00", 7);
  // The colour is written as red, green, blue, one byte each: 0x2080e0 becomes 20, 80, e0.
  g += static_cast<char>(rgb >> 16);
  g += static_cast<char>((rgb >> 8) & 0xff);
  g += static_cast<char>(rgb & 0xff);
  g += std::string("\x00\x00\x00", 3);
  g += std::string("\x21\xf9\x04\x00\x0a\x00\x00\x00", 8);  // 100 ms, no transparency
  g += std::string("\x2c\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02\x44\x01\x00\x3b", 16);
  return g;
}

// One colour for each result, by index. They all differ, so a picture drawn in the wrong tile
// fails the centre check.
constexpr std::uint32_t kColours[] = {0x2080e0, 0x30c060, 0xc040c0, 0x40c0c0};

// Draws the text field and the grid afresh each frame, then hands that frame's pixels to the
// check. update() sets `ready` and the positions, after_render() calls the check that reads them,
// and the window closes once the check returns false.
class Probe final : public app::WindowApp {
 public:
  using Check = std::function<bool(const app::Pixels&)>;
  // Members are initialised in the order they are declared, so signal_ copies `repaint` before
  // repaint_ moves it away. Declaring repaint_ ahead of signal_ would leave signal_ null.
  Probe(giphy::ServiceSettings settings, std::shared_ptr<app::RepaintSignal> repaint, Check check)
      : fetcher_(std::move(settings)),
        signal_(repaint),
        repaint_(app::make_repaint_callback(std::move(repaint))),
        check_(std::move(check)) {
    // Captures signal_ and not the parameter, which has already been moved from by the time this
    // body runs.
    cache_ = std::make_unique<images::ImageCache>(uploader_, [s = signal_](std::chrono::milliseconds d) { s->request_after(d); });
    for (int i = 0; i < 4; ++i) {
      giphy::GifResult r;
      r.id = std::to_string(i);
      r.title = "GIF " + std::to_string(i);
      r.preview_url = "https://media.localhost/p" + std::to_string(i) + ".gif";
      r.full_url = "https://media.localhost/f" + std::to_string(i) + ".gif";
      r.preview_width = 200;
      // Heights of 100, 140, 180 and 220 at width 200 scale to 113.5, 158.9, 204.3 and 249.7.
      // Tiles 0 and 2 therefore land in the left column, 1 and 3 in the right.
      r.preview_height = 100 + 40.0f * static_cast<float>(i);
      results_.push_back(r);
    }
    layout_ = gif_masonry(results_);
    // The previews are already downloaded (downloads have their own tests).
    for (int i = 0; i < 4; ++i) {
      const std::string gif = one_pixel_gif(kColours[i]);
      // The fetcher's entries are guarded by this mutex, so the lock is held while one is put in
      // place.
      std::lock_guard lock(fetcher_.shared()->mu);
      fetcher_.shared()->entries[results_[static_cast<std::size_t>(i)].preview_url].state =
          giphy::FetchReady{std::make_shared<const std::vector<std::uint8_t>>(gif.begin(), gif.end())};
    }
    spell::accepted_words(checker_, spell::AcceptedInputs{}, {});
  }

  void update(app::WindowControl&) override {
    signal_->request_after(std::chrono::milliseconds(16));  // keep frames coming until the check is done
    // False until the dictionary can be used; until then no underline is drawn and the frame
    // doesn't count as ready.
    const bool spelling = spell::select_dictionary(checker_, "en-US", repaint_);
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(1280, 800));
    ImGui::Begin("probe", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoBackground);
    // A text field with the draft "I saw teh cat".
    ImDrawList* list = ImGui::GetWindowDrawList();
    field_min = ImVec2(20, 20);
    list->AddRectFilled(field_min, ImVec2(420, 56), app::rgb(0x2f2823), 6);
    // Kept as a member because the check later reads the glyph positions of this very layout to
    // find where "teh" lies.
    text_ = app::TextLayout::plain(draft, app::TextFormat{});
    text_origin = ImVec2(30, 28);
    text_.paint(list, text_origin);
    if (spelling) spell::underline_misspellings(checker_, list, text_, draft, std::nullopt, text_origin);

    // Starts the grid below the text field, so the scan for red pixels, which ends above y = 60,
    // never meets a tile or the outline.
    ImGui::SetCursorScreenPos(ImVec2(20, 80));
    grid_origin = ImGui::GetCursorScreenPos();
    GifGridInputs in;
    // The full layout height, about 415, so the whole grid fits in the 800-high window and no tile
    // is cut off.
    in.grid_height = layout_.height;
    in.results = &results_;
    in.layout = &layout_.tiles;
    in.selected = 1;
    in.fetcher = &fetcher_;
    in.cache = cache_.get();
    in.frame = static_cast<std::uint64_t>(ImGui::GetFrameCount());
    in.time = ImGui::GetTime();
    in.picked = &picked_;
    in.repaint = repaint_;
    // The delay arrives in fractional seconds, and turning that into whole nanoseconds needs an
    // explicit cast.
    in.repaint_after = [s = signal_](std::chrono::duration<double> d) {
      s->request_after(std::chrono::duration_cast<std::chrono::nanoseconds>(d));
    };
    gif_grid(in);
    ImGui::End();
    // Worked out after drawing: the dictionary must be usable and each preview must be in the
    // cache as a finished image. A preview not yet in the cache gives a null entry, which the &&
    // chain tests before dereferencing it.
    ready = spelling;
    for (const auto& r : results_) {
      const images::ImageEntry* e = cache_->find("gif:" + r.preview_url);
      ready = ready && e && std::holds_alternative<images::ImageReady>(*e);
    }
  }
  void after_render(app::WindowControl& w, int width, int height) override {
    // The pixels are read back before the window is told to close, so the last frame can still be
    // kept by the check.
    if (!check_(app::read_back_buffer(width, height))) w.close();
  }
  ImVec4 clear_color() const override { return app::rgb_vec(app::colour::kConversation); }

  const std::string draft = "I saw teh cat";
  bool ready = false;
  ImVec2 field_min, text_origin, grid_origin;
  GifLayout layout_;
  app::TextLayout text_ = app::TextLayout::plain("", app::TextFormat{});

 private:
  std::vector<giphy::GifResult> results_;
  giphy::GifFetcher fetcher_;
  std::shared_ptr<app::RepaintSignal> signal_;
  app::GlTextureUploader uploader_;
  std::unique_ptr<images::ImageCache> cache_;  // after the uploader: releases its textures there
  std::string picked_;
  spell::SpellChecker checker_;
  app::RepaintCallback repaint_;
  Check check_;
};

// Looser than an exact match, because smoothed edges blend the line with the field behind it.
// #f24b4f itself passes: 242 is over 150 and exceeds 75 and 79 by more than 60.
bool reddish(std::uint32_t c) {
  const int r = static_cast<int>(c >> 16), g = static_cast<int>((c >> 8) & 0xff), b = static_cast<int>(c & 0xff);
  return r > 150 && r - g > 60 && r - b > 60;
}

TEST(GifGridWindow, TilesOutlineAndMisspellingUnderline) {
  giphy::ServiceSettings settings;
  settings.media_domain = "localhost";
  settings.short_host = "i.localhost";

  app::Pixels shot;
  // Filled in by the creation callback below. The check captures it by reference and first runs
  // after a frame has been drawn, when it is already set.
  Probe* probe = nullptr;
  // What the checks need of the probe, copied before its window closes.
  GifLayout layout;
  ImVec2 grid_origin, text_origin, field_min;
  float teh_left = 0, teh_right = 0;
  int frames = 0, ready_frames = 0;
  app::WindowOptions options;
  options.title = "Tovra GIF grid";
  auto ran = app::run_window(options, [&](app::CreateContext& ctx) -> Result<std::unique_ptr<app::WindowApp>> {
    app::install_fonts(ctx.window.scale());
    auto p = std::make_unique<Probe>(settings, ctx.repaint, [&](const app::Pixels& px) {
      ++frames;
      if (probe->ready) ++ready_frames;
      // `ready` is measured after the grid was drawn, so in the first ready frame a preview may
      // have finished too late to be painted. The second one is sure to show them all.
      if (ready_frames >= 2) {
        shot = px;
        layout = probe->layout_;
        grid_origin = probe->grid_origin;
        text_origin = probe->text_origin;
        field_min = probe->field_min;
        const auto& row = probe->text_.rows().at(0);
        teh_left = text_origin.x + row.x + row.glyphs.at(6).x;
        teh_right = text_origin.x + row.x + row.glyphs.at(8).x + row.glyphs.at(8).advance;
        return false;
      }
      // Gives up after 3000 frames, so a preview or dictionary that never arrives fails the test
      // instead of hanging it.
      return frames < 3000;
    });
    probe = p.get();
    return std::unique_ptr<app::WindowApp>(std::move(p));
  });
  ASSERT_TRUE(ran.ok()) << ran.message();
  ASSERT_GE(ready_frames, 2) << "previews or dictionary not ready after " << frames << " frames";
  ASSERT_GT(shot.width, 0);
  const app::Pixels& px = shot;

  // Each tile shows its GIF's colour at its centre.
  for (std::size_t i = 0; i < layout.tiles.size(); ++i) {
    const GifTile& t = layout.tiles[i];
    // Same geometry as the layout: tile 1 is in column 1, so its centre is at 20 + 233 + 113.5 =
    // 366.5, read as pixel 366.
    const float x = grid_origin.x + (kGifColumnWidth + kGifGap) * static_cast<float>(t.column) + kGifColumnWidth / 2;
    const float y = grid_origin.y + t.top + t.height / 2;
    EXPECT_EQ(px.at(static_cast<int>(x), static_cast<int>(y)), kColours[i]) << "tile " << i;
  }
  // The selected tile (1) has the outline along its left edge; tile 0 has none.
  auto left_edge_has_outline = [&](std::size_t i) {
    const GifTile& t = layout.tiles[i];
    const int x0 = static_cast<int>(grid_origin.x + (kGifColumnWidth + kGifGap) * static_cast<float>(t.column));
    const int y = static_cast<int>(grid_origin.y + t.top + t.height / 2);
    // Looks at four pixels across the edge, since rounding and the line's thickness decide which
    // of them has the pure outline colour. Halfway down the tile keeps the scan away from the
    // corners.
    for (int x = x0 - 1; x <= x0 + 2; ++x)
      if (px.at(x, y) == kGifOutline) return true;
    return false;
  };
  EXPECT_TRUE(left_edge_has_outline(1));
  EXPECT_FALSE(left_edge_has_outline(0));
  // Tiles 0 and 2 are both in the left column, so the outline is shown to be missing both beside
  // and below the selected tile's row.
  EXPECT_FALSE(left_edge_has_outline(2));

  // The wavy line lies under "teh" only, with #f24b4f pixels.
  int red = 0, exact = 0, stray = 0;
  // Covers the whole field with a margin to the left, right and below, so a line under another
  // word would be found as well.
  for (int y = static_cast<int>(field_min.y); y < 60; ++y)
    for (int x = 0; x < 440; ++x) {
      const std::uint32_t c = px.at(x, y);
      if (!reddish(c)) continue;
      ++red;
      exact += c == icons::kMisspelled;
      // Two pixels of slack on either side allow for smoothing at the ends of the line.
      if (x < teh_left - 2 || x > teh_right + 2) ++stray;
    }
  EXPECT_GT(red, 10);
  // At least one pixel must be the unblended colour, which proves the line uses kMisspelled and
  // not just some red.
  EXPECT_GT(exact, 0);
  EXPECT_EQ(stray, 0);
  // Kept for people to look at; a failed write doesn't fail the test.
  const auto png = std::filesystem::path(TOVRA_BINARY_DIR) / "gif_grid_and_spelling.png";
  (void)app::write_png(png, px);
}

}  // namespace
}  // namespace tovra::chat
