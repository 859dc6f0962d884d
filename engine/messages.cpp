// Messages from the user: sending with a local echo, the echo's progress
// and failure, discarding it, reactions, and the engine's own notices.
#include <chrono>

#include "engine/engine.h"
#include "engine/send_message_task.h"
#include "proto/base64.h"
#include "proto/crypto/bytes.h"
#include "proto/text.h"

namespace tovra {
namespace {

// 9 bytes of the system's random source as URL-safe Base64: 12 characters.
std::string new_nonce() {
  std::array<std::uint8_t, 9> bytes{};
  crypto::fill_random(bytes);
  return base64::encode(bytes);
}

// Milliseconds since 1970 by the system clock; a clock set earlier than that gives 0, not a
// negative time.
std::int64_t unix_ms_now() {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count();
  return ms < 0 ? 0 : static_cast<std::int64_t>(ms);
}

}  // namespace

// Puts the echo into the state first and sends afterwards, so the message shows before the server
// has answered. The nonce made here is carried by both the echo and the request, and is how later
// progress, failure or a discard finds the echo again.
void Engine::send_message(std::string_view key, std::int64_t channel_id, std::string_view text,
                          std::optional<std::int64_t> reply_to, std::vector<OutgoingFile> attachments) {
  const std::string_view trimmed = text::trim_white_space(text);
  // White space alone is not a message, but with a file attached it goes out with empty text.
  if (trimmed.empty() && attachments.empty()) return;
  lib::SendJob job{std::string(key), channel_id, std::string(trimmed), reply_to, new_nonce(), {}};
  job.attachments.reserve(attachments.size());
  // The bytes are moved behind a shared pointer, so the echo and the job below share one buffer
  // instead of each holding a copy of the file.
  for (auto& a : attachments)
    job.attachments.push_back({std::move(a.name), std::make_shared<const Bytes>(std::move(a.bytes))});
  {
    auto st = shared_->state.write();
    if (auto* s = st->find_server(key)) {
      state::PendingMessage p;
      p.reply_to = reply_to;
      p.nonce = job.nonce;
      p.text = job.text;
      p.attachments = job.attachments;
      if (!job.attachments.empty()) p.status = "Uploading…";
      p.created_at = unix_ms_now();
      s->view(channel_id).pending.push_back(std::move(p));
    }
  }
  auto session = this->session(key);
  if (!session) return;  // the echo stays, unsent
  if (job.attachments.empty())
    lib::send_now(shared_, *session, job, {});
  else
    lib::send_message_task(shared_, *session, std::move(job));
  shared_->repaint();
}

// Removes the local echo only. Nothing is sent, so a message already on its way is not called
// back. An unknown server, channel or nonce changes nothing, and the channel is looked up with
// `find` so that no view is created for it.
void Engine::discard_pending(std::string_view key, std::int64_t channel_id, std::string_view nonce) {
  auto st = shared_->state.write();
  auto* s = st->find_server(key);
  if (!s) return;
  auto v = s->views.find(channel_id);
  if (v == s->views.end()) return;
  std::erase_if(v->second.pending, [&](const state::PendingMessage& p) { return p.nonce == nonce; });
}

void Engine::react(std::string_view key, std::int64_t message_id, std::string emoji, bool add) {
  auto first = session(key);
  // A session can exist while it has no live connection, so both are checked before the request is
  // made.
  if (!first || !first->connection()->get()) {
    notice("Couldn't react: not connected to that server right now.");
    return;
  }
  // The session may have gone meanwhile: then the reaction is dropped.
  auto again = session(key);
  if (!again) return;
  lib::request_task(shared_, *again, req::React{message_id, std::move(emoji), add});
}

void Engine::notice(std::string text) {
  {
    auto st = shared_->state.write();
    st->push_notice(std::move(text), true);
  }
  shared_->repaint();
}

namespace lib {

// Finds the echo by server, channel and nonce. The inner scope releases the write lock before the
// repaint is asked for.
void update_pending(EngineShared& shared, const SendJob& job, std::optional<std::string> status,
                    std::optional<std::string> failure) {
  {
    auto st = shared.state.write();
    st->update_pending(job.key, job.channel_id, job.nonce, std::move(status), std::move(failure));
  }
  shared.repaint();
}

void send_now(std::shared_ptr<EngineShared> shared, const SessionHandle& session, const SendJob& job,
              std::vector<std::string> file_ids) {
  // The request is made here, in the caller; the coroutine below only waits for its reply and does
  // not need `session` to stay alive.
  auto reply = session.request(req::SendMessage{job.channel_id, job.text, job.reply_to, job.nonce, std::move(file_ids)});
  // Copied first, because `shared` is moved into the closure in the same call and the order in
  // which arguments are evaluated is not fixed.
  auto executor = shared->executor;
  asio::co_spawn(
      executor,
      [shared = std::move(shared), reply = std::move(reply),
       job = SendJob{job.key, job.channel_id, {}, {}, job.nonce, {}}]() mutable -> asio::awaitable<void> {
        auto answer = co_await reply.wait();
        // Without an answer the echo is left as it was. An error answer becomes the echo's failure
        // text; other answers are not handled here. The job captured for this holds just the
        // server, channel and nonce, so waiting does not keep text or file bytes in memory.
        if (!answer) co_return;
        if (auto* err = std::get_if<ev::Error>(&*answer)) update_pending(*shared, job, std::nullopt, err->message);
      },
      asio::detached);
}

}  // namespace lib
}  // namespace tovra
