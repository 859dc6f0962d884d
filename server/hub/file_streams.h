#pragma once
// File streams: images and backup pieces travel on their own bidirectional
// QUIC streams beside a logged-in connection's control stream, one transfer
// per stream.
//
// On a file stream the client writes the preamble "TOVF", one request frame
// (4-byte big-endian length, then the JSON of a FileRequest) and, for `put`,
// the raw file bytes; the server answers with one FileReply frame and, for a
// successful `get` or `backup`, the raw bytes the reply announces.
//   get {id}                      a stored file, if the member may see it
//   put {kind, name, mime, size}  a new image, after the size limits, the
//                                 quotas (quotas.h) and the image checks
//   backup {item}                 one piece of a backup, for the owner only
//
// Every path under the files folder comes from Hub::file_path; backup item
// names are compared with a fixed list and never joined to a path.
//
// Tasks: one acceptor per connection (start_file_streams), one task per
// accepted stream; at most four streams of a connection are handled at once
// and the others wait their turn in arrival order. Store calls run on the
// network threads under the store's lock; file reads, writes and renames run
// on the blocking pool (blocking_pool.h). Log target: the hub's conn logger.
#include <asio.hpp>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "proto/file_stream.h"
#include "proto/result.h"
#include "proto/version.h"
#include "quic/connection.h"
#include "server/hub/hub.h"
#include "server/hub/quotas.h"
#include "server/hub/signal.h"
#include "server/store/store_types.h"

namespace tovra::conn {

// Streams of one connection handled at the same time.
inline constexpr std::size_t kFileStreamsAtOnce = 4;
// Size limits of `put`, in bytes (inclusive).
inline constexpr std::uint64_t kMaxAvatarBytes = 1'048'576;
inline constexpr std::uint64_t kMaxAttachmentBytes = 10'485'760;
// Longest kept file name, in characters.
inline constexpr std::size_t kMaxFileNameChars = 100;
// The server version written into backup manifests.
inline constexpr std::string_view kManifestVersion = VERSION;

// Reply texts.
inline constexpr const char* kFileGoneText = "That file is gone.";
inline constexpr const char* kUploadCutShortText = "The upload was cut short.";
inline constexpr const char* kNotAnImageText = "Only PNG, JPEG, GIF and WebP images can be sent.";
inline constexpr const char* kImageTooLargeText = "That image is too large (at most 8192 pixels across).";
inline constexpr const char* kOwnerOnlyText = "Only the server's owner can back it up.";
inline constexpr const char* kUnknownBackupItemText = "Unknown backup item.";

// The pauses of a file stream. The defaults are the server's; tests shorten
// them.
struct FileStreamTimeouts {
  std::chrono::milliseconds preamble{10'000};  // the 4 preamble bytes arrive
  std::chrono::milliseconds request{10'000};   // the request frame arrives
  std::chrono::milliseconds upload{300'000};   // all bytes of a `put` arrive
  std::chrono::milliseconds linger{10'000};    // the peer takes the last reply bytes
};

// What every file stream of one logged-in connection works with.
struct FileStreamContext {
  std::shared_ptr<hub::Hub> hub;
  std::shared_ptr<hub::UploadTally> uploads;  // the community's tally (one per hub)
  std::string user_id;                        // the logged-in member
  FileStreamTimeouts timeouts;
};

// The running acceptor of one connection. Dropping it (or stop()) stops
// accepting new file streams; streams already accepted run to their end and
// fail on their own once the connection closes. Move-only.
class FileStreams {
 public:
  FileStreams() = default;
  explicit FileStreams(std::shared_ptr<hub::Signal> stop) : stop_(std::move(stop)) {}
  FileStreams(FileStreams&&) noexcept = default;
  FileStreams& operator=(FileStreams&& other) noexcept {
    if (this != &other) {
      stop();
      stop_ = std::move(other.stop_);
    }
    return *this;
  }
  ~FileStreams() { stop(); }

  // Idempotent. Thread: any.
  void stop() {
    if (stop_) stop_->notify();
    stop_.reset();
  }

 private:
  std::shared_ptr<hub::Signal> stop_;
};

// Starts accept_file_streams on `executor` for a connection whose member
// has logged in. Call it once per connection, after login.
FileStreams start_file_streams(asio::any_io_executor executor, quic::Connection connection, FileStreamContext context);

// Accepts the bidirectional streams the peer opens and spawns one task per
// stream (waiting for one of the connection's four permits, then
// handle_file_stream; a failure is logged at debug level as "file stream
// ended: {}"). Ends when accepting fails (the connection closed) or `stop`
// is notified; never waits for a permit itself.
asio::awaitable<void> accept_file_streams(quic::Connection connection, std::shared_ptr<const FileStreamContext> context,
                                          std::shared_ptr<hub::Signal> stop);

// The exchange on one stream: preamble, request, the operation, the reply.
// Ok once a reply was written (refusals included). Errors, which end the
// stream without a reply: "timed out" (preamble, request or upload), a read
// or write failure of the stream, "not a file stream", "no request",
// "control frame too large ({n} bytes)", "malformed control frame: {}", an
// upload longer than its size plus one byte, and a failure to write, rename
// or record an upload (its files are removed again, see put).
asio::awaitable<Status> handle_file_stream(const FileStreamContext& context, quic::Stream& stream);

// One request frame (quic::read_frame): none when the stream ends before the
// frame's first byte; "control frame too large ({n} bytes)" above 1 MiB
// (nothing more read); the stream's failure inside the length or the body; "malformed control frame: {}" with
// the decoder's placed fault (quoted peer text capped) when it doesn't decode.
asio::awaitable<Result<std::optional<FileRequest>>> read_file_request(quic::Stream& stream);

// Where a requester stands towards a message's channel: 0 it is one of the
// direct message's two members, 1 the channel is a direct message of others,
// 2 the channel is no direct message (`pair` none).
int dm_side(const std::optional<db::DmPair>& pair, std::string_view user_id);

// An upload's name as stored: control characters (U+0000-U+001F,
// U+007F-U+009F), '/' and '\' dropped, at most 100 characters kept, and
// "image" when nothing but white space is left. Invalid UTF-8 is replaced.
std::string clean_file_name(std::string_view name);

// The (id, size) of each listed file whose Hub::file_path names an existing
// regular file, in list order. Blocking (file system).
std::vector<std::pair<std::string, std::uint64_t>> present_files(const hub::Hub& hub,
                                                                 const std::vector<db::FileSize>& files);

}  // namespace tovra::conn
