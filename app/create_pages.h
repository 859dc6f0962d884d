#pragma once
// The create-a-server wizard's five pages, drawn by the wizard window's page
// dispatcher (create_window.h) inside its scroll area, each with what it
// needs of the wizard state, the close flag, the identity file's folder,
// the frame's commands and the shared state. Until each page is built it
// draws its name.
//
// Thread: the GUI thread, under the shared state's read lock.
#include <filesystem>
#include <vector>

#include "app/create_wizard.h"
#include "app/ui_action.h"
#include "engine/shared_state.h"

namespace tovra::app::create {

void choice_page(CreateWizard& wizard, bool& close_requested);
void digitalocean_page(CreateWizard& wizard, const std::filesystem::path& identity_folder);
void ssh_form_page(CreateWizard& wizard, const std::filesystem::path& identity_folder);
void manual_setup_page(CreateWizard& wizard, std::vector<UiAction>& actions, bool& close_requested);
void progress_page(CreateWizard& wizard, const state::SharedState& s, std::vector<UiAction>& actions,
                   bool& close_requested, const std::filesystem::path& identity_folder);

}  // namespace tovra::app::create
