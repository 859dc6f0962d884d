// Upload and download throughput of 1 MiB and 10 MiB images over file
// streams on loopback, with 1 and 8 concurrent clients, beside the same
// bytes moved over plain streams of the QUIC layer. The ratio is the cost of
// the file-stream protocol: preamble, request and reply frames, the quota
// check, image sniffing, the content id, the synced write and rename, and
// the store row.
#include <asio.hpp>
#include <fmt/format.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <thread>
#include <vector>

#include "proto/crypto/constants.h"
#include "proto/crypto/identity.h"
#include "proto/framing.h"
#include "quic/endpoint.h"
#include "quic/udp_socket.h"
#include "server/hub/file_streams.h"
#include "server/hub/hub.h"

using namespace tovra;
using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

namespace {

constexpr std::size_t MiB = 1 << 20;

// Fills a buffer with a fixed 24-byte start of a PNG and then a repeating filler, so total must be
// at least 24 because the copy is not bounded by it. Two calls with the same total give identical
// bytes.
Bytes png(std::size_t total) {
  Bytes b(total);
  const std::uint8_t head[] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 13, 'I', 'H', 'D', 'R',
                               0,    0,   4,   0,   0,    0,    3,    0};
  std::copy(std::begin(head), std::end(head), b.begin());
  // The product is cut to its low byte: at i = 24, 24 * 131 = 3144, which is stored as 72. The
  // pattern repeats after 256 bytes.
  for (std::size_t i = sizeof head; i < total; ++i) b[i] = static_cast<std::uint8_t>(i * 131);
  return b;
}

// Points into the caller's characters without copying them, so the text must outlive the span. The
// literal passed by plain_put does.
std::span<const std::uint8_t> view(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// ---- the plain-stream server: 'U' + bytes -> one byte back; 'D' + 8-byte size -> that many bytes ----

asio::awaitable<void> plain_stream(quic::Stream s, std::shared_ptr<const Bytes> data) {
  std::array<std::uint8_t, 1> op{};
  if (!(co_await s.read_exact(op))) co_return;
  if (op[0] == 'U') {
    // The upload has no length field; its end is the client's finish. The 64 MiB argument leaves
    // ample room above the 10 MiB images used here.
    auto all = co_await s.read_to_end(64 * MiB);
    if (!all) co_return;
    const std::uint8_t ack = 1;
    (void)co_await s.write(std::span(&ack, 1));
  } else {
    std::array<std::uint8_t, 8> n{};
    if (!(co_await s.read_exact(n))) co_return;
    std::uint64_t size = 0;
    // Big-endian, matching the shifts in plain_get. For 1 MiB the eight bytes are 00 00 00 00 00
    // 10 00 00, which fold to 0x100000. A request larger than data gets only what data holds, and
    // the client then fails its size check.
    for (auto b : n) size = size << 8 | b;
    (void)co_await s.write(std::span(data->data(), std::min<std::size_t>(size, data->size())));
  }
  (void)co_await s.finish();
  (void)co_await s.wait_delivered();
}

asio::awaitable<void> plain_server(std::shared_ptr<quic::Endpoint> ep, std::shared_ptr<const Bytes> data) {
  auto ex = co_await asio::this_coro::executor;
  for (;;) {
    auto c = co_await ep->accept();
    if (!c) co_return;
    quic::Connection conn = std::move(*c);
    // The lambda is handed to co_spawn uncalled, so asio keeps its captures alive for as long as
    // the coroutine runs. Calling it here instead would leave the coroutine pointing into a
    // destroyed closure.
    asio::co_spawn(ex, [conn, data]() mutable -> asio::awaitable<void> {
      if (!(co_await conn.handshake())) co_return;
      auto ex2 = co_await asio::this_coro::executor;
      for (;;) {
        auto s = co_await conn.accept_bidi();
        if (!s) co_return;
        // Each stream gets its own coroutine, so a slow transfer does not hold up the next accept.
        // The stream and data are parameters and therefore live in that coroutine's frame.
        asio::co_spawn(ex2, plain_stream(std::move(*s), data), asio::detached);
      }
    }, asio::detached);
  }
}

// ---- the file-stream server: every connection is another member ----

struct FileServer {
  std::shared_ptr<hub::Hub> hub;
  std::string user;  // the first member, who stores the downloaded files
  // Atomic because handshakes can finish on several of the io threads at once, and each needs its
  // own number.
  std::atomic<std::uint8_t> next{0};
  // Together with streams, this keeps the accepted connections and their file-stream handles alive
  // after the accepting coroutine has returned.
  std::vector<quic::Connection> held;
  std::vector<conn::FileStreams> streams;
  // Guards held and streams, which are appended to from coroutines on different threads.
  std::mutex mu;
};

asio::awaitable<void> file_server(std::shared_ptr<quic::Endpoint> ep, std::shared_ptr<FileServer> fs) {
  auto ex = co_await asio::this_coro::executor;
  for (;;) {
    auto c = co_await ep->accept();
    if (!c) co_return;
    quic::Connection conn = std::move(*c);
    asio::co_spawn(ex, [conn, fs, ex]() mutable -> asio::awaitable<void> {
      if (!(co_await conn.handshake())) co_return;
      std::array<std::uint8_t, 32> seed{};
      // Numbers are given in the order handshakes finish, and each number makes a distinct seed
      // and so a distinct user id. A whole benchmark opens at most 40 file connections (one to
      // store, then one upload and one download run: 3 with one client, 17 with eight, for two
      // sizes), well below 256, where the counter would wrap.
      seed.fill(fs->next++);
      conn::FileStreamContext ctx{fs->hub, fs->hub->uploads(), crypto::identity_from_seed(seed).user_id(), {}};
      auto handle = conn::start_file_streams(ex, conn, std::move(ctx));
      // No co_await may follow while this lock is held: a suspended coroutine can resume on
      // another thread, and a std::mutex must be unlocked by the thread that locked it.
      std::lock_guard lock(fs->mu);
      fs->held.push_back(conn);
      fs->streams.push_back(std::move(handle));
    }, asio::detached);
  }
}

// ---- clients ----

asio::awaitable<bool> read_reply(quic::Stream& s, FileReply& out) {
  std::array<std::uint8_t, 4> h{};
  if (!(co_await s.read_exact(h))) co_return false;
  // The reply is a 4-byte big-endian length followed by that many bytes, so 00 00 01 02 means a
  // body of 258 bytes. Only those bytes are consumed, which leaves any file content behind the
  // reply for file_get to read.
  const std::uint32_t n = (std::uint32_t(h[0]) << 24) | (std::uint32_t(h[1]) << 16) | (std::uint32_t(h[2]) << 8) | h[3];
  Bytes body(n);
  if (!(co_await s.read_exact(body))) co_return false;
  auto r = framing::decode_file_reply(std::span<const std::uint8_t>(body));
  if (!r) co_return false;
  out = std::move(r).value();
  // False covers both a broken stream and a reply in which the server refused the request. In the
  // second case out is filled in, so callers must look at the result and not only at out.
  co_return out.ok;
}

asio::awaitable<bool> file_put(quic::Connection& c, const Bytes& image) {
  auto st = co_await c.open_bidi();
  if (!st) co_return false;
  quic::Stream s = std::move(*st);
  // The size announced here has to equal the bytes written after the frame.
  const FileRequest req{file::Put{FileKind::Attachment, "bench.png", "image/png", image.size()}};
  Bytes head(protocol::FILE_PREAMBLE.begin(), protocol::FILE_PREAMBLE.end());
  const Bytes frame = framing::encode_file_request(req);
  // Preamble and request frame are joined into one write; the image follows separately so that it
  // need not be copied.
  head.insert(head.end(), frame.begin(), frame.end());
  if (!(co_await s.write(head))) co_return false;
  if (!(co_await s.write(image))) co_return false;
  (void)co_await s.finish();
  FileReply reply;
  co_return co_await read_reply(s, reply);
}

asio::awaitable<bool> file_get(quic::Connection& c, const std::string& id, std::size_t size) {
  auto st = co_await c.open_bidi();
  if (!st) co_return false;
  quic::Stream s = std::move(*st);
  const FileRequest req{file::Get{id}};
  Bytes head(protocol::FILE_PREAMBLE.begin(), protocol::FILE_PREAMBLE.end());
  const Bytes frame = framing::encode_file_request(req);
  head.insert(head.end(), frame.begin(), frame.end());
  if (!(co_await s.write(head))) co_return false;
  (void)co_await s.finish();
  FileReply reply;
  if (!(co_await read_reply(s, reply))) co_return false;
  // One byte more than expected is asked for, so that an answer that is too long does not pass as
  // a correct one.
  auto rest = co_await s.read_to_end(size + 1);
  co_return rest && rest->size() == size;
}

asio::awaitable<bool> plain_put(quic::Connection& c, const Bytes& bytes) {
  auto st = co_await c.open_bidi();
  if (!st) co_return false;
  quic::Stream s = std::move(*st);
  if (!(co_await s.write(view("U")))) co_return false;
  if (!(co_await s.write(bytes))) co_return false;
  (void)co_await s.finish();
  auto ack = co_await s.read_to_end(16);
  co_return ack && ack->size() == 1;
}

asio::awaitable<bool> plain_get(quic::Connection& c, std::size_t size) {
  auto st = co_await c.open_bidi();
  if (!st) co_return false;
  quic::Stream s = std::move(*st);
  // The remaining eight bytes start as zero and are overwritten with the size, highest byte first.
  // For 1 MiB only i = 5 (shift 16) gives a nonzero byte, 0x10 in req[6].
  std::array<std::uint8_t, 9> req{'D'};
  for (int i = 0; i < 8; ++i) req[1 + i] = static_cast<std::uint8_t>(std::uint64_t(size) >> (56 - 8 * i));
  if (!(co_await s.write(req))) co_return false;
  (void)co_await s.finish();
  auto all = co_await s.read_to_end(size + 1);
  co_return all && all->size() == size;
}

enum class Kind { FilePut, FileGet, PlainPut, PlainGet };

// Holds references to the io context and the client endpoint, so both must outlive it. The
// verifier is copied into the config of each new connection.
struct Setup {
  asio::io_context& io;
  quic::Endpoint& client;
  asio::ip::udp::endpoint file_ep, plain_ep;
  quic::PinnedVerifier pin;
};

// `clients` connections at once, each doing `rounds` transfers of `size`
// bytes one after another; gives MB/s (10^6 bytes) over the whole run.
double run(Setup& s, Kind kind, std::size_t clients, std::size_t rounds, const Bytes& image, const std::string& id) {
  // Set exactly once: either by a failed connect, before any worker exists, or by the last worker.
  // With clients equal to 0 it would never be set and the wait below would not end.
  std::promise<bool> done;
  auto body = [&]() -> asio::awaitable<void> {
    auto ex = co_await asio::this_coro::executor;
    std::vector<quic::Connection> conns;
    // Connections are opened one after another and the workers start only when all are ready, so
    // the transfers overlap from the beginning.
    for (std::size_t i = 0; i < clients; ++i) {
      quic::ClientConfig config;
      config.verifier = s.pin;
      const bool plain = kind == Kind::PlainPut || kind == Kind::PlainGet;
      auto c = co_await s.client.connect(plain ? s.plain_ep : s.file_ep, config);
      if (!c || !(co_await c->handshake())) {
        done.set_value(false);
        co_return;
      }
      conns.push_back(std::move(*c));
    }
    // Set to the full count before the first worker is spawned; counting up while spawning would
    // let a quick worker see itself as the last one.
    auto remaining = std::make_shared<std::atomic<std::size_t>>(clients);
    auto ok = std::make_shared<std::atomic<bool>>(true);
    auto shared = std::make_shared<std::vector<quic::Connection>>(std::move(conns));
    for (auto& conn : *shared) {
      // The counters and the connection list are captured by value because they are locals of
      // body, which may finish long before the workers. The reference captures reach variables of
      // run, which stays blocked until done is set.
      asio::co_spawn(ex, [&, conn, remaining, ok, shared]() mutable -> asio::awaitable<void> {
        for (std::size_t r = 0; r < rounds; ++r) {
          bool good = false;
          switch (kind) {
            case Kind::FilePut: good = co_await file_put(conn, image); break;
            case Kind::FileGet: good = co_await file_get(conn, id, image.size()); break;
            case Kind::PlainPut: good = co_await plain_put(conn, image); break;
            case Kind::PlainGet: good = co_await plain_get(conn, image.size()); break;
          }
          // A failed transfer does not stop the worker. It carries on with its rounds so that the
          // count still reaches zero, and the whole run is then reported as failed.
          if (!good) *ok = false;
        }
        // The last client to finish ends the run.
        if (remaining->fetch_sub(1) == 1) {
          for (auto& c : *shared) c.close(0, "");
          // With this, run may return and its locals disappear, so nothing captured by reference
          // may be used afterwards.
          done.set_value(ok->load());
        }
      }, asio::detached);
    }
  };
  // The clock starts before the connections are made, so handshakes count toward the time for file
  // and plain runs alike.
  const auto start = std::chrono::steady_clock::now();
  asio::co_spawn(s.io, body(), asio::detached);
  // Blocks the calling thread, so run must be called from outside the io threads that do the work.
  const bool ok = done.get_future().get();
  const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // A negative value marks a failed run, since a real rate cannot be below zero.
  if (!ok) return -1;
  // For example, 8 clients * 16 rounds * 1048576 bytes is 134.2 MB; in 2 seconds that gives 67.1
  // MB/s.
  return double(clients * rounds * image.size()) / 1e6 / secs;
}

}  // namespace

// The environment is changed first, before any thread is started, because setenv is not safe while
// other threads may read the environment.
int main() {
  ::setenv("TOVRA_USER_UPLOAD_MB_PER_HOUR", "100000000", 1);
  ::setenv("TOVRA_USER_STORAGE_MB", "100000000", 1);
  ::setenv("TOVRA_STORAGE_MB", "100000000", 1);
  // mkdtemp replaces the six X characters in place, so it needs a writable string.
  std::string tmpl = (std::filesystem::temp_directory_path() / "tovra-bench-files-XXXXXX").string();
  const std::filesystem::path dir = ::mkdtemp(tmpl.data());

  asio::io_context io;
  // Without the guard, io.run() could return at once in the threads below, as nothing has been
  // queued yet.
  auto work = asio::make_work_guard(io);
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) threads.emplace_back([&io] { io.run(); });

  // Both servers use this one identity, so a single pinned fingerprint fits connections to either.
  auto identity = quic::generate_identity();
  if (!identity) return 1;
  // Port 0 lets the system pick a free port; the real ones are read back through local_address()
  // later.
  auto file_bound = udp::bind_socket(io.get_executor(), "127.0.0.1:0", quic::ServerConfig{*identity});
  auto plain_bound = udp::bind_socket(io.get_executor(), "127.0.0.1:0", quic::ServerConfig{*identity});
  auto client_bound = udp::bind_socket(io.get_executor(), "127.0.0.1:0");
  if (!file_bound || !plain_bound || !client_bound) return 1;
  // Ownership becomes shared because the server coroutines hold their endpoint too. The client
  // endpoint stays inside client_bound, which must therefore live as long as the Setup that refers
  // to it.
  std::shared_ptr<quic::Endpoint> file_ep(std::move(file_bound->endpoint));
  std::shared_ptr<quic::Endpoint> plain_ep(std::move(plain_bound->endpoint));

  auto db = db::Db::open(dir / "tovra.db");
  if (!db) return 1;
  auto fs = std::make_shared<FileServer>();
  std::array<std::uint8_t, 32> seed{};
  seed.fill(0);
  // Derived the same way as the ids in file_server, so the first connection to finish its
  // handshake there acts as this user.
  fs->user = crypto::identity_from_seed(seed).user_id();
  fs->hub = hub::Hub::create(std::move(*db), identity->fingerprint, "127.0.0.1", file_ep->local_address().port(),
                             dir / "files");
  (void)fs->hub->db().upsert_member(fs->user, "bench", MemberRole::Owner);
  auto channel = fs->hub->db().create_channel("bench", 0);

  asio::co_spawn(io, file_server(file_ep, fs), asio::detached);
  // As large as the biggest size measured; a 1 MiB download is served from its first part.
  auto plain_data = std::make_shared<const Bytes>(png(10 * MiB));
  asio::co_spawn(io, plain_server(plain_ep, plain_data), asio::detached);

  Setup s{io, *client_bound->endpoint, file_ep->local_address(), plain_ep->local_address(),
          quic::make_pinned_verifier(identity->fingerprint, 32)};

  fmt::print("{:>8} {:>7} {:>9} {:>12} {:>12} {:>7}\n", "size", "clients", "direction", "file MB/s", "plain MB/s",
             "ratio");
  for (std::size_t size : {MiB, 10 * MiB}) {
    const Bytes image = png(size);
    for (std::size_t clients : {std::size_t(1), std::size_t(8)}) {
      // Fewer rounds for the large image keep the run short: each client moves 16 MiB in the small
      // case and 30 MiB in the large one.
      const std::size_t rounds = size == MiB ? 16 : 3;
      // A stored, sent file for the downloads.
      std::string id;
      // The coroutine below uses this promise, id and image by reference, so the loop must wait
      // for it before going on.
      std::promise<void> stored;
      asio::co_spawn(io, [&]() -> asio::awaitable<void> {
        quic::ClientConfig config;
        config.verifier = s.pin;
        auto c = co_await s.client.connect(s.file_ep, config);
        if (c && (co_await c->handshake())) {
          auto st = co_await c->open_bidi();
          if (st) {
            quic::Stream str = std::move(*st);
            const FileRequest req{file::Put{FileKind::Attachment, "b.png", "image/png", image.size()}};
            Bytes head(protocol::FILE_PREAMBLE.begin(), protocol::FILE_PREAMBLE.end());
            const Bytes frame = framing::encode_file_request(req);
            head.insert(head.end(), frame.begin(), frame.end());
            (void)co_await str.write(head);
            (void)co_await str.write(image);
            (void)co_await str.finish();
            FileReply reply;
            if (co_await read_reply(str, reply)) id = reply.id;
          }
          c->close(0, "");
        }
        // Reached on failure as well, so the wait always ends; a failed store shows up as an empty
        // id.
        stored.set_value();
      }, asio::detached);
      stored.get_future().get();
      if (id.empty() || !channel) return 1;
      (void)fs->hub->db().insert_message(channel->id, fs->user, "b", std::nullopt, {id});

      // The four runs follow one another, so that they do not compete for the same threads and
      // loopback. Only the FileGet run uses id.
      const double up = run(s, Kind::FilePut, clients, rounds, image, id);
      const double plain_up = run(s, Kind::PlainPut, clients, rounds, image, id);
      const double down = run(s, Kind::FileGet, clients, rounds, image, id);
      const double plain_down = run(s, Kind::PlainGet, clients, rounds, image, id);
      fmt::print("{:>6}Mi {:>7} {:>9} {:>12.1f} {:>12.1f} {:>7.2f}\n", size / MiB, clients, "upload", up, plain_up,
                 up / plain_up);
      fmt::print("{:>6}Mi {:>7} {:>9} {:>12.1f} {:>12.1f} {:>7.2f}\n", size / MiB, clients, "download", down,
                 plain_down, down / plain_down);
      // Uploads never sent are cleared, so the pending-upload cap stays away.
      fs->hub->shred_files(fs->hub->db().collect_unused_files(-3'600'000));
    }
  }

  file_ep->close(0, "");
  plain_ep->close(0, "");
  client_bound->endpoint->close(0, "");
  // Leaves the io threads a moment to deal with the closes before they are stopped.
  std::this_thread::sleep_for(100ms);
  work.reset();
  // Makes run() return even if coroutines are still waiting. The threads have to be joined before
  // the io context and the other locals they use are destroyed.
  io.stop();
  for (auto& t : threads) t.join();
  // With an error code, a failed cleanup neither throws nor changes the exit status.
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  return 0;
}
