// The client over the real engine: it logs in to a real tovra-server on
// loopback with a data folder an engine joined from, and a damaged identity
// stops it with the start-up failure text.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "app/testing/test_util.h"
#include "app/testing/x11_probe.h"
#include "engine/tests/engine_fixture.h"

namespace tovra::test {
namespace {
namespace fs = std::filesystem;
using enginetest::ServerProcess;
using namespace std::chrono_literals;

// A data folder that has joined `server` through a headless engine and
// logged in once; the engine is gone when this returns.
void join_headless(const fs::path& home, const ServerProcess& server) {
  Engine engine = enginetest::start_engine(enginetest::test_options(home));
  auto key = engine.join(server.invite_link());
  ASSERT_TRUE(key.ok()) << key.message();
  ASSERT_TRUE(enginetest::eventually(
      [&] { return enginetest::is(enginetest::status_of(engine, *key), state::ConnState::Connected); }, 60s));
  engine.shutdown();
}

bool wait_for_text(const fs::path& file, const std::string& text) {
  return enginetest::eventually([&] { return read_file(file).find(text) != std::string::npos; }, 60s);
}

TEST(EngineProcess, LogsInToARealServerAndClosesCleanly) {
  ServerProcess server;
  TempDir dir;
  const fs::path home = dir.path() / "home";
  join_headless(home, server);
  if (HasFatalFailure()) return;

  Child c(tovra_program(), {}, {"TOVRA_HOME=" + home.string()});
  X11Probe x;
  ASSERT_TRUE(x.ok());
  auto w = x.wait_for("tovra", "Tovra");
  ASSERT_TRUE(w);
  // The saved server is drawn: rail, the server's column, the conversation.
  EXPECT_TRUE(x.wait_pixel(*w, 72 + 120, 700, 0x1e1916));
  const fs::path log = home / "tovra.log";
  EXPECT_TRUE(wait_for_text(log, "connected server=127.0.0.1")) << read_file(log);
  x.close(*w);
  EXPECT_EQ(c.wait(60), 0) << read_file(log);
  // The saved server is still there for the next start.
  EXPECT_NE(read_file(home / "config.json").find("127.0.0.1"), std::string::npos);
  EXPECT_EQ(read_file(log).find("crash in thread"), std::string::npos);
}

TEST(EngineProcess, CorruptIdentityPrintsTheFailureAndExitsOne) {
  TempDir dir;
  const fs::path home = dir.path() / "home";
  fs::create_directories(home);
  write_file(home / "identity.key", "not a key");
  RunResult r = run(tovra_program(), {}, {"TOVRA_HOME=" + home.string()});
  EXPECT_EQ(r.status, 1) << r.err;
  const fs::path log = home / "tovra.log";
  EXPECT_TRUE(r.err.starts_with("Tovra couldn't open its window: " + (home / "identity.key").string() +
                                " is corrupted; move it away to create a new identity\n\n"
                                "Try updating your graphics driver. Details are in " + log.string() + "\n"))
      << r.err;
  EXPECT_NE(r.err.find("\nError: "), std::string::npos) << r.err;
  // Nothing replaced the damaged key.
  EXPECT_EQ(read_file(home / "identity.key"), "not a key");
  const std::string text = read_file(log);
  EXPECT_NE(text.find("renderer Glow failed: "), std::string::npos) << text;
  EXPECT_NE(text.find("renderer Wgpu failed: "), std::string::npos) << text;
}

}  // namespace
}  // namespace tovra::test
