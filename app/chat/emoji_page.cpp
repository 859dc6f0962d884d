/*
 * Shows emoji drawing and the emoji picker on made-up state that the page owns, without a server
 * behind it. The constructor fills that state, and each update draws the sample line, runs the
 * picker on the state and applies the settings the picker asks for. Drawing a line lays out its
 * text with gaps first and then paints the pictures into them.
 */
#include "app/chat/emoji_page.h"

#include <fmt/format.h>
#include <imgui.h>

#include <chrono>

#include "app/toolkit/draw.h"
#include "app/toolkit/imgui_scope.h"
#include "app/toolkit/theme.h"
#include "proto/text.h"

namespace tovra::app {

void draw_emoji_line(ImDrawList* list, ImVec2 pos, float size, std::string_view text,
                     const emoji::TextureLookup& lookup) {
  const TextFormat plain{{size, Family::Proportional}, colour::kText, RunKind::Plain};
  std::vector<emoji::FoundEmoji> found;
  // One call gives both the runs with their gaps and the emoji that belong in them, so the start
  // positions fit the layout made from these runs.
  std::vector<TextRun> runs = emoji::text_runs(text, plain, size, &found);
  std::vector<std::size_t> positions;
  for (const auto& f : found) positions.push_back(f.start);
  const TextLayout layout = TextLayout::make(std::move(runs));
  layout.paint(list, pos);
  const auto squares = emoji::glyph_rects(layout.rows(), positions);
  for (std::size_t i = 0; i < found.size(); ++i) {
    const ImVec2 min(pos.x + squares[i].min.x, pos.y + squares[i].min.y);
    const ImVec2 max(pos.x + squares[i].max.x, pos.y + squares[i].max.y);
    if (max.x <= min.x) continue;
    emoji::draw_emoji(list, min, max, found[i].match.glyph, lookup);
    const bool custom = std::holds_alternative<emoji::CustomGlyph>(found[i].match.glyph);
    if (DrawRecord::enabled())
      DrawRecord::note({DrawnItem::Kind::Rect, fmt::format("emoji:{}:{}", custom ? "custom" : "square", i), min, max,
                        size * 1.375f, 0, {}});
  }
}

EmojiPage::EmojiPage() {
  state::ServerState club("club", "Club", "127.0.0.1:1");
  // The id matches the one in the recent token below and in the sample line, so both refer to this
  // emoji.
  club.info.emojis.push_back(CustomEmoji{"12345678", "party", false, "ada"});
  state_.servers.push_back(std::move(club));
  state_.settings.recent_emoji = {"😄", "<:party:12345678>"};
  state_.settings.emoji_tone = 3;
  picker_.tone_row_open = true;
}

ImVec4 EmojiPage::clear_color() const { return rgb_vec(colour::kConversation); }

void EmojiPage::update(WindowControl& window) {
  emoji::prepare_atlas({});  // the window's own GL context
  const ImGuiIO& io = ImGui::GetIO();
  ImGui::SetNextWindowPos(ImVec2(0, 0));
  ImGui::SetNextWindowSize(io.DisplaySize);
  // A lookup that finds no texture for any custom emoji, so the page does not depend on a
  // downloaded picture.
  const emoji::TextureLookup none = [](const std::string&) { return std::optional<ImTextureID>(); };
  {
    StyleColours fill(ImGuiCol_WindowBg, rgb_vec(colour::kConversation));
    WindowScope page("emoji", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoBringToFrontOnFocus);
    draw_emoji_line(ImGui::GetWindowDrawList(), ImVec2(20, 20), 20, kEmojiSample, none);
  }

  ImGui::SetNextWindowPos(ImVec2(20, 100));
  {
    StyleColours fill(ImGuiCol_WindowBg, rgb_vec(0x1e1916));
    StyleVars padding(ImGuiStyleVar_WindowPadding, ImVec2(10, 10));
    WindowScope picker("picker", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_AlwaysAutoResize);
    emoji_picker::Requests requests;
    // The chosen emoji goes nowhere; a choice only sets the flag again, so that the tone row is
    // open in the next frame too.
    if (auto chosen = emoji_picker::show(picker_, state_, "club", requests, none)) picker_.tone_row_open = true;
    // The picker does not change the settings itself but hands back a whole new set; storing it
    // makes the choice show from the next frame on.
    if (requests.apply_settings) state_.settings = *requests.apply_settings;
  }
  window.repaint().request_after(std::chrono::milliseconds(250));
  // While the atlas still has something waiting, the next frame is asked for after 60 ms and not
  // just after the usual 250 ms.
  if (emoji::take_atlas_waiting()) window.repaint().request_after(std::chrono::milliseconds(60));
}

}  // namespace tovra::app
