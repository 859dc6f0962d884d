#include "server/hub/media_relay.h"

#include <asio/experimental/awaitable_operators.hpp>

#include "proto/media_packets.h"
#include "server/hub/video_relay.h"

namespace tovra::hub {

void relay_datagram(Hub& hub, std::uint32_t sender, std::uint8_t kind, std::vector<quic::Connection>& targets) {
  targets.clear();
  hub.with_live([&](LiveState& live) {
    auto s = live.participants.find(sender);
    if (s == live.participants.end()) return;
    const Participant& from = s->second;
    if (kind == media::kKindMic) {
      if (from.self_mute) return;
      for (const auto& [n, p] : live.participants)
        if (n != sender && p.channel_id == from.channel_id && !p.self_deaf) targets.push_back(p.conn);
    } else if (kind == media::kKindScreenAudio) {
      auto screen = from.subscribers.find(media::kKindScreen);
      if (screen == from.subscribers.end()) return;
      for (const auto& [viewer, sub] : screen->second) {
        auto v = live.participants.find(viewer);
        if (v != live.participants.end() && !v->second.self_deaf) targets.push_back(sub.conn);
      }
    }
  });
}

}  // namespace tovra::hub

namespace tovra::conn {

asio::awaitable<void> datagram_loop(std::shared_ptr<hub::Hub> hub, quic::Connection connection,
                                    std::shared_ptr<std::atomic<std::uint32_t>> voice_slot) {
  // The relay runs where each datagram arrives, on the connection's own
  // thread, one datagram at a time: the target list is the sink's alone
  // and keeps its room from one datagram to the next.
  auto targets = std::make_shared<std::vector<quic::Connection>>();
  connection.set_datagram_sink([hub, voice_slot, targets](std::shared_ptr<std::vector<std::uint8_t>> d) {
    const std::uint32_t voice = voice_slot->load(std::memory_order_acquire);
    if (voice == 0 || !media::datagram_acceptable(*d)) return;
    hub::relay_datagram(*hub, voice, (*d)[1], *targets);
    if (targets->empty()) return;
    // The buffer is this connection's own copy: stamped in place, and the
    // same bytes queued on every target.
    media::stamp_session(*d, voice);
    quic::send_datagram_to(*targets, std::move(d));
    targets->clear();  // no handle outlives its datagram
  });
  // Until the connection ends or this task is stopped.
  auto ended = co_await connection.closed();
  (void)ended;
  connection.set_datagram_sink({});
}

struct CallMediaTasks::Stop {
  explicit Stop(const asio::any_io_executor& ex) : datagram_strand(asio::make_strand(ex)), stream_strand(asio::make_strand(ex)) {}
  // Each task runs on its own strand, and its stop is emitted there, so
  // the signal never races with the task installing its next handler.
  asio::strand<asio::any_io_executor> datagram_strand, stream_strand;
  asio::cancellation_signal datagrams;
  asio::cancellation_signal streams;
};

CallMediaTasks::CallMediaTasks(asio::any_io_executor executor, std::shared_ptr<hub::Hub> hub, quic::Connection connection,
                               std::shared_ptr<std::atomic<std::uint32_t>> voice_slot)
    : stop_(std::make_shared<Stop>(executor)) {
  // The completion handlers keep the signals alive until the tasks end.
  asio::co_spawn(stop_->datagram_strand, datagram_loop(hub, connection, voice_slot),
                 asio::bind_cancellation_slot(stop_->datagrams.slot(), [keep = stop_](std::exception_ptr) {}));
  asio::co_spawn(stop_->stream_strand, accept_media_streams(hub, connection, voice_slot),
                 asio::bind_cancellation_slot(stop_->streams.slot(), [keep = stop_](std::exception_ptr) {}));
}

CallMediaTasks::~CallMediaTasks() {
  asio::post(stop_->datagram_strand, [s = stop_] { s->datagrams.emit(asio::cancellation_type::terminal); });
  asio::post(stop_->stream_strand, [s = stop_] { s->streams.emit(asio::cancellation_type::terminal); });
}

}  // namespace tovra::conn
