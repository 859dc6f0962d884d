#pragma once
// The audio relay and the call-media tasks of a logged-in connection.
//
// Audio travels as unreliable QUIC datagrams (media_packets.h). For each
// logged-in connection one task hands its datagrams to a relay that runs
// where they arrive (the connection's shard, inside its receive batch): it
// checks the header, asks the hub which connections are to receive each
// one (under the live lock), stamps the sender's voice session into bytes
// 10 to 13 in the received buffer and queues that one buffer on every
// target after the lock is released. The payload is never read, and once
// the QUIC layer's buffer pool is warm a relayed datagram allocates
// nothing.
#include <asio.hpp>

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "quic/connection.h"
#include "server/hub/hub.h"

namespace tovra::hub {

// Fills `targets` (emptied first; its capacity is kept) with the
// connections that are to receive a datagram of `kind` from participant
// `sender`: for the microphone (0) every other participant of the room
// that is not deafened, unless the sender is muted; for screen sound (3)
// the viewers of the sender's screen that are still participants and not
// deafened. Takes the live lock.
void relay_datagram(Hub& hub, std::uint32_t sender, std::uint8_t kind, std::vector<quic::Connection>& targets);

}  // namespace tovra::hub

namespace tovra::conn {

// The datagram task of one connection: relays its datagrams until the
// connection ends or the task is cancelled.
asio::awaitable<void> datagram_loop(std::shared_ptr<hub::Hub> hub, quic::Connection connection,
                                    std::shared_ptr<std::atomic<std::uint32_t>> voice_slot);

// The datagram task and the media-stream task (its frame-stream sink) of one logged-in
// connection, started together; both are stopped when this is dropped
// (streams already being read run out on their own, at most 5 s).
class CallMediaTasks {
 public:
  CallMediaTasks(asio::any_io_executor executor, std::shared_ptr<hub::Hub> hub, quic::Connection connection, std::shared_ptr<std::atomic<std::uint32_t>> voice_slot);
  ~CallMediaTasks();
  CallMediaTasks(const CallMediaTasks&) = delete;
  CallMediaTasks& operator=(const CallMediaTasks&) = delete;

 private:
  struct Stop;
  std::shared_ptr<Stop> stop_;
};

}  // namespace tovra::conn
