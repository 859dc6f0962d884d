/*
 * Draws the SSH login form and turns what was typed into the target and options for an install.
 * The fields write into CreateWizard as the user types, and nothing is checked until "Set it up"
 * is pressed. form_setup() then checks the input and stops at the first problem, whose message is
 * kept in form_error and drawn by later frames. When all is well, its result is moved into
 * start_install().
 */
#include "app/create/create_form.h"

#include <imgui.h>

#include <charconv>

#include "app/create/create_jobs.h"
#include "app/create/create_parts.h"
#include "app/create/create_widgets.h"
#include "app/ui/dialog_widgets.h"
#include "app/toolkit/imgui_scope.h"
#include "app/toolkit/widgets.h"
#include "host/server_programs.h"
#include "host/ssh_exec.h"
#include "proto/text.h"

namespace tovra::app::create {
namespace {

std::string trimmed(std::string_view t) { return std::string(text::trim_white_space(t)); }

// Turns an empty field into "none given" rather than a secret of no length. The text isn't
// trimmed, since spaces can be part of a password.
std::optional<host::SecretText> unless_empty(const std::string& typed) {
  if (typed.empty()) return std::nullopt;
  return host::SecretText(typed);
}

}  // namespace

// Accepts digits with white space around them and one leading plus sign, so " +22 " gives 22,
// while "22a", "++22" and an empty field give nothing.
std::optional<std::uint16_t> parse_ssh_port(std::string_view typed) {
  std::string_view t = text::trim_white_space(typed);
  if (t.starts_with('+')) t.remove_prefix(1);
  if (t.empty()) return std::nullopt;
  for (char c : t)
    if (c < '0' || c > '9') return std::nullopt;
  unsigned value = 0;
  const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), value);
  // The limit is checked on the wider type before narrowing, as 70000 would otherwise turn into
  // port 4464. Numbers too long even for that type are reported by from_chars through ec.
  if (ec != std::errc() || end != t.data() + t.size() || value > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

// Strips quotes and white space in any mixture from both ends, as a path pasted in quotes would
// bring them along. Spaces inside the path stay.
std::string key_path_text(std::string_view typed) {
  std::string_view t = typed;
  auto strip = [](char c) { return c == '"' || c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
  while (!t.empty() && strip(t.front())) t.remove_prefix(1);
  while (!t.empty() && strip(t.back())) t.remove_suffix(1);
  return std::string(text::trim_white_space(t));
}

// An empty user gives false, so the sudo field appears only once a name other than root has been
// typed. The comparison is case-sensitive.
bool asks_sudo(std::string_view user) {
  const std::string_view u = text::trim_white_space(user);
  return !u.empty() && u != "root";
}

// Reads the wizard without changing it, checking address, port, user and login in that order, so
// the user is told of one problem at a time.
Result<FormSetup> form_setup(const CreateWizard& w, const std::filesystem::path& programs_dir) {
  const std::string host = host::install::clean_address(w.address);
  if (host.empty()) return make_error("Type the server's address.");
  const auto port = parse_ssh_port(w.ssh_port);
  if (!port) return make_error("The SSH port must be a number (usually 22).");
  const std::string user = trimmed(w.user);
  if (user.empty()) return make_error("Type the user to log in as (often root).");
  FormSetup f;
  // Only the fields of the chosen way to sign in are checked and used. Text left in those of the
  // other way is ignored.
  if (w.use_key_file) {
    const std::string path = key_path_text(w.key_file);
    if (path.empty()) return make_error("Type the path to your key file.");
    f.target.auth.method = host::ssh::SshAuth::KeyFile{path, unless_empty(w.key_passphrase.text)};
  } else {
    if (w.password.text.empty()) return make_error("Type the server's password.");
    f.target.auth.method = host::ssh::SshAuth::Password{host::SecretText(w.password.text)};
  }
  f.target.host = host;
  f.target.port = *port;
  f.target.user = user;
  f.target.sudo_password = unless_empty(w.sudo_password.text);
  f.options.name = trimmed(w.server_name);
  // The cleaned address serves both as the host to log in to and as the server's public address.
  f.options.public_host = host;
  f.options.programs_dir = programs_dir;
  if (w.restore) f.options.restore_from = w.restore->folder;
  f.options.port = 7766;
  return f;
}

void ssh_form_page(CreateWizard& w, const std::filesystem::path& data_folder) {
  page_title("Use a server you already have");
  text("Any 64-bit Linux server with systemd works: Ubuntu 22.04 or newer, Debian 11 or newer, Fedora, Rocky or Alma "
       "Linux, from any provider. Tovra logs in once over SSH to set it up and doesn't save your password.");
  section_label("Server address");
  field("address", w.address, "IP address or domain name, like 203.0.113.5");

  if (TableScope table("user-port", 2, ImGuiTableFlags_SizingStretchSame); table) {
    ImGui::TableNextColumn();
    section_label("User");
    field("user", w.user, "root");
    ImGui::TableNextColumn();
    section_label("SSH port");
    field("ssh-port", w.ssh_port, "22");
  }

  section_label("Sign in with");
  // A click takes effect at once, so the fields below already fit the new choice in the same
  // frame. What was typed for the other choice is kept.
  if (radio("Password", !w.use_key_file)) w.use_key_file = false;
  ImGui::SameLine(0, 16 * fonts().scale());
  if (radio("Key file", w.use_key_file)) w.use_key_file = true;
  dialogs::space(4);
  if (w.use_key_file) {
    field("key-file", w.key_file, "Path to your private key, like C:\\Users\\you\\.ssh\\id_ed25519");
    dialogs::space(4);
    masked_field("key-passphrase", w.key_passphrase.text, "Key passphrase (if it has one)");
    hint("OpenSSH, PEM or PKCS#8 keys. PuTTY .ppk keys need exporting first (PuTTYgen: Conversions > Export "
         "OpenSSH key).");
  } else {
    masked_field("password", w.password.text, "The server's password");
    hint("Your provider's welcome email or control panel has it.");
  }
  if (asks_sudo(w.user)) {
    section_label("Password for sudo (if needed)");
    masked_field("sudo-password", w.sudo_password.text,
                 w.use_key_file ? "This user's password" : "Leave empty to use the password above");
  }
  if (w.form_error) {
    dialogs::space(4);
    text(*w.form_error, kRed, kSmall);
  }
  dialogs::space(8);
  if (const SectionScope section("Firewalls: what to check", kLight); section) firewall_help();
  dialogs::space(10);
  // The press is only remembered inside the block and acted on after it, so the row is laid out in
  // full, with its other buttons, before any work starts.
  bool set_up = false;
  {
    dialogs::ButtonRow row(36);
    row.place(dialogs::primary_size("Set it up", ImVec2(120, 36)));
    set_up = dialogs::primary("Set it up", ImVec2(120, 36));
    row.place(dialogs::plain_size("Back"));
    if (dialogs::plain("Back")) w.page = WizardPage::Choice;
    row.place(dialogs::text_link_size("Set it up by hand instead"));
    manual_setup_link(w.page);
  }
  if (!set_up) return;
  auto setup = form_setup(w, host::install::server_programs_dir());
  if (!setup) {
    // The error text was drawn further up in this frame, so a new message shows from the next one.
    // Whatever was typed stays in place for correction.
    w.form_error = setup.message();
    return;
  }
  // Cleared before the install starts, so that a message from an earlier attempt isn't shown again
  // if the user returns to the form.
  w.form_error.reset();
  start_install(w, std::move(setup->target), std::move(setup->options), data_folder);
}

}  // namespace tovra::app::create
