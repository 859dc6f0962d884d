// Remote commands and uploads on a real sshd: lines of both streams, exit
// status, large input and output, and uploads checked by size and digest.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <fstream>
#include <sstream>

#include "host/ssh_connect.h"
#include "host/ssh_exec.h"
#include "proto/crypto/digest.h"
#include "sshd_fixture.h"

namespace tovra::host::e2e {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

class Exec : public ::testing::Test {
 protected:
  void SetUp() override {
    auto s = ssh::connect(password_target("bob", kBobPassword), 15s);
    ASSERT_TRUE(s.ok()) << s.error().message;
    session_.emplace(std::move(s).value());
  }

  ssh::CommandOutput run(const std::string& command, std::string_view input = {}) {
    lines_.clear();
    auto out = ssh::exec(*session_, command,
                         {reinterpret_cast<const std::uint8_t*>(input.data()), input.size()},
                         [this](std::string_view line) { lines_.emplace_back(line); });
    EXPECT_TRUE(out.ok()) << out.error().full();
    return out.ok() ? std::move(out).value() : ssh::CommandOutput{};
  }

  // A file in /usr/local/bin (the sandbox's own) that shadows a command.
  static void shadow(const std::string& name, const std::string& script) {
    const fs::path p = fs::path("/usr/local/bin") / name;
    std::ofstream(p) << "#!/bin/sh\n" << script << "\n";
    fs::permissions(p, fs::perms(0755));
  }

  static std::vector<std::uint8_t> pattern(std::size_t n) {
    std::vector<std::uint8_t> v(n);
    for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::uint8_t>((i * 131 + i / 7) & 0xFF);
    return v;
  }

  Sshd sshd_;
  std::optional<ssh::SshSession> session_;
  std::vector<std::string> lines_;
};

TEST_F(Exec, LinesOfBothStreams) {
  struct Case {
    const char* command;
    std::vector<std::string> lines;
    std::optional<std::uint32_t> status;
  };
  const Case cases[] = {
      {"printf 'a\\r\\nb'", {"a", "b"}, 0},
      {"printf 'x\\n\\ny\\n'", {"x", "", "y"}, 0},
      {"printf '  lead\\t \\n'", {"  lead"}, 0},
      // The unfinished rests come standard output first, whatever the order.
      {"printf err >&2; sleep 0.05; printf out; exit 3", {"out", "err"}, 3},
      {"kill -9 $$", {}, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto out = run(c.command);
    EXPECT_EQ(lines_, c.lines) << c.command;
    EXPECT_EQ(out.exit_status, c.status) << c.command;
  }
}

TEST_F(Exec, CatEchoesSixMebibytes) {
  // Text, so that the output compares byte for byte (stdout_text is UTF-8).
  std::string data(6 << 20, 'a');
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = i % 64 == 63 ? '\n' : static_cast<char>('a' + (i * 131) % 26);
  const auto out = run("cat", data);
  EXPECT_EQ(out.exit_status, 0u);
  // The text keeps its first MiB; every line still comes.
  EXPECT_EQ(out.stdout_text.size(), ssh::kMaxStreamText);
  EXPECT_TRUE(out.stdout_text == std::string_view(data).substr(0, ssh::kMaxStreamText));
  EXPECT_EQ(lines_.size(), data.size() / 64);
}

// The process's peak resident memory so far, in KiB.
long peak_kib() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  return 0;
}

TEST_F(Exec, HundredMegabytesWithoutANewlineStayBounded) {
  const long before = peak_kib();
  const auto out = run("head -c 100000000 /dev/zero | tr '\\0' x; printf 'x\\n' >&2; head -c 5000000 /dev/zero >&2");
  EXPECT_EQ(out.exit_status, 0u);
  EXPECT_EQ(out.stdout_text.size(), ssh::kMaxStreamText);
  EXPECT_EQ(out.stderr_text.size(), ssh::kMaxStreamText);
  // Standard error's finished line comes as it arrives; the unfinished rests
  // at the end, cut, standard output's first.
  ASSERT_EQ(lines_.size(), 3u);
  EXPECT_EQ(lines_[0], "x");
  EXPECT_EQ(lines_[1], std::string(ssh::kMaxLineBytes, 'x'));
  EXPECT_EQ(lines_[2].size(), ssh::kMaxLineBytes);
  // Kept whole, the output alone would be over 100 MB (three times that at
  // its peak before). The sanitizer's quarantine keeps freed chunks
  // resident, so the bound says nothing there.
#if !defined(__SANITIZE_ADDRESS__)
  EXPECT_LT(peak_kib() - before, 64 * 1024);
#else
  (void)before;
#endif
}

TEST_F(Exec, StopClosesARunningCommand) {
  auto out = ssh::exec(
      *session_, "echo started; sleep 30", {}, [this](std::string_view line) { lines_.emplace_back(line); },
      [this] { return !lines_.empty(); });
  ASSERT_FALSE(out.ok());
  EXPECT_EQ(out.error().full(), "stopped");
  EXPECT_EQ(lines_, std::vector<std::string>{"started"});
  // The session serves the next command.
  const auto next = run("echo next");
  EXPECT_EQ(next.stdout_text, "next\n");
}

TEST_F(Exec, UploadsMatchByDigestWithMode700) {
  const std::string path = "/tmp/it's a file";
  for (std::size_t size : {std::size_t{0}, std::size_t{6} << 20}) {
    const auto data = pattern(size);
    auto up = ssh::upload(*session_, path, data);
    ASSERT_TRUE(up.ok()) << up.error().full();
    const std::string written = read_all(path);
    EXPECT_EQ(crypto::digest_hex(written), crypto::digest_hex(data)) << size;
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
  }
}

TEST_F(Exec, LyingWordCountGivesBothFailures) {
  const std::vector<std::uint8_t> data(1048576, 'x');
  shadow("wc", "cat >/dev/null; echo 1048000");
  auto up = ssh::upload(*session_, "/tmp/f", data);
  ASSERT_FALSE(up.ok());
  EXPECT_EQ(up.error().full(), "the upload was cut short (1048000 of 1048576 bytes)");

  shadow("wc", "echo 'wc: no such file' >&2; exit 1");
  up = ssh::upload(*session_, "/tmp/f", data);
  ASSERT_FALSE(up.ok());
  EXPECT_EQ(up.error().full(), "couldn't check the uploaded file: wc: no such file");
}

TEST_F(Exec, KilledWriteFailsTheUpload) {
  shadow("chmod", "kill -9 $PPID");
  auto up = ssh::upload(*session_, "/tmp/g", std::vector<std::uint8_t>(100, 'y'));
  ASSERT_FALSE(up.ok());
  EXPECT_EQ(up.error().full(), "couldn't write /tmp/g on the server: ");
}

TEST_F(Exec, RefusedWriteNamesThePath) {
  auto up = ssh::upload(*session_, "/no/such/dir/f", std::vector<std::uint8_t>(10, 'z'));
  ASSERT_FALSE(up.ok());
  EXPECT_EQ(up.error().full().rfind("couldn't write /no/such/dir/f on the server: ", 0), 0u) << up.error().full();
  EXPECT_NE(up.error().full().find("cannot create"), std::string::npos) << up.error().full();
}

TEST(ExecSession, CommandsGoThroughTheLoginShell) {
  Sshd sshd;
  auto s = ssh::connect(password_target("ana", kAnaPassword), 15s);
  ASSERT_TRUE(s.ok()) << s.error().message;
  auto out = ssh::exec(*s, "echo hi", {}, [](std::string_view) {});
  ASSERT_TRUE(out.ok());
  EXPECT_EQ(out->stdout_text, "hi\n");
  EXPECT_EQ(read_all("/home/ana/commands.log"), std::string("echo hi\0", 8));
}

}  // namespace
}  // namespace tovra::host::e2e
