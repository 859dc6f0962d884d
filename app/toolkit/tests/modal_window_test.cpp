// The modal window's closing rules, headless: Escape and backdrop clicks
// close a dialog unless the wizard is busy; a drop-down takes Escape first;
// closing the settings stops a running microphone test.
#include "app/toolkit/modal_window.h"

#include <gtest/gtest.h>

#include "app/testing/headless.h"

#include <imgui_internal.h>

namespace tovra::test {
namespace {

using namespace app;

class Modal : public Headless {
 protected:
  void SetUp() override {
    Headless::SetUp();
    ImGui::GetIO().KeyMap[ImGuiKey_Escape] = 256;
  }
  // One frame: the pointer at `mouse`, the button and Escape as given.
  std::vector<UiAction> frame(std::optional<ModalDialog>& dialog, ImVec2 mouse = ImVec2(-100, -100), bool down = false,
                              bool escape = false, bool popup = false) {
    ImGui::GetIO().KeysDown[256] = escape;
    begin(mouse, down);
    if (popup) {
      ImGui::OpenPopup("menu");
      ImGui::BeginPopup("menu");
      ImGui::TextUnformatted("item");
    }
    keys_.new_frame();
    std::vector<UiAction> actions;
    modal_window(dialog, wizard_busy_, state_, actions, keys_, contents_);
    if (popup) ImGui::EndPopup();
    end();
    return actions;
  }
  void escape(std::optional<ModalDialog>& d, bool popup = false) {
    frame(d, ImVec2(-100, -100), false, false, popup);
    frame(d, ImVec2(-100, -100), false, true, popup);
    frame(d, ImVec2(-100, -100), false, false, popup);
  }
  void click(std::optional<ModalDialog>& d, ImVec2 at) {
    frame(d, at);
    frame(d, at, true);
    frame(d, at, false);
  }

  state::SharedState state_;
  KeyGate keys_;
  bool wizard_busy_ = false;
  DialogContents contents_;
};

TEST_F(Modal, EscapeAndBackdropCloseUnlessTheWizardIsBusy) {
  struct Case {
    ModalDialog dialog;
    bool busy;
    bool closes;
  } cases[] = {
      {modal::OpenedLink{"tovra://x"}, false, true},
      {modal::CreateServer{}, false, true},
      {modal::CreateServer{}, true, false},
      {modal::OpenedLink{"tovra://x"}, true, true},  // only the wizard is held open
  };
  for (const auto& c : cases) {
    wizard_busy_ = c.busy;
    std::optional<ModalDialog> d = c.dialog;
    escape(d);
    EXPECT_EQ(!d.has_value(), c.closes) << dialogs::dialog_name(c.dialog);
    d = c.dialog;
    click(d, ImVec2(5, 5));  // the backdrop's corner
    EXPECT_EQ(!d.has_value(), c.closes) << dialogs::dialog_name(c.dialog);
  }
}

TEST_F(Modal, ClickInsideTheFrameIsNoBackdropClick) {
  std::optional<ModalDialog> d = modal::ReportBug{};
  click(d, ImVec2(640, 400));  // the centred frame
  EXPECT_TRUE(d.has_value());
}

TEST_F(Modal, OpenDropDownTakesEscapeFirst) {
  std::optional<ModalDialog> d = modal::Settings{};
  escape(d, true);
  EXPECT_TRUE(d.has_value());
}

TEST_F(Modal, ClosingTheSettingsStopsARunningMicTest) {
  for (bool running : {true, false}) {
    state_.mic_test_on = running;
    std::optional<ModalDialog> d = modal::Settings{};
    frame(d);
    std::vector<UiAction> actions = frame(d, ImVec2(-100, -100), false, true);
    EXPECT_FALSE(d.has_value());
    if (running) {
      ASSERT_EQ(actions.size(), 1u);
      ASSERT_TRUE(std::holds_alternative<action::MicTest>(actions[0]));
      EXPECT_FALSE(std::get<action::MicTest>(actions[0]).on);
    } else {
      EXPECT_TRUE(actions.empty());
    }
  }
}

TEST_F(Modal, ADialogKeepsItsPlaceAndSizeWhileItsTabsChange) {
  // The settings' page decides how much the dialog holds: page 1 is taller
  // and wider than page 0.
  contents_ = [](const ModalDialog& shown, bool&) {
    const auto page = std::get<modal::Settings>(shown).page;
    ImGui::Dummy(ImVec2(400 + 100 * float(page), 200 + 250 * float(page)));
  };
  auto frame_rect = [&] {
    ImGuiWindow* w = ImGui::FindWindowByName("##modal");
    return std::pair(w->Pos, w->Size);
  };
  std::optional<ModalDialog> d = modal::Settings{0};
  for (int i = 0; i < 6; ++i) frame(d);
  const auto [pos, size] = frame_rect();
  EXPECT_NEAR(pos.x + size.x / 2, 640, 1);  // opened centred
  EXPECT_NEAR(pos.y + size.y / 2, 400, 1);
  // A larger page grows the dialog from its corner; back on the smaller one
  // it keeps the larger size.
  for (std::uint32_t page : {1u, 0u, 1u}) {
    d = modal::Settings{page};
    for (int i = 0; i < 4; ++i) frame(d);
    const auto [p, s] = frame_rect();
    EXPECT_EQ(p.x, pos.x) << page;
    EXPECT_EQ(p.y, pos.y) << page;
    EXPECT_GE(s.x, 400 + 100 + 44) << page;
    EXPECT_GE(s.y, 200 + 250 + 44) << page;
  }
  // Closed and opened again: centred on what it holds now.
  d.reset();
  frame(d);
  d = modal::Settings{0};
  for (int i = 0; i < 6; ++i) frame(d);
  const auto [again, again_size] = frame_rect();
  EXPECT_NEAR(again.x + again_size.x / 2, 640, 1);
  EXPECT_NEAR(again_size.y, size.y, 1);
}

TEST_F(Modal, AHeldDialogStaysOnScreenWhenItGrows) {
  int extra = 0;
  contents_ = [&](const ModalDialog&, bool&) { ImGui::Dummy(ImVec2(300, 200 + float(extra))); };
  std::optional<ModalDialog> d = modal::Settings{0};
  for (int i = 0; i < 6; ++i) frame(d);
  extra = 450;  // taller than the space below its corner
  for (int i = 0; i < 4; ++i) frame(d);
  ImGuiWindow* w = ImGui::FindWindowByName("##modal");
  EXPECT_GE(w->Pos.y, 0);
  EXPECT_LE(w->Pos.y + w->Size.y, 800 + 0.5f);
}

}  // namespace
}  // namespace tovra::test
