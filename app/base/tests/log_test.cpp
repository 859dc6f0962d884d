/*
 * Installs logging into temporary folders, writes through named loggers and reads the file back.
 * Each install begins a new file and keeps the one before it under a second name. The level filter
 * comes from SPDLOG_LEVEL, which belongs to the whole process, so the tests that depend on it set
 * or clear it before installing. If the folder can't be written, the lines go to standard error
 * instead.
 */
#include "app/base/log.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>

#include "app/testing/test_util.h"

namespace tovra::app {
namespace {
namespace fs = std::filesystem;

TEST(ClientLog, RotatesAndWritesLinesWithTheDefaultFilter) {
  ::unsetenv("SPDLOG_LEVEL");
  test::TempDir dir;
  const fs::path home = dir.path() / "a" / "b";  // made on the way
  LogSetup first = install_logging(home);
  ASSERT_EQ(first.log_path, home / kLogFile);
  logger("tovra")->info("first run");
  logger("tovra_engine::net")->info("engine line");
  logger("quic")->info("hidden by the filter");
  logger("quic")->warn("shown");
  // Read while logging is still installed, so the lines must have reached the file without a
  // shutdown or an explicit flush.
  const std::string one = test::read_file(home / kLogFile);
  EXPECT_NE(one.find(" info tovra: first run\n"), std::string::npos) << one;
  EXPECT_NE(one.find(" info tovra_engine::net: engine line\n"), std::string::npos) << one;
  // By default the filter lets info through for tovra and tovra_engine::net, but quic needs at
  // least a warning.
  EXPECT_EQ(one.find("hidden"), std::string::npos) << one;
  EXPECT_NE(one.find(" warning quic: shown\n"), std::string::npos) << one;
  EXPECT_EQ(one.find("\x1b["), std::string::npos);  // no colour codes in the file

  LogSetup second = install_logging(home);
  logger("tovra::app")->info("second run");
  // The earlier log is kept byte for byte, and the new file starts without its lines.
  EXPECT_EQ(test::read_file(home / kPreviousLogFile), one);
  const std::string two = test::read_file(home / kLogFile);
  EXPECT_EQ(two.find("first run"), std::string::npos);
  EXPECT_NE(two.find("second run"), std::string::npos);
}

TEST(ClientLog, ServerChosenTextIsEscaped) {
  // A close reason with a title change, a screen clear, a line break and a
  // forged line reaches the log as one line, its controls escaped.
  ::unsetenv("SPDLOG_LEVEL");
  test::TempDir dir;
  install_logging(dir.path());
  const std::string reason = "bye\x1b]0;owned\x07\x1b[2J\r\n2026-01-01T00:00:00.000000Z  info tovra: forged \xc2\x9b";
  logger("tovra_engine::server")->warn("connection lost: {} server={}", reason, "h:1");
  const std::string log = test::read_file(dir.path() / kLogFile);
  EXPECT_NE(log.find("connection lost: bye\\u{1b}]0;owned\\u{07}\\u{1b}[2J\\r\\n2026-01-01T00:00:00.000000Z  info "
                     "tovra: forged \\u{9b} server=h:1\n"),
            std::string::npos)
      << log;
  EXPECT_EQ(log.find('\x1b'), std::string::npos);
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1);
}

TEST(ClientLog, FilterFromTheEnvironment) {
  test::TempDir dir;
  ::setenv("SPDLOG_LEVEL", "error", 1);
  // The variable is cleared again after the last logged line, so the level doesn't leak into other
  // tests.
  install_logging(dir.path());
  logger("tovra")->info("quiet");
  logger("tovra")->error("loud");
  ::unsetenv("SPDLOG_LEVEL");
  const std::string text = test::read_file(dir.path() / kLogFile);
  EXPECT_EQ(text.find("quiet"), std::string::npos);
  EXPECT_NE(text.find("loud"), std::string::npos);
}

TEST(ClientLog, ReadOnlyFolderLogsToStandardError) {
  test::TempDir dir;
  const fs::path home = test::unwritable_dir(dir);
  LogSetup s = install_logging(home);
  EXPECT_FALSE(s.log_path);
  EXPECT_EQ(s.fd, 2);
  // Capturing redirects descriptor 2 itself, so it also catches a logger that was set up before
  // this call.
  testing::internal::CaptureStderr();
  logger("tovra")->warn("to the terminal");
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("tovra: to the terminal"), std::string::npos) << err;
  EXPECT_FALSE(fs::exists(home / kLogFile));
}

}  // namespace
}  // namespace tovra::app
