/*
 * Tests pasting an image against a real X selection: xclip runs as a child process that owns
 * CLIPBOARD, and paste_clipboard_image reads from it. A test writes a file, starts a
 * ClipboardOwner on it and waits for the selection to have an owner before it pastes. Pictures are
 * decoded again and compared pixel by pixel, and a running counter tells whether the transfer went
 * in pieces. They need an X display and xclip on the path.
 */
#include "app/images/clipboard_image.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

#include "app/images/decode.h"
#include "app/images/testing/test_pictures.h"
#include "app/testing/test_util.h"

// Xlib's macros (None, Status) clash with names above: last.
#include <X11/Xlib.h>

extern char** environ;

namespace tovra::images {
namespace {

using namespace std::chrono_literals;

// xclip serving one file on the CLIPBOARD selection in the foreground
// (-quiet), ended by its own pid when the test is done.
class ClipboardOwner {
 public:
  ClipboardOwner(const std::filesystem::path& file, const std::string& type) {
    const char* argv[] = {"xclip", "-quiet", "-selection", "clipboard", "-t", type.c_str(), "-i", file.c_str(), nullptr};
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    started_ = posix_spawnp(&pid_, "xclip", &fa, nullptr, const_cast<char**>(argv), environ) == 0;
    posix_spawn_file_actions_destroy(&fa);
  }
  ~ClipboardOwner() {
    // Without a child pid_ can still be -1, and kill(-1) would signal every process this user may
    // signal.
    if (!started_) return;
    kill(pid_, SIGTERM);
    int status = 0;
    // Reaps the child and makes sure it has exited before the next case starts its own xclip.
    waitpid(pid_, &status, 0);
  }
  // Waits until the selection has an owner.
  bool wait_owned() const {
    Display* d = XOpenDisplay(nullptr);
    if (!d) return false;
    const Atom clipboard = XInternAtom(d, "CLIPBOARD", False);
    bool owned = false;
    // Up to 3000 tries 10 ms apart, so about 30 s before giving up.
    for (int i = 0; i < 3000 && !owned; ++i) {
      owned = XGetSelectionOwner(d, clipboard) != None;
      if (!owned) std::this_thread::sleep_for(10ms);
    }
    XCloseDisplay(d);
    return started_ && owned;
  }

 private:
  pid_t pid_ = -1;
  bool started_ = false;
};

RgbaImage noise(std::uint32_t w, std::uint32_t h) {
  // The fixed seed gives the same picture on every run; noise hardly compresses, which keeps the
  // large PNG large.
  std::mt19937 rng(7);
  return test::make_image(w, h, [&](std::uint32_t, std::uint32_t) {
    const auto v = rng();
    // v >> 25 leaves 7 bits, so alpha runs from 128 to 255 and no pixel is fully transparent.
    return test::Rgba{std::uint8_t(v), std::uint8_t(v >> 8), std::uint8_t(v >> 16), std::uint8_t(128 + (v >> 25))};
  });
}

TEST(ClipboardPaste, PngsComeBackWithTheSamePixelsSmallAndThroughIncr) {
  tovra::test::TempDir dir;
  struct Case {
    const char* what;
    RgbaImage img;
    bool incremental;
  } cases[] = {{"small", noise(40, 30), false}, {"over 1 MiB", noise(600, 600), true}};
  for (const Case& c : cases) {
    const auto png = test::png_file(c.img);
    if (std::string(c.what) != "small") ASSERT_GT(png.size(), 1u << 20);
    const auto path = dir.path() / "clip.png";
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(png.data()), std::streamsize(png.size()));
    ClipboardOwner owner(path, "image/png");
    ASSERT_TRUE(owner.wait_owned()) << c.what;
    // The counter runs on across cases, so only its growth during this one paste is compared.
    const std::uint64_t incremental = clipboard_incremental_reads();
    auto pasted = paste_clipboard_image();
    EXPECT_EQ(clipboard_incremental_reads() - incremental, c.incremental ? 1u : 0u) << c.what;
    ASSERT_TRUE(pasted) << c.what;
    auto back = decode_still(*pasted);
    ASSERT_TRUE(back) << c.what;
    EXPECT_EQ(back->width, c.img.width) << c.what;
    EXPECT_EQ(back->height, c.img.height) << c.what;
    EXPECT_TRUE(back->pixels == c.img.pixels) << c.what;
  }
}

TEST(ClipboardPaste, TextOnlyOrEmptyClipboardGivesNothing) {
  // Has to run before the owner below exists, as it relies on nobody holding the selection.
  EXPECT_FALSE(paste_clipboard_image()) << "no owner";
  tovra::test::TempDir dir;
  const auto path = dir.path() / "note.txt";
  std::ofstream(path) << "just some words";
  ClipboardOwner owner(path, "UTF8_STRING");
  ASSERT_TRUE(owner.wait_owned());
  EXPECT_FALSE(paste_clipboard_image());
}

}  // namespace
}  // namespace tovra::images
