// Message text without drawing: blocks from fences, quotes and paragraphs;
// the inline scan's runs, link spans and emoji spots; the emoji size.
#include "app/text/markdown_parse.h"

#include <gtest/gtest.h>

#include "app/base/text_case.h"
#include "proto/text.h"

namespace tovra::test {
namespace {

using markdown::InlineKind;
using markdown::TextBlock;

// Quoting each text keeps newlines and blanks at its edges visible in the comparison, which is
// what many rows of the block table are about. No blocks gives an empty string.
std::string describe(const std::vector<TextBlock>& blocks) {
  std::string out;
  for (const auto& b : blocks) {
    if (!out.empty()) out += " ";
    out += b.kind == TextBlock::Kind::Code ? "C" : b.kind == TextBlock::Kind::Quote ? "Q" : "P";
    out += "'" + b.text + "'";
  }
  return out;
}

// Runs as kind[styles]start-end'text': p plain, c code, l link, m mention,
// e emoji; b bold, i italics, u underline, s strikethrough.
std::string describe(const markdown::InlineText& t) {
  std::string out;
  for (const auto& r : t.runs) {
    if (!out.empty()) out += " ";
    // The enum's value indexes this string, so the letters must stay in the order of InlineKind.
    // Reordering or adding a kind without changing the string mislabels runs.
    out += "pclme"[static_cast<int>(r.kind)];
    // Styles are added in one fixed order, so bold italics reads "bi" however the markers were
    // nested. Without styles the brackets are left out.
    std::string styles;
    if (r.style.bold) styles += 'b';
    if (r.style.italics) styles += 'i';
    if (r.style.underline) styles += 'u';
    if (r.style.strikethrough) styles += 's';
    if (!styles.empty()) out += "[" + styles + "]";
    out += std::to_string(r.start) + "-" + std::to_string(r.end) + "'" + r.text + "'";
  }
  return out;
}

// Runs lie back to back; every link run has its span and every emoji run
// its spot, in order.
void expect_consistent(const markdown::InlineText& t, const std::string& input) {
  // Three cursors: the position where the next run must start, and the next unused entry in the
  // link and emoji lists. Each list is walked in step with the runs.
  std::size_t at = 0, link = 0, spot = 0;
  for (const auto& r : t.runs) {
    EXPECT_EQ(r.start, at) << input;
    // Positions count code points, not bytes: "😄" is four bytes long but moves the position by 1.
    EXPECT_EQ(r.end - r.start, text::to_code_points(r.text).size()) << input;
    at = r.end;
    if (r.kind == InlineKind::Link) {
      // Stops before indexing past the list. An ASSERT leaves only this helper, so the table loop
      // that called it goes on with its next row.
      ASSERT_LT(link, t.links.size()) << input;
      EXPECT_EQ(t.links[link].url, r.text) << input;
      EXPECT_EQ(t.links[link].start, r.start) << input;
      EXPECT_EQ(t.links[link].end, r.end) << input;
      ++link;
    }
    if (r.kind == InlineKind::Emoji) {
      ASSERT_LT(spot, t.emoji.size()) << input;
      EXPECT_EQ(t.emoji[spot].position, r.start) << input;
      EXPECT_EQ(t.emoji[spot].match.chars, r.end - r.start) << input;
      ++spot;
    }
  }
  // The loop proves that each link and emoji run has an entry; these two checks prove that no
  // entry is left over without a run.
  EXPECT_EQ(link, t.links.size()) << input;
  EXPECT_EQ(spot, t.emoji.size()) << input;
}

TEST(MarkdownBlocks, FencesQuotesAndParagraphs) {
  // The two sides of the language word limit: 19 bytes after the fence are dropped as a language,
  // 20 stay as the first line of code.
  const std::string word19(19, 'w'), word20(20, 'w');
  struct Case {
    std::string text, want;
  } cases[] = {
      {"", ""},
      {"hello", "P'hello'"},
      {"\n\nhello\n\n", "P'hello'"},
      {"a\r\nb\r\n", "P'a\nb'"},
      {"a\n\n\nb", "P'a\n\n\nb'"},
      // Fences: a first line without spaces up to 19 bytes is a language word.
      {"```rust\nfn main() {}\n```", "C'fn main() {}'"},
      {"```two words\ncode\n```", "C'two words\ncode'"},
      {"```" + word19 + "\ncode```", "C'code'"},
      {"```" + word20 + "\ncode```", "C'" + word20 + "\ncode'"},
      {"```code```", "C'code'"},
      {"```\ncode\n\n\n```", "C'code'"},
      {"``````", "C''"},
      {"```\n\n\n```", "C''"},
      {"before\n```\ncode\n```\nafter", "P'before' C'code' P'after'"},
      {"```a``` and ```b```", "C'a' P' and ' C'b'"},
      // No closing fence: the rest, fence included, is inline text.
      {"text ```rest", "P'text ' P'```rest'"},
      {"```\nopen only", "P'```\nopen only'"},
      // Quotes.
      {"> quoted\nplain", "Q'quoted' P'plain'"},
      {">not a quote", "P'>not a quote'"},
      {">", ""},
      {"> ", ""},
      {"> a\n\n> b", "Q'a' Q'b'"},
      {"> a\n>\n> b", "Q'a\n\nb'"},
      {">\n> x", "Q'x'"},
      {"p\n> q\np", "P'p' Q'q' P'p'"},
      {"> a\r\n> b", "Q'a\nb'"},
      {"> ```x```", "C'x'"},
  };
  for (const auto& c : cases) EXPECT_EQ(describe(markdown::split_blocks(c.text)), c.want) << c.text;
}

// The splitter appends to the vector it is given, so blocks already found, here a code block, must
// survive in front of the new ones.
TEST(MarkdownBlocks, ParagraphAndQuoteTextsOnly) {
  std::vector<TextBlock> blocks{{TextBlock::Kind::Code, "kept"}};
  markdown::split_text_blocks(blocks, "\n> q\n\n");
  EXPECT_EQ(describe(blocks), "C'kept' Q'q'");
  // Text made only of newlines adds no block, so the count stays at the two from before.
  markdown::split_text_blocks(blocks, "\n\n\n");
  EXPECT_EQ(blocks.size(), 2u);
}

TEST(MarkdownInline, RulesInOrder) {
  // Names are handed over in lower case, while the message keeps its own. Both "ann" and "ann lee"
  // are listed so that the longest match has a rival, and the names with İ check that positions
  // still follow the text as typed: "@İvan" is 0-5.
  const std::vector<std::string> names{"ann", "ann lee", app::lower_case("İvan"), app::lower_case("İ"), "everyone", "here"};
  struct Case {
    std::string text, want;
  } cases[] = {
      {"plain text", "p0-10'plain text'"},
      // Escapes.
      {"\\*not\\* italic", "p0-12'*not* italic'"},
      {"\\_ \\` \\| \\~ \\\\ \\> \\@", "p0-13'_ ` | ~ \\ > @'"},
      {"\\q stays", "p0-8'\\q stays'"},
      {"end\\", "p0-4'end\\'"},
      {"\\@ann", "p0-4'@ann'"},
      // Inline code.
      {"a `code` b ` c", "p0-2'a ' c2-6'code' p6-12' b ` c'"},
      {"``", ""},
      {"x``y", "p0-1'x' p1-2'y'"},
      {"`*no* @ann`", "c0-9'*no* @ann'"},
      // An opening fence without its closing one reads as typed.
      {"```rest", "p0-7'```rest'"},
      {"text ```rest `code`", "p0-13'text ```rest ' c13-17'code'"},
      {"**`b`**", "c[b]0-1'b'"},
      // Links.
      {"see https://x.org/a).", "p0-4'see ' l4-19'https://x.org/a' p19-21').'"},
      {"(https://x.org/a)", "p0-1'(' l1-16'https://x.org/a' p16-17')'"},
      {"xhttps://x.org", "p0-14'xhttps://x.org'"},
      {"tovra://h.org/c/AAAAAAAAAAAA at start", "l0-28'tovra://h.org/c/AAAAAAAAAAAA' p28-37' at start'"},
      {"http://a.b/c!?", "l0-12'http://a.b/c' p12-14'!?'"},
      {"join:\ntovra://h.org/-/AAAAAAAAAAAA", "p0-6'join:\n' l6-34'tovra://h.org/-/AAAAAAAAAAAA'"},
      {"https://x.org/a]", "l0-16'https://x.org/a]'"},
      {"https://x.org/\"q\"", "l0-17'https://x.org/\"q\"'"},
      {"https://x.org/*a* b", "l0-17'https://x.org/*a*' p17-19' b'"},
      {"**https://x.org**", "p[b]0-13'https://x.org'"},
      {"** https://x.org **", "p[b]0-1' ' l[b]1-14'https://x.org' p[b]14-15' '"},
      {"HTTPS://x.org", "p0-13'HTTPS://x.org'"},
      // Mentions: listed names only, the longest wins, the case as written.
      {"@ANN LEE hi", "m0-8'@ANN LEE' p8-11' hi'"},
      {"@Ann Leeward", "m0-4'@Ann' p4-12' Leeward'"},
      {"@annie", "p0-6'@annie'"},
      {"x@ann", "p0-5'x@ann'"},
      {"@everyone!", "m0-9'@everyone' p9-10'!'"},
      {"@nobody", "p0-7'@nobody'"},
      {"@ann_x", "p0-6'@ann_x'"},
      {"hi\n@here", "p0-3'hi\n' m3-8'@here'"},
      {"@İvan x", "m0-5'@İvan' p5-7' x'"},
      {"İ @ann hi", "p0-2'İ ' m2-6'@ann' p6-9' hi'"},
      {"@İ", "m0-2'@İ'"},
      // Emphasis.
      {"**bold** text", "p[b]0-4'bold' p4-9' text'"},
      {"**alone", "p0-7'**alone'"},
      {"*it*", "p[i]0-2'it'"},
      {"__under__ ~~gone~~", "p[u]0-5'under' p5-6' ' p[s]6-10'gone'"},
      {"~single~", "p0-8'~single~'"},
      {"snake_case_name", "p0-15'snake_case_name'"},
      {"_word_ rest", "p[i]0-10'word_ rest'"},
      {"_it _after", "p[i]0-3'it ' p3-8'after'"},
      {"**word*", "p0-1'*' p[i]1-5'word'"},
      {"***both***", "p[bi]0-4'both'"},
      {"**open", "p0-6'**open'"},
      {"*never closed **x", "p[i]0-14'never closed *' p14-15'x'"},
      {"1_000_000", "p0-9'1_000_000'"},
      {"(_x_)", "p0-1'(' p[i]1-4'x_)'"},
      // Emoji, and a keycap "*" with and without italics.
      {"hi 😄!", "p0-3'hi ' e3-4'😄' p4-5'!'"},
      {"<:party:12345678> yay", "e0-17'<:party:12345678>' p17-21' yay'"},
      {"*️⃣ go", "e0-3'*️⃣' p3-6' go'"},
      {"*b *️⃣", "p[i]0-2'b ' p2-4'️⃣'"},
      {"*x* *️⃣", "p[i]0-1'x' p1-2' ' e2-5'*️⃣'"},
      {"©", "p0-1'©'"},
      {"©️", "e0-2'©️'"},
  };
  for (const auto& c : cases) {
    // Uses the program's own emoji index rather than the small fixture, since the rows cover
    // keycaps, variation selectors and custom markers.
    const auto t = markdown::scan_inline(emoji::index(), c.text, names);
    EXPECT_EQ(describe(t), c.want) << c.text;
    // The description above doesn't show the link and emoji lists, so they are checked against the
    // runs for the same input.
    expect_consistent(t, c.text);
  }
}

TEST(MarkdownInline, SpansSpotsAndTheLinkUnderACharacter) {
  // Without its markers "go" is 0-2 and the space ends at 3, so the 15 characters of the link
  // cover 3-18. A space puts the first emoji at 19, and another puts the custom one at 21.
  const auto t = markdown::scan_inline(emoji::index(), "**go** https://a.org/x 😄 <a:dance:abcdefgh>", {});
  ASSERT_EQ(t.links.size(), 1u);
  EXPECT_EQ(t.links[0], (markdown::LinkSpan{"https://a.org/x", 3, 18}));
  // link_at gives an index into links, or -1 outside them. Spans are half open: 17 is the last
  // character of the link and 18 is already past it.
  EXPECT_EQ(t.link_at(2), -1);
  EXPECT_EQ(t.link_at(3), 0);
  EXPECT_EQ(t.link_at(17), 0);
  EXPECT_EQ(t.link_at(18), -1);
  ASSERT_EQ(t.emoji.size(), 2u);
  EXPECT_EQ(t.emoji[0].position, 19u);
  EXPECT_EQ(t.emoji[1].position, 21u);
  // The "a:" in the marker becomes the animated flag, and the id is kept as text, so it need not
  // be digits.
  EXPECT_EQ(t.emoji[1].match.glyph, (emoji::EmojiGlyph{emoji::CustomGlyph{"dance", "abcdefgh", true}}));
}

// The size depends on the whole text: one character that is neither emoji nor white space, such as
// "!" or a fence, brings back the inline size. A bare © has no variation selector and counts as
// text. Both sizes are exact in binary, so comparing floats for equality works.
TEST(MarkdownEmojiSize, JumboOnlyForOneTo27EmojiAndWhiteSpace) {
  std::string e27, e28;
  // Writes three lines of nine emoji, the ninth of each followed by a newline instead of a space.
  // This puts white space of both kinds in the text while the emoji count stays at the limit of
  // 27, which e28 exceeds by one.
  for (int i = 0; i < 27; ++i) e27 += i % 9 == 8 ? "😄\n" : "😄 ";
  e28 = e27 + "👋";
  struct Case {
    std::string text;
    float want;
  } cases[] = {
      {"😄", 48},
      {"😄 👋🏽  🇯🇵", 48},
      {"\n  😄\t\n😄 \n", 48},
      {"<:party:12345678>", 48},
      {"😄<:party:12345678>", 48},
      {e27, 48},
      {e28, 19.9375f},
      {"😄 hi", 19.9375f},
      {"😄!", 19.9375f},
      {"", 19.9375f},
      {"   ", 19.9375f},
      {"hello", 19.9375f},
      {"©", 19.9375f},
      {"```😄```", 19.9375f},
  };
  for (const auto& c : cases)
    EXPECT_EQ(markdown::emoji_size(emoji::index(), text::to_code_points(c.text)), c.want) << c.text;
}

TEST(MarkdownParse, BlocksEachScannedWithTheMessagesSize) {
  // The last block has an emoji beside a word, so the message gets the inline size, which is held
  // once for all blocks.
  const auto m = markdown::parse(emoji::index(), "> **q** @ann\n```js\n*code*\n```\n😄 *p*", {"ann"});
  EXPECT_EQ(m.emoji_size, markdown::kInlineEmojiSize);
  // The checks below index three blocks, so a wrong count must end the test here.
  ASSERT_EQ(m.blocks.size(), 3u);
  // Run positions start again at 0 in each block and don't count the "> " of the quote.
  EXPECT_EQ(describe(m.blocks[0].inline_text), "p[b]0-1'q' p1-2' ' m2-6'@ann'");
  // Code blocks are not scanned for markup: the asterisks stay in the text and the list of runs
  // stays empty.
  EXPECT_EQ(m.blocks[1].block, (TextBlock{TextBlock::Kind::Code, "*code*"}));
  EXPECT_TRUE(m.blocks[1].inline_text.runs.empty());
  EXPECT_EQ(describe(m.blocks[2].inline_text), "e0-1'😄' p1-2' ' p[i]2-3'p'");
  // Newlines around the emoji don't count as other text, so the message still gets the large size.
  EXPECT_EQ(markdown::parse(emoji::index(), "\n😄 👋\n", {}).emoji_size, markdown::kJumboEmojiSize);
}

}  // namespace
}  // namespace tovra::test
