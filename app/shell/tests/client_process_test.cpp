// The client as a program on the test's X server: options, start-up
// failures, the window's class, title, size and colours, and the hand-off
// between two copies.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "app/testing/test_util.h"
#include "app/testing/x11_probe.h"

namespace tovra::test {
namespace {
namespace fs = std::filesystem;

// The file name is fixed, so a second call with the same `dir` overwrites the first JSON. A test
// that runs several programs makes the fixture once and passes the same path to them all. `dir`
// has to outlive the programs that read it.
std::string fixture_file(const TempDir& dir, const std::string& json) {
  const fs::path p = dir.path() / "fixture.json";
  write_file(p, json);
  return p.string();
}

// `home` is a path inside the temporary folder that the test itself does not create. Its absence
// after both runs shows that neither option made a folder, a log or a lock there.
TEST(ClientProcess, HelpAndQuitCreateNothing) {
  TempDir dir;
  const fs::path home = dir.path() / "home";
  RunResult help = run(tovra_program(), {"--help"}, {"TOVRA_HOME=" + home.string()});
  EXPECT_EQ(help.status, 0);
  EXPECT_TRUE(help.out.starts_with("Tovra — voice, video, screen share and chat\n\n  --profile NAME")) << help.out;
  RunResult quit = run(tovra_program(), {"--quit"}, {"TOVRA_HOME=" + home.string()});
  EXPECT_EQ(quit.status, 0);
  EXPECT_EQ(quit.out, "");
  EXPECT_FALSE(fs::exists(home));
}

// The run has to end by itself with status 1. The user gets the reason, the hint and the log's
// path on standard error, while the log keeps one line for each renderer that was tried.
TEST(ClientProcess, NoDisplayPrintsTheTwoLinesAndExitsOne) {
  TempDir dir;
  const fs::path home = dir.path() / "home";
  RunResult r = run(tovra_program(), {}, {"TOVRA_HOME=" + home.string()}, {"DISPLAY", "WAYLAND_DISPLAY"});
  EXPECT_EQ(r.status, 1);
  const std::string log = (home / "tovra.log").string();
  EXPECT_TRUE(r.err.starts_with("Tovra couldn't open its window: ")) << r.err;
  // The expected text is built from `home`, so it also proves that the message names the log of
  // this run's folder and not a default place.
  EXPECT_NE(r.err.find("\n\nTry updating your graphics driver. Details are in " + log + "\n"), std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("\nError: "), std::string::npos) << r.err;
  const std::string text = read_file(log);
  EXPECT_NE(text.find("renderer Glow failed: "), std::string::npos) << text;
  EXPECT_NE(text.find("renderer Wgpu failed: "), std::string::npos) << text;
}

TEST(ClientProcess, EngineThatFailsToStartTriesEveryRendererThenExitsOne) {
  TempDir dir;
  const fs::path home = dir.path() / "home";
  // The same sentence is followed through the program: it goes in as the engine's start error and
  // has to come out unchanged on standard error and in both renderer lines of the log.
  const std::string fixture = fixture_file(dir, R"({"fail_start": "identity.key is corrupted"})");
  RunResult r = run(fixture_program(), {fixture}, {"TOVRA_HOME=" + home.string()});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("Tovra couldn't open its window: identity.key is corrupted\n\n"), std::string::npos) << r.err;
  const std::string text = read_file(home / "tovra.log");
  EXPECT_NE(text.find("renderer Glow failed: identity.key is corrupted"), std::string::npos) << text;
  EXPECT_NE(text.find("renderer Wgpu failed: identity.key is corrupted"), std::string::npos) << text;
}

TEST(ClientProcess, WindowOnAnEmptyHome) {
  TempDir dir;
  const fs::path home = dir.path() / "home";
  const fs::path calls = dir.path() / "calls.txt";
  // The engine's calls are written to `calls`, which is how a test in another process can learn
  // what the program asked of it. An empty JSON object gives a client without servers.
  Child c(fixture_program(), {fixture_file(dir, "{}")},
          {"TOVRA_HOME=" + home.string(), "TOVRA_FAKE_CALLS=" + calls.string()});
  X11Probe x;
  ASSERT_TRUE(x.ok());
  auto w = x.wait_for("tovra", "Tovra");
  // Asserted, not expected, because the lines below dereference `w`.
  ASSERT_TRUE(w);
  EXPECT_EQ(w->res_name, "tovra");
  EXPECT_EQ(w->width, 1280);
  EXPECT_EQ(w->height, 800);
  // x = 36 is the middle of the 72 wide rail. The pixel is waited for because a window can be
  // found before its first frame is painted.
  EXPECT_TRUE(x.wait_pixel(*w, 36, 700, 0x15110f));   // the server rail
  EXPECT_TRUE(x.wait_pixel(*w, 640, 780, 0x26201c));  // the welcome screen's central area
  // The close request comes before `wait()`, which would otherwise wait on a program that has no
  // reason to end. The calls file is read after the exit, when the shutdown call has been written.
  x.close(*w);
  EXPECT_EQ(c.wait(), 0);
  EXPECT_NE(read_file(calls).find("shutdown\n"), std::string::npos);
  EXPECT_TRUE(fs::exists(home / "tovra.log"));
}

TEST(ClientProcess, ProfileTitleAndTwoProfilesSideBySide) {
  TempDir dir;
  const std::string fixture = fixture_file(dir, "{}");
  const std::string home = "TOVRA_HOME=" + (dir.path() / "home").string();
  // Both copies share one TOVRA_HOME and differ in the profile alone. If the profile did not
  // separate them, the second would hand over to the first and its window would not appear.
  Child work(fixture_program(), {fixture, "--profile", "work"}, {home});
  Child play(fixture_program(), {fixture, "--profile", "play"}, {home});
  X11Probe x;
  auto w1 = x.wait_for("tovra", "Tovra (work)");
  auto w2 = x.wait_for("tovra", "Tovra (play)");
  ASSERT_TRUE(w1);
  ASSERT_TRUE(w2);
  // Both windows were found before either is closed, so the two copies did run at the same time.
  x.close(*w1);
  x.close(*w2);
  EXPECT_EQ(work.wait(), 0);
  EXPECT_EQ(play.wait(), 0);
  EXPECT_TRUE(fs::exists(dir.path() / "home" / "profiles" / "work" / "tovra.log"));
}

TEST(ClientProcess, ServerViewColours) {
  TempDir dir;
  const std::string fixture = fixture_file(dir, R"({"servers": [{"key": "k1", "name": "Friends", "status": "connected"}]})");
  Child c(fixture_program(), {fixture}, {"TOVRA_HOME=" + (dir.path() / "home").string()});
  X11Probe x;
  auto w = x.wait_for("tovra", "Tovra");
  ASSERT_TRUE(w);
  EXPECT_TRUE(x.wait_pixel(*w, 36, 700, 0x15110f));           // rail, 72 wide
  // The column spans x = 72 to 312, so 72 + 120 = 192 is its middle. The member list spans 1040 to
  // 1280 with its middle at 1160, and 612 falls between the two, in the conversation. A change to
  // a panel's width has to be carried into these sums.
  EXPECT_TRUE(x.wait_pixel(*w, 72 + 120, 700, 0x1e1916));     // the server's column, 240 wide
  EXPECT_TRUE(x.wait_pixel(*w, 1280 - 120, 700, 0x1e1916));   // the member list, 240 wide
  EXPECT_TRUE(x.wait_pixel(*w, 72 + 240 + 300, 700, 0x26201c));  // the conversation
  x.close(*w);
  EXPECT_EQ(c.wait(), 0);
}

TEST(ClientProcess, Gl33FailureFallsBackToWgpu) {
  TempDir dir;
  const fs::path home = dir.path() / "home";
  const fs::path shot = dir.path() / "shot.png";
  // The override makes Mesa report OpenGL 2.1, too old for the Glow renderer. Nothing closes the
  // window here: the screenshot settings let the program end by itself, which `run` needs in order
  // to return.
  RunResult r = run(fixture_program(), {fixture_file(dir, "{}")},
                    {"TOVRA_HOME=" + home.string(), "MESA_GL_VERSION_OVERRIDE=2.1", "TOVRA_SCREENSHOT=" + shot.string(),
                     "TOVRA_SCREENSHOT_FRAMES=3"});
  EXPECT_EQ(r.status, 0) << r.err;
  const std::string text = read_file(home / "tovra.log");
  EXPECT_NE(text.find("renderer Glow failed: "), std::string::npos) << text;
  // Searched without the colon, so a Wgpu failure in any wording would be noticed. The Glow line
  // above must be there and this one must not, which together show the fallback.
  EXPECT_EQ(text.find("renderer Wgpu failed"), std::string::npos) << text;
  EXPECT_GT(fs::file_size(shot), 1000u);
}

TEST(ClientProcess, ReadOnlyHomeLogsToStandardError) {
  TempDir dir;
  const fs::path home = unwritable_dir(dir);
  RunResult r = run(fixture_program(), {fixture_file(dir, "{}")},
                    {"TOVRA_HOME=" + home.string(), "TOVRA_SCREENSHOT=" + (dir.path() / "s.png").string(),
                     "TOVRA_SCREENSHOT_FRAMES=3", "SPDLOG_LEVEL=info", "NO_COLOR=1"});
  // An instance lock that can't be opened is reported but does not stop the client: it still
  // draws, saves its picture and exits with 0.
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("couldn't open the instance lock ("), std::string::npos) << r.err;
  EXPECT_TRUE(fs::exists(dir.path() / "s.png"));
  EXPECT_FALSE(fs::exists(home / "tovra.log"));
}

TEST(ClientProcess, SecondCopyHandsItsLinkToTheFirst) {
  TempDir dir;
  const fs::path home = dir.path() / "home";
  const fs::path calls = dir.path() / "calls.txt";
  const std::string fixture = fixture_file(dir, "{}");
  Child first(fixture_program(), {fixture},
              {"TOVRA_HOME=" + home.string(), "TOVRA_FAKE_CALLS=" + calls.string(), "SPDLOG_LEVEL=info"});
  X11Probe x;
  auto w = x.wait_for("tovra", "Tovra");
  ASSERT_TRUE(w);
  // Start-up has logged all it logs once the first frame is drawn.
  const auto logged_by = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // Running out of time does not fail the test here; the assertion after the loop does. The log
  // has to be settled before `log_before` is taken, since the later comparison is of the whole
  // text.
  while (read_file(home / "tovra.log").find("first frame") == std::string::npos &&
         std::chrono::steady_clock::now() < logged_by)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  const std::string log_before = read_file(home / "tovra.log");
  ASSERT_NE(log_before.find("first frame"), std::string::npos);

  // The second copy finds the first through the shared TOVRA_HOME. `run` returns after it has
  // ended, so the wait below is for the first copy alone.
  RunResult second = run(fixture_program(), {fixture, "tovra://example.org/abc/AAAAAAAAAAAA"},
                         {"TOVRA_HOME=" + home.string()});
  EXPECT_EQ(second.status, 0) << second.err;
  // The running copy reads the link at its next poll and deletes the file.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (fs::exists(home / "handoff") && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(fs::exists(home / "handoff"));
  EXPECT_EQ(read_file(home / "tovra.log"), log_before);  // the second copy never touched the log
  EXPECT_FALSE(fs::exists(home / "tovra.previous.log"));
  x.close(*w);
  EXPECT_EQ(first.wait(), 0);
}

}  // namespace
}  // namespace tovra::test
