#pragma once
// The wizard's own-server form: the address and login of a Linux machine
// the user has, checked in a fixed order, and the SSH target and setup
// options "Set it up" hands to the setup worker.
//
// Thread: the GUI thread.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "app/toolkit/create_wizard.h"
#include "host/install.h"
#include "proto/result.h"

namespace tovra::app::create {

// The port of an SSH port field: trimmed, one optional leading "+", then
// only decimal digits up to 65535 ("0" passes). None otherwise.
std::optional<std::uint16_t> parse_ssh_port(std::string_view typed);

// A typed key path with white space and double quotes taken off both ends.
std::string key_path_text(std::string_view typed);

// Whether the form asks for a sudo password: the trimmed user is neither
// empty nor exactly "root".
bool asks_sudo(std::string_view user);

struct FormSetup {
  host::ssh::SshTarget target;
  host::install::InstallOptions options;
};

// The form checked in order (address, port, user, key path or password);
// the first failure's message, else the target (user trimmed, password as
// typed, key path unquoted, an empty passphrase or sudo password none, no
// pin) and the options (name trimmed, the cleaned address as public host,
// the restore folder, no retry window, port 7766).
Result<FormSetup> form_setup(const CreateWizard& wizard, const std::filesystem::path& programs_dir);

void ssh_form_page(CreateWizard& wizard, const std::filesystem::path& data_folder);

}  // namespace tovra::app::create
