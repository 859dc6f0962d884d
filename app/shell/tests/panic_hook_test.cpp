/*
 * Checks what a crash leaves behind by letting it happen in a forked child and examining the
 * remains from the parent. The child redirects standard error into a pipe, sets up logging,
 * installs the hook and runs the crashing body. The parent collects the text and the fatal signal,
 * then reads the log file from the shared temporary folder. Crashes in worker threads and in the
 * main thread are compared, because only the latter print the closing text.
 */
#include "app/shell/panic_hook.h"

#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <thread>

#include "app/base/log.h"
#include "app/testing/test_util.h"

namespace tovra::main {
namespace {
namespace fs = std::filesystem;

struct Crash {
  // Stays 0 when the child ends without a signal, so a body that fails to crash fails the signal
  // checks.
  int signal = 0;
  std::string err;
};

// Runs `body` in a child process whose standard error is captured; the
// child sets up logging in `dir` and the hook first, as the client does.
Crash crash_in_child(const fs::path& dir, const std::function<void()>& body) {
  int p[2];
  EXPECT_EQ(::pipe(p), 0);
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(p[1], 2);
    ::close(p[0]);
    app::LogSetup setup = app::install_logging(dir);
    install_panic_hook(setup.log_path, setup.fd);
    body();
    ::_exit(0);
  }
  ::close(p[1]);
  // The parent's copy of the write end is closed by now. Were it open, read would never report the
  // end and the loop would hang.
  Crash c;
  char buf[4096];
  ssize_t n;
  while ((n = ::read(p[0], buf, sizeof buf)) > 0) c.err.append(buf, static_cast<std::size_t>(n));
  ::close(p[0]);
  // Waiting comes after reading: a child that filled the pipe would block in its write while the
  // parent sat in waitpid.
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (WIFSIGNALED(status)) c.signal = WTERMSIG(status);
  return c;
}

// The name is set inside the new thread before `fn` runs, so the hook finds it at the crash. Linux
// allows 15 characters.
void in_worker(const char* name, void (*fn)()) {
  std::thread t([name, fn] {
    ::pthread_setname_np(::pthread_self(), name);
    fn();
  });
  t.join();
}

// Thrown out of a std::thread function this reaches std::terminate without further help, so the
// worker tests use it directly.
[[noreturn]] void throw_boom() { throw std::runtime_error("boom"); }
// Uncaught: the test framework would catch a plain throw from the test body.
void uncaught_boom() noexcept { throw_boom(); }
void segfault() {
  // An address that is not null (so no sanitizer check stops it first) and
  // never mapped.
  volatile std::uintptr_t address = 8;
  *reinterpret_cast<volatile int*>(address) = 1;
}

constexpr const char* kCloseText = "ran into a problem and has to close";

TEST(PanicHook, WorkerThatThrowsIsLoggedWithoutTheCloseText) {
  test::TempDir dir;
  Crash c = crash_in_child(dir.path(), [] { in_worker("tovra-x", [] { throw_boom(); }); });
  EXPECT_EQ(c.signal, SIGABRT);
  const std::string log = test::read_file(dir.path() / "tovra.log");
  // The leading space leaves the start of the log line open, while the newline pins its end right
  // after "boom".
  EXPECT_NE(log.find(" error tovra: crash in thread tovra-x: uncaught exception std::runtime_error: boom\n"),
            std::string::npos)
      << log;
  EXPECT_NE(c.err.find("terminate called after throwing"), std::string::npos) << c.err;  // the standard report
  EXPECT_EQ(c.err.find(kCloseText), std::string::npos) << c.err;
}

TEST(PanicHook, WorkerThatSegfaultsIsLoggedWithoutTheCloseText) {
  test::TempDir dir;
  Crash c = crash_in_child(dir.path(), [] { in_worker("tovra-x", segfault); });
  EXPECT_EQ(c.signal, SIGSEGV);
  const std::string log = test::read_file(dir.path() / "tovra.log");
  EXPECT_NE(log.find(" error tovra: crash in thread tovra-x: signal SIGSEGV"), std::string::npos) << log;
  EXPECT_NE(c.err.find("crash in thread tovra-x: signal SIGSEGV"), std::string::npos) << c.err;
  EXPECT_EQ(c.err.find(kCloseText), std::string::npos) << c.err;
}

TEST(PanicHook, MainThreadPrintsTheCloseTextWithTheLogPath) {
  test::TempDir dir;
  const std::string log_path = (dir.path() / "tovra.log").string();
  Crash c = crash_in_child(dir.path(), [] { uncaught_boom(); });
  EXPECT_EQ(c.signal, SIGABRT);
  const std::string expected = "Tovra ran into a problem and has to close.\n\nuncaught exception std::runtime_error: boom"
                               "\n\nDetails are in " + log_path + "\n";
  // The position check below also fails if the standard report is missing, since npos is the
  // largest value.
  EXPECT_NE(c.err.find(expected), std::string::npos) << c.err;
  // The standard report comes first, the close text last.
  EXPECT_LT(c.err.find("terminate called"), c.err.find(kCloseText));
  EXPECT_NE(test::read_file(log_path).find("crash in thread main: uncaught exception"), std::string::npos);
}

TEST(PanicHook, MainThreadSegfaultWithLogOnStandardError) {
  test::TempDir dir;
  const fs::path home = test::unwritable_dir(dir);  // no log file can be made
  Crash c = crash_in_child(home, segfault);
  EXPECT_EQ(c.signal, SIGSEGV);
  EXPECT_NE(c.err.find("crash in thread main: signal SIGSEGV"), std::string::npos) << c.err;
  EXPECT_NE(c.err.find("Tovra ran into a problem and has to close.\n\nsignal SIGSEGV"), std::string::npos) << c.err;
  // With no log file there is no path to name, so the text ends in general words.
  EXPECT_NE(c.err.find("\n\nDetails are in the log\n"), std::string::npos) << c.err;
  EXPECT_FALSE(fs::exists(home / "tovra.log"));
}

// The name decides here: this worker isn't the process's first thread, yet the closing text
// appears.
TEST(PanicHook, AThreadNamedMainCountsAsTheMainThread) {
  test::TempDir dir;
  Crash c = crash_in_child(dir.path(), [] { in_worker("main", [] { throw_boom(); }); });
  EXPECT_NE(c.err.find(kCloseText), std::string::npos) << c.err;
}

TEST(PanicHook, ThreadNames) {
  EXPECT_EQ(current_thread_name(), "main");
  std::string worker, named;
  // Linux threads inherit their creator's name, yet an unnamed worker must be reported as
  // "unnamed".
  std::thread([&] { worker = current_thread_name(); }).join();
  std::thread([&] {
    ::pthread_setname_np(::pthread_self(), "tovra-net");
    named = current_thread_name();
  }).join();
  EXPECT_EQ(worker, "unnamed");
  EXPECT_EQ(named, "tovra-net");
}

}  // namespace
}  // namespace tovra::main
