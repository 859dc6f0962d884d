#pragma once
// Client: the outbound handle of one connection. Every frame for the
// connection, replies and events alike, goes through its unbounded queue to
// the one writer task that owns the receiving side (FrameReceiver), so a slow
// reader never blocks whoever sends to it.
//
// Clones are cheap and feed the same queue. The queue closes when the last
// clone is dropped; the writer then drains what is left and ends.
#include <asio.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <limits>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include <spdlog/logger.h>

#include "quic/connection.h"
#include "server/hub/signal.h"
#include "server/hub/wire.h"

namespace tovra::hub {

// A frame of this many bytes or more (length prefix included) is never
// queued: a client refuses bodies above 1 MiB.
inline constexpr std::size_t kUnsendableFrame = 0x100005;
// A connection with more than this many bytes queued or being written is
// closed: it stopped reading.
inline constexpr std::uint64_t kMaxQueuedBytes = 0x1000000;
// QUIC application close of a connection that fell too far behind.
inline constexpr std::uint64_t kTooFarBehindCode = 5;
inline constexpr const char* kTooFarBehindReason = "too far behind";

// How long a fan-out's write to a member waits after the member's previous
// write. A member written less than this ago is written again only once
// this has passed since that write, with everything queued for it
// meanwhile: at high message rates each member gets one packet (and sends
// back fewer acknowledgements) per this interval instead of one per
// message, while a member not written to for this long is written at once,
// so a quiet channel's messages wait for nothing. 8 ms keeps the added
// delay under half a 60 Hz frame, so a held message still shows in the
// frame it would have.
inline constexpr std::chrono::milliseconds kWriteHold{8};

// A shard whose members were sent at least kBusyShardEvents frames by
// fan-outs in the last kShardLoadWindow is busy: there each packet saved is
// CPU the shard needs, so its members are held for kBusyWriteHold instead.
// The frames a shard is sent don't depend on the hold (its writes do, and
// would make the hold swing), and a member's own rate can't tell a quiet
// shard from a busy one. 1,000 per 100 ms (10,000 a second) sits between a
// full shard of 64 members in a channel of 100 messages a second (6,400),
// whose messages come 10 ms apart and must not wait for a longer hold, and
// 64 members in one of 200 a second (12,800), whose packets cost the
// shard most of its time. 100 ms follows a change of load within a few
// holds, yet spans enough frames that a lull of a few ms doesn't end it.
inline constexpr std::uint64_t kBusyShardEvents = 1'000;
inline constexpr std::chrono::milliseconds kShardLoadWindow{100};
// 30 ms: at 200 messages a second a member's hold then gathers six
// messages of about 200 bytes, nearly one packet (kPacketRoom), so a longer
// hold would add delay without fuller packets; at higher rates the packet
// fills first and goes at once. It is also the most a busy shard delays a
// message: under two 60 Hz frames, and less than one round trip between
// distant members, so a message still reads as instant.
inline constexpr std::chrono::milliseconds kBusyWriteHold{30};
// The stream bytes one packet carries: a 1,452-byte UDP payload less the
// short header (connection id up to 20 bytes), packet number, AEAD tag,
// the STREAM frame's header and an acknowledgement riding along. A held
// member whose queued bytes would pass this with one more frame like the
// last one goes at once: its packet can't get fuller by waiting. A queue of
// a connection goes by the connection's own figure instead
// (quic::Connection::packet_room), which follows its path's packet size.
inline constexpr std::size_t kPacketRoom = 1'380;

// When a fan-out's write to a member waits (see above). Zero holds: never.
struct WriteHold {
  std::chrono::nanoseconds quiet{0};  // the hold on a shard that isn't busy
  std::chrono::nanoseconds busy{0};   // on a busy shard (when longer than `quiet`)
  std::uint64_t busy_events = kBusyShardEvents;
  std::chrono::nanoseconds load_window = kShardLoadWindow;
  std::size_t packet_room = kPacketRoom;
};

namespace detail {
struct QueueState;

using HoldClock = std::chrono::steady_clock;

// Where a queue's writer wake-up is listed on its inbox.
enum class Listed : std::uint8_t {
  no,
  inbox,  // in WakeInbox::queues: the next visit takes it
  held,   // in WakeInbox's held list: visited at its `due` (or taken out for that visit, until it ends)
};

// The writers waiting to be woken on one executor (a shard's loop): fan-outs on any thread add their targets, and one handler there
// takes them all. While that handler is pending, later fan-outs only add to
// it, so on a busy shard each writer is visited once for everything queued
// since its last visit (one write, one flush, several messages per packet);
// on an idle one the handler runs at once, as a post did before.
//
// A writer whose stream was written less than its hold ago is not visited
// at once but held: it waits in the held list (ordered by due time, one
// timer for the whole list) until its hold after that write has passed,
// and everything queued for it meanwhile leaves in that one visit. The
// fan-out itself holds it, so a fan-out whose writers are all held costs
// their executor no wake-up at all.
struct WakeInbox {
  explicit WakeInbox(asio::any_io_executor ex) : executor(std::move(ex)) {}
  const asio::any_io_executor executor;  // where its writers run and the handler is posted
  std::mutex mu;  // guards every field below and every QueueState::listed, due and held_* of this context; innermost
  std::vector<std::shared_ptr<QueueState>> queues;
  bool posted = false;  // a handler that takes `queues` is on its way
  // The held list: earliest due first; each entry keeps itself alive
  // (QueueState::held_self) while listed.
  QueueState* held_head = nullptr;
  QueueState* held_tail = nullptr;
  // Fan-out frames sent to this executor's writers: in the window that
  // began at `window_start`, and in the one before it.
  HoldClock::time_point window_start{};
  std::uint64_t events_now = 0;
  std::uint64_t events_before = 0;
  std::optional<asio::steady_timer> timer;  // made on first hold; waits for held_head's due
  HoldClock::time_point timer_due = HoldClock::time_point::max();  // what the timer waits for; max: not armed
  std::uint64_t timer_generation = 0;  // of the latest wait: an earlier wait's handler does nothing
  bool context_gone = false;  // its context shut down: nothing is held any more (no timer to end it)
  // A visit's working list, kept between visits so a steady flow of visits
  // allocates nothing.
  std::vector<std::shared_ptr<QueueState>> spare;

  // Frames handed over for this executor's queues and not yet queued on
  // them: a fan-out hands each executor one item per frame (the frame and
  // its receivers there) and the executor's own thread queues it on each
  // receiver, so the fan-out's thread takes no receiver's queue mutex,
  // byte count or frame reference. Items are queued in the order they were
  // handed over, and a lone send to a queue goes behind its inbox's items,
  // so a member's frames keep the order they were sent in.
  struct FeedItem {
    Frame frame;
    std::shared_ptr<const void> keep;  // keeps the receivers alive until they are queued on
    std::uint32_t begin = 0, end = 0;  // the receivers: feed_targets[begin, end)
    bool direct = false;               // sent by send_frame(frame): already counted, wakes the writer
  };
  std::vector<FeedItem> feed;
  std::vector<QueueState*> feed_targets;
  std::vector<std::shared_ptr<QueueState>> feed_owned;  // the receivers of items without `keep`
  bool applying = false;  // items taken from `feed` are being queued
  // Whether a held writer's packet may have filled, judged without
  // touching any writer (a fan-out reads only each receiver's `listed`):
  // `fed_bytes` is at least what any writer here was handed and has not
  // got queued yet (the fan-out frames handed over since the feed that
  // the last walk of the held list found queued), and `held_room` is at
  // most the stream room left before any held writer's packet is full
  // (its packet room less its queued bytes, at that walk or its hold).
  // A frame of n with fed_bytes + n past held_room has the held list
  // walked on the executor's thread, which visits the full ones.
  std::size_t fed_bytes = 0;
  std::size_t fed_at_take = 0;  // fed_bytes when the feed of the coming walk was taken
  std::size_t held_room = std::numeric_limits<std::size_t>::max();
  std::atomic<bool> feed_waiting{false};  // `feed` is not empty (read without the lock by receivers)
  // Held while items are queued, so two threads never queue items of one
  // inbox at once (the drain, and a receiver reading its frames); taken
  // before mu, never while a queue's mutex is held.
  std::mutex apply_mu;
  // The applier's working lists, kept so a steady flow allocates nothing.
  std::vector<FeedItem> feed_spare;
  std::vector<QueueState*> targets_spare;
  std::vector<std::shared_ptr<QueueState>> owned_spare;
};

struct QueueState : std::enable_shared_from_this<QueueState> {
  QueueState(asio::any_io_executor executor, const WriteHold& hold);
  // What a fan-out's thread reads for every receiver, on a line of its
  // own that is not written while a member is sent frames steadily: a
  // writer released from its hold with frames still coming is held again
  // without `listed` changing, so fan-outs on every thread keep the line
  // in their cache (a write here costs each of them a miss per receiver).
  // Nothing written per frame or per hold sits here.
  alignas(64) std::shared_ptr<WakeInbox> inbox;  // the context's (none without an executor)
  Listed listed = Listed::no;                    // guarded by inbox->mu
  // Set before sharing, never changed.
  alignas(64) asio::any_io_executor executor;  // the writer's
  const WriteHold hold;                        // when a write this soon after the last one is held
  // The connection's stream bytes per packet, which grows with its path's
  // packet size; none (no connection): hold.packet_room.
  quic::Connection::PacketRoom packet_room;
  // The connection to close when it falls too far behind, and the log that
  // says so.
  quic::Connection connection;
  std::shared_ptr<spdlog::logger> log;
  // Written per hold, nearly always by the writers' thread.
  alignas(64) HoldClock::time_point due{};  // while held (guarded by inbox->mu)
  QueueState* held_prev = nullptr;          // guarded by inbox->mu
  QueueState* held_next = nullptr;          // guarded by inbox->mu
  std::shared_ptr<QueueState> held_self;    // set while in the held list (guarded by inbox->mu)
  bool again = false;  // held again at a release without being let go (guarded by inbox->mu)
  // Written per frame, nearly always by the writers' thread (which queues
  // fan-out frames and writes them).
  std::atomic<std::uint64_t> queued{0};
  // The last write to the stream (time since the clock's epoch), by a
  // visit or by the writer; read by visits without a lock.
  std::atomic<HoldClock::rep> last_write{std::numeric_limits<HoldClock::rep>::min() / 2};
  std::atomic<std::size_t> last_frame{0};  // the latest fan-out frame queued: the guess at the next
  std::atomic<std::uint64_t> held_visits{0};  // wake-ups that were held (written under inbox->mu)
  std::atomic<std::uint64_t> early_visits{0};  // held ones visited early, a packet's worth queued (same)
  std::mutex mu;  // guards frames, held, closed, receiver_gone, writer_idle, stream, drop_fanout; taken alone
  std::deque<Frame> frames;
  std::optional<std::deque<Frame>> held;  // while set, frames queued wait here unseen by the writer
  bool closed = false;         // every Client clone dropped
  bool receiver_gone = false;  // the writer ended
  bool writer_idle = false;    // the writer waits for frames, no write of its own under way
  bool drop_fanout = false;    // the held frames were dropped: fan-out frames still on their way are too
  quic::Stream stream;         // the writer's stream, for writes made on its thread without waking it
  Signal wake;  // tells the writer that frames or the close arrived
  void note_write() { last_write.store(HoldClock::now().time_since_epoch().count(), std::memory_order_relaxed); }
};
struct SenderToken;
}  // namespace detail

class FrameReceiver;
class WakeBatch;

// A fan-out that asks for it hands this many writers of one executor to
// its inbox as soon as they are queued, before it queues the rest (which
// follow when it ends): their shard starts sealing the first members'
// packets while the fan-out is still queueing, instead of after it has
// queued every target.
inline constexpr std::size_t kEarlyHandOver = 8;
// Fan-outs to at most this many sessions ask for it. A larger one queues
// for so long that each shard finishes its first writers and falls asleep
// before the rest come, and is woken twice per event instead of once.
inline constexpr std::size_t kEarlyHandOverMostTargets = 256;

class Client {
 public:
  // A new queue for `connection`; the receiving side goes to the writer
  // task. `log` (target tovra_server::hub) may be null. A fan-out's
  // wake-up less than the hold after the writer's last write waits until
  // the hold after it (see kWriteHold, WriteHold), or until a packet's
  // worth is queued; the default never waits. Thread: any.
  static std::pair<Client, FrameReceiver> make(asio::any_io_executor executor, quic::Connection connection,
                                               std::shared_ptr<spdlog::logger> log, WriteHold hold = {});
  // The same with one hold, busy shard or not.
  static std::pair<Client, FrameReceiver> make(asio::any_io_executor executor, quic::Connection connection,
                                               std::shared_ptr<spdlog::logger> log, std::chrono::nanoseconds hold);

  // Queues one frame of n bytes:
  //  - n >= kUnsendableFrame: not queued; warning "not sending a control
  //    frame that's too big for clients" (len = n); false.
  //  - queued + n > kMaxQueuedBytes: not queued; the connection is closed
  //    with (5, "too far behind"); false.
  //  - otherwise queued; false only when the writer has already ended (the
  //    frame is dropped and its bytes stay counted). While fan-out frames
  //    handed to the writer's thread are still on their way, the frame goes
  //    behind them, and that end is found there (true here).
  // Never blocks. Thread: any.
  bool send_frame(const Frame& frame) const;
  // The same for a fan-out to many connections: the frame joins `batch`,
  // which hands it to the writer's thread with every other receiver there
  // (one item per thread) when the batch is flushed; that thread queues it,
  // in order with every other frame of this connection, counts its bytes
  // (closing the connection past kMaxQueuedBytes as above) and wakes the
  // writer. False only for a frame too big to send. Thread: any.
  bool send_frame(const Frame& frame, WakeBatch& batch) const;
  // Asks for what send_frame(frame, batch) reads of the queue, so a
  // fan-out can start that load a few members ahead. Thread: any.
  void prefetch_for_fanout() const { __builtin_prefetch(&state_->inbox); }

  // From now on frames queued wait apart, unseen by the writer, until
  // release_after() puts a first frame ahead of them (a login's `ready`
  // before the events sent to the new session meanwhile) or drop_held()
  // discards them. Thread: any.
  void hold() const;
  void release_after(const Frame& first) const;
  void drop_held() const;

  // A clone that does not keep the queue open: for the hub's fan-out list,
  // which must not outlive the session's own clones. Thread: any.
  Client sender() const;

  // Bytes queued or being written. Thread: any.
  std::uint64_t queued() const;
  // Fan-out wake-ups of this connection's writer that were held (came less
  // than the hold after its last write). Thread: any.
  std::uint64_t held_visits() const;
  // Of those, the ones visited before the hold's end because a packet's
  // worth was queued. Thread: any.
  std::uint64_t early_visits() const;
  const quic::Connection& connection() const { return connection_; }

 private:
  bool enqueue(const Frame& frame) const;
  std::shared_ptr<detail::QueueState> state_;
  std::shared_ptr<detail::SenderToken> token_;  // one reference per clone
  quic::Connection connection_;
  std::shared_ptr<spdlog::logger> log_;
};

// The frames of a fan-out, grouped by the executor their writers run on
// (a connection's shard): flush() hands each group to its context's
// WakeInbox as one item per frame (one post while none is pending), and
// that executor's thread queues each frame on its receivers and wakes
// their writers, without a thread hand-off or a shared atomic per
// receiver. Destruction flushes. Thread: one at a time.
class WakeBatch {
 public:
  // `hand_over_early`: each group's first kEarlyHandOver receivers go to
  // their inbox as soon as they are added. `keep`: something that keeps
  // every receiver added alive (the fan-out list they come from); without
  // it the batch keeps a reference to each.
  explicit WakeBatch(bool hand_over_early = false, std::shared_ptr<const void> keep = nullptr);
  WakeBatch(const WakeBatch&) = delete;
  WakeBatch& operator=(const WakeBatch&) = delete;
  ~WakeBatch();
  // `queue` is sent `frame`.
  void add(const std::shared_ptr<detail::QueueState>& queue, const Frame& frame);
  void flush();

  struct Run {
    Frame frame;
    std::uint32_t begin = 0, end = 0;  // into Group::targets
  };
  struct Group {
    detail::WakeInbox* inbox = nullptr;
    std::vector<Run> runs;                     // the frames not yet handed over, in order
    std::vector<detail::QueueState*> targets;  // their receivers
    std::vector<std::shared_ptr<detail::QueueState>> owned;  // references to them, without `keep`
    bool handed_early = false;  // its first kEarlyHandOver went ahead of the rest
  };

 private:
  // Hands the group's frames to its inbox (posting its visit unless one is
  // pending) and empties the lists; the group stays for later targets.
  void hand_over(Group& g);
  const bool early_;
  const std::shared_ptr<const void> keep_;
  std::vector<Group> groups_;
  std::size_t used_ = 0;  // groups_[0, used_) are this batch's; the rest are kept for their room
};

// The receiving side, owned by the writer task. Dropping it marks the
// writer gone, so later sends return false.
class FrameReceiver {
 public:
  FrameReceiver(FrameReceiver&&) noexcept = default;
  FrameReceiver& operator=(FrameReceiver&&) noexcept = default;
  ~FrameReceiver();

  // The next frame in queue order, waiting while the queue is empty; none
  // once the queue is closed and empty. One caller at a time.
  asio::awaitable<std::optional<Frame>> next();

  // The next frame when one is queued, without waiting; none otherwise.
  std::optional<Frame> try_next();

  // The writer wrote a frame of n bytes: lowers the queued count by n.
  void written(std::size_t n);

  // The writer's stream: a fan-out's wake-up that runs on the writer's
  // thread (its connection's shard) while the writer waits hands the
  // queued frames to the stream itself, in order, when the stream takes
  // them without waiting, instead of waking the writer for them. Kept until
  // the receiver is dropped. Thread: any.
  void write_directly_to(quic::Stream stream);

 private:
  friend class Client;
  explicit FrameReceiver(std::shared_ptr<detail::QueueState> state) : state_(std::move(state)) {}
  std::shared_ptr<detail::QueueState> state_;
};

}  // namespace tovra::hub
