#include "server/hub/video_relay.h"

#include <variant>

#include "proto/media_packets.h"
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

bool take_permit(MediaBudget& b) {
  std::size_t n = b.streams.load();
  while (n < kMediaStreamPermits)
    if (b.streams.compare_exchange_weak(n, n + 1)) return true;
  return false;
}

// The connection's frame-stream sink: runs on the connection's thread as
// the packets of its streams are read. A stream holds one of the
// connection's permits from its opening until its packet is relayed or it
// fails.
class MediaStreamSink final : public quic::FrameStreamSink {
 public:
  MediaStreamSink(std::shared_ptr<hub::Hub> hub, std::shared_ptr<std::atomic<std::uint32_t>> voice_slot)
      : hub_(std::move(hub)), voice_slot_(std::move(voice_slot)), budget_(hub_->now()) {}

  std::size_t header_size() const override { return media::kStreamHeader; }

  bool stream_opened() override {
    return voice_slot_->load(std::memory_order_acquire) != 0 && take_permit(budget_);
  }

  std::optional<std::size_t> header_received(std::span<const std::uint8_t> header) override {
    auto n = check_media_header(header, budget_, hub_->now());
    if (!n) return std::nullopt;
    return *n;
  }

  void frame_received(std::shared_ptr<std::vector<std::uint8_t>> packet) override {
    const std::uint32_t voice = voice_slot_->load(std::memory_order_acquire);
    if (voice != 0) {  // else it left the room meanwhile
      media::stamp_session(*packet, voice);
      const std::uint8_t track = (*packet)[1];
      const bool keyframe = media::is_keyframe((*packet)[2]);
      hub::relay_track_packet(*hub_, voice, track, keyframe, std::move(packet));
    }
    budget_.streams.fetch_sub(1);
  }

  void stream_failed() override { budget_.streams.fetch_sub(1); }

 private:
  std::shared_ptr<hub::Hub> hub_;
  std::shared_ptr<std::atomic<std::uint32_t>> voice_slot_;
  MediaBudget budget_;
};

}  // namespace

Result<std::uint32_t> check_media_header(std::span<const std::uint8_t> header, MediaBudget& budget, hub::MonoTime now) {
  if (header.size() < media::kStreamHeader || header[0] != media::kStreamMagic) return make_error("not a media packet");
  const std::uint32_t n = media::read_u32(header, 18);
  if (n > media::kMaxStreamPayload) return make_error("media packet too large");
  std::lock_guard lock(budget.mu);
  if (!budget.bucket.take(static_cast<double>(n), now)) return make_error("media budget exhausted");
  return n;
}

asio::awaitable<void> accept_media_streams(std::shared_ptr<hub::Hub> hub, quic::Connection connection,
                                           std::shared_ptr<std::atomic<std::uint32_t>> voice_slot) {
  connection.set_frame_stream_sink(std::make_shared<MediaStreamSink>(std::move(hub), std::move(voice_slot)),
                                   kMediaPacketTime);
  // Until the connection ends or this task is stopped; streams being read
  // then run out on their own, at most 5 s.
  auto ended = co_await connection.closed();
  (void)ended;
  connection.set_frame_stream_sink(nullptr, kMediaPacketTime);
}

}  // namespace tovra::conn
