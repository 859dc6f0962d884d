// Call media through the call library. Audio: build_datagram plus opening at
// a receiver per 120-byte packet, beside the raw ChaCha20-Poly1305 seal and
// open of the same payload (goal: within 1.5x). Video: 200 KB frames per
// second through the stream sink, stream_sender and accept_streams on
// loopback, beside plain QUIC unidirectional streams of that size.
#include <asio.hpp>
#include <sodium.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>

#include "engine/call/e2ee.h"
#include "engine/call/receive.h"
#include "engine/call/stream_sender.h"
#include "proto/base64.h"
#include "proto/media_packets.h"
#include "quic/config.h"
#include "quic/endpoint.h"
#include "quic/udp_socket.h"

using namespace tovra;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::int64_t kChannel = 7;
constexpr std::size_t kAudioPayload = 120;
constexpr std::size_t kFrame = 200'000;

double seconds_since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

// Runs `step` until half a second has passed; steps per second.
double rate(const std::function<void(std::uint32_t)>& step) {
  std::uint32_t seq = 0;
  for (int i = 0; i < 1000; ++i) step(seq++);
  const auto t0 = Clock::now();
  std::uint64_t n = 0;
  // The clock is read once per 2000 steps, which spreads its cost thinly over them. The loop can
  // overrun half a second by part of a batch, so the return line divides by the time measured
  // again, not by 0.5.
  do {
    for (int i = 0; i < 2000; ++i) step(seq++);
    n += 2000;
  } while (seconds_since(t0) < 0.5);
  return static_cast<double>(n) / seconds_since(t0);
}

// Builds the participant entry that the other side's accept_peer_key takes: the ids come straight
// from `k`, the public key and its signature from a fresh announcement.
VoiceParticipant record_of(const crypto::CallKeys& k, std::uint32_t session) {
  auto announced = e2ee::announce_session_key(k);
  return VoiceParticipant{session, k.own_user_id, k.channel_id, false, false, {}, announced.e2ee_pub,
                          announced.e2ee_sig};
}

// A sender and a receiver (session 2) that hold each other's keys, the
// sender's key active. Without a relay to stamp packets the receiver knows
// the sender under `sender_session`.
struct KeyedPair {
  // Order matters: each side learns the other's record first, then the sender rotates, and the
  // receiver takes the wrapped key under the same session number and epoch. Both locks are held
  // throughout.
  explicit KeyedPair(std::uint32_t sender_session) {
    auto sk = sender->lock();
    auto rk = receiver->lock();
    sk->own_session = sender_session;
    rk->own_session = 2;
    e2ee::accept_peer_key(*sk, record_of(*rk, 2));
    e2ee::accept_peer_key(*rk, record_of(*sk, sender_session));
    const auto now = Clock::now();
    // The sender has accepted one peer by now, and keys.at(0) is the key wrapped for it; at()
    // throws if the list is empty.
    auto r = e2ee::rotate(*sk, now);
    e2ee::accept_wrapped_key(*rk, sender_session, r.epoch, r.keys.at(0).nonce, r.keys.at(0).ct, now);
    // Passing a time kSwitchDelay ahead stands in for waiting out the delay, so the constructor
    // does not sleep.
    e2ee::switch_over(*sk, now + e2ee::kSwitchDelay);
  }
  std::shared_ptr<call::SharedCallKeys> sender =
      std::make_shared<call::SharedCallKeys>(crypto::CallKeys(crypto::new_identity(), kChannel));
  std::shared_ptr<call::SharedCallKeys> receiver =
      std::make_shared<call::SharedCallKeys>(crypto::CallKeys(crypto::new_identity(), kChannel));
};

// Discards the media and counts the calls, so delivery adds next to nothing to the measured cost.
struct Counting : call::MediaDelivery {
  std::atomic<std::uint64_t> audio_n{0}, video_n{0};
  void audio(std::uint32_t, std::uint8_t, std::uint32_t, std::uint8_t, std::span<const std::uint8_t>,
             call::MonoTime) override {
    ++audio_n;
  }
  void video(std::uint32_t, std::uint8_t, std::uint32_t, bool, std::vector<std::uint8_t>) override { ++video_n; }
};

// A volatile store has to be carried out, so the compiler cannot drop the opened byte as unused.
volatile std::uint8_t sink_byte;

void audio_figures() {
  KeyedPair keys(1);
  call::CallLink rx;
  rx.keys = keys.receiver;
  auto delivery = std::make_shared<Counting>();
  rx.delivery = delivery;
  call::DatagramReceiver receiver(rx);
  call::SequenceCounters counters;
  const std::vector<std::uint8_t> payload(kAudioPayload, 0x42);

  const double through = rate([&](std::uint32_t) {
    auto d = call::build_datagram(*keys.sender, counters, 0, 0, payload);
    // The bench stamps the packet itself; 1 must match the session given to KeyedPair above, under
    // which the receiver holds the sender's key. Building, stamping and handling all fall inside
    // the timed step.
    media::stamp_session(*d, 1);
    receiver.handle(*d);
  });

  // Derived once outside the loop, so the raw figure holds no key derivation.
  const crypto::SecretKey key = crypto::media_key(keys.sender->lock()->call_key(), 0);
  std::uint8_t header[14] = {0xA1};
  // Sealing appends a 16-byte Poly1305 tag: 120 bytes become 136. Both calls must pass the same 10
  // header bytes as associated data, or the open fails.
  std::vector<std::uint8_t> sealed(kAudioPayload + 16), back(kAudioPayload);
  const double raw = rate([&](std::uint32_t seq) {
    const crypto::Nonce n = crypto::media_nonce(seq);
    unsigned long long len = 0;
    crypto_aead_chacha20poly1305_ietf_encrypt(sealed.data(), &len, payload.data(), payload.size(), header, 10,
                                              nullptr, n.data(), key.data());
    const int rc = crypto_aead_chacha20poly1305_ietf_decrypt(back.data(), &len, nullptr, sealed.data(),
                                                             sealed.size(), header, 10, n.data(), key.data());
    sink_byte = rc == 0 ? back[0] : 0;
  });
  // The rate counts steps whether or not a packet opened, so a delivery count of zero has to be
  // flagged beside it.
  std::printf("audio %zu B: build_datagram + open %10.0f packets/s%s\n", kAudioPayload, through,
              delivery->audio_n.load() > 0 ? "" : "  [nothing opened!]");
  // For example, 1,500,000 raw against 1,000,000 through the library prints 1.50x.
  std::printf("             raw seal + open         %10.0f/s         cost %.2fx (goal: at most 1.5x)\n", raw,
              raw / through);
}

struct Loop {
  // The identity comes first because the server's config is built from it. Port 0 lets the system
  // choose, and pair() asks the server for the address it got.
  Loop() {
    auto id = quic::generate_identity();
    identity = std::move(id.value());
    server = std::move(udp::bind_socket(io.get_executor(), "127.0.0.1:0", quic::ServerConfig{identity})->endpoint);
    client = std::move(udp::bind_socket(io.get_executor(), "127.0.0.1:0")->endpoint);
  }
  asio::awaitable<std::pair<quic::Connection, quic::Connection>> pair() {
    quic::ClientConfig config;
    config.verifier = quic::make_pinned_verifier(identity.fingerprint, 32);
    auto c = co_await client->connect(server->local_address(), config);
    auto s = co_await server->accept();
    (void)co_await c->handshake();
    (void)co_await s->handshake();
    co_return std::pair{std::move(*c), std::move(*s)};
  }
  // `body` stays alive as a parameter until io.run() returns, which a lambda coroutine needs
  // because it reaches its captures through the lambda object. Closing both endpoints when the
  // body ends lets their pending work finish, so that io.run() can return.
  void run(std::function<asio::awaitable<void>()> body) {
    asio::co_spawn(io, body(), [&](std::exception_ptr) {
      server->close(0, "");
      client->close(0, "");
    });
    io.run();
  }
  // Declared first and so destroyed last, after the endpoints that use its executor.
  asio::io_context io;
  quic::ServerIdentity identity;
  std::unique_ptr<quic::Endpoint> server, client;
};

// Suspends only the calling coroutine. A blocking sleep would stall both ends of the connection,
// which share one thread.
asio::awaitable<void> pause(std::chrono::microseconds d) {
  asio::steady_timer t(co_await asio::this_coro::executor, d);
  co_await t.async_wait(asio::use_awaitable);
}

constexpr double kSeconds = 2.0;
constexpr std::uint64_t kWindow = 8;  // frames in flight, as an encoder's back-pressure allows

double video_through_call() {
  Loop loop;
  double fps = 0;
  loop.run([&]() -> asio::awaitable<void> {
    auto [c, s] = co_await loop.pair();
    // Nothing stamps a session here, unlike in the audio run, so the receiver knows the sender
    // under 0.
    KeyedPair keys(0);
    call::CallLink tx, rx;
    tx.connection = c;
    tx.keys = keys.sender;
    rx.connection = s;
    rx.keys = keys.receiver;
    auto delivery = std::make_shared<Counting>();
    rx.delivery = delivery;
    const auto ex = co_await asio::this_coro::executor;
    call::CallReceiveTasks receiving(ex, rx);
    auto send = call::start_video_sending(ex, tx, Clock::now(), media::kKindCamera);
    const std::vector<std::uint8_t> frame(kFrame, 0x11);
    const auto t0 = Clock::now();
    while (seconds_since(t0) < kSeconds) {
      // The pause is this loop's only suspension point, and the tasks on the same executor advance
      // only while it is suspended.
      if (send.in_flight->load() < kWindow) {
        send.sink(frame, false);
      } else {
        co_await pause(std::chrono::microseconds(200));
      }
    }
    // Taken from the receiver's counter, so frames sent but not yet arrived are left out.
    fps = static_cast<double>(rx.traffic->video_packets_received.load()) / seconds_since(t0);
    if (rx.traffic->undecryptable.load() > 0)
      std::printf("  (%llu frames did not open)\n",
                  static_cast<unsigned long long>(rx.traffic->undecryptable.load()));
  });
  return fps;
}

// Owns its stream, since it runs detached. The limit of 1,048,576 bytes leaves ample room for one
// frame, and a failed read is not counted.
asio::awaitable<void> read_whole(quic::Stream s, std::atomic<std::uint64_t>& received) {
  auto bytes = co_await s.read_to_end(1 << 20);
  if (bytes) ++received;
}

// Gives the window slot back once the wait ends, whatever its result, so a failed stream cannot
// hold a slot for good.
asio::awaitable<void> await_delivery(quic::Stream s, std::atomic<std::uint64_t>& in_flight) {
  (void)co_await s.wait_delivered();
  --in_flight;
}

double video_plain_quic() {
  Loop loop;
  double fps = 0;
  loop.run([&]() -> asio::awaitable<void> {
    auto [c, s] = co_await loop.pair();
    const auto ex = co_await asio::this_coro::executor;
    std::atomic<std::uint64_t> received{0}, in_flight{0};
    auto reader = [&]() -> asio::awaitable<void> {
      for (;;) {
        auto in = co_await s.accept_uni();
        if (!in) co_return;
        // Each stream is read in a task of its own, so a slow one does not hold up the next
        // accept.
        asio::co_spawn(ex, read_whole(std::move(*in), received), asio::detached);
      }
    };
    asio::co_spawn(ex, reader(), asio::detached);
    // 200,000 + 22 + 16 = 200,038 bytes per stream.
    const std::vector<std::uint8_t> frame(kFrame + 22 + 16, 0x11);
    const auto t0 = Clock::now();
    while (seconds_since(t0) < kSeconds) {
      if (in_flight.load() >= kWindow) {
        co_await pause(std::chrono::microseconds(200));
        continue;
      }
      auto out = co_await c.open_uni();
      if (!out) break;
      // The slot is taken before writing and released by await_delivery. As that runs separately,
      // the loop can open the next stream while up to eight are unconfirmed.
      ++in_flight;
      (void)co_await out->write(frame);
      (void)co_await out->finish();
      asio::co_spawn(ex, await_delivery(std::move(*out), in_flight), asio::detached);
    }
    fps = static_cast<double>(received.load()) / seconds_since(t0);
  });
  return fps;
}

}  // namespace

int main() {
  // sodium_init returns 1 when already initialised, so only a negative result is a failure.
  if (sodium_init() < 0) return 1;
  audio_figures();
  const double call_fps = video_through_call();
  const double plain_fps = video_plain_quic();
  std::printf("video %zu B frames: stream_sender -> accept_streams %8.1f frames/s\n", kFrame, call_fps);
  std::printf("                     plain QUIC uni streams          %8.1f frames/s   ratio %.2f\n", plain_fps,
              call_fps / plain_fps);
  return 0;
}
