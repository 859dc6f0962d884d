// The real tovra-server against a hostile member and hostile strangers:
// finished streams leave no memory behind, strangers can't make it buffer
// much before logging in, and a shutdown in the middle of uploads leaves
// only files that rows name.
#include <signal.h>
#include <unistd.h>

#include <fstream>
#include <regex>
#include <set>

#include "proto/invite_link.h"
#include "quic/stream_framing.h"
#include "server/hub/tests/file_fixture.h"
#include "server/hub/tests/harness.h"
#include "server/start/tests/process_util.h"
#include "server/start/tests/sql_peek.h"

namespace tovra::hubtest {
namespace {

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer's allocator keeps freed memory in quarantine, so resident
// memory says nothing there; those builds check behaviour only, on fewer
// streams.
constexpr bool kMeasureMemory = false;
constexpr int kStreams = 5'000;
#else
constexpr bool kMeasureMemory = true;
constexpr int kStreams = 50'000;
#endif

// Resident memory of a process in bytes (VmRSS); 0 when unreadable.
std::uint64_t resident_bytes(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stoull(line.substr(6)) * 1024;
  return 0;
}

// A started tovra-server with the port and owner link of its banner.
struct Server {
  explicit Server(const std::filesystem::path& data, const std::filesystem::path& scratch) {
    child = testing::start_server({"--data", data.string(), "--bind", "127.0.0.1:0", "run"}, scratch, scratch);
    EXPECT_GT(child.pid, 0);
    EXPECT_TRUE(testing::wait_for_output(child, "Press Ctrl+C to stop."));
    const std::string banner = testing::slurp(child.out_path);
    std::smatch port_match, owner_match;
    EXPECT_TRUE(std::regex_search(banner, port_match, std::regex("running on UDP 127\\.0\\.0\\.1:([0-9]+)")));
    if (port_match.size() > 1)
      address = asio::ip::udp::endpoint(asio::ip::make_address("127.0.0.1"),
                                        static_cast<std::uint16_t>(std::stoi(port_match[1].str())));
    if (std::regex_search(banner, owner_match, std::regex("makes you the owner\\):\\n    (tovra://\\S+)"))) {
      auto link = invite::parse(owner_match[1].str());
      EXPECT_TRUE(link.ok());
      if (link) {
        owner_code = link->code;
        fingerprint = link->fingerprint;
        fp_len = link->fp_len;
      }
    }
  }
  quic::PinnedVerifier pin() const { return quic::make_pinned_verifier(fingerprint, fp_len); }
  testing::Outcome stop() {
    // The signal listeners come right after the banner.
    ::usleep(300'000);
    ::kill(child.pid, SIGTERM);
    return testing::finish(child);
  }

  testing::Child child;
  asio::ip::udp::endpoint address;
  std::optional<std::string> owner_code;
  std::array<std::uint8_t, 32> fingerprint{};
  std::size_t fp_len = 0;
};

// Opens `n` unidirectional streams one after another, each with a few bytes
// and its FIN, without waiting for anything but stream credit.
asio::awaitable<int> open_and_finish(quic::Connection& conn, int n) {
  const std::array<std::uint8_t, 8> bytes{1, 2, 3, 4, 5, 6, 7, 8};
  int done = 0;
  for (; done < n; ++done) {
    auto s = co_await conn.open_uni();
    if (!s) break;
    if (!(co_await s->write(bytes)).ok()) break;
    if (!(co_await s->finish()).ok()) break;
  }
  co_return done;
}

TEST(HardenedServer, FinishedUnidirectionalStreamsGiveTheirMemoryBack) {
  testing::TempDir scratch;
  Server server(scratch.path / "data", scratch.path);
  ASSERT_TRUE(server.owner_code.has_value());
  asio::io_context io;
  auto local = udp::bind_socket(io.get_executor(), "127.0.0.1:0");
  ASSERT_TRUE(local.ok());
  std::uint64_t before = 0, after = 0;
  run_on(
      io,
      [&]() -> asio::awaitable<void> {
        auto t = co_await TestClient::connect(*local->endpoint, server.address, server.pin());
        ServerFrame r = co_await t.login(crypto::new_identity(), server.owner_code);
        EXPECT_TRUE(is_ready(r));
        // Warm-up, so that pools and buffers that stay anyway are counted
        // in the baseline.
        EXPECT_EQ(co_await open_and_finish(t.conn, 2'000), 2'000);
        co_await sleep_for(std::chrono::milliseconds(500));
        before = resident_bytes(server.child.pid);
        EXPECT_EQ(co_await open_and_finish(t.conn, kStreams), kStreams);
        // Still a working connection: a request after all of them is answered.
        auto pong = co_await call(t, 2, req::Ping{});
        EXPECT_FALSE(pong.empty());
        co_await sleep_for(std::chrono::milliseconds(500));
        after = resident_bytes(server.child.pid);
        t.conn.close(0, "");
      },
      std::chrono::seconds(110));
  auto out = server.stop();
  EXPECT_EQ(out.status, 0) << out.err;
  if (kMeasureMemory) {
    ASSERT_GT(before, 0u);
    EXPECT_LE(after, before + (2u << 20)) << "before " << before << " after " << after;
  }
  local->endpoint->close(0, "");
  io.restart();
  io.run_for(std::chrono::milliseconds(50));
}

// One stranger's connection: control stream with the preamble, then a
// second bidirectional stream and eight unidirectional ones, each offered
// 8 MiB. Returns how many of those nine were stopped by the server.
asio::awaitable<int> flood_before_login(quic::Endpoint& local, const Server& server, std::vector<quic::Connection>& keep) {
  // A small send window keeps this side's own buffers small.
  quic::ClientConfig config;
  config.verifier = server.pin();
  config.transport.send_window = 1 << 20;
  auto conn = co_await local.connect(server.address, config);
  if (!conn || !(co_await conn->handshake()).ok()) co_return 0;
  TestClient t;
  t.conn = std::move(*conn);
  co_await t.open();
  keep.push_back(t.conn);
  std::vector<quic::Stream> extra;
  for (int i = 0; i < 9; ++i) {
    Result<quic::Stream> s = make_error("not opened");
    if (i == 0) {
      s = co_await t.conn.open_bidi();
    } else {
      s = co_await t.conn.open_uni();
    }
    if (s) extra.push_back(std::move(*s));
  }
  const std::vector<std::uint8_t> chunk(256 << 10, 0x5a);
  int stopped = 0;
  for (auto& s : extra) {
    for (int written = 0; written < 32; ++written)
      if (!(co_await s.write(chunk)).ok()) break;
    Status delivered = co_await s.wait_delivered();
    if (!delivered && delivered.message().find("stopped by peer") != std::string::npos) ++stopped;
  }
  co_return stopped;
}

TEST(HardenedServer, StrangersCantMakeItBufferBeforeLogin) {
  testing::TempDir scratch;
  Server server(scratch.path / "data", scratch.path);
  asio::io_context io;
  std::vector<std::unique_ptr<quic::Endpoint>> locals;
  for (const char* a : {"127.0.0.1:0", "127.0.0.2:0", "127.0.0.3:0", "127.0.0.4:0"}) {
    auto l = udp::bind_socket(io.get_executor(), a);
    ASSERT_TRUE(l.ok()) << a;
    locals.push_back(std::move(l->endpoint));
  }
  std::vector<quic::Connection> keep;
  std::uint64_t resident = 0;
  int stopped = 0;
  run_on(
      io,
      [&]() -> asio::awaitable<void> {
        auto ex = co_await asio::this_coro::executor;
        int finished = 0;
        for (int i = 0; i < 32; ++i)
          asio::co_spawn(ex, flood_before_login(*locals[i % locals.size()], server, keep),
                         [&](std::exception_ptr, int n) {
                           stopped += n;
                           ++finished;
                         });
        while (finished < 32) co_await sleep_for(std::chrono::milliseconds(20));
        resident = resident_bytes(server.child.pid);
        // Logging in still works from a flooded address.
        auto t = co_await TestClient::connect(*locals[0], server.address, server.pin());
        EXPECT_TRUE(is_ready(co_await t.login(crypto::new_identity(), server.owner_code)));
        t.conn.close(0, "");
        for (auto& c : keep) c.close(0, "");
      },
      std::chrono::seconds(110));
  EXPECT_EQ(stopped, 32 * 9);
  auto out = server.stop();
  EXPECT_EQ(out.status, 0) << out.err;
  if (kMeasureMemory) EXPECT_LT(resident, 100u << 20);
  for (auto& l : locals) l->close(0, "");
  io.restart();
  io.run_for(std::chrono::milliseconds(50));
}

// One upload that the server's shutdown may cut short at any point: true
// when the server acknowledged it.
asio::awaitable<bool> try_put(quic::Connection conn, filetest::Bytes bytes) {
  auto s = co_await conn.open_bidi();
  if (!s) co_return false;
  quic::Stream stream = std::move(*s);
  const FileRequest request{file::Put{FileKind::Attachment, std::string("shot.png"), std::string("image/png"), bytes.size()}};
  const filetest::Bytes frame = framing::encode_file_request(request);
  if (!(co_await stream.write(filetest::text_bytes(protocol::FILE_PREAMBLE))).ok()) co_return false;
  if (!(co_await stream.write(frame)).ok()) co_return false;
  if (!(co_await stream.write(bytes)).ok()) co_return false;
  if (!(co_await stream.finish()).ok()) co_return false;
  auto body = co_await quic::read_frame(stream);
  if (!body || !*body) co_return false;
  auto reply = framing::decode_file_reply(std::span<const std::uint8_t>(**body));
  co_return reply.ok() && reply->ok;
}

TEST(HardenedServer, SigtermDuringUploadsLeavesOnlyFilesThatRowsName) {
  testing::TempDir scratch;
  const auto data = scratch.path / "data";
  std::optional<Server> server(std::in_place, data, scratch.path);
  ASSERT_TRUE(server->owner_code.has_value());
  asio::io_context io;
  auto local = udp::bind_socket(io.get_executor(), "127.0.0.1:0");
  ASSERT_TRUE(local.ok());
  int replies = 0;
  run_on(
      io,
      [&]() -> asio::awaitable<void> {
        auto t = co_await TestClient::connect(*local->endpoint, server->address, server->pin());
        EXPECT_TRUE(is_ready(co_await t.login(crypto::new_identity(), server->owner_code)));
        auto ex = co_await asio::this_coro::executor;
        int ended = 0;
        for (int i = 0; i < 20; ++i) {
          filetest::Bytes bytes = filetest::png(768 << 10, 64, 48, static_cast<std::uint8_t>(i + 1));
          asio::co_spawn(ex, try_put(t.conn, std::move(bytes)), [&](std::exception_ptr, bool ok) {
            replies += ok ? 1 : 0;
            ++ended;
          });
        }
        // Stop the server while the uploads are under way.
        while (replies < 3 && ended < 20) co_await sleep_for(std::chrono::milliseconds(5));
        ::kill(server->child.pid, SIGTERM);
        while (ended < 20) co_await sleep_for(std::chrono::milliseconds(20));
      },
      std::chrono::seconds(110));
  auto first = testing::finish(server->child);
  EXPECT_EQ(first.status, 0) << first.out << first.err;

  // What a crash could leave too: an unfinished upload and a file no row names.
  const auto files = data / "files";
  std::ofstream(files / "0123456789abcdef0123456789abcdef.1a2b.part") << "half";
  std::ofstream(files / "fedcba9876543210fedcba9876543210") << "orphan";

  server.emplace(data, scratch.path);
  auto second = server->stop();
  EXPECT_EQ(second.status, 0) << second.err;
  EXPECT_TRUE(std::regex_search(second.out, std::regex("removed [0-9]+ leftover stored files"))) << second.out;

  testing::SqlPeek peek(data / "tovra.db");
  std::set<std::string> named;
  for (const auto& row : peek.rows("SELECT id FROM files")) named.insert(row[0]);
  int present = 0;
  for (const auto& entry : std::filesystem::directory_iterator(files)) {
    const std::string name = entry.path().filename().string();
    EXPECT_FALSE(name.ends_with(".part")) << name;
    EXPECT_TRUE(named.contains(name)) << name << " is named by no row";
    ++present;
  }
  EXPECT_GE(present, replies);  // every acknowledged upload survived
  local->endpoint->close(0, "");
  io.restart();
  io.run_for(std::chrono::milliseconds(50));
}

}  // namespace
}  // namespace tovra::hubtest
