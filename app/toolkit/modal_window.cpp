#include "app/toolkit/modal_window.h"

#include <imgui_internal.h>

#include <algorithm>
#include <cfloat>

#include "app/toolkit/draw.h"
#include "app/toolkit/fonts.h"
#include "app/toolkit/imgui_scope.h"
#include "app/toolkit/theme.h"

namespace tovra::app {

bool KeyGate::take(ImGuiKey key) {
  const int index = ImGui::GetKeyIndex(key);
  if (index < 0 || !ImGui::IsKeyPressed(index, false) || taken_.count(key)) return false;
  taken_.insert(key);
  return true;
}

namespace dialogs {

std::string dialog_name(const ModalDialog& d) {
  return std::visit(
      [](const auto& v) -> std::string {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, modal::JoinServer>) return "Join a server";
        if constexpr (std::is_same_v<T, modal::OpenedLink>) return "Open invite link";
        if constexpr (std::is_same_v<T, modal::AddServer>) return "Add a server";
        if constexpr (std::is_same_v<T, modal::CreateServer>) return "Create a server";
        if constexpr (std::is_same_v<T, modal::CreateChannel>) return "Create channel";
        if constexpr (std::is_same_v<T, modal::EditChannel>) return "Edit channel";
        if constexpr (std::is_same_v<T, modal::Invite>) return "Invite people";
        if constexpr (std::is_same_v<T, modal::ServerSettings>) return "Server settings";
        if constexpr (std::is_same_v<T, modal::LeaveServer>) return "Leave server";
        if constexpr (std::is_same_v<T, modal::Settings>) return "Settings";
        if constexpr (std::is_same_v<T, modal::ShareScreen>) return "Share your screen";
        if constexpr (std::is_same_v<T, modal::ReportBug>) return "Report a bug";
        if constexpr (std::is_same_v<T, modal::BugReports>) return "Bug reports";
        return "";
      },
      d);
}

}  // namespace dialogs

namespace {
void draw_name(const ModalDialog& shown) {
  const ImVec2 at = ImGui::GetCursorScreenPos();
  ImGui::Dummy(draw_text(ImGui::GetWindowDrawList(), at, kHeadingText, colour::kText, dialogs::dialog_name(shown)));
  ImGui::Dummy(ImVec2(360, 120));
}
bool any_popup_open() { return ImGui::IsPopupOpen(nullptr, ImGuiPopupFlags_AnyPopupId | ImGuiPopupFlags_AnyPopupLevel); }

// A dialog holds the place and size it settled at while it stays open (its
// tabs change what it holds, not where it is): kept in the window's own
// storage, so it goes with the toolkit context.
class HeldPlace {
 public:
  // Frames a newly opened dialog is centred while its size settles.
  static constexpr int kSettleFrames = 3;

  HeldPlace(const char* window, const ModalDialog& shown) : kind_(int(shown.index()) + 1) {
    if (ImGuiWindow* w = ImGui::FindWindowByName(window)) storage_ = &w->StateStorage;
    const int frame = ImGui::GetFrameCount();
    if (storage_ && storage_->GetInt(id("kind")) == kind_ && storage_->GetInt(id("frame")) == frame - 1)
      age_ = storage_->GetInt(id("age")) + 1;
  }
  bool held() const { return age_ >= kSettleFrames; }
  // Before the window begins: its held corner and at least its held size.
  void apply() const {
    if (!held()) return;
    ImGui::SetNextWindowPos(position(), ImGuiCond_Always);
    ImGui::SetNextWindowSizeConstraints(size(), ImVec2(FLT_MAX, FLT_MAX));
  }
  // Inside the window: remembers where it is and the largest size it had.
  void remember() const {
    ImGuiStorage* st = &ImGui::GetCurrentWindow()->StateStorage;
    const ImVec2 pos = ImGui::GetWindowPos(), size = ImGui::GetWindowSize();
    const bool kept = held();
    st->SetInt(id("kind"), kind_);
    st->SetInt(id("frame"), ImGui::GetFrameCount());
    st->SetInt(id("age"), age_);
    if (!kept) {
      st->SetFloat(id("x"), pos.x);
      st->SetFloat(id("y"), pos.y);
    }
    // Settling, the size is still the toolkit's guess (a reopened window
    // starts at its old size): only held frames keep the largest.
    st->SetFloat(id("w"), kept ? std::max(size.x, st->GetFloat(id("w"))) : size.x);
    st->SetFloat(id("h"), kept ? std::max(size.y, st->GetFloat(id("h"))) : size.y);
  }

 private:
  static ImGuiID id(const char* key) { return ImHashStr(key); }
  ImVec2 size() const { return ImVec2(storage_->GetFloat(id("w")), storage_->GetFloat(id("h"))); }
  // The held corner, moved only as far as keeps the grown dialog on screen.
  ImVec2 position() const {
    const ImVec2 display = ImGui::GetIO().DisplaySize, s = size();
    const float x = std::clamp(storage_->GetFloat(id("x")), 0.0f, std::max(0.0f, display.x - s.x));
    const float y = std::clamp(storage_->GetFloat(id("y")), 0.0f, std::max(0.0f, display.y - s.y));
    return ImVec2(x, y);
  }

  int kind_;
  ImGuiStorage* storage_ = nullptr;
  int age_ = 0;
};
}  // namespace

bool dim_backdrop(const char* id, const char* record_name) {
  const ImGuiIO& io = ImGui::GetIO();
  ImGui::SetNextWindowPos(ImVec2(0, 0));
  ImGui::SetNextWindowSize(io.DisplaySize);
  StyleColours dim(ImGuiCol_WindowBg, IM_COL32(0, 0, 0, 170));
  StyleVars frame(ImGuiStyleVar_WindowRounding, 0);
  frame.push(ImGuiStyleVar_WindowBorderSize, 0);
  WindowScope window(id, nullptr,
                     ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings |
                         ImGuiWindowFlags_NoNav | ImGuiWindowFlags_NoFocusOnAppearing);
  // Not over an open drop-down: it would hide it and take its clicks.
  if (!any_popup_open()) ImGui::BringWindowToDisplayFront(ImGui::GetCurrentWindow());
  ImGui::SetCursorScreenPos(ImVec2(0, 0));
  const bool clicked = ImGui::InvisibleButton("##backdrop", io.DisplaySize);
  if (record_name && DrawRecord::enabled())
    DrawRecord::note({DrawnItem::Kind::Rect, record_name, ImVec2(0, 0), io.DisplaySize, 0, 0, {}});
  return clicked;
}

void modal_window(std::optional<ModalDialog>& dialog, bool wizard_busy, const state::SharedState& s,
                  std::vector<UiAction>& actions, KeyGate& keys, const DialogContents& contents) {
  if (!dialog) return;
  // A copy: the contents may replace or clear the open dialog while drawn.
  const ModalDialog shown = *dialog;
  const bool wizard = std::holds_alternative<modal::CreateServer>(shown);
  const bool busy = wizard && wizard_busy;
  const ImGuiIO& io = ImGui::GetIO();

  // The backdrop: dims everything and takes the clicks meant for the views.
  const bool backdrop_clicked = dim_backdrop("##modal-backdrop", "modal:backdrop");

  // The frame.
  const char* window_name = wizard ? "##modal-wizard" : "##modal";
  const HeldPlace place(window_name, shown);
  if (wizard) {
    const float top = std::clamp(io.DisplaySize.y * 0.07f, 16.0f, 80.0f);
    ImGui::SetNextWindowPos(ImVec2(io.DisplaySize.x / 2, top), ImGuiCond_Always, ImVec2(0.5f, 0));
  } else if (place.held()) {
    place.apply();
  } else {
    ImGui::SetNextWindowPos(ImVec2(io.DisplaySize.x / 2, io.DisplaySize.y / 2), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
  }
  bool close = false;
  {
    StyleColours colours(ImGuiCol_WindowBg, rgb_vec(colour::kSidePanel));
    colours.push(ImGuiCol_Border, rgb_vec(colour::kLine));
    StyleVars vars(ImGuiStyleVar_WindowPadding, ImVec2(22, 22));
    vars.push(ImGuiStyleVar_WindowRounding, 12);
    vars.push(ImGuiStyleVar_WindowBorderSize, 1);
    WindowScope window(window_name, nullptr,
                       ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_AlwaysAutoResize |
                           ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoMove);
    if (!any_popup_open()) ImGui::BringWindowToDisplayFront(ImGui::GetCurrentWindow());
    const ImVec2 frame_min = ImGui::GetWindowPos();
    if (contents)
      contents(shown, close);
    else
      draw_name(shown);
    if (!wizard) place.remember();
    if (DrawRecord::enabled())
      DrawRecord::note({DrawnItem::Kind::Rect, "modal:" + dialogs::dialog_name(shown), frame_min,
                        ImVec2(frame_min.x + ImGui::GetWindowWidth(), frame_min.y + ImGui::GetWindowHeight()), 0,
                        colour::kSidePanel, {}});
  }

  // Escape belongs to an open drop-down first.
  const bool popup_open = ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId | ImGuiPopupFlags_AnyPopupLevel);
  const bool escape = !popup_open && keys.take(ImGuiKey_Escape);
  if (!close && (busy || !(backdrop_clicked || escape))) return;

  if (std::holds_alternative<modal::Settings>(dialog ? *dialog : shown) && s.mic_test_on)
    actions.push_back(action::MicTest{false});
  dialog.reset();  // a wizard's state goes with it
}

}  // namespace tovra::app
