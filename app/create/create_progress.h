#pragma once
// The wizard's progress page: the running setup's steps, a failure with
// what can follow it (back, close, and for a rented machine another try or
// its deletion), or the finished server with its invite link. It reads the
// job through one snapshot a frame and never waits.
//
// Thread: the GUI thread.
#include <filesystem>
#include <string>
#include <vector>

#include "app/toolkit/create_wizard.h"
#include "app/toolkit/ui_action.h"
#include "host/job.h"

namespace tovra::app::create {

// One row per step, in order (create_widgets' step_row).
void step_list(const std::vector<host::JobStep>& steps);

// The title over a snapshot: running, failed, or "{name} is ready".
std::string progress_title(const CreateWizard& wizard, const host::JobSnapshot& snapshot);

void progress_page(CreateWizard& wizard, std::vector<UiAction>& actions, bool& close_requested,
                   const std::filesystem::path& data_folder);

}  // namespace tovra::app::create
