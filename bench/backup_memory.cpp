// Memory and time of an owner's backup of a large community database.
//
// The real tovra-server runs on loopback with its database grown by a
// filler table to N MiB (argument, default 1024). A headless engine joins
// it by the owner link, then:
//   - comparison: the "database" item read over one file stream into
//     nothing (the transfer alone: no files, no flushing);
//   - the engine's backup of the whole community (Engine::back_up).
// Printed for each: wall time and the peak resident memory above the start
// of that step (the high-water mark is reset before each). Held whole, as
// the bytes once were, the database alone would be N MiB.
//
// Usage: bench_backup_memory [MiB]
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <asio.hpp>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/backup/fetch_item.h"
#include "engine/engine.h"
#include "bench/server_process.h"

using namespace tovra;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

extern char** environ;

namespace {

std::string read_file(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

long status_kib(const std::string& field) {
  std::ifstream f("/proc/self/status");
  std::string line;
  while (std::getline(f, line))
    if (line.rfind(field + ":", 0) == 0) return std::stol(line.substr(field.size() + 1));
  return -1;
}

void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

// The server in `dir`; its owner link, or empty when it did not start.
std::string start_server(const fs::path& program, const fs::path& dir, pid_t& pid) {
  const std::string text = tovra::bench::start_server_process(program, dir, pid);
  std::smatch m;
  if (!std::regex_search(text, m, std::regex("makes you the owner\\):\n +(tovra://\\S+)"))) return {};
  return m[1];
}

bool add_filler(const fs::path& db, std::uint64_t bytes) {
  sqlite3* c = nullptr;
  if (sqlite3_open(db.c_str(), &c) != SQLITE_OK) return false;
  sqlite3_busy_timeout(c, 10'000);
  constexpr std::uint64_t kRow = 64ull << 20;
  std::string sql = "CREATE TABLE filler(b BLOB);";
  for (std::uint64_t done = 0; done < bytes; done += kRow)
    sql += "INSERT INTO filler VALUES (zeroblob(" + std::to_string(std::min(kRow, bytes - done)) + "));";
  const bool ok = sqlite3_exec(c, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
  (void)sqlite3_exec(c, "PRAGMA wal_checkpoint(TRUNCATE)", nullptr, nullptr, nullptr);
  sqlite3_close_v2(c);
  return ok;
}

template <class F>
bool wait_until(F done, int seconds) {
  const auto end = Clock::now() + std::chrono::seconds(seconds);
  while (!done()) {
    if (Clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const std::uint64_t mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1024;
  const fs::path root = fs::canonical(fs::path(argv[0])).parent_path().parent_path();
  const fs::path dir = fs::temp_directory_path() / ("tovra-bench-backup-" + std::to_string(::getpid()));
  fs::create_directories(dir / "home");
  ::setenv("HOME", (dir / "home").c_str(), 1);  // the backup root lands in here

  pid_t server = -1;
  const std::string link = start_server(root / "server" / "tovra-server", dir, server);
  int rc = 1;
  if (link.empty()) {
    std::printf("the server did not start\n");
  } else if (!add_filler(dir / "community" / "tovra.db", mib << 20)) {
    std::printf("couldn't grow the database\n");
  } else {
    EngineOptions options;
    options.data_folder = dir / "home" / "tovra";
    options.mic_source = [](const Settings&) { return audio::AudioDevices{audio::OffChoice{}, audio::OffChoice{}}; };
    auto engine = Engine::start(std::move(options));
    if (!engine) {
      std::printf("no engine: %s\n", engine.message().c_str());
      ::kill(server, SIGTERM);
      return 1;
    }
    auto key = engine->join(link);
    state::SharedStateLock& shared = engine->shared();
    if (!key || !wait_until([&] { return state::SharedState::can_back_up(shared, *key); }, 60)) {
      std::printf("couldn't log in as the owner\n");
    } else {
      auto session = engine->session(*key);
      auto connection = session ? session->connection()->get() : std::nullopt;
      // Comparison: the item read into nothing.
      reset_peak();
      long start = status_kib("VmRSS");
      auto t0 = Clock::now();
      std::promise<Result<std::uint64_t>> read;
      auto read_task = [](quic::Connection c, std::promise<Result<std::uint64_t>>& out) -> asio::awaitable<void> {
        out.set_value(co_await backup::fetch_item_into(std::move(c), "database",
                                                       [](std::span<const std::uint8_t>) { return Status{}; }));
      };
      asio::co_spawn(engine->record()->executor, read_task(*connection, read), asio::detached);
      auto got = read.get_future().get();
      const double read_s = std::chrono::duration<double>(Clock::now() - t0).count();
      const long read_kib = status_kib("VmHWM") - start;

      reset_peak();
      start = status_kib("VmRSS");
      t0 = Clock::now();
      engine->back_up(*key);
      auto finished = [&] {
        auto st = shared.read();
        auto it = st->backups.find(*key);
        return it != st->backups.end() && !it->second.running && (it->second.last_done || it->second.last_error);
      };
      const bool done = wait_until(finished, 1800);
      const double backup_s = std::chrono::duration<double>(Clock::now() - t0).count();
      const long backup_kib = status_kib("VmHWM") - start;
      std::optional<std::string> error;
      {
        auto st = shared.read();
        if (auto it = st->backups.find(*key); it != st->backups.end()) error = it->second.last_error;
      }
      if (!got || !done || error) {
        std::printf("failed: %s\n", !got ? got.message().c_str() : error ? error->c_str() : "no end");
      } else {
        std::printf("database of %.0f MiB (%llu bytes on the stream)\n", static_cast<double>(mib),
                    static_cast<unsigned long long>(*got));
        std::printf("  read into nothing (comparison): %6.2f s, peak resident +%ld KiB\n", read_s, read_kib);
        std::printf("  whole backup (Engine::back_up): %6.2f s, peak resident +%ld KiB\n", backup_s, backup_kib);
        std::printf("  held whole it would be:                   +%llu KiB\n",
                    static_cast<unsigned long long>(mib << 10));
        rc = 0;
      }
    }
    engine->shutdown();
  }
  if (server > 0) {
    ::kill(server, SIGTERM);
    ::waitpid(server, nullptr, 0);
  }
  std::error_code ec;
  fs::remove_all(dir, ec);
  return rc;
}
