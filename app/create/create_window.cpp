/*
 * Runs the create-a-server dialog for one frame and picks the defaults for a new droplet.
 * create_server_window first collects what the worker threads have finished, then draws the
 * current page in a scrolling child, so a page sees a result in the frame that takes it. A token
 * check that succeeds brings an offer, from which the default size and then the region are chosen,
 * the latter by the computer's UTC offset. A finished setup queues the joining of its server once.
 */
#include "app/create/create_window.h"

#include <imgui.h>

#include <algorithm>
#include <ctime>
#include <mutex>

#include "app/ui/dialog_state.h"
#include "app/ui/frame_context.h"
#include "app/create/create_pages.h"
#include "app/ui/dialog_widgets.h"
#include "app/ui/dialogs.h"
#include "app/toolkit/fonts.h"
#include "app/toolkit/imgui_scope.h"
#include "app/toolkit/page_holders.h"

namespace tovra::app::create {
namespace {

struct OffsetRow {
  std::int32_t from, to;  // minutes, both included
  std::vector<std::string_view> regions;
};

// The rows join without gaps from -779 to 539 minutes, each with its regions in order of
// preference. Offsets outside that range are left to the caller's fallback.
const std::vector<OffsetRow>& offset_rows() {
  static const std::vector<OffsetRow> rows = {
      {-779, -420, {"sfo3", "sfo2", "tor1", "nyc3"}},
      {-419, -180, {"nyc3", "nyc1", "tor1", "sfo3"}},
      {-179, 59, {"lon1", "ams3", "fra1", "nyc3"}},
      {60, 239, {"fra1", "ams3", "lon1"}},
      {240, 419, {"blr1", "fra1", "sgp1"}},
      {420, 539, {"sgp1", "syd1", "blr1"}},
  };
  return rows;
}

}  // namespace

// For example, 330 falls in the row from 240 to 419 and puts blr1 first, while 600 is past the
// last row and gets the list with syd1 first.
std::vector<std::string_view> preferred_regions(std::int32_t utc_offset) {
  for (const OffsetRow& row : offset_rows())
    if (utc_offset >= row.from && utc_offset <= row.to) return row.regions;
  return {"syd1", "sgp1", "sfo3"};
}

// The preferred size if the offer has it, else the offer's first one; empty when it has none.
std::string default_size(const host::digitalocean::DropletOffer& offer) {
  for (const auto& size : offer.sizes)
    if (size.slug == kDefaultSize) return size.slug;
  return offer.sizes.empty() ? std::string() : offer.sizes.front().slug;
}

std::string default_region(const host::digitalocean::DropletOffer& offer, std::string_view size,
                           std::int32_t utc_offset) {
  const host::digitalocean::Size* chosen = nullptr;
  for (const auto& s : offer.sizes)
    if (s.slug == size) {
      chosen = &s;
      break;
    }
  const auto available = host::digitalocean::regions_for_size(offer.regions, chosen, size);
  // The preference is the outer loop, so it decides over the order of the offer: at offset 60 with
  // nyc3, lon1 and ams3 available, fra1 is missing and ams3 wins. When nothing matches, the first
  // available region is used, or an empty string.
  for (std::string_view wanted : preferred_regions(utc_offset))
    for (const auto* r : available)
      if (r->slug == wanted) return r->slug;
  return available.empty() ? std::string() : available.front()->slug;
}

std::int32_t local_utc_offset() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  if (!localtime_r(&now, &local)) return 0;
  // tm_gmtoff is in seconds east of UTC, daylight saving included: 19800 gives 330.
  return static_cast<std::int32_t>(local.tm_gmtoff / 60);  // integer division truncates toward zero
}

std::int32_t current_utc_offset(const Platform& platform) {
  return platform.utc_offset ? platform.utc_offset() : local_utc_offset();
}

}  // namespace tovra::app::create

namespace tovra::app::dialogs {

// Works on the path's text alone and doesn't touch the disk. The result is the data folder without
// a trailing separator.
std::filesystem::path identity_folder(const std::filesystem::path& data_dir) {
  return (data_dir / "identity.key").parent_path();
}

// In points: the screen less a margin of 7% (16 to 80) above and below and 60 more, but at least
// 300. A height of 1000 gives 1000 - 140 - 60 = 800; 400 would give 284 and gets 300.
float wizard_scroll_height(float screen_height) {
  const float top = std::clamp(0.07f * screen_height, 16.0f, 80.0f);
  return std::max(screen_height - 2 * top - 60, 300.0f);
}

// Polls the cells without waiting; an empty one is looked at again in the next frame.
void take_wizard_results(CreateWizard& w, std::int32_t utc_offset, std::vector<UiAction>& actions) {
  // A slot that gave its value is done with: dropping it shows the page no
  // pending work.
  if (w.token_check) {
    if (auto checked = w.token_check->take()) {
      w.token_check.reset();
      if (!checked->ok()) {
        w.offer_error = checked->error();
      } else {
        auto offer = std::move(*checked).value();
        // The order matters: the region depends on the size just chosen, and both read the offer
        // before it is moved into the wizard.
        w.size = create::default_size(offer);
        w.region = create::default_region(offer, w.size, utc_offset);
        w.offer = std::move(offer);
        w.offer_error.reset();
      }
    }
  }
  if (w.delete_) {
    if (auto deleted = w.delete_->take()) {
      w.delete_.reset();
      if (deleted->ok())
        w.delete_outcome = Deleted{};
      else
        w.delete_outcome = DeleteFailed{deleted->error()};
    }
  }
  if (w.probe) {
    const std::uint8_t status = w.probe->exchange_pending();
    if (status != kProbePending) {
      w.probe_result = status;
      w.probe.reset();
    }
  }
  // The flag keeps the join from being queued again in later frames. A failed result leaves it
  // unset, so a retry that succeeds still joins.
  if (w.job && !w.auto_joined) {
    const host::JobSnapshot snap = w.job->snapshot();
    if (snap.result) {
      if (const auto* done = std::get_if<host::SetupDone>(&*snap.result)) {
        w.auto_joined = true;
        actions.push_back(action::JoinFromWizard{done->owner_link});
      }
    }
  }
}

// The page is read once, so one that switches to another is still drawn to its end and the new
// page appears in the next frame.
void wizard_page(CreateWizard& w, bool& close, const std::filesystem::path& folder, std::vector<UiAction>& actions) {
  switch (w.page) {
    case WizardPage::Choice:
      create::choice_page(w, close);
      break;
    case WizardPage::DigitalOcean:
      create::digitalocean_page(w, folder);
      break;
    case WizardPage::OwnServer:
      create::ssh_form_page(w, folder);
      break;
    case WizardPage::ByHand:
      create::manual_setup_page(w, actions, close);
      break;
    case WizardPage::Progress:
      create::progress_page(w, actions, close, folder);
      break;
  }
}

void create_server_window(DialogContext& cx) {
  content_width(kWizardWidth);
  const std::filesystem::path folder = identity_folder(cx.ctx.engine.data_dir());
  std::optional<CreateWizard>& wizard = cx.dialog_state.wizard;
  if (!wizard) {
    cx.close_requested = true;
    return;
  }
  if (!wizard->repaint)
    if (RepaintSignal* signal = cx.ctx.repaint_signal) wizard->repaint = weak_repaint(*signal);
  // Set before the results are taken, because the UTC offset below may come from the platform.
  wizard->platform = cx.ctx.platform;
  take_wizard_results(*wizard, create::current_utc_offset(wizard->platform), cx.actions);

  // At most V tall, and V once the page needs scrolling: the page's height
  // of the last frame decides.
  const float k = fonts().scale();
  // The limit is worked out in points and turned back into pixels: 2000 pixels at scale 2 are 1000
  // points, which give 800 points or 1600 pixels.
  const float limit = wizard_scroll_height(ImGui::GetIO().DisplaySize.y / k) * k;
  ImGuiStorage* store = ImGui::GetStateStorage();
  const ImGuiID seen_id = ImGui::GetID("wizard-page-height");
  const float seen = store->GetFloat(seen_id, limit);
  {
    ChildScope pages("wizard-pages", ImVec2(current_width(), std::clamp(seen, 1.0f, limit)));
    wizard_page_holder([&] { wizard_page(*wizard, cx.close_requested, folder, cx.actions); });
    store->SetFloat(seen_id, ImGui::GetCursorPosY());
  }
  note_item("wizard-scroll");
}

}  // namespace tovra::app::dialogs
