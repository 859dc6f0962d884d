/*
 * Builds the callbacks that seal encoded media and pass it on. Each closure captures its own
 * shares of the link's objects, so it doesn't depend on the link passed in staying alive. Audio
 * goes straight to the connection, video through a queue.
 */
#include "engine/call/send_sinks.h"

#include "engine/call/packet_build.h"

namespace tovra::call {

DatagramSink send_datagram(const CallLink& link) {
  return [keys = link.keys, counters = link.counters, traffic = link.traffic, connection = link.connection](
             std::uint8_t kind, std::uint8_t flag, std::span<const std::uint8_t> packet) {
    auto datagram = build_datagram(*keys, *counters, kind, flag, packet);
    if (!datagram) return;
    // Captures only the traffic counters, which therefore stay valid even if the sink is gone when
    // this runs.
    connection.post_datagram(std::move(*datagram), [traffic](const Status& st) {
      if (st) traffic->datagrams_sent.fetch_add(1, std::memory_order_relaxed);
    });
  };
}

DatagramSink send_datagram_2(const CallLink& link) { return send_datagram(link); }

StreamPacketSink send_stream_packet(const CallLink& link, MonoTime call_start, std::uint8_t kind,
                                    std::shared_ptr<std::atomic<std::uint64_t>> in_flight,
                                    std::shared_ptr<PacketQueue> queue) {
  // std::function needs a copyable closure and the sender can't be copied, so copies of the sink
  // share one.
  auto sender = std::make_shared<const PacketQueueSender>(std::move(queue));
  return [keys = link.keys, counters = link.counters, traffic = link.traffic, call_start, kind,
          in_flight = std::move(in_flight), sender](std::span<const std::uint8_t> frame, bool key_frame) {
    auto packet = build_stream_packet(*keys, *counters, kind, key_frame, frame, call_start);
    if (!packet) return;
    traffic->video_packets_sent.fetch_add(1, std::memory_order_relaxed);
    traffic->video_bytes_sent.fetch_add(packet->size(), std::memory_order_relaxed);
    // Raised before the push, so the sender task can't take a packet that isn't counted yet.
    in_flight->fetch_add(1, std::memory_order_relaxed);
    (void)sender->push(std::move(*packet));
  };
}

}  // namespace tovra::call
