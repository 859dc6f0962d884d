#pragma once
// The welcome screen in the central area while neither the home view nor a
// joined server is shown: the logo, the greeting, the name field (a changed
// name goes out when the field loses the focus) and "Create a server" /
// "Join a server".
//
// Thread: the GUI thread, under the shared state's read lock.
#include <optional>
#include <string>
#include <vector>

#include "app/toolkit/create_wizard.h"
#include "app/toolkit/modal_dialog.h"
#include "app/toolkit/ui_action.h"
#include "engine/state/shared_state.h"

namespace tovra::app {

void welcome_screen(std::optional<ModalDialog>& dialog, std::string& name_draft, std::optional<CreateWizard>& wizard,
                    const state::SharedState& s, std::vector<UiAction>& actions);

// The name to send for the draft: trimmed, when not empty and not the
// current display name.
std::optional<std::string> changed_name(const std::string& draft, const std::string& display_name);
// What "Create a server" and "Join a server" do: the changed name first,
// then the wizard (for the new name, else the current one) or the join
// dialog.
void welcome_create(std::optional<ModalDialog>& dialog, const std::string& name_draft,
                    std::optional<CreateWizard>& wizard, const state::SharedState& s, std::vector<UiAction>& actions);
void welcome_join(std::optional<ModalDialog>& dialog, const std::string& name_draft, const state::SharedState& s,
                  std::vector<UiAction>& actions);

}  // namespace tovra::app
