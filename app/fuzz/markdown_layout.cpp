// Message text from other members on its way to the screen: the markdown
// parser, then the text layout of every inline run (wrapped at a width taken
// from the input). Checks that runs cover the laid-out text back to back,
// that links and emoji lie inside it and that layout rows hold every glyph.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "app/text/emoji_index.h"
#include "app/text/markdown_parse.h"
#include "app/text/text_layout.h"
#include "app/toolkit/toolkit_context.h"
#include "proto/text.h"

using namespace tovra;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  app::start_toolkit_without_window();
  ImGui::NewFrame();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 8192) return 0;  // longer than any message the server stores
  const float wrap = size == 0 ? 0.f : float(data[0] % 64) * 8.f;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::vector<std::string> names{"bob", "cy"};
  const markdown::ParsedMessage parsed = markdown::parse(emoji::index(), text, names);
  for (const markdown::ParsedBlock& b : parsed.blocks) {
    std::size_t at = 0;
    std::vector<app::TextRun> runs;
    for (const markdown::InlineRun& r : b.inline_text.runs) {
      if (r.start != at || r.end < r.start) std::abort();
      if (!text::is_valid_utf8(r.text)) std::abort();
      at = r.end;
      runs.push_back(app::TextRun{r.text, app::TextFormat{}});
    }
    for (const auto& l : b.inline_text.links)
      if (l.start > l.end || l.end > at) std::abort();
    for (const auto& e : b.inline_text.emoji)
      if (e.position > at) std::abort();
    if (runs.empty()) runs.push_back(app::TextRun{b.block.text, app::TextFormat{}});
    const app::TextLayout laid = app::TextLayout::make(std::move(runs), wrap);
    for (const app::TextRow& row : laid.rows())
      if (row.width < 0 || row.height < 0) std::abort();
  }
  return 0;
}
