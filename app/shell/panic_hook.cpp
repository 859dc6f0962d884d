#include "app/shell/panic_hook.h"

#include <cxxabi.h>
#include <pthread.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <typeinfo>

#include <fmt/format.h>

#include "app/base/log.h"
#include "app/base/start_options.h"

namespace tovra::main {
namespace {

constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};

// Everything the signal path needs, prepared at install time.
struct Hook {
  int log_fd = -1;            // -1: the log is standard error
  char process_name[16] = {};  // the name threads inherit from the process
  char close_tail[4096] = {};  // "\n\nDetails are in {path}\n"
  char terminate_text[8192] = {};  // the main thread's close text after an uncaught exception
  std::terminate_handler previous = nullptr;
  // Set by the terminate path so the abort() that follows it reports nothing
  // again; holds 1 for a worker thread and 2 for the main thread.
  std::atomic<int> terminate_reported{0};
  std::atomic<bool> signal_entered{false};
};

Hook g_hook;
char g_buffer[8192];
alignas(16) char g_alt_stack[64 * 1024];

bool is_main_thread() { return ::syscall(SYS_gettid) == ::getpid(); }

// Raw name of the calling thread (prctl is async-signal-safe).
void raw_thread_name(char (&out)[17]) {
  std::memset(out, 0, sizeof out);
  ::prctl(PR_GET_NAME, out, 0, 0, 0);
}

// The name every thread starts with: the process's own (as the kernel
// shortens it). Read at install; before that (tests) on first use.
void ensure_process_name() {
  if (g_hook.process_name[0]) return;
  if (FILE* f = std::fopen("/proc/self/comm", "r")) {
    if (std::fgets(g_hook.process_name, sizeof g_hook.process_name, f)) {
      g_hook.process_name[std::strcspn(g_hook.process_name, "\n")] = 0;
    }
    std::fclose(f);
  }
}

const char* crash_name(char (&raw)[17]) {
  raw_thread_name(raw);
  if (std::strcmp(raw, g_hook.process_name) == 0) return is_main_thread() ? "main" : "unnamed";
  return raw;
}

// A tiny append-only writer over the preallocated buffer.
struct Out {
  char* p = g_buffer;
  char* end = g_buffer + sizeof g_buffer;
  void put(const char* s) {
    while (*s && p < end) *p++ = *s++;
  }
  void put(const char* s, std::size_t n) {
    for (std::size_t i = 0; i < n && p < end; ++i) *p++ = s[i];
  }
  void num(unsigned long long v, int width = 0, int base = 10) {
    char tmp[32];
    int n = 0;
    do {
      tmp[n++] = "0123456789abcdef"[v % base];
      v /= base;
    } while (v && n < 32);
    while (n < width && n < 32) tmp[n++] = '0';
    while (n > 0 && p < end) *p++ = tmp[--n];
  }
  std::size_t size() const { return static_cast<std::size_t>(p - g_buffer); }
};

void write_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
}

// Civil date from days since 1970-01-01 (no library call: signal-safe).
void civil(long long days, long long& y, unsigned& m, unsigned& d) {
  days += 719468;
  const long long era = (days >= 0 ? days : days - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(days - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  y = static_cast<long long>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  if (m <= 2) ++y;
}

// "2026-12-17T23:01:02.123456Z error tovra: " as the log's other lines start.
void put_line_start(Out& o) {
  timespec ts{};
  ::clock_gettime(CLOCK_REALTIME, &ts);
  const long long secs = ts.tv_sec;
  long long days = secs / 86400, rem = secs % 86400;
  if (rem < 0) rem += 86400, --days;
  long long y;
  unsigned m, d;
  civil(days, y, m, d);
  o.num(static_cast<unsigned long long>(y), 4);
  o.put("-");
  o.num(m, 2);
  o.put("-");
  o.num(d, 2);
  o.put("T");
  o.num(static_cast<unsigned long long>(rem / 3600), 2);
  o.put(":");
  o.num(static_cast<unsigned long long>(rem / 60 % 60), 2);
  o.put(":");
  o.num(static_cast<unsigned long long>(rem % 60), 2);
  o.put(".");
  o.num(static_cast<unsigned long long>(ts.tv_nsec / 1000), 6);
  o.put("Z error tovra: ");
}

const char* signal_name(int sig) {
  switch (sig) {
    case SIGSEGV: return "SIGSEGV (invalid memory access)";
    case SIGBUS: return "SIGBUS (bus error)";
    case SIGFPE: return "SIGFPE (arithmetic fault)";
    case SIGILL: return "SIGILL (illegal instruction)";
    case SIGABRT: return "SIGABRT (aborted)";
  }
  return "fatal signal";
}

void put_close_text(Out& o, const char* description, std::size_t description_size) {
  o.put("Tovra ran into a problem and has to close.\n\n");
  o.put(description, description_size);
  o.put(g_hook.close_tail);
}

void die_with(int sig) {
  struct sigaction sa {};
  sa.sa_handler = SIG_DFL;
  ::sigemptyset(&sa.sa_mask);
  ::sigaction(sig, &sa, nullptr);
  sigset_t set;
  ::sigemptyset(&set);
  ::sigaddset(&set, sig);
  ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
  ::raise(sig);
  ::_exit(128 + sig);
}

void on_signal(int sig, siginfo_t* info, void*) {
  const int reported = g_hook.terminate_reported.load();
  if (reported != 0) {
    // The abort() at the end of the terminate path: its report is written;
    // only the main thread's close text is left.
    if (reported == 2) write_all(2, g_hook.terminate_text, std::strlen(g_hook.terminate_text));
    die_with(sig);
  }
  if (g_hook.signal_entered.exchange(true)) die_with(sig);  // a second crash while reporting
  char raw[17];
  const char* name = crash_name(raw);
  Out o;
  put_line_start(o);
  o.put("crash in thread ");
  o.put(name);
  o.put(": ");
  const std::size_t description_start = o.size();
  o.put("signal ");
  o.put(signal_name(sig));
  if (sig != SIGABRT && info) {
    o.put(" at address 0x");
    o.num(reinterpret_cast<unsigned long long>(info->si_addr), 0, 16);
  }
  const std::size_t description_end = o.size();
  o.put("\n");
  const std::size_t line_size = o.size();
  if (g_hook.log_fd >= 0) write_all(g_hook.log_fd, g_buffer, line_size);
  write_all(2, g_buffer, line_size);
  if (std::strcmp(name, "main") == 0) {
    // Keep the description, then build the close text after it.
    char description[512];
    const std::size_t n = std::min(sizeof description, description_end - description_start);
    std::memcpy(description, g_buffer + description_start, n);
    Out c;
    put_close_text(c, description, n);
    write_all(2, g_buffer, c.size());
  }
  die_with(sig);
}

std::string exception_description() {
  std::exception_ptr e = std::current_exception();
  if (!e) return "terminate called without an active exception";
  std::string type = "unknown type";
  if (const std::type_info* t = abi::__cxa_current_exception_type()) {
    int status = 0;
    char* demangled = abi::__cxa_demangle(t->name(), nullptr, nullptr, &status);
    type = status == 0 && demangled ? demangled : t->name();
    std::free(demangled);
  }
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& ex) {
    return fmt::format("uncaught exception {}: {}", type, ex.what());
  } catch (...) {
    return fmt::format("uncaught exception {}", type);
  }
}

void on_terminate() {
  const std::string name = current_thread_name();
  const std::string description = exception_description();
  app::logger("tovra")->error("crash in thread {}: {}", name, description);
  if (name == "main") {
    // Written by the abort() that ends the standard report, so the close
    // text comes last.
    std::snprintf(g_hook.terminate_text, sizeof g_hook.terminate_text, "Tovra ran into a problem and has to close.\n\n%s%s",
                  description.c_str(), g_hook.close_tail);
  }
  g_hook.terminate_reported.store(name == "main" ? 2 : 1);
  if (g_hook.previous) g_hook.previous();  // prints the standard report and aborts
  std::abort();
}

}  // namespace

std::string current_thread_name() {
  ensure_process_name();
  char raw[17];
  return crash_name(raw);
}

std::string close_text(std::string_view description, const std::optional<std::filesystem::path>& log_path) {
  return fmt::format("Tovra ran into a problem and has to close.\n\n{}\n\nDetails are in {}\n", description,
                     log_path ? log_path->string() : std::string("the log"));
}

void install_panic_hook(std::optional<std::filesystem::path> log_path, int log_fd) {
  g_hook.log_fd = log_path ? log_fd : -1;
  ensure_process_name();
  const std::string tail =
      fmt::format("\n\nDetails are in {}\n", log_path ? log_path->string() : std::string("the log"));
  std::snprintf(g_hook.close_tail, sizeof g_hook.close_tail, "%s", tail.c_str());

  // The main thread gets its own signal stack so a stack overflow still reports.
  stack_t ss{};
  ss.ss_sp = g_alt_stack;
  ss.ss_size = sizeof g_alt_stack;
  ::sigaltstack(&ss, nullptr);
  for (int sig : kSignals) {
    struct sigaction sa {};
    sa.sa_sigaction = on_signal;
    sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
    ::sigemptyset(&sa.sa_mask);
    ::sigaction(sig, &sa, nullptr);
  }
  g_hook.previous = std::set_terminate(on_terminate);
}

}  // namespace tovra::main
