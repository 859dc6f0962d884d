#include "server/hub/client.h"

namespace tovra::hub {
namespace detail {

void hold_queue(WakeInbox& inbox, std::shared_ptr<QueueState> queue, HoldClock::time_point due);
void post_drain(const std::shared_ptr<WakeInbox>& inbox);
void apply_pending(const std::shared_ptr<WakeInbox>& inbox);
std::shared_ptr<QueueState> unhold(WakeInbox& inbox, QueueState& q);
std::shared_ptr<QueueState> unhold_front(WakeInbox& inbox);
std::shared_ptr<QueueState> detach(WakeInbox& inbox, QueueState& q);

namespace {

// Owns the WakeInboxes of one execution context (one per executor that
// writers run on: a shard's loop, or a strand), so they live exactly as
// long as the context's services.
class WakeInboxService : public asio::execution_context::service {
 public:
  static inline asio::execution_context::id id;
  explicit WakeInboxService(asio::execution_context& ctx) : asio::execution_context::service(ctx) {}
  std::shared_ptr<WakeInbox> inbox_for(const asio::any_io_executor& executor) {
    std::lock_guard lock(mu_);
    for (const auto& i : inboxes_)
      if (i->executor == executor) return i;
    inboxes_.push_back(std::make_shared<WakeInbox>(executor));
    return inboxes_.back();
  }
  // The context is going: writers still listed won't be visited; letting
  // go of them breaks the cycle queue -> inbox -> queue.
  void shutdown() override {
    std::vector<std::shared_ptr<WakeInbox>> inboxes;
    {
      std::lock_guard lock(mu_);
      inboxes.swap(inboxes_);
    }
    for (const auto& i : inboxes) {
      std::vector<std::shared_ptr<QueueState>> gone;  // let go of after the lock
      std::vector<WakeInbox::FeedItem> gone_items;
      std::lock_guard lock(i->mu);
      gone.swap(i->queues);
      for (const auto& q : gone) q->listed = Listed::no;
      i->posted = false;
      while (i->held_head) gone.push_back(unhold_front(*i));
      // Items never queued: their frames go with the context (no writer of
      // it will run again).
      gone_items.swap(i->feed);
      gone.insert(gone.end(), std::make_move_iterator(i->feed_owned.begin()), std::make_move_iterator(i->feed_owned.end()));
      i->feed_owned.clear();
      i->feed_targets.clear();
      i->feed_waiting.store(false, std::memory_order_relaxed);
      // The timer goes with the context's services, before they are destroyed.
      i->timer.reset();
      i->context_gone = true;
      i->timer_due = HoldClock::time_point::max();
    }
  }

 private:
  std::mutex mu_;  // guards inboxes_; taken alone
  std::vector<std::shared_ptr<WakeInbox>> inboxes_;
};

std::shared_ptr<WakeInbox> inbox_of(const asio::any_io_executor& executor) {
  if (!executor) return nullptr;
  auto& ctx = asio::query(executor, asio::execution::context);
  return asio::use_service<WakeInboxService>(ctx).inbox_for(executor);
}

}  // namespace

// The held list. The caller holds inbox.mu.
void hold_queue(WakeInbox& inbox, std::shared_ptr<QueueState> queue, HoldClock::time_point due) {
  QueueState* q = queue.get();
  if (q->listed != Listed::held) {
    q->listed = Listed::held;
    q->again = false;
    q->held_visits.fetch_add(1, std::memory_order_relaxed);
  }
  q->due = due;
  q->held_self = std::move(queue);
  // Writers of one shard are written in the same visits, so a new entry is
  // nearly always due last: the search starts at the tail.
  QueueState* after = inbox.held_tail;
  while (after && after->due > due) after = after->held_prev;
  q->held_prev = after;
  q->held_next = after ? after->held_next : inbox.held_head;
  (q->held_next ? q->held_next->held_prev : inbox.held_tail) = q;
  (after ? after->held_next : inbox.held_head) = q;
}

// Takes `q` out of the held list, wherever it is, still marked held: a
// fan-out meanwhile only hands its frames over, and its visit's end
// decides (settle_visits) whether it is held again or let go. The timer
// may still wait for it; it then finds nothing due and waits for the new
// head.
std::shared_ptr<QueueState> detach(WakeInbox& inbox, QueueState& q) {
  (q.held_prev ? q.held_prev->held_next : inbox.held_head) = q.held_next;
  (q.held_next ? q.held_next->held_prev : inbox.held_tail) = q.held_prev;
  q.held_prev = q.held_next = nullptr;
  return std::move(q.held_self);
}

// Takes `q` out of the held list and lets it go.
std::shared_ptr<QueueState> unhold(WakeInbox& inbox, QueueState& q) {
  auto self = detach(inbox, q);
  q.listed = Listed::no;
  return self;
}

std::shared_ptr<QueueState> unhold_front(WakeInbox& inbox) { return unhold(inbox, *inbox.held_head); }

QueueState::QueueState(asio::any_io_executor ex, const WriteHold& h)
    : inbox(inbox_of(ex)),
      executor(ex),
      hold(h),
      wake(std::move(ex)) {}

// Lives as long as some Client clone does; its end closes the queue.
struct SenderToken {
  explicit SenderToken(std::shared_ptr<QueueState> s) : state(std::move(s)) {}
  ~SenderToken() {
    {
      std::lock_guard lock(state->mu);
      state->closed = true;
    }
    state->wake.notify();
  }
  std::shared_ptr<QueueState> state;
};

}  // namespace detail

std::pair<Client, FrameReceiver> Client::make(asio::any_io_executor executor, quic::Connection connection,
                                              std::shared_ptr<spdlog::logger> log, WriteHold hold) {
  auto state = std::make_shared<detail::QueueState>(std::move(executor), hold);
  state->connection = connection;
  state->log = log;
  if (connection) state->packet_room = connection.packet_room();
  Client c;
  c.state_ = state;
  c.token_ = std::make_shared<detail::SenderToken>(state);
  c.connection_ = std::move(connection);
  c.log_ = std::move(log);
  return {std::move(c), FrameReceiver(std::move(state))};
}

std::pair<Client, FrameReceiver> Client::make(asio::any_io_executor executor, quic::Connection connection,
                                              std::shared_ptr<spdlog::logger> log, std::chrono::nanoseconds hold) {
  return make(std::move(executor), std::move(connection), std::move(log), WriteHold{hold, hold});
}

namespace detail {
namespace {

// Counts a frame of n bytes on q; past kMaxQueuedBytes it is not counted
// and the connection is closed with (5, "too far behind"). Thread: any.
bool count_frame(QueueState& q, std::size_t n) {
  const std::uint64_t total = q.queued.fetch_add(n) + n;
  if (total > kMaxQueuedBytes) {
    q.queued.fetch_sub(n);
    if (q.log) q.log->debug("disconnecting a client that stopped reading");
    if (q.connection) {
      quic::Connection c = q.connection;
      c.close(kTooFarBehindCode, kTooFarBehindReason);
    }
    return false;
  }
  return true;
}

// Puts a counted frame at the end of q's queue (behind a login's `ready`
// while held). False when the writer has ended (its bytes stay counted) or,
// for a fan-out frame, when the held frames were dropped.
bool push_frame(QueueState& q, const Frame& frame, bool fanout) {
  std::lock_guard lock(q.mu);
  if (q.receiver_gone) return false;
  if (fanout && q.drop_fanout) {
    q.queued.fetch_sub(frame.size());
    return false;
  }
  (q.held ? *q.held : q.frames).push_back(frame);
  return true;
}

}  // namespace
}  // namespace detail

bool Client::send_frame(const Frame& frame) const {
  if (!enqueue(frame)) return false;
  if (detail::WakeInbox* inbox = state_->inbox.get()) {
    // Behind any fan-out frame its thread has not queued yet (an arm's
    // events go before its reply).
    bool post = false;
    {
      std::lock_guard lock(inbox->mu);
      if (!inbox->context_gone && (!inbox->feed.empty() || inbox->applying)) {
        const auto at = static_cast<std::uint32_t>(inbox->feed_targets.size());
        inbox->feed_targets.push_back(state_.get());
        inbox->feed.push_back(detail::WakeInbox::FeedItem{frame, state_, at, at + 1, true});
        inbox->feed_waiting.store(true, std::memory_order_relaxed);
        if (!inbox->posted) inbox->posted = post = true;
      } else {
        inbox = nullptr;
      }
    }
    if (post) detail::post_drain(state_->inbox);
    if (inbox) return true;
  }
  if (!detail::push_frame(*state_, frame, false)) return false;
  state_->wake.notify();
  return true;
}

bool Client::send_frame(const Frame& frame, WakeBatch& batch) const {
  if (frame.size() >= kUnsendableFrame) {
    if (log_) log_->warn("not sending a control frame that's too big for clients len={}", frame.size());
    return false;
  }
  if (!state_->inbox) {
    // No executor to hand it to: queued here and now.
    if (!detail::count_frame(*state_, frame.size()) || !detail::push_frame(*state_, frame, true)) return false;
    state_->wake.notify();
    return true;
  }
  batch.add(state_, frame);
  return true;
}

bool Client::enqueue(const Frame& frame) const {
  const std::size_t n = frame.size();
  if (n >= kUnsendableFrame) {
    if (log_) log_->warn("not sending a control frame that's too big for clients len={}", n);
    return false;
  }
  return detail::count_frame(*state_, n);
}

void Client::hold() const {
  std::lock_guard lock(state_->mu);
  if (!state_->held) state_->held.emplace();
}

void Client::release_after(const Frame& first) const {
  state_->queued.fetch_add(first.size());
  {
    std::lock_guard lock(state_->mu);
    if (!state_->receiver_gone) {
      state_->frames.push_back(first);
      if (state_->held) {
        for (auto& f : *state_->held) state_->frames.push_back(std::move(f));
      }
    }
    state_->held.reset();
  }
  state_->wake.notify();
}

void Client::drop_held() const {
  std::uint64_t bytes = 0;
  {
    std::lock_guard lock(state_->mu);
    if (!state_->held) return;
    for (const auto& f : *state_->held) bytes += f.size();
    state_->held.reset();
    state_->drop_fanout = true;
  }
  state_->queued.fetch_sub(bytes);
}

Client Client::sender() const {
  Client c = *this;
  c.token_.reset();
  return c;
}

namespace {

// The stream bytes one packet of q's connection holds now.
std::size_t packet_room(const detail::QueueState& q) {
  return q.packet_room ? q.packet_room->load(std::memory_order_relaxed) : q.hold.packet_room;
}

// Per wake-up at most this many bytes, then the writer takes over, so one
// queue can't hold the thread.
constexpr std::size_t kMostPerWake = 1 << 20;

// The bytes of the queued frames that make whole packets, taken in order,
// each packet as many frames as fit in q.hold.packet_room (a larger frame
// alone); the last packet counts when one more frame like its last, or
// like the fan-out's (the guess fills_packet made), would not fit. The
// caller holds q.mu.
std::size_t whole_packets(const detail::QueueState& q) {
  const std::size_t room = packet_room(q);
  std::size_t total = 0, packet = 0, cut = 0, last = 0;
  for (const auto& f : q.frames) {
    if (packet > 0 && packet + f.size() > room) {
      cut = total;
      packet = 0;
    }
    packet += f.size();
    total += f.size();
    last = f.size();
  }
  return packet + std::max(last, q.last_frame.load(std::memory_order_relaxed)) > room ? total : cut;
}

enum class Handed : std::uint8_t {
  all,     // nothing is left queued
  writer,  // the writer must take the rest: the stream would make one wait, or the visit's share is used
  packets, // the whole packets went; what is left doesn't fill one
};

// On the writer's thread: hands queued frames to the writer's stream while
// its writer waits and the stream takes them at once. With `packets_only`
// (a held member whose packet filled) only whole packets go, so frames that
// came after the packet filled wait for the next one instead of leaving in
// a packet of their own.
Handed write_directly(detail::QueueState& q, bool packets_only) {
  // Frames taken per hold of the queue's lock.
  constexpr std::size_t kRun = 64;
  thread_local std::vector<std::span<const std::uint8_t>> run;
  std::size_t handed = 0;
  std::size_t limit = kMostPerWake;
  bool first = true;
  while (handed < limit) {
    quic::Stream stream;
    {
      std::lock_guard lock(q.mu);
      if (q.frames.empty()) return Handed::all;
      if (!q.writer_idle || q.receiver_gone || !q.stream) return Handed::writer;
      if (first && packets_only) {
        // None whole (the writer took some meanwhile): all of it, so a
        // visit never ends without a write.
        if (const std::size_t whole = whole_packets(q); whole > 0) limit = std::min(limit, whole);
      }
      first = false;
      stream = q.stream;
      // The frames stay in the queue while their bytes are written (each
      // frame's bytes are immutable, and elements of a deque stay put while
      // producers append); only this thread consumes meanwhile, since the
      // writer waits and lives on this thread.
      run.clear();
      std::size_t run_bytes = handed;
      for (auto it = q.frames.begin(); it != q.frames.end() && run.size() < kRun; ++it) {
        if (run_bytes + it->size() > limit) break;
        run_bytes += it->size();
        run.push_back(it->bytes());
      }
    }
    if (run.empty()) break;  // the next frame would pass the limit
    // Each frame goes into the stream's buffer as it is (no burst of copies
    // first); frames of one wake-up share the stream's tail chunk and leave
    // in the same packets when the shard flushes.
    std::size_t taken = 0;
    std::size_t bytes = 0;
    for (const auto& f : run) {
      if (!stream.write_now(f)) break;
      ++taken;
      bytes += f.size();
    }
    if (taken > 0) {
      q.note_write();
      std::lock_guard lock(q.mu);
      for (std::size_t i = 0; i < taken; ++i) q.frames.pop_front();
    }
    q.queued.fetch_sub(bytes);
    handed += bytes;
    if (taken < run.size()) return Handed::writer;  // the stream would make one wait: the writer takes over
  }
  std::lock_guard lock(q.mu);
  if (q.frames.empty()) return Handed::all;
  return limit < kMostPerWake ? Handed::packets : Handed::writer;
}

// Wakes `q`'s writer for what is queued, or hands it to the stream itself
// (only its whole packets when `packets_only`).
void visit(const std::shared_ptr<detail::QueueState>& q, bool packets_only);

// A visit's working list: the inbox's kept one, unless a visit already
// has it.
std::vector<std::shared_ptr<detail::QueueState>> take_spare(detail::WakeInbox& inbox) {
  std::vector<std::shared_ptr<detail::QueueState>> v;
  std::lock_guard lock(inbox.mu);
  v.swap(inbox.spare);
  return v;
}
void give_back_spare(detail::WakeInbox& inbox, std::vector<std::shared_ptr<detail::QueueState>>& v) {
  v.clear();  // before the lock: the last reference to a queue may go here
  std::lock_guard lock(inbox.mu);
  if (inbox.spare.capacity() < v.capacity()) inbox.spare.swap(v);
}

void arm_hold_timer_locked(const std::shared_ptr<detail::WakeInbox>& inbox);

// Counts `n` fan-out frames sent to the inbox's writers at `now` (zero: only
// moves the window on). The caller holds inbox.mu.
void count_events(detail::WakeInbox& inbox, const WriteHold& policy, detail::HoldClock::time_point now,
                  std::uint64_t n) {
  const auto since = now - inbox.window_start;
  if (since >= policy.load_window) {
    inbox.events_before = since < 2 * policy.load_window ? inbox.events_now : 0;
    inbox.events_now = 0;
    inbox.window_start = now;
  }
  inbox.events_now += n;
}

// The hold that applies to `q` now: its busy one while the frames of this
// window or the last reach the threshold. The caller holds inbox.mu.
bool shard_busy(const detail::WakeInbox& inbox, const detail::QueueState& q) {
  const auto& p = q.hold;
  return p.busy > p.quiet && std::max(inbox.events_now, inbox.events_before) >= p.busy_events;
}
detail::HoldClock::duration hold_of(const detail::WakeInbox& inbox, const detail::QueueState& q) {
  const auto& p = q.hold;
  return std::chrono::duration_cast<detail::HoldClock::duration>(shard_busy(inbox, q) ? p.busy : p.quiet);
}

// The stream room left before `q`'s packet is full, by its queued bytes.
std::size_t room_left(const detail::QueueState& q) {
  const std::size_t room = packet_room(q);
  const std::uint64_t queued = q.queued.load(std::memory_order_relaxed);
  return queued >= room ? 0 : room - static_cast<std::size_t>(queued);
}

// True when what is queued for `q` fills a packet: one more frame of
// `frame` bytes would not fit in what is there, counting `unqueued` bytes
// handed to its thread and not queued yet. The count is read without q's
// lock (a count that is a frame behind only moves the release by one
// frame).
bool fills_packet(const detail::QueueState& q, std::size_t frame, std::size_t unqueued) {
  return q.queued.load(std::memory_order_relaxed) + unqueued + frame > packet_room(q);
}

enum class Hold : std::uint8_t {
  held,  // moved into the held list
  full,  // written within its hold, but its packet is full: visit it now, whole packets only
  free,  // not written within its hold (or no hold): visit it now
};

// Holds `q` (moving it into the held list) when its stream was written less
// than its hold before `now` and what is queued doesn't fill a packet yet
// (`frame`: the size of the latest frame, as a guess at the next;
// `unqueued`: at least the bytes handed to its thread and not queued yet,
// which the walk after a feed is queued finds itself). A writer held
// lowers the inbox's held_room to its room left. The caller holds
// inbox.mu.
Hold hold_if_recent(detail::WakeInbox& inbox, std::shared_ptr<detail::QueueState>& q, detail::HoldClock::time_point now,
                    std::size_t frame, std::size_t unqueued) {
  if (inbox.context_gone) return Hold::free;
  const detail::HoldClock::duration hold = hold_of(inbox, *q);
  if (hold <= detail::HoldClock::duration::zero()) return Hold::free;
  const detail::HoldClock::duration since =
      now.time_since_epoch() - detail::HoldClock::duration(q->last_write.load(std::memory_order_relaxed));
  if (since >= hold) return Hold::free;
  if (fills_packet(*q, frame, unqueued)) return Hold::full;
  const auto due = now + (hold - since);
  inbox.held_room = std::min(inbox.held_room, room_left(*q));
  detail::hold_queue(inbox, std::move(q), due);
  return Hold::held;
}

// The items of an inbox taken to be queued on their receivers.
struct TakenFeed {
  std::vector<detail::WakeInbox::FeedItem> items;
  std::vector<detail::QueueState*> targets;
  std::vector<std::shared_ptr<detail::QueueState>> owned;
  bool empty() const { return items.empty(); }
};

// Takes every item handed to the inbox (in the lists kept for their room).
// `walk`: the held list is walked once they are queued (walk_held_locked).
// The caller holds inbox.apply_mu and inbox.mu.
TakenFeed take_feed_locked(detail::WakeInbox& inbox, bool walk) {
  TakenFeed f;
  if (walk) inbox.fed_at_take = inbox.fed_bytes;
  if (inbox.feed.empty()) return f;
  f.items.swap(inbox.feed_spare);
  f.targets.swap(inbox.targets_spare);
  f.owned.swap(inbox.owned_spare);
  f.items.swap(inbox.feed);
  f.targets.swap(inbox.feed_targets);
  f.owned.swap(inbox.feed_owned);
  inbox.feed_waiting.store(false, std::memory_order_relaxed);
  inbox.applying = true;
  return f;
}

// Queues taken items on their receivers, in the order they were handed
// over: each receiver's queue and byte count are touched here, on the
// writers' thread, not by the fan-out's (a receiver past kMaxQueuedBytes is
// closed as by a lone send). A direct frame wakes its writer, which takes
// the frames held before it along. The caller holds inbox.apply_mu, not
// inbox.mu.
void queue_feed(detail::WakeInbox& inbox, TakenFeed& f) {
  if (f.empty()) return;
  for (const auto& item : f.items) {
    if (item.direct) {
      detail::QueueState& q = *f.targets[item.begin];
      if (!detail::push_frame(q, item.frame, false)) f.targets[item.begin] = nullptr;
      continue;
    }
    // Every executor queues the same frame at about the same time: each
    // queues a copy with a count of its own, so its receivers' references
    // (taken here, dropped as they are written) don't bounce one counter
    // between the executors' cores.
    const Frame frame = item.end - item.begin > 1 ? item.frame.with_own_count() : item.frame;
    for (std::uint32_t i = item.begin; i < item.end; ++i) {
      detail::QueueState& q = *f.targets[i];
      q.last_frame.store(frame.size(), std::memory_order_relaxed);
      if (detail::count_frame(q, frame.size())) detail::push_frame(q, frame, true);
    }
  }
  {
    std::lock_guard lock(inbox.mu);
    inbox.applying = false;
  }
  for (const auto& item : f.items)
    if (item.direct && f.targets[item.begin]) f.targets[item.begin]->wake.notify();
  // Frames and references go outside the locks; the lists keep their room.
  f.items.clear();
  f.targets.clear();
  f.owned.clear();
  std::lock_guard lock(inbox.mu);
  if (inbox.feed_spare.capacity() < f.items.capacity()) inbox.feed_spare.swap(f.items);
  if (inbox.targets_spare.capacity() < f.targets.capacity()) inbox.targets_spare.swap(f.targets);
  if (inbox.owned_spare.capacity() < f.owned.capacity()) inbox.owned_spare.swap(f.owned);
}

// After the feed taken for a walk is queued: takes every held writer whose
// packet is now full out of the held list (into `full`, still marked held,
// for a visit of its whole packets and settle_visits) and sets held_room
// to the least room left among the rest, with fed_bytes counting only
// what was handed over since the take. The caller holds inbox.apply_mu and
// inbox.mu.
void walk_held_locked(detail::WakeInbox& inbox, std::vector<std::shared_ptr<detail::QueueState>>& full) {
  inbox.fed_bytes -= inbox.fed_at_take;
  inbox.fed_at_take = 0;
  inbox.held_room = std::numeric_limits<std::size_t>::max();
  for (detail::QueueState* q = inbox.held_head; q;) {
    detail::QueueState* next = q->held_next;
    if (fills_packet(*q, q->last_frame.load(std::memory_order_relaxed), 0)) {
      // Its packet is full: waiting longer only delays it.
      q->early_visits.fetch_add(1, std::memory_order_relaxed);
      full.push_back(detail::detach(inbox, *q));
    } else {
      inbox.held_room = std::min(inbox.held_room, room_left(*q));
    }
    q = next;
  }
}

// A release also takes the writers due this soon after now: a shard's
// writers, written in one visit, fall due microseconds apart, and taken
// one timer wake-up each their packets would leave a few per send call.
constexpr auto kReleaseSlack = std::chrono::milliseconds(1);

// Visits the writers v[from, end), taken out of the held list still marked
// held (by a release, or by a walk that found their packet full; those
// from `packets_from` on for their whole packets only). Then, under the
// inbox's lock, each is held again while frames keep coming to it (some
// are left, the feed has frames on their way to this executor, or it was
// just written on a busy shard), so its marking stays as it is while a
// member is sent frames steadily; otherwise it is let go. One whose
// writer took over is let go: the writer takes what is on its way itself
// when it reads its frames.
void settle_visits(const std::shared_ptr<detail::WakeInbox>& inbox, std::vector<std::shared_ptr<detail::QueueState>>& v,
                   std::size_t from, std::size_t packets_from) {
  if (from == v.size()) return;
  constexpr std::uint8_t kWrote = 0x10;
  // Kept between calls so a steady flow allocates nothing; taken, not
  // borrowed, in case a visit's code comes back here.
  thread_local std::vector<std::uint8_t> kept_outcome;
  std::vector<std::uint8_t> outcome;
  outcome.swap(kept_outcome);
  outcome.resize(v.size());
  for (std::size_t i = from; i < v.size(); ++i) {
    detail::QueueState& q = *v[i];
    const auto before = q.last_write.load(std::memory_order_relaxed);
    const Handed h = write_directly(q, i >= packets_from);
    if (h == Handed::writer) q.wake.notify();
    outcome[i] = static_cast<std::uint8_t>(static_cast<std::uint8_t>(h) |
                                           (q.last_write.load(std::memory_order_relaxed) != before ? kWrote : 0));
  }
  bool post = false;
  {
    std::lock_guard lock(inbox->mu);
    const auto now = detail::HoldClock::now();
    for (std::size_t i = from; i < v.size(); ++i) {
      const std::shared_ptr<detail::QueueState>& q = v[i];
      const auto h = static_cast<Handed>(outcome[i] & ~kWrote);
      const bool wrote = (outcome[i] & kWrote) != 0;
      if (h == Handed::writer || !(h == Handed::packets || !inbox->feed.empty() || inbox->applying ||
                                   (wrote && shard_busy(*inbox, *q)))) {
        q->listed = detail::Listed::no;
        continue;
      }
      // Frames came while it was held again: a wake-up that was held.
      if (wrote && q->again) q->held_visits.fetch_add(1, std::memory_order_relaxed);
      auto holding = q;
      const Hold r = hold_if_recent(*inbox, holding, now, q->last_frame.load(std::memory_order_relaxed), 0);
      if (r == Hold::held) {
        q->again = true;
        continue;
      }
      q->listed = detail::Listed::inbox;
      inbox->queues.push_back(q);
      if (!inbox->posted) inbox->posted = post = true;
    }
    arm_hold_timer_locked(inbox);
  }
  if (kept_outcome.capacity() < outcome.capacity()) kept_outcome.swap(outcome);
  if (post) detail::post_drain(inbox);
}

// Runs on the inbox's context when its timer fires: visits every held
// writer now due (or within kReleaseSlack).
void release_held(const std::shared_ptr<detail::WakeInbox>& inbox, std::uint64_t generation) {
  auto taking = take_spare(*inbox);
  std::size_t due = 0;  // the first `due` of `taking` are visited for everything, the rest for whole packets
  {
    // The frames of held writers wait in the feed (a fan-out to held
    // writers only hands them over): queued before the visits.
    std::lock_guard applying(inbox->apply_mu);
    TakenFeed feed;
    {
      std::lock_guard lock(inbox->mu);
      if (generation != inbox->timer_generation) {
        inbox->spare.swap(taking);  // a later wait took over; it comes no later than this one
        return;
      }
      inbox->timer_due = detail::HoldClock::time_point::max();
      const auto now = detail::HoldClock::now();
      while (inbox->held_head && inbox->held_head->due <= now + kReleaseSlack)
        taking.push_back(detail::detach(*inbox, *inbox->held_head));
      feed = take_feed_locked(*inbox, true);
    }
    queue_feed(*inbox, feed);
    due = taking.size();
    std::lock_guard lock(inbox->mu);
    walk_held_locked(*inbox, taking);  // those not due whose packet filled meanwhile follow
    arm_hold_timer_locked(inbox);  // for the rest
  }
  settle_visits(inbox, taking, 0, due);
  give_back_spare(*inbox, taking);
}

// Makes the inbox's timer wait for its earliest held writer, unless it
// already waits for that or earlier. The caller holds inbox->mu.
void arm_hold_timer_locked(const std::shared_ptr<detail::WakeInbox>& inbox) {
  if (!inbox->held_head) return;
  const auto due = inbox->held_head->due;
  if (due >= inbox->timer_due) return;
  if (!inbox->timer) inbox->timer.emplace(inbox->executor);
  inbox->timer_due = due;
  const std::uint64_t generation = ++inbox->timer_generation;
  inbox->timer->expires_at(due);  // ends an earlier wait, whose handler then does nothing
  inbox->timer->async_wait([inbox, generation](const asio::error_code& ec) {
    if (!ec) release_held(inbox, generation);
  });
}

// Runs on the inbox's context: queues the frames handed over since the
// last run, then wakes every writer listed, except those written less than
// their hold ago, which join the held list.
void drain_inbox(const std::shared_ptr<detail::WakeInbox>& inbox) {
  // Not the inbox's list itself: a wake-up may run code that fans out.
  auto taking = take_spare(*inbox);
  std::size_t full = 0;  // the first `full` of `taking` are visited for whole packets,
  std::size_t listed = 0;  // and those from `listed` on (held ones whose packet filled)
  {
    std::lock_guard applying(inbox->apply_mu);
    TakenFeed feed;
    {
      std::lock_guard lock(inbox->mu);
      // Every writer listed had its frames handed over with its listing,
      // under this lock: they are in `feed`.
      taking.swap(inbox->queues);
      feed = take_feed_locked(*inbox, true);
      inbox->posted = false;
      const auto now = detail::HoldClock::now();
      std::size_t kept = 0;
      for (auto& q : taking) {
        // Written since it was listed (by its writer, woken by a reply), or
        // its packet is full; those whose packet is full go first. The
        // frames taken are counted by the walk below, once queued.
        const Hold h = hold_if_recent(*inbox, q, now, q->last_frame.load(std::memory_order_relaxed), 0);
        if (h == Hold::held) continue;
        q->listed = detail::Listed::no;
        if (&taking[kept] != &q) taking[kept] = std::move(q);
        if (h == Hold::full) std::swap(taking[kept], taking[full]), ++full;
        ++kept;
      }
      taking.resize(kept);
      listed = kept;
    }
    queue_feed(*inbox, feed);
    std::lock_guard lock(inbox->mu);
    // Held writers whose packet the feed filled follow, for whole packets.
    walk_held_locked(*inbox, taking);
    arm_hold_timer_locked(inbox);
  }
  for (std::size_t i = 0; i < listed; ++i) visit(taking[i], i < full);
  settle_visits(inbox, taking, listed, listed);
  give_back_spare(*inbox, taking);
}

// The handler that drains an inbox. Dropped unrun (its context destroyed
// with it pending), it clears `posted`, so no later fan-out waits on it.
class InboxDrain {
 public:
  explicit InboxDrain(std::shared_ptr<detail::WakeInbox> inbox) : inbox_(std::move(inbox)) {}
  InboxDrain(InboxDrain&& o) noexcept : inbox_(std::move(o.inbox_)) {}
  InboxDrain& operator=(InboxDrain&&) = delete;
  ~InboxDrain() {
    if (!inbox_) return;
    std::lock_guard lock(inbox_->mu);
    inbox_->posted = false;
  }
  void operator()() {
    auto inbox = std::move(inbox_);
    drain_inbox(inbox);
  }

 private:
  std::shared_ptr<detail::WakeInbox> inbox_;
};

void visit(const std::shared_ptr<detail::QueueState>& q, bool packets_only) {
  const Handed handed = write_directly(*q, packets_only);
  if (handed == Handed::all) return;
  if (handed == Handed::writer) {
    q->wake.notify();
    return;
  }
  // What is left doesn't fill a packet: held again (the visit just wrote),
  // unless a fan-out listed it meanwhile.
  const auto& inbox = q->inbox;
  bool post = false;
  Hold h;
  {
    std::lock_guard lock(inbox->mu);
    if (q->listed != detail::Listed::no) return;
    auto listing = q;
    // Unlisted: a fan-out to it since it was let go would have listed or
    // held it, so what is still in the feed for it came while it was held,
    // and the fan-outs count that in fed_bytes against held_room.
    h = hold_if_recent(*inbox, listing, detail::HoldClock::now(), q->last_frame.load(std::memory_order_relaxed), 0);
    if (h == Hold::held) {
      arm_hold_timer_locked(inbox);
      return;
    }
    if (h == Hold::full) {  // filled again meanwhile: the next visit
      q->listed = detail::Listed::inbox;
      inbox->queues.push_back(q);
      if (!inbox->posted) inbox->posted = post = true;
    }
  }
  if (post) asio::post(inbox->executor, InboxDrain(inbox));
  if (h == Hold::free && write_directly(*q, false) != Handed::all) q->wake.notify();  // no hold any more
}

}  // namespace

void detail::post_drain(const std::shared_ptr<WakeInbox>& inbox) { asio::post(inbox->executor, InboxDrain(inbox)); }

void detail::apply_pending(const std::shared_ptr<WakeInbox>& inbox) {
  if (!inbox || !inbox->feed_waiting.load(std::memory_order_relaxed)) return;
  std::lock_guard applying(inbox->apply_mu);
  TakenFeed feed;
  {
    std::lock_guard lock(inbox->mu);
    feed = take_feed_locked(*inbox, false);
  }
  queue_feed(*inbox, feed);
}

namespace {
// The group lists of the batches of this thread, kept between batches so a
// steady flow of fan-outs allocates nothing.
thread_local std::vector<WakeBatch::Group> spare_groups;
}  // namespace

WakeBatch::WakeBatch(bool hand_over_early, std::shared_ptr<const void> keep)
    : early_(hand_over_early), keep_(std::move(keep)) {
  groups_.swap(spare_groups);
}

WakeBatch::~WakeBatch() {
  flush();
  if (spare_groups.capacity() < groups_.capacity()) spare_groups.swap(groups_);
}

void WakeBatch::add(const std::shared_ptr<detail::QueueState>& queue, const Frame& frame) {
  detail::WakeInbox* inbox = queue->inbox.get();
  Group* g = nullptr;
  for (std::size_t i = 0; i < used_; ++i)
    if (groups_[i].inbox == inbox) {
      g = &groups_[i];
      break;
    }
  if (!g) {
    if (used_ == groups_.size()) groups_.emplace_back();
    g = &groups_[used_++];
    g->inbox = inbox;
    g->handed_early = false;
  }
  const auto at = static_cast<std::uint32_t>(g->targets.size());
  if (g->runs.empty() || g->runs.back().frame.data() != frame.data()) g->runs.push_back(Run{frame, at, at});
  g->targets.push_back(queue.get());
  ++g->runs.back().end;
  if (!keep_) g->owned.push_back(queue);
  if (early_ && !g->handed_early && g->targets.size() >= kEarlyHandOver) {
    g->handed_early = true;
    hand_over(*g);
  }
}

void WakeBatch::flush() {
  for (std::size_t i = 0; i < used_; ++i)
    if (!groups_[i].targets.empty()) hand_over(groups_[i]);
  for (std::size_t i = 0; i < used_; ++i) groups_[i].inbox = nullptr;
  used_ = 0;
}

void WakeBatch::hand_over(Group& g) {
  const std::shared_ptr<detail::WakeInbox> inbox = g.targets.front()->inbox;
  bool post = false;
  bool gone = false;
  {
    const auto now = detail::HoldClock::now();
    std::lock_guard lock(inbox->mu);
    gone = inbox->context_gone;
    if (!gone) {
      // The frames go to the feed, which the writers' thread queues and
      // counts. Here a receiver costs a read of its `listed`, which
      // changes about once per write: its byte count, last write and
      // packet are read only when it is neither listed nor held (once
      // after each write), so the lines the writers' thread writes per
      // frame stay on that thread's core.
      const auto base = static_cast<std::uint32_t>(inbox->feed_targets.size());
      inbox->feed_targets.insert(inbox->feed_targets.end(), g.targets.begin(), g.targets.end());
      count_events(*inbox, g.targets.front()->hold, now, g.targets.size());
      bool listed = false;
      bool held = false;
      bool walk = false;
      for (auto& r : g.runs) {
        const std::size_t n = r.frame.size();
        inbox->fed_bytes += n;
        bool to_held = false;
        for (std::uint32_t i = r.begin; i < r.end; ++i) {
          detail::QueueState& q = *g.targets[i];
          // Held: the walk below finds whether its packet filled. Listed:
          // that visit takes this frame too.
          if (q.listed == detail::Listed::held) {
            to_held = true;
            continue;
          }
          if (q.listed != detail::Listed::no) continue;
          // Unlisted, it has nothing else in the feed (the walk after a
          // take covers frames on their way then), so this frame is what
          // it was handed and not queued.
          std::shared_ptr<detail::QueueState> listing = q.shared_from_this();
          if (hold_if_recent(*inbox, listing, now, n, n) == Hold::held) {
            held = true;
            continue;
          }
          q.listed = detail::Listed::inbox;
          inbox->queues.push_back(std::move(listing));
          listed = true;
        }
        // Some held writer's packet may be full with this frame and one
        // more like it: its thread walks the held list to find out.
        if (to_held && inbox->fed_bytes + n > inbox->held_room) walk = true;
        inbox->feed.push_back(detail::WakeInbox::FeedItem{std::move(r.frame), keep_, base + r.begin, base + r.end, false});
      }
      inbox->feed_owned.insert(inbox->feed_owned.end(), std::make_move_iterator(g.owned.begin()),
                               std::make_move_iterator(g.owned.end()));
      inbox->feed_waiting.store(true, std::memory_order_relaxed);
      // The timer is only touched under the inbox's mutex, from any thread.
      if (held) arm_hold_timer_locked(inbox);
      // A fan-out whose receivers are all held posts nothing: their frames
      // wait in the feed for the timer (or an earlier visit).
      if ((listed || walk) && !inbox->posted) inbox->posted = post = true;
    }
  }
  if (gone) {
    // No thread of that context runs any more: queued here, as a lone send
    // would be.
    for (const auto& r : g.runs)
      for (std::uint32_t i = r.begin; i < r.end; ++i) {
        detail::QueueState& q = *g.targets[i];
        if (detail::count_frame(q, r.frame.size()) && detail::push_frame(q, r.frame, true)) q.wake.notify();
      }
  }
  g.runs.clear();
  g.targets.clear();
  g.owned.clear();
  if (post) detail::post_drain(inbox);
}

std::uint64_t Client::queued() const { return state_->queued.load(); }

std::uint64_t Client::held_visits() const { return state_->held_visits.load(std::memory_order_relaxed); }

std::uint64_t Client::early_visits() const { return state_->early_visits.load(std::memory_order_relaxed); }

FrameReceiver::~FrameReceiver() {
  if (!state_) return;
  quic::Stream stream;  // let go of outside the lock
  std::lock_guard lock(state_->mu);
  state_->receiver_gone = true;
  state_->frames.clear();
  stream = std::move(state_->stream);
}

void FrameReceiver::write_directly_to(quic::Stream stream) {
  std::lock_guard lock(state_->mu);
  state_->stream = std::move(stream);
}

asio::awaitable<std::optional<Frame>> FrameReceiver::next() {
  for (;;) {
    detail::apply_pending(state_->inbox);  // fan-out frames handed to this thread come first
    {
      std::lock_guard lock(state_->mu);
      if (!state_->frames.empty()) {
        state_->writer_idle = false;
        Frame f = std::move(state_->frames.front());
        state_->frames.pop_front();
        co_return f;
      }
      if (state_->closed) co_return std::nullopt;
      state_->writer_idle = true;
    }
    co_await state_->wake.wait();
  }
}

std::optional<Frame> FrameReceiver::try_next() {
  detail::apply_pending(state_->inbox);
  std::lock_guard lock(state_->mu);
  if (state_->frames.empty()) return std::nullopt;
  Frame f = std::move(state_->frames.front());
  state_->frames.pop_front();
  return f;
}

void FrameReceiver::written(std::size_t n) {
  state_->note_write();
  state_->queued.fetch_sub(n);
}

}  // namespace tovra::hub
