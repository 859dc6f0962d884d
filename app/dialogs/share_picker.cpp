/*
 * Draws the dialog for sharing a screen or window: the lists of sources, a live preview, the
 * quality and a sound switch. It edits a copy of the dialog's value; the lists set the source in
 * it, the first screen stands in when none is picked, and the preview then follows that source.
 * The source is sent only on "Go Live", while quality and sound go out at once as changes to the
 * live settings. The preview's source and texture are kept in CallViewState between frames, so the
 * engine hears of a source only when it changes.
 */
#include "app/dialogs/share_picker.h"

#include <fmt/format.h>
#include <imgui.h>

#include <algorithm>
#include <array>

#include "app/ui/call_view_state.h"
#include "app/ui/dialog_state.h"
#include "app/ui/frame_context.h"
#include "app/ui/dialog_widgets.h"
#include "app/ui/dialogs.h"
#include "app/toolkit/draw.h"
#include "app/toolkit/fonts.h"
#include "app/toolkit/imgui_scope.h"
#include "app/dialogs/settings_window.h"
#include "app/toolkit/stage_rules.h"
#include "app/toolkit/theme.h"
#include "app/ui/video_textures.h"
#include "app/toolkit/widgets.h"

namespace tovra::app::dialogs {
namespace {

// The id of the one source for which the sound switch can be used.
constexpr std::string_view kTestPattern = "test:pattern";

// Draws nothing, not even the heading, when no source is of this kind. The sections share one
// `selected`, so a pick in one list replaces a pick in another.
void section(const state::SharedState& s, state::SourceKind kind, const char* name, float height_limit,
             std::optional<std::string>& selected) {
  std::vector<const state::ScreenSource*> list;
  for (const state::ScreenSource& src : s.screens)
    if (src.kind == kind) list.push_back(&src);
  if (list.empty()) return;
  const float k = fonts().scale();
  section_label(name);
  // Room for every row with its spacing, then held between 64 points and the limit. At scale 1
  // with a spacing of 4, one row needs 34 and gets 64, two get 68, and ten need 340 but get 120
  // under a limit of 120.
  const float rows = 30 * k * float(list.size()) + ImGui::GetStyle().ItemSpacing.y * float(list.size());
  ChildScope child(name, ImVec2(0, std::min(height_limit * k, std::max(rows, 64 * k))), false);
  const float width = std::max(64 * k, ImGui::GetWindowContentRegionMax().x - ImGui::GetWindowContentRegionMin().x);
  for (const state::ScreenSource* src : list) {
    // Windows may share a title, so the source's id, not its label, keeps the rows apart for
    // ImGui.
    IdScope id(src->id);
    const std::string label = source_label(*src);
    fonts().note_text(label);  // names may hold characters the fonts lack yet
    // An empty optional equals no string, so without a pick no row is lit.
    if (ImGui::Selectable(label.c_str(), selected == src->id, 0, ImVec2(width, 30 * k)))
      selected = src->id;
    note_item("source:" + src->id);
  }
}

}  // namespace

// A width of 0 is taken as no known size and gives the name alone; otherwise the size follows, as
// in "Editor   (800×600)".
std::string source_label(const state::ScreenSource& source) {
  if (source.width == 0) return source.name;
  return fmt::format("{}   ({}×{})", source.name, source.width, source.height);
}

void share_preview(const FrameContext& ctx, CallViewState& call_view, const std::optional<std::string>& selected) {
  const float k = fonts().scale();
  // Runs only on a change of source. The old texture is freed and forgotten at once, so the box
  // shows its waiting text and not the previous source's picture until a new frame comes.
  if (selected != call_view.preview_source) {
    call_view.preview_source = selected;
    if (call_view.preview_texture) ctx.free_texture(*call_view.preview_texture);
    call_view.preview_texture.reset();
    ctx.engine.preview_source(selected);
  }
  // Without a new frame the last picture stays up. The sizes and the buffer's length are checked
  // here because put_picture gets only a bare pointer to the pixels, with no length.
  if (auto picture = ctx.engine.source_preview_frame(kPreviewWidth);
      picture && stage::frame_size_ok(picture->width, picture->height, picture->pixels.size()) && picture->width > 0 &&
      picture->height > 0) {
    std::optional<Texture>& tex = call_view.preview_texture;
    // Hands over the texture in use, or null for a source's first frame, and keeps whichever one
    // comes back.
    tex = put_picture(ctx, tex ? &*tex : nullptr, "share-preview", picture->width, picture->height,
                      picture->pixels.data(), 0);
  }
  // Keeps the preview moving with no input: another frame is drawn within 200 ms, so at least
  // about five a second.
  ctx.repaint_within(std::chrono::milliseconds(200));

  section_label("PREVIEW");
  const ImVec2 min = ImGui::GetCursorScreenPos();
  const ImVec2 size(ImGui::GetContentRegionAvail().x, 220 * k);
  const ImVec2 max(min.x + size.x, min.y + size.y);
  ImDrawList* l = ImGui::GetWindowDrawList();
  fill_rect(l, min, max, 0x000000, 8 * k, "share-preview");
  if (const auto& tex = call_view.preview_texture) {
    // The black box was filled first, so it shows wherever the fitted picture leaves room.
    const stage::TileRect fit = stage::contain_rect(float(tex->width), float(tex->height), {min, max});
    l->AddImage(reinterpret_cast<ImTextureID>(tex->id), fit.min, fit.max);
    if (DrawRecord::enabled()) DrawRecord::note({DrawnItem::Kind::Rect, "preview-picture", fit.min, fit.max, 0, 0xffffff, {}});
  } else {
    const std::string_view text = selected ? "Getting a preview…" : "Pick a screen or window";
    const TextStyle style{13, Family::Proportional};
    const ImVec2 ts = measure_text(style, text);
    draw_text(l, ImVec2(min.x + (size.x - ts.x) / 2, min.y + (size.y - ts.y) / 2), style, colour::kMutedText, text);
  }
  // Reserves the box in the layout, since drawing it moved no cursor.
  ImGui::Dummy(size);
  space(4);
}

void share_screen_picker(const modal::ShareScreen& shown, DialogContext& cx) {
  modal::ShareScreen d = shown;
  content_width(560);
  page_title("Share your screen");
  if (cx.s.screens.empty()) {
    spinner();
    ImGui::SameLine();
    label(kBodyText, colour::kSecondaryText, "Looking for screens and windows…");
  }
  section(cx.s, state::SourceKind::Screen, "SCREENS", 120, d.source);
  section(cx.s, state::SourceKind::Window, "WINDOWS", 180, d.source);
  section(cx.s, state::SourceKind::Other, "OTHER", 120, d.source);
  // Comes after the lists, so a click in this frame counts first. Only a screen is taken by
  // default, never a window: with nothing but windows listed, the source stays empty until the
  // user picks one.
  if (!d.source) {
    const auto first = std::find_if(cx.s.screens.begin(), cx.s.screens.end(),
                                    [](const state::ScreenSource& x) { return x.kind == state::SourceKind::Screen; });
    if (first != cx.s.screens.end()) d.source = first->id;
  }
  share_preview(cx.ctx, cx.call_view, d.source);

  // The live settings, not the settings window's working copy: a quality
  // picked here is applied at once.
  section_label("Quality");
  const ScreenPreset current = cx.s.settings.screen_preset;
  ImGui::SetNextItemWidth(260 * fonts().scale());
  const std::string face(screen_preset_text(current));
  // A variable declared in an if condition lives through the else branch too, so the combo stays
  // open until its options are drawn.
  if (ComboScope combo("##quality", face.c_str()); !combo) {
    note_item("quality:" + face);
  } else {
    for (ScreenPreset p : {ScreenPreset::Saver, ScreenPreset::Standard, ScreenPreset::Smooth, ScreenPreset::Sharp}) {
      const std::string text(screen_preset_text(p));
      const bool chosen = ImGui::Selectable(text.c_str(), p == current);
      note_item("quality-option:" + text);
      // Picking the preset already in use sends nothing.
      if (chosen && p != current) {
        // Starts from all the live settings because the action carries the whole set; only the one
        // field differs.
        Settings next = cx.s.settings;
        next.screen_preset = p;
        cx.actions.push_back(action::ApplySettings{std::move(next)});
      }
    }
  }
  space(8);
  if (d.source == kTestPattern) {
    bool on = cx.s.settings.share_audio;
    if (checkbox("share-sound", on, "Share sound (a test tone)")) {
      Settings next = cx.s.settings;
      next.share_audio = on;
      cx.actions.push_back(action::ApplySettings{std::move(next)});
    }
  } else {
    // A throwaway value: the box shows unticked whatever `share_audio` holds, and nothing is sent.
    bool off = false;
    {
      DisabledScope disabled;
      checkbox("share-sound", off, "Share sound");
    }
    // ImGui does not report hovering over a disabled item by default; without this flag the
    // tooltip would not show.
    if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
      tooltip("Sharing sound isn't available on this system yet.");
  }
  space(6);
  wrapped({12, Family::Proportional}, colour::kMutedText,
          "Free, no subscription. Viewers choose to watch, so it only uses bandwidth for people who are watching.");
  space(14);
  {
    ButtonRow row;
    row.place(primary_size("Go Live", ImVec2(110, 34)));
    // has_value() keeps the button off until there is a source, which the dereference below relies
    // on.
    if (primary("Go Live", ImVec2(110, 34), d.source.has_value())) {
      cx.actions.push_back(action::StartScreenShare{*d.source});
      cx.close_requested = true;
    }
    row.place(plain_size("Cancel"));
    if (plain("Cancel")) cx.close_requested = true;
    row.place_right(plain_size("Refresh"));
    // Only asks for a new scan. The dialog stays open, and the lists change when the shared state
    // does.
    if (plain("Refresh")) cx.actions.push_back(action::RescanDevices{});
  }
  // Keeps the pick for the next frame; on closing it is dropped, so the dialog is not written
  // back.
  if (!cx.close_requested) cx.dialog_state.dialog = std::move(d);
}

}  // namespace tovra::app::dialogs
