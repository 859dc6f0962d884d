/*
 * Drains a queue of packets onto a connection, giving each packet a unidirectional stream of its
 * own. The start function creates the queue and the counter and spawns the sender, which writes
 * streams one after another and hands each finished one to a detached task, so a slow
 * acknowledgement does not hold up the next packet. The counter is shared with the sink and drops
 * once per popped packet, on whichever path that packet ends.
 */
#include "engine/call/stream_sender.h"

#include "quic/within.h"

namespace tovra::call {
namespace {

void lower(std::atomic<std::uint64_t>& in_flight) { in_flight.fetch_sub(1, std::memory_order_relaxed); }

// Marks the receiving end gone when the sender task ends, however it ends,
// so later pushes are discarded instead of piling up.
struct ReceiverEnd {
  std::shared_ptr<PacketQueue> queue;
  ~ReceiverEnd() { queue->drop_receiver(); }
};

}  // namespace

// Parameters are taken by value so that the coroutine frame owns them after start_video_sending
// has returned.
asio::awaitable<void> stream_sender(quic::Connection connection, std::shared_ptr<PacketQueue> queue,
                                    std::shared_ptr<std::atomic<std::uint64_t>> in_flight) {
  ReceiverEnd end{queue};
  const auto executor = co_await asio::this_coro::executor;
  for (;;) {
    auto packet = co_await queue->pop();
    if (!packet) co_return;
    auto opened = co_await connection.open_uni();
    if (!opened) {
      lower(*in_flight);
      co_return;
    }
    quic::Stream stream = std::move(opened).value();
    Status written = co_await stream.write(*packet);
    if (written) written = co_await stream.finish();
    if (!written) {
      lower(*in_flight);
      continue;
    }
    // From here the finish task owns both the stream and the duty to lower the counter.
    asio::co_spawn(executor, finish_stream(std::move(stream), in_flight), asio::detached);
  }
}

asio::awaitable<void> finish_stream(quic::Stream stream, std::shared_ptr<std::atomic<std::uint64_t>> in_flight,
                                    std::chrono::milliseconds limit) {
  auto delivered = co_await quic::within(limit, stream.wait_delivered());
  if (!delivered) stream.reset(0);
  lower(*in_flight);
}

VideoSendPath start_video_sending(asio::any_io_executor executor, const CallLink& link, MonoTime call_start,
                                  std::uint8_t kind) {
  auto queue = std::make_shared<PacketQueue>(executor);
  auto in_flight = std::make_shared<std::atomic<std::uint64_t>>(0);
  // The task takes its own share of the queue before the next line moves this one away.
  asio::co_spawn(executor, stream_sender(link.connection, queue, in_flight), asio::detached);
  return {send_stream_packet(link, call_start, kind, in_flight, std::move(queue)), in_flight};
}

}  // namespace tovra::call

