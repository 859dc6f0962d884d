/*
 * Sorts links by prefix and content, then acts on the result. follow_link queues an action for an
 * invite and sends a web address through open_url, which uses the platform's opener or starts
 * xdg-open as a child process. That child is waited for on its own thread, so the caller never
 * blocks on it.
 */
#include "app/toolkit/open_url.h"

#include <pthread.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <thread>

#include "proto/text.h"

extern char** environ;

namespace tovra::app {
namespace {

bool refused_character(char32_t c) {
  // Covers the control characters below space, and from 0x7f to 0x9f.
  return c < 0x20 || (c >= 0x7f && c <= 0x9f) || c == U'"' || c == U'\'' || c == U'\\' ||
         text::is_white_space(c);
}

}  // namespace

LinkTarget link_target(std::string_view url) {
  if (url.starts_with("tovra://")) return LinkTarget::Invite;
  if (!url.starts_with("https://") && !url.starts_with("http://")) return LinkTarget::None;
  if (url.size() > kLongestUrl || !text::is_valid_utf8(url)) return LinkTarget::None;
  std::size_t pos = 0;
  while (pos < url.size()) {
    const auto c = text::decode_utf8(url, pos);
    if (!c || refused_character(*c)) return LinkTarget::None;
  }
  return LinkTarget::Browser;
}

bool open_url(const Platform& platform, std::string_view url) {
  if (link_target(url) != LinkTarget::Browser) return false;
  const std::string u(url);
  return platform.open_url ? platform.open_url(u) : spawn_xdg_open(u);
}

void follow_link(const Platform& platform, std::string_view url, std::vector<UiAction>& actions) {
  switch (link_target(url)) {
    case LinkTarget::Invite: actions.push_back(action::OpenInviteLink{std::string(url)}); break;
    case LinkTarget::Browser:
      open_url(platform, url);
      break;
    case LinkTarget::None: break;
  }
}

bool spawn_xdg_open(const std::string& url) {
  std::string program = "xdg-open";
  char* argv[] = {program.data(), const_cast<char*>(url.c_str()), nullptr};
  pid_t pid = -1;
  // True means only that the process started; whether a page opened is not known here.
  if (::posix_spawnp(&pid, argv[0], nullptr, nullptr, argv, environ) != 0) return false;
  // Reaped off the GUI thread: xdg-open may wait for the browser to start.
  std::thread([pid] {
    pthread_setname_np(pthread_self(), "tovra-open");
    int status = 0;
    // A signal can interrupt the wait, so it is retried on EINTR; giving up then would leave the
    // finished child a zombie.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return true;
}

}  // namespace tovra::app
