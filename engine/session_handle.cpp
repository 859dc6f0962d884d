/*
 * Hands commands to a session through its queue, with a reply slot when the caller wants an answer
 * and without one otherwise. Owners of the sender token share it, and the last one to go closes
 * the queue for sending. A command that the queue gives back was not accepted.
 */
#include "engine/session.h"

namespace tovra {

struct SessionHandle::SenderToken {
  explicit SenderToken(std::shared_ptr<CommandQueue> q) : queue(std::move(q)) {}
  ~SenderToken() { queue->close_sending(); }
  std::shared_ptr<CommandQueue> queue;
};

SessionHandle::SessionHandle(std::string key, std::shared_ptr<CommandQueue> queue,
                             std::shared_ptr<ConnectionSlot> connection, asio::any_io_executor executor)
    : key_(std::move(key)),
      queue_(queue),
      token_(std::make_shared<SenderToken>(std::move(queue))),
      connection_(std::move(connection)),
      executor_(std::move(executor)) {}

Event internal_error(std::string message) { return ev::Error{ErrorCode::Internal, std::move(message)}; }

lib::ReplyReceiver SessionHandle::request(tovra::Request req) const {
  auto [sender, receiver] = lib::make_reply_slot(executor_);
  auto back = queue_->push(SessionCommand{SessionCommand::Request{std::move(req), std::move(sender)}});
  // The returned command still holds the reply sender, so the refusal is answered through it and
  // the receiver is not left waiting.
  if (back) {
    auto& cmd = std::get<SessionCommand::Request>(back->value);
    cmd.reply->send(internal_error("not connected"));
  }
  return std::move(receiver);
}

bool SessionHandle::send(tovra::Request req) const {
  return !queue_->push(SessionCommand{SessionCommand::Request{std::move(req), std::nullopt}});
}

bool SessionHandle::close() const { return !queue_->push(SessionCommand{SessionCommand::Close{}}); }

namespace server {

std::chrono::milliseconds retry_delay(std::uint32_t failures) {
  using namespace std::chrono;
  if (failures == 0) return milliseconds(500);
  if (failures <= 10) return seconds(1);
  // Two seconds more per failure: 11 give 2 * 11 - 20 = 2 s, and 25 reach the 30 s cap. The 64-bit
  // product cannot wrap.
  return seconds(std::min<std::uint64_t>(2 * std::uint64_t{failures} - 20, 30));
}

}  // namespace server
}  // namespace tovra
