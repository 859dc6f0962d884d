#pragma once
// Sending a message: what Engine::send_message hands to the send task, and
// the steps every way of sending shares (the request, its answer, the
// pending entry's status and failure).
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "engine/state/pending_message.h"

namespace tovra::lib {

// One message on its way, as Engine::send_message made its pending echo.
struct SendJob {
  std::string key;  // the server
  std::int64_t channel_id = 0;
  std::string text;  // trimmed
  std::optional<std::int64_t> reply_to;
  std::string nonce;                                  // the pending echo's
  std::vector<state::PendingAttachment> attachments;  // bytes shared with the echo
};

// Sets the status and, when given, the failure of the first pending entry
// with the job's nonce (see SharedState::update_pending) under the write
// lock, then repaints (also when no entry matched).
void update_pending(EngineShared& shared, const SendJob& job, std::optional<std::string> status,
                    std::optional<std::string> failure);

// Queues send_message {channel, text, reply target, nonce, `file_ids`} with
// a reply slot on the calling thread, then awaits the answer on the
// runtime: an `error` answer becomes the pending entry's failure; any other
// answer, or none, changes nothing (the server's message_created removes
// the echo).
void send_now(std::shared_ptr<EngineShared> shared, const SessionHandle& session, const SendJob& job,
              std::vector<std::string> file_ids);

// The send task of a message with files: with the session's live
// connection, uploads each file in turn (status "Uploading {i} of {n}…"),
// keeps its bytes in the file cache, clears the status and then sends with
// the new file ids (send_now). Without a connection, or when an upload
// fails, the entry gets the failure ("not connected", "Couldn't upload
// {name}: {error}") and nothing is sent. Returns at once.
void send_message_task(std::shared_ptr<EngineShared> shared, SessionHandle session, SendJob job);

}  // namespace tovra::lib
