#include "server/hub/video_relay.h"

#include <asio/experimental/awaitable_operators.hpp>

#include <variant>

#include "proto/media_packets.h"
#include "quic/within.h"
#include "server/hub/voice_rooms.h"

namespace tovra::hub {
namespace {

constexpr auto kDeliveryTime = std::chrono::seconds(2);

}  // namespace

void relay_track_packet(Hub& hub, std::uint32_t sender, std::uint8_t track, bool keyframe, MediaPacket packet) {
  hub.with_live([&](LiveState& live) {
    auto s = live.participants.find(sender);
    if (s == live.participants.end()) return;
    Participant& from = s->second;
    const bool published = std::any_of(from.tracks.begin(), from.tracks.end(), [&](const TrackInfo& t) {
      return static_cast<std::uint8_t>(t.kind) == track;
    });
    if (!published) return;
    auto subs = from.subscribers.find(track);
    if (subs == from.subscribers.end() || subs->second.empty()) return;

    const MonoTime now = hub.now();
    bool need_keyframe = false;
    for (auto& [viewer, sub] : subs->second) {
      ForwardState& st = *sub.state;
      {
        std::lock_guard lock(st.mu);
        if (!st.in_flight.empty() && now - st.in_flight.oldest() > st.limit) {
          st.lagging.store(true);
          need_keyframe = true;
          continue;
        }
      }
      if (st.lagging.load()) {
        if (!keyframe) {
          need_keyframe = true;
          continue;
        }
        st.lagging.store(false);
      }
      const std::uint64_t seq = st.next_seq.fetch_add(1);
      {
        std::lock_guard lock(st.mu);
        st.in_flight.add(seq, now);
      }
      // Sent from here without waiting; the connection settles it when
      // it is delivered, reset at the deadline, or lost with the
      // connection. No lock of the state is held: an outcome may come at once.
      if (sub.conn) {
        sub.conn.send_frame_stream(packet, kDeliveryTime, sub.state, seq);
      } else {
        st.settle(seq);
      }
    }
    if (need_keyframe) send_keyframe_request(hub, from, track, kKeyframeRelayInterval);
  });
}

}  // namespace tovra::hub

namespace tovra::conn {
namespace {

using namespace asio::experimental::awaitable_operators;

// Gives the stream permit back when the stream task ends.
struct Permit {
  explicit Permit(std::shared_ptr<MediaBudget> b) : budget(std::move(b)) {}
  Permit(Permit&& o) noexcept : budget(std::move(o.budget)) {}
  Permit(const Permit&) = delete;
  ~Permit() {
    if (budget) budget->streams.fetch_sub(1);
  }
  std::shared_ptr<MediaBudget> budget;
};

bool take_permit(MediaBudget& b) {
  std::size_t n = b.streams.load();
  while (n < kMediaStreamPermits)
    if (b.streams.compare_exchange_weak(n, n + 1)) return true;
  return false;
}

asio::awaitable<void> relay_one(std::shared_ptr<hub::Hub> hub, quic::Stream stream, Permit permit,
                                std::shared_ptr<std::atomic<std::uint32_t>> voice_slot) {
  co_await relay_media_stream(std::move(hub), std::move(stream), permit.budget, std::move(voice_slot));
}

}  // namespace

asio::awaitable<Result<ReadPacket>> read_media_packet(quic::Stream& stream, MediaBudget& budget, hub::Hub& hub) {
  std::array<std::uint8_t, media::kStreamHeader> header{};
  if (Status st = co_await stream.read_exact(header); !st) co_return st.error();
  if (header[0] != media::kStreamMagic) co_return make_error("not a media packet");
  const std::uint32_t n = media::read_u32(header, 18);
  if (n > media::kMaxStreamPayload) co_return make_error("media packet too large");
  {
    std::lock_guard lock(budget.mu);
    if (!budget.bucket.take(static_cast<double>(n), hub.now())) co_return make_error("media budget exhausted");
  }
  ReadPacket out;
  out.bytes.resize(media::kStreamHeader + n);
  std::copy(header.begin(), header.end(), out.bytes.begin());
  if (n > 0) {
    if (Status st = co_await stream.read_exact(std::span(out.bytes).subspan(media::kStreamHeader)); !st)
      co_return st.error();
  }
  out.track = header[1];
  out.flags = header[2];
  co_return out;
}

asio::awaitable<void> relay_media_stream(std::shared_ptr<hub::Hub> hub, quic::Stream stream,
                                         std::shared_ptr<MediaBudget> budget,
                                         std::shared_ptr<std::atomic<std::uint32_t>> voice_slot) {
  asio::steady_timer timer(co_await asio::this_coro::executor, kMediaPacketTime);
  auto r = co_await quic::on_strand(read_media_packet(stream, *budget, *hub) || timer.async_wait(asio::use_awaitable));
  if (r.index() == 1 || !std::get<0>(r)) {
    stream.stop_sending(0);
    co_return;
  }
  ReadPacket packet = std::move(std::get<0>(r)).value();
  const std::uint32_t voice = voice_slot->load(std::memory_order_acquire);
  if (voice == 0) co_return;  // left the room meanwhile
  media::stamp_session(packet.bytes, voice);
  auto shared = std::make_shared<const std::vector<std::uint8_t>>(std::move(packet.bytes));
  hub::relay_track_packet(*hub, voice, packet.track, media::is_keyframe(packet.flags), std::move(shared));
}

asio::awaitable<void> accept_media_streams(std::shared_ptr<hub::Hub> hub, quic::Connection connection,
                                           std::shared_ptr<std::atomic<std::uint32_t>> voice_slot) {
  auto budget = std::make_shared<MediaBudget>(hub->now());
  // Stream tasks run on their own: the acceptor's stop must not end them.
  auto ex = co_await asio::this_coro::executor;
  for (;;) {
    auto accepted = co_await connection.accept_uni();
    if (!accepted) co_return;
    quic::Stream stream = std::move(*accepted);
    if (voice_slot->load(std::memory_order_acquire) == 0 || !take_permit(*budget)) {
      stream.stop_sending(0);
      continue;
    }
    Permit permit(budget);
    asio::co_spawn(ex, relay_one(hub, std::move(stream), std::move(permit), voice_slot), asio::detached);
  }
}

}  // namespace tovra::conn
