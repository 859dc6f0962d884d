#pragma once
// Message text as the chat shows it, without drawing: code fences, quote
// lines and paragraphs; inside paragraphs and quotes the inline markup
// (escapes, inline code, links, @mentions, four emphasis styles, emoji);
// and the emoji size of the whole message (large when it holds emoji and
// white space only).
//
// Positions are characters (Unicode scalar values) of the text a paragraph
// lays out, which is its own text less escapes and emphasis markers.
//
// Pure; any thread.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "app/text/emoji_index.h"
#include "app/text/emoji_text.h"

namespace tovra::markdown {

// Emoji pictures in a message of emoji and white space only (1 to 27 emoji),
// and everywhere else (1.375 times the body text).
inline constexpr float kJumboEmojiSize = 48.0f;
inline constexpr float kInlineEmojiSize = 19.9375f;
inline constexpr std::size_t kMostJumboEmoji = 27;
// A fence's first line is a language word (never shown) up to this many bytes.
inline constexpr std::size_t kLongestLanguageWord = 19;

struct TextBlock {
  enum class Kind : std::uint8_t { Paragraph, Quote, Code };
  Kind kind = Kind::Paragraph;
  std::string text;  // a quote's lines without their "> ", joined by "\n"
  bool operator==(const TextBlock&) const = default;
};

struct InlineStyle {
  bool bold = false, italics = false, underline = false, strikethrough = false;
  bool operator==(const InlineStyle&) const = default;
};

enum class InlineKind : std::uint8_t { Plain, Code, Link, Mention, Emoji };

// One run of the laid-out text: characters [start, end) in one format.
struct InlineRun {
  InlineKind kind = InlineKind::Plain;
  InlineStyle style;
  std::size_t start = 0, end = 0;
  std::string text;  // UTF-8
  bool operator==(const InlineRun&) const = default;
};

struct LinkSpan {
  std::string url;  // the link's characters as written
  std::size_t start = 0, end = 0;
  bool operator==(const LinkSpan&) const = default;
};

struct EmojiSpot {
  std::size_t position = 0;  // of the emoji's first character
  emoji::EmojiMatch match;
  bool operator==(const EmojiSpot&) const = default;
};

// One paragraph or quote text, scanned.
struct InlineText {
  std::vector<InlineRun> runs;  // in order, back to back from 0
  std::vector<LinkSpan> links;
  std::vector<EmojiSpot> emoji;
  // The index of the link covering character `position`, or -1.
  int link_at(std::size_t position) const;
};

struct ParsedBlock {
  TextBlock block;
  InlineText inline_text;  // empty for code
};

struct ParsedMessage {
  float emoji_size = kInlineEmojiSize;
  std::vector<ParsedBlock> blocks;
};

// Appends the paragraph and quote blocks of text that holds no code fence.
void split_text_blocks(std::vector<TextBlock>& blocks, std::string_view text);
// The blocks of a whole message: fenced code, quotes, paragraphs.
std::vector<TextBlock> split_blocks(std::string_view text);

// 48 when the text is 1 to 27 emoji (custom tokens included) and white
// space, else 19.9375.
float emoji_size(const emoji::EmojiIndex& ix, std::u32string_view chars);

// Scans one paragraph or quote text. `mention_names` are lower-cased; only
// those light up after an "@".
InlineText scan_inline(const emoji::EmojiIndex& ix, std::string_view text, const std::vector<std::string>& mention_names);

// Everything the drawing needs of one message.
ParsedMessage parse(const emoji::EmojiIndex& ix, std::string_view text, const std::vector<std::string>& mention_names);

}  // namespace tovra::markdown
