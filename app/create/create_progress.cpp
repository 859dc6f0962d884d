/*
 * Draws the wizard's page for a setup job while it runs, after it has failed and after it has
 * succeeded. progress_page takes one snapshot of the job per frame and hands it to the title, to
 * one of running, failed or succeeded, and last to the folding log, so these agree within a frame.
 * What the user presses goes back through the wizard's state (page, job, deletion and probe
 * cells), the caller's close flag and the action list. A retry replaces the job in the middle of a
 * frame, which is why failed can end the page early.
 */
#include "app/create/create_progress.h"

#include <imgui.h>

#include <algorithm>

#include <fmt/format.h>

#include "app/create/create_jobs.h"
#include "app/create/create_parts.h"
#include "app/create/create_widgets.h"
#include "app/ui/dialog_widgets.h"
#include "app/toolkit/imgui_scope.h"
#include "app/toolkit/widgets.h"
#include "proto/invite_link.h"

namespace tovra::app::create {
namespace {

float pt(float points) { return points * fonts().scale(); }

std::string console_droplets() { return fmt::format("{}/droplets", kDigitalOceanConsole); }

// The log under the page, left out while it is empty. Its box takes the height its contents had in
// the last frame, so it follows a growing log one frame late.
void details(const std::vector<std::string>& log) {
  if (log.empty()) return;
  dialogs::space(10);
  const SectionScope section("Details", kGrey);
  if (!section) return;
  // At most 180 points high: the list's height of the last frame decides.
  ImGuiStorage* store = ImGui::GetStateStorage();
  // Taken outside the child, so that the id and the stored height belong to the surrounding
  // window. The first frame finds nothing stored and uses the full limit.
  const ImGuiID seen_id = ImGui::GetID("details-height");
  const float limit = pt(180);
  const float seen = store->GetFloat(seen_id, limit);
  {
    // A log of 60 pixels gets a 60-pixel box; one of 400 at scale 1 stays at 180 and scrolls. The
    // lower bound is 1 because ImGui reads a child height of 0 as "the space left".
    ChildScope details("details", ImVec2(0, std::clamp(seen, 1.0f, limit)));
    log_lines(log);
    // The cursor's place counts from the top of the contents, scrolled or not, so this is the full
    // height even when only part of it shows.
    store->SetFloat(seen_id, ImGui::GetCursorPosY());
  }
  dialogs::note_item("details-scroll");
}

// The page without a result yet. The Stop button only asks the job to stop; once a snapshot has
// the stop flag, the hint takes the button's place.
void running(CreateWizard& w, const host::JobSnapshot& snap) {
  step_list(snap.steps);
  dialogs::space(6);
  hint(w.own_server ? "This takes about a minute. Keep Tovra open." : "This takes a few minutes. Keep Tovra open.");
  dialogs::space(8);
  if (snap.stop)
    hint("Stopping\u2026");
  else if (dialogs::plain("Stop"))
    w.job->request_stop();
}

// True when a retry started: the rest of the page waits for the next frame.
bool failed(CreateWizard& w, const host::HostError& error, const host::JobSnapshot& snap, bool& close,
            const std::filesystem::path& data_folder) {
  step_list(snap.steps);
  dialogs::space(8);
  error_panel(error.message, error.advice);
  if (error.droplet) {
    const host::CreatedDroplet& d = *error.droplet;
    dialogs::space(8);
    bool retry = false;
    {
      PanelScope panel("panel:droplet", kDropletPanel);
      // After a successful deletion only this text is left: the retry and delete buttons are in
      // the other branch, since both need an existing droplet. A failed deletion keeps the
      // buttons, so it can be tried again.
      if (w.delete_outcome && std::holds_alternative<Deleted>(*w.delete_outcome)) {
        text(fmt::format("The server \"{}\" was deleted. DigitalOcean only charges for the time it existed.", d.name));
      } else {
        text(fmt::format("Your DigitalOcean server \"{}\"{} was created and costs money until it's deleted.", d.name,
                         d.address ? fmt::format(" at {}", *d.address) : std::string()));
        if (const auto* f = w.delete_outcome ? std::get_if<DeleteFailed>(&*w.delete_outcome) : nullptr)
          text(fmt::format("Deleting failed: {}", f->error.message), kRed, kSmall);
        dialogs::space(6);
        droplet_failure_actions(d, w.token.text, retry, w.delete_, data_folder, w.repaint, w.platform);
      }
    }
    // Acted on only here, after the panel's guard has ended and drawn its frame. True then makes
    // progress_page skip the log, whose snapshot is of the replaced job.
    if (retry) {
      const host::CreatedDroplet copy = d;  // the job that holds it is replaced
      start_retry(w, copy, data_folder);
      return true;
    }
  }
  dialogs::space(12);
  // A held cell means that a deletion is still under way. Back and Close both wait for it, so the
  // page that shows its outcome stays up.
  const bool idle = w.delete_ == nullptr;
  bool back = false;
  {
    dialogs::ButtonRow row;
    row.place(dialogs::primary_size("Back"));
    back = dialogs::primary("Back", ImVec2(100, 34), idle);
    row.place(dialogs::plain_size("Close"));
    // This button takes no enabled flag as Back does, so the scope disables it and the click is
    // checked against idle as well.
    DisabledScope busy(!idle);
    if (dialogs::plain("Close") && idle) close = true;
  }
  if (back) {
    // Back to the form the setup came from. The page must change along with dropping the job: the
    // progress page without a job would turn to the choice page instead.
    w.page = w.own_server ? WizardPage::OwnServer : WizardPage::DigitalOcean;
    w.job.reset();
  }
  return false;
}

void succeeded(CreateWizard& w, const host::SetupDone& done, const host::JobSnapshot& snap,
               std::vector<UiAction>& actions, bool& close) {
  dialogs::space(10);
  // A re-check that has answered (0 or 1) outweighs what the setup itself found; with any other
  // value the setup's finding stands. For example, done.reachable false and probe_result 1 give
  // true, and the page says "Reachable now." below.
  const bool reachable = w.probe_result == 0 || w.probe_result == 1 ? w.probe_result == 1 : done.reachable;
  if (w.join_error)
    text(fmt::format("Couldn't open it here: {}", *w.join_error), kRed);
  else if (reachable)
    text(fmt::format("It's running at {}. You've joined it as the owner: it's in the list on the left.", done.host));
  else
    text(fmt::format("It's running at {} and it's in the list on the left, where you'll be its owner once this PC "
                     "can reach it.",
                     done.host));
  if (!reachable) {
    dialogs::space(8);
    PanelScope panel("panel:unreachable", kUnreachablePanel);
    text(fmt::format("This PC can't reach the server on UDP port {} yet, so calls and chat won't connect.", done.port));
    text("A firewall in your provider's website is probably blocking it. Let in UDP port 7766 from anywhere there, "
         "then check again.",
         kGrey, kSmall);
    // Declared in the condition so that the guard lives until the help is drawn, which keeps the
    // help inside the section.
    if (const SectionScope section("Where to find it", kLight); section) firewall_help();
    recheck_button(done.owner_link, w.probe, w.repaint, w.platform);
  } else if (w.probe_result == 1) {
    text("Reachable now.", kGreen);
  }

  section_label("Invite link for friends");
  const std::string link = invite::parse_or_text(done.invite_link);
  {
    PanelScope panel("panel:invite", kCodePanel);
    text(link, kLight, kCode);
  }
  dialogs::space(4);
  if (dialogs::primary("Copy invite link", ImVec2(150, 32))) {
    actions.push_back(action::CopyText{link});
    // Kept in the wizard, not in a local, so the confirmation still shows in the frames after the
    // click.
    w.copied = true;
  }
  if (w.copied) text("Copied. Paste it into a message to your friends.", kGreen, kSmall);
  hint("Friends install Tovra (Windows: the setup .exe; Linux: the .deb package), click + and then Join a server, and "
       "paste this link.");
  if (done.droplet) {
    dialogs::space(8);
    text(fmt::format("On DigitalOcean it's the droplet \"{}\" and costs ${:.2f} a month until you delete it there.",
                     done.droplet->name, w.price_monthly));
    link_button("Open DigitalOcean", console_droplets(), w.platform);
  }
  for (const std::string& warning : done.warnings) text(fmt::format("Note: {}", warning), kAmber, kSmall);
  dialogs::space(12);
  const FilledButton done_button{"Done", kLight, 0x3a312b, ImVec2(110, 34)};
  if (done_button.add().clicked) close = true;
  dialogs::space(8);
  if (const SectionScope section("What Tovra did", kGrey); section) step_list(snap.steps);
}

}  // namespace

void step_list(const std::vector<host::JobStep>& steps) {
  for (std::size_t i = 0; i < steps.size(); ++i) {
    IdScope id(static_cast<int>(i));
    step_row(steps[i].state, steps[i].text);
  }
}

// No result means still running; otherwise the result holds either the finished server, whose name
// is used, or an error.
std::string progress_title(const CreateWizard& w, const host::JobSnapshot& snap) {
  if (!snap.result) return w.own_server ? "Setting up your server" : "Creating your server";
  if (const auto* done = std::get_if<host::SetupDone>(&*snap.result)) return fmt::format("{} is ready", done->name);
  return "The setup didn't finish";
}

void progress_page(CreateWizard& w, std::vector<UiAction>& actions, bool& close,
                   const std::filesystem::path& data_folder) {
  // Without a job there is nothing to show: this frame stays empty and the next one draws the
  // choice page.
  if (!w.job) {
    w.page = WizardPage::Choice;
    return;
  }
  const host::JobSnapshot snap = w.job->snapshot();
  page_title(progress_title(w, snap));
  if (!snap.result) {
    running(w, snap);
  } else if (const auto* error = std::get_if<host::HostError>(&*snap.result)) {
    if (failed(w, *error, snap, close, data_folder)) return;
  } else {
    succeeded(w, std::get<host::SetupDone>(*snap.result), snap, actions, close);
  }
  details(snap.log);
}

}  // namespace tovra::app::create
