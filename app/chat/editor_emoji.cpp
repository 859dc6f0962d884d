/*
 * Shows emoji in an editor in two passes: the runs leave a blank square for each one, and the
 * pictures are painted over those squares afterwards. Both passes find the emoji with
 * emoji_text_runs, so the painting needs the same text the editor laid out; otherwise the start
 * positions would point at other places in its rows.
 */
#include "app/chat/editor_emoji.h"

#include "app/toolkit/draw.h"
#include "app/toolkit/imgui_scope.h"
#include "app/chat/message_list.h"
#include "app/toolkit/theme.h"

namespace tovra::chat {

std::function<std::vector<app::TextRun>(const std::string&)> message_editor_runs() {
  return [plain = app::TextFormat{{kEmojiTextSize, app::Family::Proportional}, app::colour::kText,
                                  app::RunKind::Plain}](const std::string& t) {
    auto runs = emoji_text_runs(t);
    if (runs.empty()) runs.push_back({"", plain});
    return runs;
  };
}

void paint_editor_emoji(ImDrawList* list, const app::TextEditorResponse& r, const std::string& text,
                        const emoji::TextureLookup& lookup, std::string_view role) {
  if (!r.layout || text.empty()) return;
  std::vector<emoji::FoundEmoji> found;
  emoji_text_runs(text, &found);
  if (found.empty()) return;
  std::vector<std::size_t> positions;
  for (const auto& f : found) positions.push_back(f.start);
  const auto squares = emoji::glyph_rects(r.layout->rows(), positions);
  app::DrawClipScope clip(list, r.min, r.max, true);
  // Squares and found emoji pair up by index; the loop stops at the shorter list.
  for (std::size_t i = 0; i < squares.size() && i < found.size(); ++i) {
    const ImVec2 a(r.text_origin.x + squares[i].min.x, r.text_origin.y + squares[i].min.y);
    const ImVec2 b(r.text_origin.x + squares[i].max.x, r.text_origin.y + squares[i].max.y);
    // A square without width or height has no room for a picture, so it is neither painted nor
    // recorded.
    if (b.x <= a.x || b.y <= a.y) continue;
    emoji::draw_emoji(list, a, b, found[i].match.glyph, lookup);
    if (app::DrawRecord::enabled())
      app::DrawRecord::note({app::DrawnItem::Kind::Rect, std::string(role), a, b, 0, 0, {}});
  }
}

}  // namespace tovra::chat
