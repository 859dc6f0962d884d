// The generated built-in emoji data: it parses, names only pictures it has,
// every cell is painted, and the generator gives the same bytes again.
#include <gtest/gtest.h>

#include <set>

#include "app/text/emoji_index.h"
#include "app/text/emoji_text.h"
#include "app/testing/test_util.h"

namespace tovra::test {
namespace {

// Reads the embedded text into plain records, before lookup tables are built from it. A parse
// failure is reported but does not stop the caller, which then checks whatever was read.
emoji::RawIndex raw_builtin() {
  emoji::RawIndex raw;
  json::Reader reader(emoji::index_text());
  EXPECT_TRUE(json::read_record(reader, raw));
  return raw;
}

TEST(EmojiData, IndexNamesOnlyItsPictures) {
  const emoji::RawIndex raw = raw_builtin();
  const std::set<std::string> files(raw.files.begin(), raw.files.end());
  // The set drops duplicates, so equal sizes mean that no key is listed twice.
  EXPECT_EQ(files.size(), raw.files.size());  // unique
  EXPECT_TRUE(std::is_sorted(raw.files.begin(), raw.files.end()));
  EXPECT_EQ(raw.cell, 48u);
  EXPECT_EQ(raw.cols, 64u);
  std::vector<std::string> names;
  std::size_t items = 0;
  for (const auto& g : raw.groups) {
    names.push_back(g.name);
    for (const auto& item : g.items) {
      ++items;
      EXPECT_TRUE(files.contains(item.k)) << item.n;
      // An item has either no tone variants or all five, and each variant needs a picture of its
      // own.
      EXPECT_TRUE(item.t.empty() || item.t.size() == 5) << item.n;
      for (const auto& [text, key] : item.t) EXPECT_TRUE(files.contains(key)) << item.n << " " << key;
      EXPECT_LE(item.s.size(), 5u);
      for (const auto& s : item.s) {
        EXPECT_FALSE(s.empty());
        EXPECT_LE(s.size(), 54u);
        EXPECT_EQ(s.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789_+-"), std::string::npos) << s;
      }
    }
  }
  EXPECT_EQ(names, (std::vector<std::string>{"Smileys & Emotion", "People & Body", "Animals & Nature", "Food & Drink",
                                             "Activities", "Travel & Places", "Objects", "Symbols", "Flags"}));
  EXPECT_GT(items, 1500u);
  for (const auto& k : raw.text_default) EXPECT_TRUE(files.contains(k)) << k;

  // The built-in tables answer the cases the composer leans on.
  const auto& ix = emoji::index();
  EXPECT_EQ(ix.item(ix.by_shortcode.at("smile")).n, "grinning face with smiling eyes");
  EXPECT_EQ(ix.item(ix.by_shortcode.at("cat")).n, "cat face");
  EXPECT_TRUE(ix.by_shortcode.contains("+1"));
  EXPECT_TRUE(ix.text_default.contains("a9"));
  EXPECT_FALSE(emoji::atlas_cell(ix, "©"));
  EXPECT_TRUE(emoji::atlas_cell(ix, "©\uFE0F"));
  EXPECT_TRUE(emoji::atlas_cell(ix, "👋🏽"));
  EXPECT_TRUE(emoji::atlas_cell(ix, "🇯🇵"));
  EXPECT_TRUE(emoji::atlas_cell(ix, "🏳️‍🌈"));
  // Division rounded up: 64 files fill one row, and a 65th starts a second.
  EXPECT_EQ(ix.rows, (raw.files.size() + 63) / 64);
}

TEST(EmojiData, EveryCellHasPixels) {
  const auto image = emoji::decode_png(emoji::atlas_png());
  ASSERT_TRUE(image);
  const auto& ix = emoji::index();
  EXPECT_EQ(image->width, ix.cols * ix.cell);
  EXPECT_EQ(image->height, ix.rows * ix.cell);
  // Counts the files, not rows times columns, because the tail of the last row may hold no
  // pictures.
  const std::size_t cells = raw_builtin().files.size();
  std::size_t blank = 0;
  for (std::size_t c = 0; c < cells; ++c) {
    // Cells run left to right, then down: with 64 columns of 48 pixels, cell 65 is column 1 of row
    // 1 and starts at (48, 48).
    const std::size_t x0 = (c % ix.cols) * ix.cell, y0 = (c / ix.cols) * ix.cell;
    std::size_t painted = 0;
    for (std::size_t y = y0; y < y0 + ix.cell; ++y)
      for (std::size_t x = x0; x < x0 + ix.cell; ++x) painted += image->rgba[(y * image->width + x) * 4 + 3] > 0;
    // A few stray pixels do not make a picture: under 20 visible ones the cell counts as blank.
    if (painted < 20) ++blank;
  }
  EXPECT_EQ(blank, 0u);
}

// Runs the generator on the build's own inputs, writing to a temporary directory so the files it
// is compared with stay untouched.
TEST(EmojiData, SecondBuildIsByteIdentical) {
  TempDir dir;
  const auto index = dir.path() / "index.json", atlas = dir.path() / "atlas.png";
  const RunResult r = run((std::filesystem::path(TOVRA_BINARY_DIR) / "app" / "tools" / "tovra-emoji-data").string(),
                          {TOVRA_EMOJI_TEST, TOVRA_EMOJI_DATA, TOVRA_EMOJI_SHORTCODES, TOVRA_EMOJI_FONT,
                           index.string(), atlas.string()},
                          {}, {}, 110);
  // Stops here on failure, since the output files may then not exist.
  ASSERT_EQ(r.status, 0) << r.err;
  // Comparing inside EXPECT_TRUE keeps a mismatch from printing both files in full.
  EXPECT_TRUE(read_file(index) == read_file(TOVRA_EMOJI_INDEX));
  EXPECT_TRUE(read_file(atlas) == read_file(TOVRA_EMOJI_ATLAS));
  // And the embedded copies are those files.
  EXPECT_TRUE(read_file(TOVRA_EMOJI_INDEX) == emoji::index_text());
}

}  // namespace
}  // namespace tovra::test
