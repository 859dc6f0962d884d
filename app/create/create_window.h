#pragma once
// The window around the create-a-server wizard's pages
// (dialogs::create_server_window, the arm of the wizard's dialog): each
// frame it takes what the "tovra-setup" workers finished into the
// CreateWizard, preselects the size and region of a rented machine, asks
// once per job to join the finished server as its owner, and draws the
// current page in a scroll area sized to the window.
//
// Thread: the GUI thread, under the shared state's read lock. The pure
// helpers below are what the window works out, for tests.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "app/toolkit/create_wizard.h"
#include "app/toolkit/platform.h"
#include "app/toolkit/ui_action.h"
#include "engine/state/shared_state.h"

namespace tovra::app::create {

// The size preselected from an offer.
inline constexpr std::string_view kDefaultSize = "s-1vcpu-1gb";

// The region slugs preferred at a local time zone `utc_offset` minutes
// east of UTC, most preferred first.
std::vector<std::string_view> preferred_regions(std::int32_t utc_offset);

// kDefaultSize when offered, else the first offered size's slug, else "".
std::string default_size(const host::digitalocean::DropletOffer& offer);
// The first preferred region that can take `size` (regions_for_size), else
// the first that can, else "".
std::string default_region(const host::digitalocean::DropletOffer& offer, std::string_view size,
                           std::int32_t utc_offset);

// The local time zone's current offset from UTC in whole minutes:
// localtime_r's tm_gmtoff / 60, truncated toward zero (0 when the time
// can't be converted).
std::int32_t local_utc_offset();
// The offset the window works with: the platform's source, else
// local_utc_offset.
std::int32_t current_utc_offset(const Platform& platform);

}  // namespace tovra::app::create

namespace tovra::app::dialogs {

inline constexpr float kWizardWidth = 580;

// The folder of the identity file: the parent of `data_dir`/identity.key
// ("" when it has none).
std::filesystem::path identity_folder(const std::filesystem::path& data_dir);

// The scroll area's greatest height V for a screen area `screen_height`
// high: max(H - 2 * clamp(0.07 H, 16, 80) - 60, 300).
float wizard_scroll_height(float screen_height);

// The frame's intake, in this order: the finished token check (its error
// becomes offer_error; its offer sets size, region and offer and clears
// offer_error), the finished deletion, the re-check's byte (2 stays
// pending), then the job's result: a server set up while auto_joined is
// false sets it and pushes JoinFromWizard with the owner link.
void take_wizard_results(CreateWizard& wizard, std::int32_t utc_offset, std::vector<UiAction>& actions);

// Draws the page `wizard.page` names (0 choice, 1 DigitalOcean, 2 own
// server, 3 by hand, 4 progress); another value draws nothing.
void wizard_page(CreateWizard& wizard, bool& close_requested, const std::filesystem::path& data_folder,
                 std::vector<UiAction>& actions);

}  // namespace tovra::app::dialogs
