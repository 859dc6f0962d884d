#pragma once
// What the window asks of the desktop and the system beyond drawing:
// opening a web page or a folder, starting the wizard's worker threads,
// the local time zone, making the emoji atlas a texture, and whether files
// hover over the window. The App is handed one at start (AppStart) and
// passes it down in each frame's FrameContext; a test that draws widgets
// without an App builds its own. An empty member means the real service,
// so `Platform{}` is the desktop client's.
//
// Thread: the members are called on the GUI thread; a thread starter's
// body runs on the thread it started.
#include <imgui.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace tovra::emoji {
struct ColourImage;
}

namespace tovra::app {

// Opens a web address in the browser; returns whether it started.
using UrlOpener = std::function<bool(const std::string& url)>;
// Opens a folder in the file manager; returns whether it started.
using FolderOpener = std::function<bool(const std::filesystem::path& folder)>;
// Starts `body` on a new detached thread; the system's reason when none
// could be started.
using ThreadStarter = std::function<std::optional<std::string>(std::function<void()> body)>;
// The local time zone's offset from UTC in whole minutes.
using UtcOffsetSource = std::function<std::int32_t()>;
// Makes the decoded emoji atlas a texture; null when it cannot upload (it
// is offered again on a later frame).
using AtlasUploader = std::function<ImTextureID(const emoji::ColourImage&)>;

struct Platform {
  UrlOpener open_url;                // none: xdg-open (spawn_xdg_open)
  FolderOpener open_folder;          // none: xdg-open
  ThreadStarter start_setup_thread;  // none: a thread named "tovra-setup"
  UtcOffsetSource utc_offset;        // none: localtime_r's offset
  AtlasUploader upload_atlas;        // none: the window's OpenGL context
  // Files hover over the window: GLFW reports only drops, so only the
  // fixture program sets this.
  bool files_hovering = false;
};

}  // namespace tovra::app
