/*
 * Shows the wizard's widgets in fixed states, built from sample values that the constructor sets
 * and redrawn on each frame by update. A widget's state comes from the cell it is given: an empty
 * pointer for idle, or a cell without an answer for work under way. No code here puts an answer in
 * those cells, and the thread starter refuses, so the under-way pieces keep their look.
 */
#include "app/create/create_gallery.h"

#include <imgui.h>

#include "app/ui/dialog_widgets.h"
#include "app/toolkit/draw.h"
#include "app/toolkit/fonts.h"
#include "app/toolkit/imgui_scope.h"
#include "app/toolkit/theme.h"

namespace tovra::app {
namespace {

// Draws `piece` as a group and names its rectangle.
template <class F>
void piece(const char* name, F&& draw) {
  {
    // The group has to close before the note below, so that the last item is the whole piece
    // rather than its last widget.
    GroupScope group;
    draw();
  }
  dialogs::note_item(std::string("wizard:") + name);
  dialogs::space(14);
}

}  // namespace

CreateGallery::CreateGallery()
    : log_{"==> Checking the machine", "Ubuntu 24.04 LTS, x86_64, systemd 255",
           "==> Installing tovra-server into /opt/tovra",
           "WARNING: the firewall tool ufw is not active; leaving the firewall as it is, so make sure UDP port 7766 "
           "is let in by your provider"},
      regions_{{"nyc1", "New York 1"}, {"fra1", "Frankfurt 1"}, {"lon1", "London 1"}, {"sgp1", "Singapore 1"}},
      deleting_(std::make_shared<ResultSlot<Deletion>>()),
      checking_(std::make_shared<ProbeSlot>()) {
  // A click here starts no work: no deletion or probe leaves the page.
  platform_.start_setup_thread = [](std::function<void()>) -> std::optional<std::string> {
    // A returned reason means the thread was refused, so start_delete answers with an error and
    // start_probe with 0 instead of leaving their cells waiting.
    return "the gallery starts no work";
  };
  droplet_.name = "tovra-anas-server";
  droplet_.address = "203.0.113.9";
  droplet_.id = 3164494;
}

ImVec4 CreateGallery::clear_color() const { return rgb_vec(colour::kSidePanel); }

void CreateGallery::update(WindowControl&) {
  const ImGuiIO& io = ImGui::GetIO();
  ImGui::SetNextWindowPos(ImVec2(0, 0));
  ImGui::SetNextWindowSize(io.DisplaySize);
  StyleColours fill(ImGuiCol_WindowBg, rgb_vec(colour::kSidePanel));
  StyleVars padding(ImGuiStyleVar_WindowPadding, ImVec2(22, 22));
  WindowScope window("wizard-gallery", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoBringToFrontOnFocus);
  // As wide as the wizard's pages, so long lines wrap as they do there.
  ChildScope widgets("wizard-widgets", ImVec2(580 * fonts().scale(), 0));
  // This width is passed unscaled, while the child above is given pixels: at a scale of 1.5 the
  // child is 870 wide for the same 580.
  dialogs::content_width(580);
  piece("steps", [] {
    create::step_row(host::StepState::Done, "Connecting to 203.0.113.9");
    create::step_row(host::StepState::Failed, "Installing the server");
    create::step_row(host::StepState::Running, "Checking that friends can reach it");
  });
  piece("log", [&] { create::log_lines(log_); });
  piece("droplet-actions",
        [&] { create::droplet_failure_actions(droplet_, "", retry_, idle_deletion_, {}, nullptr, platform_); });
  piece("droplet-deleting",
        [&] { create::droplet_failure_actions(droplet_, "", retry_, deleting_, {}, nullptr, platform_); });
  piece("recheck", [&] { create::recheck_button("", idle_check_, nullptr, platform_); });
  piece("rechecking", [&] { create::recheck_button("", checking_, nullptr, platform_); });
  piece("regions", [&] { create::region_list(regions_, region_); });
  piece("manual-link", [&] { create::manual_setup_link(page_); });
}

}  // namespace tovra::app
