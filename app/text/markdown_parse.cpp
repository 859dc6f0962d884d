/*
 * Turns a message into blocks and the inline runs inside them. parse takes the emoji size from the
 * whole text, split_blocks cuts out fenced code and hands the text around it to split_text_blocks,
 * and each block other than code goes through a Scanner. The Scanner passes once from left to
 * right, buffers plain characters and flushes them before another run or a style change, so the
 * runs follow each other without gaps. It serves a single scan, because run moves the result out.
 */
#include "app/text/markdown_parse.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <array>
#include <optional>

#include "app/text/mentions.h"
#include "app/base/text_case.h"
#include "proto/text.h"

namespace tovra::markdown {
namespace {

bool letter_or_digit(char32_t c) {
  // Takes in characters with any numeric type, such as "½" and "²", and not just decimal digits.
  return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC) ||
         u_getIntPropertyValue(static_cast<UChar32>(c), UCHAR_NUMERIC_TYPE) != U_NT_NONE;
}

// A backslash before any other character is kept as typed.
bool escapable(char32_t c) {
  return c == U'*' || c == U'_' || c == U'`' || c == U'|' || c == U'~' || c == U'\\' || c == U'>' || c == U'@';
}

// ")" matches the "(" that may stand before a link, so a link in parentheses ends before the
// closing one.
bool link_trailer(char32_t c) {
  return c == U'!' || c == U')' || c == U',' || c == U'.' || c == U':' || c == U';' || c == U'?';
}

bool starts_with(std::u32string_view chars, std::size_t i, std::u32string_view prefix) {
  // i must not exceed the size, or the subtraction wraps.
  return chars.size() - i >= prefix.size() && chars.substr(i, prefix.size()) == prefix;
}

// The five emphasis delimiters and, per text, where each last starts: a
// delimiter at i opens only when its text starts again at or after its end.
enum Delimiter : std::uint8_t { kBold, kUnderline, kStrike, kStar, kUnderscore, kDelimiters };
// Indexed by Delimiter, so the order must be the same as in the enum.
constexpr std::array<std::u32string_view, kDelimiters> kDelimiterText{U"**", U"__", U"~~", U"*", U"_"};

// Lower case of the text, character by character, with where each
// character's lower case starts (bytes and characters): lower-casing may
// change the length ("İ" becomes two characters), and every "@" looks at
// the lower-cased rest of the text.
struct Lowered {
  std::string text;
  std::vector<std::size_t> byte_at;  // per character, plus the end
  std::vector<std::size_t> char_at;  // per character, plus the end
};

// For "İa" the lower case has three characters in four bytes: byte_at becomes 0, 3, 4 and char_at
// 0, 2, 3.
Lowered lower_by_character(std::u32string_view chars) {
  Lowered out;
  out.text.reserve(chars.size());
  out.byte_at.reserve(chars.size() + 1);
  out.char_at.reserve(chars.size() + 1);
  std::size_t count = 0;
  std::string one;
  for (char32_t c : chars) {
    out.byte_at.push_back(out.text.size());
    out.char_at.push_back(count);
    if (c < 0x80) {
      out.text += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
      ++count;
      continue;
    }
    one.clear();
    text::append_utf8(one, c);
    const std::string low = app::lower_case(one);
    out.text += low;
    count += text::count_code_points(low);
  }
  // The end entry serves an "@" that is the last character, whose rest starts at index
  // chars.size().
  out.byte_at.push_back(out.text.size());
  out.char_at.push_back(count);
  return out;
}

class Scanner {
 public:
  Scanner(const emoji::EmojiIndex& ix, std::u32string_view chars, const std::vector<std::string>& names)
      : ix_(ix), chars_(chars), names_(names) {
    // Found once per text, so whether a delimiter can open is later a comparison and not a new
    // search each time.
    for (std::size_t d = 0; d < kDelimiters; ++d) last_start_[d] = find_last(kDelimiterText[d]);
    last_backtick_ = find_last(U"`");
  }

  InlineText run() {
    const std::size_t n = chars_.size();
    std::size_t i = 0;
    while (i < n) {
      const char32_t c = chars_[i];
      // 1. Escape.
      if (c == U'\\' && i + 1 < n && escapable(chars_[i + 1])) {
        // Goes straight to the plain buffer, so none of the steps below sees the character. The
        // backslash is dropped, and run positions therefore count characters as shown, not as
        // typed.
        buffer_ += chars_[i + 1];
        i += 2;
        continue;
      }
      // A fence that found no closing one is shown as typed, not as an
      // empty code span followed by a lone backtick.
      if (c == U'`' && starts_with(chars_, i, U"```")) {
        buffer_ += U"```";
        i += 3;
        continue;
      }
      // 2. Inline code.
      if (c == U'`' && i + 1 < n && last_backtick_ != kNone && last_backtick_ > i) {
        // Cannot fail, since the last backtick is known to lie after i. Two backticks in a row
        // give no run and both disappear.
        const std::size_t close = chars_.find(U'`', i + 1);
        flush();
        if (close > i + 1) append(InlineKind::Code, chars_.substr(i + 1, close - i - 1));
        i = close + 1;
        continue;
      }
      // 3. Link.
      if ((i == 0 || text::is_white_space(chars_[i - 1]) || chars_[i - 1] == U'(') &&
          (starts_with(chars_, i, U"https://") || starts_with(chars_, i, U"http://") ||
           starts_with(chars_, i, U"tovra://"))) {
        // Runs to the next white space, then gives back trailing punctuation. Each accepted prefix
        // ends in "/", which is no trailer, so at least the prefix remains and the scan moves on.
        std::size_t end = i;
        while (end < n && !text::is_white_space(chars_[end])) ++end;
        while (end > i && link_trailer(chars_[end - 1])) --end;
        flush();
        // Read after the flush, which moves job_length_ past the buffered text; read earlier, the
        // link would start too soon.
        const std::size_t start = job_length_;
        append(InlineKind::Link, chars_.substr(i, end - i));
        out_.links.push_back({out_.runs.back().text, start, job_length_});
        i = end;
        continue;
      }
      // 4. Mention.
      if (c == U'@' && (i == 0 || text::is_white_space(chars_[i - 1]))) {
        // Without a listed name the "@" falls through to the steps below.
        if (const std::size_t m = mention_at(i)) {
          flush();
          append(InlineKind::Mention, chars_.substr(i, 1 + m));
          i += 1 + m;
          continue;
        }
      }
      // 5. Emphasis.
      if (const std::size_t len = emphasis_at(i)) {
        i += len;
        continue;
      }
      // 6. Emoji.
      if (auto m = emoji::match_at(ix_, chars_, i)) {
        flush();
        // Recorded before append, while job_length_ is still the emoji's first position.
        out_.emoji.push_back({job_length_, *m});
        append(InlineKind::Emoji, chars_.substr(i, m->chars));
        i += m->chars;
        continue;
      }
      // 7. Anything else.
      buffer_ += c;
      ++i;
    }
    flush();
    return std::move(out_);
  }

 private:
  static constexpr std::size_t kNone = static_cast<std::size_t>(-1);

  std::size_t find_last(std::u32string_view what) const {
    const std::size_t at = chars_.rfind(what);
    return at == std::u32string_view::npos ? kNone : at;
  }

  void append(InlineKind kind, std::u32string_view chars) {
    // Positions count characters while the text is kept as UTF-8, so `end - start` is not the
    // text's size in bytes.
    InlineRun r{kind, style_, job_length_, job_length_ + chars.size(), text::to_utf8(chars)};
    job_length_ = r.end;
    out_.runs.push_back(std::move(r));
  }

  void flush() {
    if (buffer_.empty()) return;
    append(InlineKind::Plain, buffer_);
    buffer_.clear();
  }

  // Characters after the "@" at i that a listed name takes, or 0. The name
  // is matched on the lower-cased text and mapped back to the characters as
  // written, never past the end.
  std::size_t mention_at(std::size_t i) {
    if (names_.empty()) return 0;
    // Built once per scan and reused, so many "@" in a text don't each lower-case it again.
    if (!lowered_) lowered_ = lower_by_character(chars_);
    const Lowered& low = *lowered_;
    // Cut by bytes because the view is UTF-8, while the length found below is counted in
    // lower-cased characters.
    const std::string_view rest = std::string_view(low.text).substr(low.byte_at[i + 1]);
    const std::size_t m = mention_length(names_, rest, rest, 0);
    if (m == 0) return 0;
    // For "@İa" char_at is 0, 1, 3, 4. A name of three lower-cased characters gives target 1 + 3 =
    // 4, found at index 3, so the mention takes two characters as written. A target inside one
    // character's lower case takes that whole character.
    const std::size_t target = low.char_at[i + 1] + m;
    const auto first = low.char_at.begin() + static_cast<std::ptrdiff_t>(i + 1);
    const auto at = std::lower_bound(first, low.char_at.end(), target);
    const std::size_t end = std::min<std::size_t>(static_cast<std::size_t>(at - low.char_at.begin()), chars_.size());
    return end - (i + 1);
  }

  // The length of the emphasis delimiter accepted at i (switching its
  // style after flushing), or 0.
  std::size_t emphasis_at(std::size_t i) {
    Delimiter d = kDelimiters;
    const char32_t c = chars_[i];
    const bool doubled = i + 1 < chars_.size() && chars_[i + 1] == c;
    // Doubled delimiters are tested first, so "***" reads as bold and then a star. A single "~" is
    // no delimiter.
    if (doubled && c == U'*') d = kBold;
    else if (doubled && c == U'_') d = kUnderline;
    else if (doubled && c == U'~') d = kStrike;
    else if (c == U'*') d = kStar;
    else if (c == U'_' && (i == 0 || !letter_or_digit(chars_[i - 1]))) d = kUnderscore;
    if (d == kDelimiters) return 0;
    bool& on = d == kBold        ? style_.bold
               : d == kUnderline ? style_.underline
               : d == kStrike    ? style_.strikethrough
                                 : style_.italics;
    const std::size_t len = kDelimiterText[d].size();
    // In "**a**" the last "**" starts at 3, so the one at 0 opens. The one at 3 has none after it
    // and is accepted only because bold is already on. In "**a*" bold cannot open, so the first
    // star becomes plain and the second opens italics.
    const bool opens = last_start_[d] != kNone && last_start_[d] >= i + len;
    if (!on && !opens) return 0;
    // Must come before the switch, since append stamps the current style on the buffered text.
    flush();
    on = !on;
    return len;
  }

  const emoji::EmojiIndex& ix_;
  std::u32string_view chars_;
  const std::vector<std::string>& names_;
  // Filled by the constructor; kNone for a delimiter the text doesn't contain.
  std::array<std::size_t, kDelimiters> last_start_{};
  std::size_t last_backtick_ = kNone;
  std::optional<Lowered> lowered_;  // built at the first "@" that may mention
  std::u32string buffer_;
  // The end of the last run in characters; what waits in buffer_ is not counted yet.
  std::size_t job_length_ = 0;
  InlineStyle style_;
  InlineText out_;
};

// Appends `text` to `into` with a "\n" before it unless `into` is empty.
void collect(std::string& into, std::string_view line) {
  // Empty lines at the start of a block leave no trace: ">" followed by "> a" collects just "a".
  if (into.empty()) {
    into = line;
  } else {
    into += '\n';
    into += line;
  }
}

}  // namespace

int InlineText::link_at(std::size_t position) const {
  for (std::size_t k = 0; k < links.size(); ++k)
    if (links[k].start <= position && position < links[k].end) return static_cast<int>(k);
  return -1;
}

void split_text_blocks(std::vector<TextBlock>& blocks, std::string_view text) {
  const std::size_t first = text.find_first_not_of('\n');
  // A text that is empty or only newlines adds no block.
  if (first == std::string_view::npos) return;
  text = text.substr(first, text.find_last_not_of('\n') - first + 1);

  TextBlock::Kind kind = TextBlock::Kind::Paragraph;
  std::string collected;
  // Uses `kind` as it is at the call, so it must run before the kind changes. With nothing
  // collected it adds no block, which is why a text that opens with a quote has no empty paragraph
  // before it.
  auto close = [&] {
    if (!collected.empty()) blocks.push_back({kind, std::move(collected)});
    collected.clear();
  };
  std::size_t pos = 0;
  // The last line puts nl at the size and pos one past it, which ends the loop.
  while (pos <= text.size()) {
    std::size_t nl = text.find('\n', pos);
    if (nl == std::string_view::npos) nl = text.size();
    std::string_view line = text.substr(pos, nl - pos);
    pos = nl + 1;
    // Lines ending in "\r\n" would otherwise keep the "\r", and a bare ">" would not be
    // recognized.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    TextBlock::Kind line_kind = TextBlock::Kind::Paragraph;
    // A bare ">" is an empty line inside a quote. ">a" without the space stays a paragraph.
    if (line == ">") {
      line = {};
      line_kind = TextBlock::Kind::Quote;
    } else if (line.starts_with("> ")) {
      line.remove_prefix(2);
      line_kind = TextBlock::Kind::Quote;
    }
    if (line_kind != kind) {
      close();
      kind = line_kind;
    }
    collect(collected, line);
  }
  close();
}

std::vector<TextBlock> split_blocks(std::string_view text) {
  std::vector<TextBlock> blocks;
  while (true) {
    const std::size_t open = text.find("```");
    if (open == std::string_view::npos) {
      split_text_blocks(blocks, text);
      break;
    }
    split_text_blocks(blocks, text.substr(0, open));
    // Searched from behind the opening fence, so its own backticks can't close it.
    const std::size_t close = text.find("```", open + 3);
    if (close == std::string_view::npos) {
      // The opening backticks are passed along, and the Scanner shows them as typed.
      split_text_blocks(blocks, text.substr(open));
      break;
    }
    std::string_view content = text.substr(open + 3, close - open - 3);
    if (const std::size_t nl = content.find('\n'); nl != std::string_view::npos) {
      const std::string_view first_line = content.substr(0, nl);
      // A first line that is short and has no space is taken for a language word and dropped; an
      // empty one qualifies too, which removes the newline after the fence. "int x;" has a space
      // and stays as code.
      if (first_line.find(' ') == std::string_view::npos && first_line.size() <= kLongestLanguageWord)
        content.remove_prefix(nl + 1);
    }
    while (!content.empty() && content.back() == '\n') content.remove_suffix(1);
    // Added even when the content is empty, unlike paragraphs and quotes.
    blocks.push_back({TextBlock::Kind::Code, std::string(content)});
    text = text.substr(close + 3);
  }
  return blocks;
}

float emoji_size(const emoji::EmojiIndex& ix, std::u32string_view chars) {
  const auto found = emoji::find_all(ix, chars);
  if (found.empty() || found.size() > kMostJumboEmoji) return kInlineEmojiSize;
  std::size_t covered = 0;
  for (const auto& f : found) covered += f.match.chars;
  std::size_t rest = 0;
  std::size_t next = 0;  // the characters between emoji must all be white space
  for (const auto& f : found) {
    for (std::size_t k = next; k < f.start; ++k) rest += text::is_white_space(chars[k]) ? 1 : 0;
    next = f.start + f.match.chars;
  }
  for (std::size_t k = next; k < chars.size(); ++k) rest += text::is_white_space(chars[k]) ? 1 : 0;
  // Equal only when each character is part of an emoji or white space. Two one-character emoji
  // with a space between give 2 + 1 = 3 and are jumbo; one emoji, a space and "a" give 1 + 1
  // against 3 and stay inline.
  return covered + rest == chars.size() ? kJumboEmojiSize : kInlineEmojiSize;
}

InlineText scan_inline(const emoji::EmojiIndex& ix, std::string_view text,
                       const std::vector<std::string>& mention_names) {
  const std::u32string chars = text::to_code_points(text);
  // The Scanner keeps a view of `chars` and a reference to the names, so both must last until run
  // returns.
  return Scanner(ix, chars, mention_names).run();
}

ParsedMessage parse(const emoji::EmojiIndex& ix, std::string_view text, const std::vector<std::string>& mention_names) {
  ParsedMessage out;
  // Taken from the raw message, markup included, so a quoted emoji stays inline size because of
  // its ">".
  out.emoji_size = emoji_size(ix, text::to_code_points(text));
  for (TextBlock& b : split_blocks(text)) {
    ParsedBlock p{std::move(b), {}};
    // Read from p, since b's text has been moved there. A code block keeps its inline text empty.
    if (p.block.kind != TextBlock::Kind::Code) p.inline_text = scan_inline(ix, p.block.text, mention_names);
    out.blocks.push_back(std::move(p));
  }
  return out;
}

}  // namespace tovra::markdown
