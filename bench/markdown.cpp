// Message text in the desktop client: one frame's parse and layout of 1,000
// mixed messages, and of 4,000-character texts full of "*", "_" and "@" at
// 1x, 2x and 4x their length (the growth must stay linear), each beside the
// same texts laid out as plain text (the layout's own floor).
#include <cstdio>
#include <string>
#include <vector>

#include "app/text/markdown_parse.h"
#include "app/text/markdown_render.h"
#include "app/text/text_layout.h"
#include "app/toolkit/toolkit_context.h"
#include "bench/timing.h"

using namespace tovra;

namespace {

// Turns the microseconds of bench::micros_per_call into milliseconds. The timed callables parse
// and lay out whole texts, or only lay them out as plain text, and add the row counts to a shared
// sink that decides the exit code.
template <typename F>
double millis(int rounds, F&& f) {
  return bench::micros_per_call(rounds, f) / 1000;
}

// Collects the row counts, so that the layouts have a result that is used.
std::size_t sink = 0;

// What a message costs each frame before painting: parse, then one layout
// per block.
void parse_and_lay_out(const std::string& text, const std::vector<std::string>& names) {
  // The parsed message must outlive the loop, since the blocks are read from it by reference and
  // its emoji size applies to each inline block.
  const auto m = markdown::parse(emoji::index(), text, names);
  for (const auto& b : m.blocks) {
    // Code blocks take the plain path, with their own style and a width of 576 instead of 600, as
    // they hold no inline runs to style.
    if (b.block.kind == markdown::TextBlock::Kind::Code) {
      sink += app::TextLayout::plain(b.block.text, {markdown::kCodeBlockStyle, markdown::kCodeText}, 576)
                  .rows()
                  .size();
    } else {
      sink += app::TextLayout::make(markdown::layout_runs(b.inline_text, markdown::kStoredText, m.emoji_size), 600)
                  .rows()
                  .size();
    }
  }
}

void plain_layout(const std::string& text) {
  sink += app::TextLayout::plain(text, {app::kBodyText, markdown::kStoredText}, 600).rows().size();
}

// Fills with whole units, then cuts to the exact length: "@member1 x " has 11 characters, so 364
// copies make 4,004 and four are cut. The unit must not be empty, or the loop would not end.
std::string repeat(std::string_view unit, std::size_t length) {
  std::string out;
  while (out.size() < length) out += unit;
  out.resize(length);
  return out;
}

}  // namespace

int main() {
  app::start_toolkit_without_window();

  std::vector<std::string> names;
  // member1 is both a name and the start of others, such as member12, so the mention texts below
  // meet names that share a beginning.
  for (int i = 0; i < 200; ++i) names.push_back("member" + std::to_string(i));
  names.push_back("everyone");
  names.push_back("here");

  const std::vector<std::string> kinds{
      "hey @member12 did you see https://example.org/some/page?x=1 yet? 😄",
      "**bold** and *italics* with `inline code` and ~~struck~~ __underlined__ words, a bit longer than most",
      "> quoted line\n> second line\nand a reply below it with 👋🏽 and <:party:12345678>",
      "```cpp\nint main() {\n  return 0;\n}\n```\nthat compiles",
      "😄 👋",
      "just a plain message of ordinary length, nothing special in it at all, as most are",
      "snake_case_names and 2*3*4 maths and an email me@example.org, escaped \\*stars\\*",
      "tovra://chat.example.org/AbCdEf/AAAAAAAAAAAA join us",
  };
  std::vector<std::string> messages;
  // Eight kinds in turn give 125 messages of each.
  for (int i = 0; i < 1000; ++i) messages.push_back(kinds[static_cast<std::size_t>(i) % kinds.size()]);

  for (int i = 0; i < 3; ++i)
    for (const auto& m : messages) parse_and_lay_out(m, names);  // warm
  const double mixed = millis(20, [&] {
    for (const auto& m : messages) parse_and_lay_out(m, names);
  });
  const double mixed_plain = millis(20, [&] {
    for (const auto& m : messages) plain_layout(m);
  });
  std::printf("1,000 mixed messages, parse + layout:  %8.2f ms/frame  (plain layout of the same texts: %.2f ms)\n",
              mixed, mixed_plain);

  for (const auto& [label, unit] : std::vector<std::pair<std::string, std::string>>{
           {"\"*\"", "*ab "}, {"\"_\"", "_ab "}, {"\"@\"", "@member1 x "}, {"\"**\"", "**"}}) {
    double first = 0;
    for (int scale : {1, 2, 4}) {
      // Lengths are 4,000, 8,000 and 16,000 characters.
      const std::string text = repeat(unit, 4000u * static_cast<std::size_t>(scale));
      const double t = millis(20, [&] { parse_and_lay_out(text, names); });
      const double plain = millis(20, [&] { plain_layout(text); });
      // Scale 1 comes first in the list, so the base is set before it divides. Linear growth
      // prints about x2 and x4 for the longer texts; quadratic growth would print about x4 and
      // x16.
      if (scale == 1) first = t;
      std::printf("%-5s %5zu chars, parse + layout: %8.3f ms  (x%.2f of 1x; plain layout: %.3f ms)\n",
                  label.c_str(), text.size(), t, t / first, plain);
    }
  }
  // Fails the run when no layout gave a single row.
  return sink == 0 ? 1 : 0;
}
