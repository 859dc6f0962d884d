/*
 * Builds the page for setting up a server by hand and the two shell commands it shows. On each
 * frame the page takes host, user and folder from manual_target, turns them into commands through
 * manual_commands, and draws them with the outcome of the last save. Saving runs after the drawing
 * and leaves its outcome in the wizard, where the next frame's manual_target finds the folder.
 */
#include "app/create/create_manual.h"

#include <cstdlib>
#include <fstream>

#include <fmt/format.h>

#include "app/create/create_parts.h"
#include "app/ui/dialog_widgets.h"
#include "app/toolkit/folder_open.h"
#include "app/toolkit/widgets.h"
#include "host/server_programs.h"
#include "host/ssh_exec.h"
#include "proto/text.h"

namespace tovra::app::create {
namespace {

constexpr std::string_view kFilesFolder = "Tovra server files";

// A download folder as user-dirs.dirs writes it: "$HOME/..." or absolute.
std::optional<std::filesystem::path> user_dir_value(std::string value, const std::string& home) {
  if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
  if (value.rfind("$HOME", 0) == 0) {
    // Skips the five characters of $HOME and the slashes after it, because joining an absolute
    // path would replace the home folder. With a home of /home/u, $HOME/Downloads gives
    // /home/u/Downloads.
    std::string rest = value.substr(5);
    while (!rest.empty() && rest.front() == '/') rest.erase(0, 1);
    if (home.empty() || rest.empty()) return std::nullopt;  // the home folder itself: none
    return std::filesystem::path(home) / rest;
  }
  if (!value.empty() && value.front() == '/') return std::filesystem::path(value);
  return std::nullopt;
}

// Tries the environment, then user-dirs.dirs, then Downloads in the home folder. A value in the
// environment that user_dir_value turns down falls through to the file, but the first matching
// line in the file decides even when it gives none, and default_files_folder then uses the
// temporary folder.
std::optional<std::filesystem::path> download_folder() {
  const char* home_env = std::getenv("HOME");
  const std::string home = home_env ? home_env : "";
  if (const char* env = std::getenv("XDG_DOWNLOAD_DIR"); env && *env)
    if (auto p = user_dir_value(env, home)) return p;
  std::filesystem::path config;
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && xdg[0] == '/')
    config = xdg;
  else if (!home.empty())
    config = std::filesystem::path(home) / ".config";
  else
    return std::nullopt;
  // If the file can't be opened, the loop reads no lines and the search goes on to Downloads.
  std::ifstream in(config / "user-dirs.dirs");
  std::string line;
  constexpr std::string_view key = "XDG_DOWNLOAD_DIR=";
  while (std::getline(in, line))
    if (line.rfind(key, 0) == 0) return user_dir_value(line.substr(key.size()), home);
  // No setting names it (a desktop without the user-folder tool): the
  // folder that tool would have made. A setting of the home folder itself
  // means "none" and stays so.
  if (!home.empty() && home.front() == '/') return std::filesystem::path(home) / "Downloads";
  return std::nullopt;
}

// A folder is written inside double quotes: plain unless the shell would
// still expand something there.
bool plain_folder(std::string_view folder) { return folder.find_first_of("$`\"\\") == std::string_view::npos; }

// A user or host is written bare: letters, digits and ._-:% only.
bool plain_word(std::string_view word) {
  // An empty word isn't plain, so word() quotes it and it keeps its place in the command instead
  // of vanishing.
  if (word.empty()) return false;
  for (char c : word) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                    c == '_' || c == '-' || c == ':' || c == '%';
    if (!ok) return false;
  }
  return true;
}

std::string file_word(std::string_view folder, std::string_view file) {
  // The folder is tested alone, as both file names are plain literals in manual_commands. The
  // default folder's spaces are fine inside the double quotes; a folder such as /home/u/a$b sends
  // the whole path through shell_quote instead.
  const std::string path = fmt::format("{}/{}", folder, file);
  return plain_folder(folder) ? fmt::format("\"{}\"", path) : host::ssh::shell_quote(path);
}

std::string word(std::string_view w) { return plain_word(w) ? std::string(w) : host::ssh::shell_quote(w); }

}  // namespace

std::filesystem::path default_files_folder() {
  if (auto downloads = download_folder()) return *downloads / kFilesFolder;
  const char* tmp = std::getenv("TMPDIR");
  return std::filesystem::path(tmp && *tmp ? tmp : "/tmp") / kFilesFolder;
}

void open_folder(const Platform& platform, const std::filesystem::path& folder) {
  (void)open_folder_unchecked(platform, folder);
}

ManualCommands manual_commands(const std::filesystem::path& folder_path, std::string_view user, std::string_view host) {
  const std::string folder = folder_path.generic_string();
  // h serves ssh and --public-host, target_host serves scp alone: user root and host a::b give
  // root@[a::b]: in the copy command but root@a::b in the run command. A host that had to be
  // quoted gets no brackets.
  const std::string u = word(user), h = word(host);
  // scp reads a bare IPv6 address's colons as the path's start.
  const std::string target_host = host.find(':') != std::string_view::npos && plain_word(host)
                                      ? fmt::format("[{}]", host)
                                      : h;
  ManualCommands c;
  c.copy = fmt::format("scp {} {} {}@{}:", file_word(folder, "tovra-server-linux-x86_64"),
                       file_word(folder, "install-tovra-server.sh"), u, target_host);
  c.run = fmt::format("ssh -t {}@{} sh ./install-tovra-server.sh --binary ./tovra-server-linux-x86_64 --public-host {}",
                      u, h, h);
  return c;
}

ManualTarget manual_target(const CreateWizard& w) {
  ManualTarget t;
  t.host = host::install::clean_address(w.address);
  if (t.host.empty()) t.host = "YOUR-SERVER";
  t.user = std::string(text::trim_white_space(w.user));
  if (t.user.empty()) t.user = "root";
  // A failed save counts like no save here, so the commands fall back to the default folder.
  if (const auto* saved = w.manual_outcome ? std::get_if<Saved>(&*w.manual_outcome) : nullptr)
    t.folder = saved->folder;
  else
    t.folder = default_files_folder();
  return t;
}

void save_manual_files(CreateWizard& w, const std::filesystem::path& programs_dir) {
  const std::filesystem::path folder = default_files_folder();
  auto written = host::install::export_manual_setup(programs_dir, folder);
  if (written)
    w.manual_outcome = Saved{folder};
  else
    w.manual_outcome = SaveFailed{written.error().full()};
}

void manual_setup_page(CreateWizard& w, std::vector<UiAction>& actions, bool& close) {
  const ManualTarget t = manual_target(w);
  const ManualCommands commands = manual_commands(t.folder, t.user, t.host);
  page_title("Set up a server by hand");
  text("For a 64-bit Linux server with systemd. You'll copy two files to it and run one command.");

  step_heading(1, "Save the server files on this PC");
  dialogs::space(6);
  // Points into manual_outcome, so that field must not change while the page is being drawn;
  // save_manual_files, which replaces it, is called last.
  const Saved* saved = w.manual_outcome ? std::get_if<Saved>(&*w.manual_outcome) : nullptr;
  bool save = false;
  {
    // Each place call gets the size of the button drawn straight after it, so label and size must
    // stay the same in both.
    dialogs::ButtonRow row(32);
    row.place(dialogs::primary_size("Save the files", ImVec2(130, 32)));
    save = dialogs::primary("Save the files", ImVec2(130, 32));
    if (saved) {
      row.place(dialogs::plain_size("Open the folder"));
      if (dialogs::plain("Open the folder")) open_folder(w.platform, saved->folder);
    }
  }
  // Three cases: nothing saved yet, saved, or failed. The last branch reads SaveFailed without a
  // test and relies on it being the only other kind of outcome.
  if (!w.manual_outcome)
    text(fmt::format("They go into {}", default_files_folder().generic_string()), kGrey, kSmall);
  else if (saved)
    text(fmt::format("Saved in {}", saved->folder.generic_string()), kGrey, kSmall);
  else
    text(std::get<SaveFailed>(*w.manual_outcome).message, kRed, kSmall);

  step_heading(2, "Copy them to the server");
  hint("In a terminal on this PC:");
  code_box(commands.copy, actions);
  hint("For an ARM server (like Oracle Cloud's free Ampere ones or Hetzner CAX), copy tovra-server-linux-aarch64 "
       "instead.");

  step_heading(3, "Run the setup on the server");
  code_box(commands.run, actions);
  hint("It installs Tovra Server as a service that starts by itself, opens UDP port 7766 in the server's firewall, "
       "and prints your owner link and an invite link. Running it again later updates the server and keeps "
       "everything.");

  step_heading(4, "Check your provider's firewall");
  // The scope lives until the end of the if, so the help is drawn inside the section's indent and
  // the indent is undone after it.
  if (const SectionScope section("Where to find it", kLight); section) firewall_help();

  step_heading(5, "Join with your owner link");
  hint("Paste the owner link the setup printed into Join a server. The first person to use it becomes the owner, so "
       "use it yourself first.");
  dialogs::space(12);
  {
    dialogs::ButtonRow row(34);
    row.place(dialogs::primary_size("Join a server", ImVec2(130, 34)));
    if (dialogs::primary("Join a server", ImVec2(130, 34))) {
      close = true;
      actions.push_back(action::OpenJoinDialog{});
    }
    row.place(dialogs::plain_size("Back"));
    if (dialogs::plain("Back")) w.page = WizardPage::OwnServer;
  }
  // Written after the page is drawn, so the frame shows one outcome.
  if (save) save_manual_files(w, host::install::server_programs_dir());
}

}  // namespace tovra::app::create
