// The call stage with nine watched 1080p screen shares at 30 fps (synthetic
// pictures through the fake engine), the App repainting at 60 Hz for 300
// frames: per frame the upload time and the whole frame's time (App update
// and drawing, no rendering), the uploads made (one per new frame id is the
// goal: 9 × 150 replacements plus 9 creations) and the bytes the textures
// hold. Beside: a bare glTexSubImage2D of the same picture on the same
// context, the same stage with the streams not watched (cards, no
// pictures), and a 60 Hz frame. Needs an X display (run it under Xvfb);
// the GL context belongs to a hidden GLFW window.
#include <GL/gl.h>
#include <GLFW/glfw3.h>
#include <imgui.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "app/ui/app.h"
#include "app/fixture/fake_engine.h"
#include "app/testing/fake_window.h"
#include "app/toolkit/toolkit_context.h"
#include "app/ui/video_textures.h"

using namespace tovra;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kTracks = 9;
constexpr std::uint32_t kWidth = 1920, kHeight = 1080;
constexpr int kFrames = 300;

double ms_since(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

// The GL uploader, timed and counted.
class TimedUploader final : public app::VideoUploader {
 public:
  // Forwards to `inner`, which it owns, and adds up the time and number of calls. run() keeps a
  // shared pointer to read the totals after the last frame.
  explicit TimedUploader(std::unique_ptr<app::VideoUploader> inner) : inner_(std::move(inner)) {}
  images::TextureId create(const std::string& name, std::uint32_t w, std::uint32_t h, const std::uint8_t* rgba) override {
    const auto t0 = Clock::now();
    const auto id = inner_->create(name, w, h, rgba);
    // Waits for GL to finish, so the time covers the upload itself and not just its queueing.
    glFinish();
    ms += ms_since(t0);
    ++creates;
    return id;
  }
  void replace(images::TextureId id, std::uint32_t w, std::uint32_t h, const std::uint8_t* rgba) override {
    const auto t0 = Clock::now();
    inner_->replace(id, w, h, rgba);
    glFinish();  // the copy is done, not only queued
    ms += ms_since(t0);
    ++replaces;
  }
  // Sum over creations and replacements, never reset, so the untimed frame 0 is in it too.
  double ms = 0;
  int creates = 0, replaces = 0;

 private:
  std::unique_ptr<app::VideoUploader> inner_;
};

// Describes one connected server with our own session 1 in voice channel 5, beside sharers u0 to
// u8 on sessions 10 to 18. run() addresses the tracks by the same 10 + i, so the two must change
// together. Doubled braces are fmt's escape for a literal one.
std::string fixture() {
  std::string members = R"({"user_id": "me", "name": "Ada", "online": true})";
  std::string voice = R"({"session": 1, "user_id": "me", "channel": 5})";
  for (int i = 0; i < kTracks; ++i) {
    members += fmt::format(R"(, {{"user_id": "u{}", "name": "Sharer {}", "online": true}})", i, i);
    voice += fmt::format(R"(, {{"session": {}, "user_id": "u{}", "channel": 5, "tracks": ["screen"]}})", 10 + i, i);
  }
  return fmt::format(R"({{"own_id": "me", "display_name": "Ada",
    "servers": [{{"key": "k1", "name": "Bench", "status": "connected",
      "channels": [{{"id": 5, "kind": "voice", "name": "Lounge"}}],
      "members": [{}], "me": "me", "voice": [{}]}}],
    "call": {{"server": "k1", "channel": 5, "session": 1}}}})",
                     members, voice);
}

struct Run {
  double frame_p50 = 0, frame_p99 = 0, upload_per_frame = 0;
  double new_p50 = 0, same_p50 = 0;  // frames with new pictures, frames without
  int creates = 0, replaces = 0;
  std::size_t texture_bytes = 0;
};

// Sorts its own copy, so the caller's order survives. The index is cut down to a whole number: 300
// samples at 0.5 give index 150, the 151st smallest. The min keeps p = 1 in range, and `v` must
// not be empty.
double percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, std::size_t(p * double(v.size())))];
}

Run run(bool watched, const std::filesystem::path& dir) {
  auto engine = app::FakeEngine::from_json(fixture(), dir).value();
  if (watched) {
    // The write guard lives only in this block, so the state is unlocked again before the App is
    // built.
    auto w = engine->shared().write();
    for (int i = 0; i < kTracks; ++i) w->voice->watching.insert({10 + i, TrackKind::Screen});
  }
  std::set<std::pair<std::uint32_t, TrackKind>> received;
  // Set in both runs, so that they differ only in what is watched and in the pictures supplied.
  for (int i = 0; i < kTracks; ++i) received.insert({10 + i, TrackKind::Screen});
  engine->set_received_tracks(received);
  // Two pictures per track, alternated: the bytes differ, as a video's do.
  std::vector<std::vector<std::uint8_t>> pictures;
  // Filled with 40 and 120. Each takes 1920 × 1080 × 4 = 8,294,400 bytes, and starting from size_t
  // keeps the product out of 32-bit arithmetic.
  for (int v = 0; v < 2; ++v) pictures.emplace_back(std::size_t{kWidth} * kHeight * 4, std::uint8_t(40 + 80 * v));
  auto uploader = std::make_shared<TimedUploader>(app::gl_video_uploader());
  app::AppStart start{dir, Clock::now(), std::nullopt, "Tovra", {}};
  start.video_uploader = uploader;
  app::App a(engine, std::move(start));
  a.nav().select_server("k1");
  a.call_view().stage_open = true;
  test::FakeWindow window;
  std::vector<double> times, fresh, same;
  // Runs 301 times, 0 to 300. Frame 0 brings the first pictures, hence the 9 creations; the 150
  // even frames from 2 to 300 bring the 9 × 150 replacements.
  for (int f = 0; f <= kFrames; ++f) {
    if (watched && f % 2 == 0) {  // 30 fps under a 60 Hz repaint
      for (int i = 0; i < kTracks; ++i) {
        auto frame = std::make_shared<call::RemoteFrame>();
        // This copy of 8 MB per track happens before the frame's clock starts, so it does not
        // count as App time.
        frame->pixels = pictures[(f / 2) % 2];
        // Starts at 1 and rises by one per new picture: f = 0 gives 1, f = 2 gives 2, f = 300
        // gives 151.
        frame->serial = std::uint64_t(f / 2 + 1);
        frame->width = kWidth;
        frame->height = kHeight;
        engine->set_remote_frame(10 + i, TrackKind::Screen, std::move(frame));
      }
    }
    // Nothing waits for a display here: frames follow back to back, and 60 Hz exists only in the
    // ratio of repaints to pictures. Render() closes the ImGui frame and must come before the next
    // NewFrame().
    const auto t0 = Clock::now();
    ImGui::NewFrame();
    a.update(window);
    ImGui::Render();
    if (f > 0) {  // frame 0 warms up
      // Leaves 300 samples, 150 in `fresh` and 150 in `same`. Without watching no pictures arrive,
      // so the split means nothing in that run.
      times.push_back(ms_since(t0));
      (f % 2 == 0 ? fresh : same).push_back(times.back());
    }
  }
  Run r;
  r.frame_p50 = percentile(times, 0.5);
  r.frame_p99 = percentile(times, 0.99);
  r.new_p50 = percentile(fresh, 0.5);
  r.same_p50 = percentile(same, 0.5);
  // Divides by 301 because the uploader's total includes frame 0.
  r.upload_per_frame = uploader->ms / (kFrames + 1);
  r.creates = uploader->creates;
  r.replaces = uploader->replaces;
  // Computed from the sizes at four bytes per pixel, not asked of the driver. Nine full pictures
  // come to 74,649,600 bytes.
  for (const auto& [key, t] : a.call_view().video_textures) r.texture_bytes += std::size_t(t.width) * t.height * 4;
  a.on_exit();
  return r;
}

double bare_upload_ms() {
  GLuint tex = 0;
  glGenTextures(1, &tex);
  glBindTexture(GL_TEXTURE_2D, tex);
  std::vector<std::uint8_t> px(std::size_t{kWidth} * kHeight * 4, 90);
  // Storage is allocated and finished before the timing, so the samples hold only the replacement
  // of existing pixels.
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, kWidth, kHeight, 0, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
  glFinish();
  std::vector<double> t;
  for (int i = 0; i < 60; ++i) {
    // Changes one byte, so that no two successive uploads carry identical data.
    px[0] = std::uint8_t(i);
    const auto t0 = Clock::now();
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, kWidth, kHeight, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
    glFinish();
    t.push_back(ms_since(t0));
  }
  glDeleteTextures(1, &tex);
  return percentile(t, 0.5);
}

}  // namespace

int main() {
  if (!glfwInit()) {
    std::fprintf(stderr, "no display: run under Xvfb\n");
    return 1;
  }
  // Hints apply to windows created afterwards, so this has to precede glfwCreateWindow.
  glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
  GLFWwindow* gl = glfwCreateWindow(64, 64, "bench", nullptr, nullptr);
  if (!gl) {
    std::fprintf(stderr, "no GL context\n");
    return 1;
  }
  // GL calls need a current context on this thread, including the glGetString below, the uploader
  // and the bare upload.
  glfwMakeContextCurrent(gl);
  std::printf("GL: %s\n", reinterpret_cast<const char*>(glGetString(GL_RENDERER)));
  ImGuiContext* ctx = app::start_toolkit_without_window();
  // The process id keeps simultaneous runs apart, and each run() gets its own subfolder.
  const auto dir = std::filesystem::temp_directory_path() / fmt::format("tovra-bench-stage-{}", ::getpid());
  std::filesystem::create_directories(dir);

  const Run watched = run(true, dir / "watched");
  const Run cards = run(false, dir / "cards");
  const double bare = bare_upload_ms();
  // 9 × (300 / 2) = 1350.
  const int want_replaces = kTracks * (kFrames / 2);

  std::printf("nine watched 1080p screens at 30 fps, App at 60 Hz, %d frames\n", kFrames);
  std::printf("  frame time            p50 %7.2f ms   p99 %7.2f ms\n", watched.frame_p50, watched.frame_p99);
  std::printf("    with new pictures   p50 %7.2f ms   without p50 %7.2f ms\n", watched.new_p50, watched.same_p50);
  // Multiplying by 301 in the next figure restores the total, which is then shared among all
  // uploads, 1359 when the goal is met. The max avoids dividing by zero.
  std::printf("  uploads per frame     %7.2f ms (mean over all frames)\n", watched.upload_per_frame);
  std::printf("  one picture's upload  %7.2f ms (mean)\n",
              watched.upload_per_frame * (kFrames + 1) / std::max(1, watched.creates + watched.replaces));
  std::printf("  uploads               %d created, %d replaced (one per new frame id: %d created, %d replaced)\n",
              watched.creates, watched.replaces, kTracks, want_replaces);
  std::printf("  texture bytes         %zu (%.1f MiB; 9 x 1920 x 1080 x 4 = %zu)\n", watched.texture_bytes,
              double(watched.texture_bytes) / (1024.0 * 1024.0), std::size_t{kTracks} * kWidth * kHeight * 4);
  std::printf("beside:\n");
  std::printf("  bare glTexSubImage2D of one 1080p picture   p50 %7.2f ms\n", bare);
  std::printf("  the stage with the streams not watched      p50 %7.2f ms   p99 %7.2f ms\n", cards.frame_p50,
              cards.frame_p99);
  std::printf("  a 60 Hz frame                               %7.2f ms\n", 1000.0 / 60);
  ImGui::DestroyContext(ctx);
  glfwDestroyWindow(gl);
  glfwTerminate();
  std::filesystem::remove_all(dir);
  // The exit code judges only the upload counts, not the timings: 0 when both match exactly, 2
  // when either differs, while 1 is kept for a failed setup.
  return watched.replaces == want_replaces && watched.creates == kTracks ? 0 : 2;
}
