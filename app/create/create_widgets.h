#pragma once
// The small widgets of the create-a-server wizard's pages: a step row of
// the running setup, its log lines, the buttons under a failed DigitalOcean
// setup, the reachability re-check, the region list, the link to the
// by-hand page, and the link button that opens a web page.
//
// They push no commands; they change only the state the page hands them.
// Long work (a deletion, a re-check) runs on its own detached "tovra-setup"
// thread that owns copies of what it needs and fills a cell the page holds
// (create_wizard.h); while the page holds the cell, the widget shows its
// busy state. The thread asks for a frame when it is done.
//
// Thread: the GUI thread, inside a toolkit window (the worker threads are
// the widgets' own).
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/toolkit/create_wizard.h"
#include "app/base/repaint.h"
#include "app/toolkit/platform.h"
#include "host/job.h"

namespace tovra::app::create {

// Colours of the widgets.
inline constexpr std::uint32_t kSpinnerColour = 0xffb347;
inline constexpr std::uint32_t kDoneColour = 0x6cc070;
inline constexpr std::uint32_t kFailedColour = 0xe5484d;
inline constexpr std::uint32_t kLinkColour = 0xffad7a;
inline constexpr float kStepCell = 18;  // points
inline constexpr float kLogSize = 11.5f;

// The provider's control panel; "Open DigitalOcean" goes to its droplets.
inline constexpr std::string_view kDigitalOceanConsole = "https://cloud.digitalocean.com";

// One step of the setup: an 18-point cell (running: an amber spinner;
// done: a green check mark; failed: a red disc with a white cross), then the
// text (#eee6df while running, #a8998c otherwise). The cell is noted in the
// draw record as "step:running", "step:done" or "step:failed" with the
// icon's colour.
void step_row(host::StepState state, std::string_view text);

// The log lines, oldest first: one label per line in the monospace family
// at 11.5 points, #a8998c, wrapped at the width left. Dragging across a line
// marks part of it; Ctrl+C copies what is marked.
void log_lines(const std::vector<std::string>& lines);

// Starts `body` through the platform's thread starter, by default on a new
// detached thread named "tovra-setup"; the system's reason when no thread
// could be started.
std::optional<std::string> start_setup_thread(const Platform& platform, std::function<void()> body);

// The buttons under a failed DigitalOcean setup, in one row:
// - "Try the setup again" (primary), only once the droplet has an address:
//   sets `retry`;
// - while `deletion` is held, a spinner; otherwise "Delete the server"
//   (destructive): a click puts a new cell in `deletion` and starts a thread
//   that deletes the droplet with the trimmed token and the data folder and
//   stores the outcome (a thread that can't start stores "couldn't start:
//   ..." at once);
// - the link "Open DigitalOcean" to the provider's droplet list.
void droplet_failure_actions(const host::CreatedDroplet& droplet, std::string_view token, bool& retry,
                             DeleteSlot& deletion, const std::filesystem::path& data_folder,
                             const RepaintCallback& repaint, const Platform& platform);

// The re-check of a server this computer could not reach: while `check` is
// held, a spinner and "Checking…"; otherwise "Check again", whose click puts
// a new cell in `check` and starts a thread that probes `link` (2
// attempts, 4 s each) and stores 1 when it answered, else 0 (0 at once when
// the thread can't start).
void recheck_button(std::string_view link, ProbeCell& check, const RepaintCallback& repaint, const Platform& platform);

// One entry of the region list: the provider's slug and what is shown.
struct RegionEntry {
  std::string id;
  std::string label;
};
// One selectable label per entry, selected when its id is `chosen`. A click
// on another entry stores its id in `chosen`; true then (the page reacts in
// the same frame). A click on the chosen one changes nothing.
bool region_list(const std::vector<RegionEntry>& entries, std::string& chosen);

// "Set it up by hand instead" in #ffad7a without a frame; a click turns
// the wizard to the by-hand page.
void manual_setup_link(WizardPage& page);

// "{text}  ↗" in #ffad7a, the address as its tooltip; a click opens the
// address in the browser (open_url with the platform's opener).
void link_button(std::string_view text, std::string_view address, const Platform& platform);

}  // namespace tovra::app::create
