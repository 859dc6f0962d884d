#include "server/hub/client.h"

namespace tovra::hub {
namespace detail {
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
      std::vector<std::shared_ptr<QueueState>> gone;
      std::lock_guard lock(i->mu);
      gone.swap(i->queues);
      i->posted = false;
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

QueueState::QueueState(asio::any_io_executor ex)
    : executor(ex),
      context(ex ? &asio::query(ex, asio::execution::context) : nullptr),
      inbox(inbox_of(ex)),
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
                                              std::shared_ptr<spdlog::logger> log) {
  auto state = std::make_shared<detail::QueueState>(std::move(executor));
  Client c;
  c.state_ = state;
  c.token_ = std::make_shared<detail::SenderToken>(state);
  c.connection_ = std::move(connection);
  c.log_ = std::move(log);
  return {std::move(c), FrameReceiver(std::move(state))};
}

bool Client::send_frame(const Frame& frame) const {
  if (!enqueue(frame)) return false;
  state_->wake.notify();
  return true;
}

bool Client::send_frame(const Frame& frame, WakeBatch& batch) const {
  if (!enqueue(frame)) return false;
  batch.add(state_);
  return true;
}

bool Client::enqueue(const Frame& frame) const {
  const std::size_t n = frame.size();
  if (n >= kUnsendableFrame) {
    if (log_) log_->warn("not sending a control frame that's too big for clients len={}", n);
    return false;
  }
  const std::uint64_t total = state_->queued.fetch_add(n) + n;
  if (total > kMaxQueuedBytes) {
    state_->queued.fetch_sub(n);
    if (log_) log_->debug("disconnecting a client that stopped reading");
    if (connection_) {
      quic::Connection c = connection_;
      c.close(kTooFarBehindCode, kTooFarBehindReason);
    }
    return false;
  }
  std::lock_guard lock(state_->mu);
  if (state_->receiver_gone) return false;
  (state_->held ? *state_->held : state_->frames).push_back(frame);
  return true;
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
  }
  state_->queued.fetch_sub(bytes);
}

Client Client::sender() const {
  Client c = *this;
  c.token_.reset();
  return c;
}

void WakeBatch::add(const std::shared_ptr<detail::QueueState>& queue) {
  // Comparing two type-erased executors costs a call; the contexts (one
  // per shard) are compared first, so each target pays about one.
  for (auto& g : groups_) {
    if (g.context == queue->context && g.executor == queue->executor) {
      g.queues.push_back(queue);
      return;
    }
  }
  groups_.push_back(Group{queue->context, queue->executor, {queue}});
}

namespace {

// On the writer's thread: hands queued frames to the writer's stream while
// its writer waits and the stream takes them at once. True when nothing is
// left for the writer to do.
bool write_directly(detail::QueueState& q) {
  // Per wake-up at most this many bytes, then the writer takes over, so one
  // queue can't hold the thread.
  constexpr std::size_t kMostPerWake = 1 << 20;
  // Frames taken per hold of the queue's lock.
  constexpr std::size_t kRun = 64;
  thread_local std::vector<std::span<const std::uint8_t>> run;
  std::size_t handed = 0;
  while (handed < kMostPerWake) {
    quic::Stream stream;
    {
      std::lock_guard lock(q.mu);
      if (q.frames.empty()) return true;
      if (!q.writer_idle || q.receiver_gone || !q.stream) return false;
      stream = q.stream;
      // The frames stay in the queue while their bytes are written (each
      // frame's bytes are immutable, and elements of a deque stay put while
      // producers append); only this thread consumes meanwhile, since the
      // writer waits and lives on this thread.
      run.clear();
      for (auto it = q.frames.begin(); it != q.frames.end() && run.size() < kRun; ++it) run.push_back(it->bytes());
    }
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
      std::lock_guard lock(q.mu);
      for (std::size_t i = 0; i < taken; ++i) q.frames.pop_front();
    }
    q.queued.fetch_sub(bytes);
    handed += bytes;
    if (taken < run.size()) return false;  // the stream would make one wait: the writer takes over
  }
  std::lock_guard lock(q.mu);
  return q.frames.empty();
}

// Runs on the inbox's context: wakes every writer listed since the last run.
void drain_inbox(const std::shared_ptr<detail::WakeInbox>& inbox) {
  std::vector<std::shared_ptr<detail::QueueState>> taking;  // local: a wake-up may run code that fans out
  {
    std::lock_guard lock(inbox->mu);
    taking.swap(inbox->queues);
    inbox->posted = false;
    for (const auto& q : taking) q->in_inbox = false;
  }
  for (const auto& q : taking)
    if (!write_directly(*q)) q->wake.notify();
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

}  // namespace

void WakeBatch::flush() {
  for (auto& g : groups_) {
    const auto inbox = g.queues.front()->inbox;
    if (!inbox) {
      asio::post(g.executor, [queues = std::move(g.queues)] {
        for (const auto& q : queues)
          if (!write_directly(*q)) q->wake.notify();
      });
      continue;
    }
    bool post = false;
    {
      std::lock_guard lock(inbox->mu);
      for (auto& q : g.queues) {
        if (q->in_inbox) continue;  // already listed: that visit takes this frame too
        q->in_inbox = true;
        inbox->queues.push_back(std::move(q));
      }
      if (!inbox->posted) inbox->posted = post = true;
    }
    if (post) asio::post(inbox->executor, InboxDrain(inbox));
  }
  groups_.clear();
}

std::uint64_t Client::queued() const { return state_->queued.load(); }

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
  std::lock_guard lock(state_->mu);
  if (state_->frames.empty()) return std::nullopt;
  Frame f = std::move(state_->frames.front());
  state_->frames.pop_front();
  return f;
}

void FrameReceiver::written(std::size_t n) { state_->queued.fetch_sub(n); }

}  // namespace tovra::hub
