#include "server/hub/client.h"

namespace tovra::hub {
namespace detail {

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
  // The coalescing limit of the writer (conn.cpp): frames queued meanwhile
  // leave in one write.
  constexpr std::size_t kCoalesce = 256 << 10;
  constexpr int kRounds = 4;  // then the writer takes over, so one queue can't hold the thread
  thread_local std::vector<std::uint8_t> burst;
  for (int round = 0; round < kRounds; ++round) {
    quic::Stream stream;
    std::size_t taken = 0;
    std::size_t bytes = 0;
    std::optional<Frame> single;
    {
      std::lock_guard lock(q.mu);
      if (q.frames.empty()) return true;
      if (!q.writer_idle || q.receiver_gone || !q.stream) return false;
      stream = q.stream;
      // The frames are only read here: no other consumer runs on this
      // thread meanwhile, and producers only append.
      if (q.frames.size() == 1 || q.frames.front().size() >= kCoalesce) {
        single = q.frames.front();
        taken = 1;
        bytes = single->size();
      } else {
        burst.clear();
        for (auto it = q.frames.begin(); it != q.frames.end() && burst.size() < kCoalesce; ++it, ++taken)
          burst.insert(burst.end(), it->bytes().begin(), it->bytes().end());
        bytes = burst.size();
      }
    }
    const bool ok = single ? stream.write_now(single->bytes()) : stream.write_now(burst);
    if (!ok) return false;
    {
      std::lock_guard lock(q.mu);
      for (std::size_t i = 0; i < taken; ++i) q.frames.pop_front();
    }
    q.queued.fetch_sub(bytes);
  }
  std::lock_guard lock(q.mu);
  return q.frames.empty();
}

}  // namespace

void WakeBatch::flush() {
  for (auto& g : groups_)
    asio::post(g.executor, [queues = std::move(g.queues)] {
      for (const auto& q : queues)
        if (!write_directly(*q)) q->wake.notify();
    });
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
