// Logins per second on loopback with 1, 8 and 64 concurrent clients (each
// login a new connection: handshake, hello, signed proof, ready), and the
// resident memory of the real tovra-server per idle logged-in connection at
// 1,000 connections.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <asio.hpp>
#include <fmt/format.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>
#include <vector>

#include "proto/crypto/constants.h"
#include "proto/crypto/identity.h"
#include "proto/framing.h"
#include "proto/invite_link.h"
#include "quic/endpoint.h"
#include "quic/udp_socket.h"
#include "server/hub/conn.h"
#include "server/hub/hub.h"

// Every login goes through one client coroutine, which connects, writes the preamble, reads the
// hello, signs the proof and waits for ready. The speed run hosts the hub inside this process, so
// client and server work share one io_context and its threads. The memory run starts the server as
// a child process instead, so that its resident size holds no client state, and takes the port and
// pinned fingerprint from what the child prints. Both store their members in the database before
// the first login, and both wait for their login coroutines, which borrow locals by reference,
// before tearing down.
extern char** environ;

using namespace tovra;
using namespace std::chrono_literals;

namespace {

struct Target {
  asio::ip::udp::endpoint server;
  quic::PinnedVerifier pin;
};

// Reads one length-prefixed frame. A stream that ends early, a read error and a body that does not
// decode all come back as nullopt, so the caller treats them alike as a failed login.
asio::awaitable<std::optional<ServerFrame>> read_frame(quic::Stream& s) {
  std::array<std::uint8_t, 4> h{};
  if (!(co_await s.read_exact(h)).ok()) co_return std::nullopt;
  // The length is big-endian and leaves out its own four bytes: 00 00 01 2C gives 256 + 44 = 300
  // bytes of body.
  const std::uint32_t n = (std::uint32_t(h[0]) << 24) | (std::uint32_t(h[1]) << 16) | (std::uint32_t(h[2]) << 8) | h[3];
  std::vector<std::uint8_t> body(n);
  if (!(co_await s.read_exact(body)).ok()) co_return std::nullopt;
  auto f = framing::decode_server_frame(body);
  if (!f) co_return std::nullopt;
  co_return std::move(f).value();
}

// One login on a new connection; the connection stays open in `keep` when
// given, else it is closed. True when `ready` came.
asio::awaitable<bool> login_once(quic::Endpoint& local, const Target& t, const crypto::IdentityKey& id,
                                 std::optional<std::string> invite, std::vector<quic::Connection>* keep) {
  quic::ClientConfig config;
  config.verifier = t.pin;
  auto c = co_await local.connect(t.server, config);
  if (!c) co_return false;
  quic::Connection conn = std::move(*c);
  Status hs = co_await conn.handshake();
  if (!hs) co_return false;
  auto st = co_await conn.open_bidi();
  if (!st) co_return false;
  quic::Stream s = std::move(*st);
  const std::string_view pre = protocol::CONTROL_PREAMBLE;
  // A QUIC peer learns of a new stream only when data arrives on it, so the preamble has to go out
  // before the wait for the hello.
  Status w = co_await s.write(std::span(reinterpret_cast<const std::uint8_t*>(pre.data()), pre.size()));
  if (!w) co_return false;
  auto hello = co_await read_frame(s);
  if (!hello || !std::holds_alternative<ev::Hello>(hello->ev)) co_return false;
  const std::string label(protocol::TLS_EXPORTER_LABEL);
  // The exporter value comes from this connection's TLS secrets, so it can be had only after the
  // handshake. Signed together with the hello's nonce and the user id, it ties the proof to this
  // one connection.
  auto exporter = co_await conn.export_keying_material(label);
  if (!exporter) co_return false;
  req::Login l;
  l.proto = 1;
  l.user_id = id.user_id();
  auto msg = crypto::login_proof_message(std::get<ev::Hello>(hello->ev).nonce, *exporter, l.user_id);
  auto sig = id.sign(*msg);
  l.sig.assign(sig.begin(), sig.end());
  l.name = "bench";
  l.invite = std::move(invite);
  const auto bytes = framing::encode_client_frame(ClientFrame{1, Request{std::move(l)}});
  Status sent = co_await s.write(bytes);
  if (!sent) co_return false;
  auto ready = co_await read_frame(s);
  const bool ok = ready && std::holds_alternative<ev::Ready>(ready->ev);
  // A failed login is closed even when `keep` was given, so `keep` gathers only connections that
  // reached ready.
  if (keep && ok) keep->push_back(conn);
  else conn.close(0, "bye");
  co_return ok;
}

// A loopback address per group of clients: the server admits at most 32
// connections from one address.
std::string client_address(std::size_t i) { return fmt::format("127.0.0.{}:0", 2 + i / 16); }

// All threads run the same io_context, so coroutines may resume in parallel and whatever they
// share must be atomic or locked. The caller stops the context and joins the threads.
void run_threads(asio::io_context& io, unsigned n, std::vector<std::thread>& threads) {
  for (unsigned i = 0; i < n; ++i) threads.emplace_back([&io] { io.run(); });
}

void logins_per_second() {
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / fmt::format("tovra-bench-{}", ::getpid());
  std::filesystem::create_directories(dir);
  auto identity = quic::generate_identity();
  auto db = db::Db::open(dir / "tovra.db");
  if (!identity || !db) {
    std::puts("setup failed");
    return;
  }
  std::vector<crypto::IdentityKey> members;
  // The largest round has 64 clients, so each client has an identity of its own and members[i]
  // stays in range.
  for (int i = 0; i < 64; ++i) {
    members.push_back(crypto::new_identity());
    (void)db->upsert_member(members.back().user_id(), "bench", MemberRole::Member);
  }

  asio::io_context io;
  // Without the guard, run() would return on a thread as soon as the context had no work left, and
  // later coroutines would find no thread to run them.
  auto work = asio::make_work_guard(io);
  auto bound = udp::bind_socket(io.get_executor(), "127.0.0.1:0", quic::ServerConfig{*identity});
  std::shared_ptr<quic::Endpoint> endpoint(std::move(bound->endpoint));
  auto hub = hub::Hub::create(std::move(*db), identity->fingerprint, "127.0.0.1", endpoint->local_address().port(),
                              dir / "files");
  asio::co_spawn(io, conn::accept_loop(hub, endpoint), asio::detached);
  std::vector<std::thread> threads;
  // hardware_concurrency may return 0 when the count is unknown; two threads are the floor.
  run_threads(io, std::max(2u, std::thread::hardware_concurrency()), threads);
  const Target target{endpoint->local_address(), quic::make_pinned_verifier(identity->fingerprint, 32)};

  std::puts("logins per second (new connection, handshake, hello, proof, ready), loopback:");
  for (int clients : {1, 8, 64}) {
    std::vector<std::unique_ptr<quic::Endpoint>> locals;
    for (int i = 0; i < clients; ++i)
      locals.push_back(std::move(udp::bind_socket(io.get_executor(), client_address(i))->endpoint));
    std::atomic<std::uint64_t> done{0}, failed{0};
    std::atomic<bool> stop{false};
    // Counts the client coroutines still alive. They refer to locals, done, failed and stop, which
    // all belong to this loop body, so the body must not end before the count is zero.
    std::atomic<int> running{clients};
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < clients; ++i) {
      asio::co_spawn(io, [&, i]() -> asio::awaitable<void> {
        // The flag is read only between logins, so a login under way runs to its end.
        while (!stop) {
          if (co_await login_once(*locals[i], target, members[i], std::nullopt, nullptr)) ++done;
          else ++failed;
        }
        --running;
      }, asio::detached);
    }
    std::this_thread::sleep_for(3s);
    stop = true;
    const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    while (running > 0) std::this_thread::sleep_for(10ms);
    // The time per login is what one client waits, not the inverse of the rate: 2,400 logins by 8
    // clients in 3 s are 800 logins/s, but 3 * 1000 * 8 / 2400 = 10 ms each.
    std::printf("  %2d concurrent clients: %8.1f logins/s  (%llu logins, %llu failed, %.2f ms per login)\n", clients,
                double(done) / secs, static_cast<unsigned long long>(done.load()),
                static_cast<unsigned long long>(failed.load()), done ? secs * 1000.0 * clients / double(done) : 0.0);
    for (auto& l : locals) l->close(0, "");
    std::this_thread::sleep_for(200ms);
  }
  // The threads keep running for a moment after the close so that its remaining work can be done;
  // after io.stop() no further handlers run.
  endpoint->close(0, "server shutting down");
  std::this_thread::sleep_for(200ms);
  work.reset();
  io.stop();
  for (auto& t : threads) t.join();
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
}

// A file that cannot be opened gives an empty string, which lets the banner loop poll before the
// child has created its output.
std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Picks the resident size out of the process status: from "VmRSS:    5120 kB" stol skips the
// blanks, stops at the unit and gives 5120. The result is -1 when the process or the line is gone.
long rss_kib(pid_t pid) {
  std::istringstream in(slurp(fmt::format("/proc/{}/status", pid)));
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  return -1;
}

void memory_per_connection() {
  const auto exe = std::filesystem::read_symlink("/proc/self/exe");
  // The server is looked for beside the benchmark's own directory: build/bench/x leads to
  // build/server/tovra-server.
  const auto server_bin = exe.parent_path().parent_path() / "server" / "tovra-server";
  if (!std::filesystem::exists(server_bin)) {
    std::printf("memory: %s not built\n", server_bin.c_str());
    return;
  }
  const auto dir = std::filesystem::temp_directory_path() / fmt::format("tovra-bench-mem-{}", ::getpid());
  std::filesystem::create_directories(dir);
  const auto out = dir / "stdout.txt";
  const std::string data = (dir / "data").string();
  auto spawn = [&](std::vector<std::string> args) {
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // Truncating on open means the second start wipes the output of the first, so the banner
    // search sees only the running server's text.
    posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    args.insert(args.begin(), {server_bin.string(), "--data", data});
    std::vector<char*> argv;
    // argv points into the strings of args, which must stay unchanged until posix_spawn has
    // returned; the list ends with a null pointer.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t child = -1;
    posix_spawn(&child, server_bin.c_str(), &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    return child;
  };
  // The community is made first, and its members stored, so that the
  // connections log in as existing members (new ones are throttled).
  constexpr int kConnections = 1000;
  std::vector<crypto::IdentityKey> members;
  // Rounded up: (1000 + 5) / 6 = 167 members, the last of them with only four sessions.
  for (int i = 0; i < (kConnections + 5) / 6; ++i) members.push_back(crypto::new_identity());
  {
    int ws = 0;
    // The first process has to exit before its database is opened here, and the block then drops
    // the handle before the server starts on the same data.
    waitpid(spawn({"links"}), &ws, 0);
    auto db = db::Db::open(std::filesystem::path(data) / "tovra.db");
    if (!db) {
      std::puts("memory: could not open the community");
      return;
    }
    for (const auto& m : members) (void)db->upsert_member(m.user_id(), "bench", MemberRole::Member);
  }
  pid_t pid = spawn({"--bind", "127.0.0.1:0", "run"});
  std::string banner;
  // Polls for up to 3,000 waits of 10 ms, about 30 s. Running out is not reported here; the
  // searches below then fail to match.
  for (int i = 0; i < 3000 && banner.find("Press Ctrl+C") == std::string::npos; ++i) {
    std::this_thread::sleep_for(10ms);
    banner = slurp(out);
  }
  // The matches hold iterators into banner, so banner must not change while they are in use.
  std::smatch port, link_text;
  if (!std::regex_search(banner, port, std::regex("running on UDP 127\\.0\\.0\\.1:([0-9]+)")) ||
      !std::regex_search(banner, link_text, std::regex("Invite link for friends:\\n    (tovra://\\S+)"))) {
    std::puts("memory: the server did not start");
    ::kill(pid, SIGTERM);
    return;
  }
  auto link = invite::parse(link_text[1].str());
  const Target target{asio::ip::udp::endpoint(asio::ip::make_address("127.0.0.1"),
                                              static_cast<std::uint16_t>(std::stoi(port[1].str()))),
                      quic::make_pinned_verifier(link->fingerprint, link->fp_len)};

  asio::io_context io;
  auto work = asio::make_work_guard(io);
  std::vector<std::thread> threads;
  run_threads(io, std::max(2u, std::thread::hardware_concurrency()), threads);
  std::vector<std::unique_ptr<quic::Endpoint>> locals;
  for (int i = 0; i < kConnections / 16 + 1; ++i)
    locals.push_back(std::move(udp::bind_socket(io.get_executor(), client_address(std::size_t(i) * 16))->endpoint));
  // Six sessions per member at most: 167 members.
  const long before = rss_kib(pid);
  std::mutex mu;
  std::vector<quic::Connection> kept;
  std::atomic<int> ok{0}, finished{0};
  for (int i = 0; i < kConnections; ++i) {
    asio::co_spawn(io, [&, i]() -> asio::awaitable<void> {
      // Each coroutine collects into its own vector, since login_once appends without a lock; only
      // the move into kept is guarded. kept then holds the connections open until the second
      // reading.
      std::vector<quic::Connection> mine;
      if (co_await login_once(*locals[std::size_t(i) / 16], target, members[std::size_t(i) / 6], std::nullopt, &mine)) {
        ++ok;
        std::lock_guard lock(mu);
        kept.insert(kept.end(), mine.begin(), mine.end());
      }
      ++finished;
    }, asio::detached);
    // A pause after each 50 starts, 20 in all, spreads the handshakes over about a second.
    if (i % 50 == 49) std::this_thread::sleep_for(50ms);
  }
  while (finished < kConnections) std::this_thread::sleep_for(20ms);
  std::this_thread::sleep_for(500ms);
  const long after = rss_kib(pid);
  // Growth is shared out over the successful logins only: from 20,000 to 80,000 KiB with 1,000
  // logged in is 60 KiB each.
  std::printf("server resident memory: %ld KiB before, %ld KiB with %d idle logged-in connections: %.1f KiB each\n",
              before, after, ok.load(), ok ? double(after - before) / ok : 0.0);
  if (ok < kConnections) std::printf("  (%d logins failed)\n", kConnections - ok.load());
  ::kill(pid, SIGTERM);
  int ws = 0;
  // Waiting for the child to exit means it no longer writes to the directory when that is removed.
  waitpid(pid, &ws, 0);
  for (auto& l : locals) l->close(0, "");
  work.reset();
  io.stop();
  for (auto& t : threads) t.join();
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
}

}  // namespace

int main() {
  logins_per_second();
  memory_per_connection();
  return 0;
}
