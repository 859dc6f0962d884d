#pragma once
// Opening a link from a message (and any other web address the window
// offers): http and https addresses go to the desktop's browser through
// "xdg-open", started with an argument vector (never a shell); "tovra://"
// invite links stay inside the client as an OpenInviteLink action; anything
// else opens nothing.
//
// Thread: the GUI thread; a detached "tovra-open" thread reaps each
// xdg-open it started.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "app/toolkit/platform.h"
#include "app/toolkit/ui_action.h"

namespace tovra::app {

inline constexpr std::size_t kLongestUrl = 2048;

enum class LinkTarget : std::uint8_t { None, Browser, Invite };

// Where a link goes: Browser for an http or https address of at most 2,048
// bytes without white space, control characters, quotes or backslashes;
// Invite for "tovra://..."; None otherwise.
LinkTarget link_target(std::string_view url);

// Hands a Browser link to the platform's opener (none: spawn_xdg_open);
// false when the link is not one or the opener failed to start.
bool open_url(const Platform& platform, std::string_view url);

// Follows a clicked link: an invite becomes OpenInviteLink with the link as
// written, a web address goes to open_url; anything else does nothing.
void follow_link(const Platform& platform, std::string_view url, std::vector<UiAction>& actions);

// The real opener: posix_spawnp("xdg-open", {"xdg-open", url}).
bool spawn_xdg_open(const std::string& url);

}  // namespace tovra::app
