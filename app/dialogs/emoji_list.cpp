/*
 * Shows a server's custom emoji as rows with an editable name and turns what the user does into
 * queued actions; the server state itself is only read. While a name is being typed it lives in
 * the caller's drafts map under the emoji's id. When the field loses the focus, finish_rename
 * judges the draft with emoji_name_ok and the draft is erased.
 */
#include "app/dialogs/emoji_list.h"

#include <imgui.h>

#include <array>
#include <cstring>

#include "app/ui/list_state.h"
#include "app/toolkit/draw.h"
#include "app/text/emoji_text.h"
#include "app/toolkit/fonts.h"
#include "app/toolkit/icon_buttons.h"
#include "app/toolkit/imgui_scope.h"
#include "app/toolkit/page_holders.h"
#include "app/ui/picture_lookups.h"
#include "app/toolkit/theme.h"

namespace tovra::app::dialogs {
namespace {

constexpr std::uint32_t kHeading = 0x7d7067;
constexpr std::uint32_t kAddedBy = 0xa8998c;

// Returns a view into the caller's text, valid as long as that text is. A string of nothing but
// blanks comes back empty.
std::string_view trim(std::string_view s) {
  const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

// draw_text returns the size it drew, and the Dummy claims that size, so the table lays the cell
// out around text it would otherwise not know of.
void cell_text(std::string_view text, TextStyle style, std::uint32_t colour) {
  ImGui::Dummy(draw_text(ImGui::GetWindowDrawList(), ImGui::GetCursorScreenPos(), style, colour, text));
}

}  // namespace

// Counts bytes and compares plain ASCII ranges, so the locale has no say. "a" is too short, "ok"
// passes, and an accented letter in UTF-8 fails because its bytes lie outside the ranges.
bool emoji_name_ok(std::string_view name) {
  if (name.size() < 2 || name.size() > 32) return false;
  for (char c : name)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_')) return false;
  return true;
}

// The unchanged check comes first, so leaving a name alone never brings up the notice, even if
// that name breaks the rule. For an emoji called "cat", " cat " gives nothing, "cat2" a rename and
// "c" the notice.
std::optional<UiAction> finish_rename(const std::string& server, const CustomEmoji& emoji, std::string_view draft) {
  const std::string_view name = trim(draft);
  if (name == emoji.name) return std::nullopt;
  if (emoji_name_ok(name)) return UiAction(action::RenameEmoji{server, emoji.id, std::string(name)});
  return UiAction(action::ShowNotice{std::string(kEmojiNameRule), true});
}

void custom_emoji_grid(const state::ServerState& server, std::map<std::string, std::string>& drafts,
                       const PictureSource& pictures, std::vector<UiAction>& actions) {
  const float k = fonts().scale();
  emoji_grid_holder([&] {
    // The empty fourth heading still takes its column; without it the first emoji's picture would
    // land in the header row.
    for (const char* h : {"IMAGE", "NAME", "ADDED BY", ""}) {
      ImGui::TableNextColumn();
      if (*h) cell_text(h, {11, Family::Bold}, kHeading);
    }
    for (const CustomEmoji& e : server.info.emojis) {
      // The widgets have the same labels in each row, so the emoji's id has to set them apart for
      // ImGui.
      IdScope id(e.id);
      ImGui::TableNextColumn();
      const ImVec2 at = ImGui::GetCursorScreenPos();
      emoji::draw_emoji(ImGui::GetWindowDrawList(), at, ImVec2(at.x + 32 * k, at.y + 32 * k),
                        emoji::CustomGlyph{e.name, e.id, e.animated}, [&](const std::string& id) -> std::optional<ImTextureID> {
                          if (auto t = image_texture(pictures, server.key, id)) return t->id;
                          return std::nullopt;
                        });
      ImGui::Dummy(ImVec2(32 * k, 32 * k));

      ImGui::TableNextColumn();
      const auto d = drafts.find(e.id);
      // Zero-filled, and at most 255 bytes are copied in, so the text stays terminated however
      // long the name is.
      std::array<char, 256> buf{};
      const std::string& shown = d != drafts.end() ? d->second : e.name;
      std::memcpy(buf.data(), shown.data(), std::min(shown.size(), buf.size() - 1));
      const float font = ImGui::GetFontSize();
      {
        // An input field is as high as its font plus twice this padding. At scale 1 a font of 16
        // gets (26 - 16) / 2 = 5, which makes 26; a font above 26 gets 0.
        StyleVars padding(ImGuiStyleVar_FramePadding,
                          ImVec2(ImGui::GetStyle().FramePadding.x, std::max(0.0f, (26 * k - font) / 2)));
        ImGui::SetNextItemWidth(200 * k);
        if (ImGui::InputText("##name", buf.data(), buf.size())) drafts[e.id] = buf.data();
      }
      // Asks about the last item submitted, so it must come before any other widget. A field that
      // was left without typing has no draft and queues nothing.
      if (ImGui::IsItemDeactivated()) {
        if (const auto it = drafts.find(e.id); it != drafts.end()) {
          if (auto a = finish_rename(server.key, e, it->second)) actions.push_back(std::move(*a));
          drafts.erase(it);
        }
      }

      ImGui::TableNextColumn();
      cell_text(server.display_name(e.by), kBodyText, kAddedBy);

      ImGui::TableNextColumn();
      if (icons::remove_button("Remove", false, 26 * k).clicked)
        actions.push_back(action::RemoveEmoji{server.key, e.id});
    }
  });
}

}  // namespace tovra::app::dialogs
