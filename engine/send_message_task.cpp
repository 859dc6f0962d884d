// The send task of a message with files: uploads one after another on file
// streams of the session's live connection, then the message.
#include "engine/send_message_task.h"

#include <fmt/format.h>

#include "engine/file_transfer.h"
#include "proto/image_sniff.h"

namespace tovra::lib {
namespace {

asio::awaitable<void> upload_then_send(std::shared_ptr<EngineShared> shared, SessionHandle session, SendJob job) {
  auto connection = session.connection()->get();
  if (!connection) {
    update_pending(*shared, job, std::nullopt, "not connected");
    co_return;
  }
  std::vector<std::string> ids;
  const std::size_t n = job.attachments.size();
  for (std::size_t i = 0; i < n; ++i) {
    const auto& a = job.attachments[i];
    update_pending(*shared, job, fmt::format("Uploading {} of {}\u2026", i + 1, n), std::nullopt);
    auto bytes = a.bytes ? a.bytes : std::make_shared<const Bytes>();
    const std::string mime(control::image_mime(*bytes).value_or("application/octet-stream"));
    auto uploading = net::upload(*connection, FileKind::Attachment, a.name, mime, bytes, shared->timing.files);
    auto id = co_await std::move(uploading);
    if (!id) {
      update_pending(*shared, job, std::nullopt, fmt::format("Couldn't upload {}: {}", a.name, id.message()));
      co_return;
    }
    {
      // The sender's own attachment is never downloaded back.
      auto cache = shared->files.lock();
      cache->insert_ready(job.key, *id, bytes);
    }
    ids.push_back(std::move(*id));
  }
  update_pending(*shared, job, std::nullopt, std::nullopt);
  send_now(shared, session, job, std::move(ids));
}

}  // namespace

void send_message_task(std::shared_ptr<EngineShared> shared, SessionHandle session, SendJob job) {
  auto executor = shared->executor;
  asio::co_spawn(executor, upload_then_send(std::move(shared), std::move(session), std::move(job)), asio::detached);
}

}  // namespace tovra::lib
