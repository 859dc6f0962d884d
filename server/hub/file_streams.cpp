/*
 * Serves image downloads, image uploads and backup pieces over QUIC streams, one request per
 * stream. An acceptor spawns a task for each stream; the task waits for a permit, checks the
 * preamble, reads the request and branches to get, put or backup. Each branch checks rights or
 * limits before it starts file work, which runs on the blocking pool. A refusal is a normal
 * outcome: it is sent as a failed reply and gives an ok Status. An error Status ends the exchange
 * and reaches only the debug log.
 */
#include "server/hub/file_streams.h"

#include <asio/experimental/awaitable_operators.hpp>
#include <asio/experimental/concurrent_channel.hpp>

#include <array>
#include <cstring>
#include <exception>

#include <fmt/format.h>

#include "proto/crypto/constants.h"
#include "proto/crypto/digest.h"
#include "proto/crypto/now.h"
#include "proto/framing.h"
#include "proto/image_sniff.h"
#include "proto/json_writer.h"
#include "proto/text.h"
#include "quic/stream_framing.h"
#include "server/codec/file_frames.h"
#include "server/hub/blocking_pool.h"
#include "server/hub/log_text.h"
#include "server/hub/stored_file_io.h"
#include "server/hub/within.h"
#include "server/rules/keys.h"
#include "server/rules/wipe_file.h"

namespace tovra::conn {
namespace {

using namespace asio::experimental::awaitable_operators;
using Bytes = std::vector<std::uint8_t>;

constexpr const char* kTimedOut = "timed out";
// Longest item text quoted in a log line.
constexpr std::size_t kLoggedItemChars = 64;

using hub::within;

// The connection's four permits: a channel of capacity four whose slots are
// the permits taken. A sender that finds it full waits, and waiting senders
// are let in in the order they came.
class Permits {
 public:
  Permits(asio::any_io_executor executor, std::size_t count) : slots_(std::move(executor), count) {}
  asio::awaitable<void> acquire() { co_await slots_.async_send(asio::error_code{}, true, asio::use_awaitable); }
  // Takes one entry out of the channel, which makes room for the next waiting sender. It never
  // waits, so a destructor can call it.
  void release() { slots_.try_receive([](asio::error_code, bool) {}); }

 private:
  asio::experimental::concurrent_channel<void(asio::error_code, bool)> slots_;
};

// Gives the permit back however the stream task ends. Create it only after acquire() has
// completed, or it would free a slot that another stream holds. It can't be copied because a copy
// would release twice.
struct PermitGuard {
  explicit PermitGuard(std::shared_ptr<Permits> p) : permits(std::move(p)) {}
  PermitGuard(const PermitGuard&) = delete;
  PermitGuard& operator=(const PermitGuard&) = delete;
  ~PermitGuard() { permits->release(); }
  // Shared ownership keeps the channel alive for running streams after the acceptor has returned.
  std::shared_ptr<Permits> permits;
};

FileReply success(std::string id, std::string mime, std::uint64_t size) {
  FileReply r;
  r.ok = true;
  r.id = std::move(id);
  r.mime = std::move(mime);
  r.size = size;
  return r;
}

asio::awaitable<Status> write_reply(quic::Stream& stream, const FileReply& reply) {
  // A named local, because the bytes must stay in place while the write is suspended.
  const std::vector<std::uint8_t> frame = framing::encode_file_reply(reply);
  co_return co_await stream.write(frame);
}

// A failure reply, then the end of the sending side; no wait for the peer.
asio::awaitable<Status> refuse(quic::Stream& stream, std::string_view reason) {
  const FileReply reply = framing::failed_file_reply(std::string(reason));
  // A failed write is reported to the caller, but a failure to finish afterwards is ignored: the
  // refusal has been written by then.
  if (Status st = co_await write_reply(stream, reply); !st) co_return st;
  (void)co_await stream.finish();
  co_return Status{};
}

// Ends the sending side and gives the peer a while to take the last bytes
// (or stop the stream); the outcome does not matter.
asio::awaitable<void> finish_and_linger(const FileStreamContext& ctx, quic::Stream& stream) {
  if (Status st = co_await stream.finish(); !st) co_return;
  (void)co_await within(ctx.timeouts.linger, stream.wait_delivered());
}

// A success reply followed by the announced bytes, then the linger.
asio::awaitable<Status> deliver(const FileStreamContext& ctx, quic::Stream& stream, const FileReply& reply,
                                std::span<const std::uint8_t> bytes) {
  // The reply goes first because it announces the size of the raw bytes that follow. If either
  // write fails, the stream is given up without the linger.
  if (Status st = co_await write_reply(stream, reply); !st) co_return st;
  if (Status st = co_await stream.write(bytes); !st) co_return st;
  co_await finish_and_linger(ctx, stream);
  co_return Status{};
}

// ---- get ----

bool may_read(hub::Hub& hub, const db::StoredFile& file, std::string_view user_id) {
  // Once a file belongs to a message, the message's channel alone decides, and neither the file's
  // kind nor its owner is looked at. A message that can't be loaded means no access.
  if (file.message_id) {
    auto message = hub.db().get_message(*file.message_id);
    if (!message) return false;
    const db::MessageTarget target = hub.db().message_target(message->channel_id);
    if (!target.channel && !target.dm) return false;  // unknown, or the read failed
    // Sides 0 and 2 both pass: a member of the direct message, or anyone when the channel is no
    // direct message. Only an outsider to a direct message is turned away.
    return dm_side(target.dm, user_id) != 1;
  }
  if (file.kind == FileKind::Avatar) return true;
  // An attachment that no message carries yet is visible to its uploader alone.
  return file.owner == user_id;
}

asio::awaitable<Status> serve_get(const FileStreamContext& ctx, quic::Stream& stream, const file::Get& get) {
  hub::Hub& hub = *ctx.hub;
  const std::optional<db::StoredFile> file = hub.db().get_file(get.id);
  const std::optional<std::filesystem::path> path = hub.file_path(get.id);
  // Refused and missing files get the same answer: a member can't tell a
  // private file from none.
  if (!file || !path || !may_read(hub, *file, ctx.user_id)) co_return co_await refuse(stream, kFileGoneText);

  const std::filesystem::path where = *path;
  Result<Bytes> bytes = co_await hub::run_blocking([&where] { return hub::read_stored_file(where); });
  // The whole file is read before any reply is written, so a missing, unreadable or wrongly sized
  // file can still be refused. After a success reply there would be no way to send a refusal.
  if (!bytes || file->size < 0 || bytes->size() != static_cast<std::uint64_t>(file->size))
    co_return co_await refuse(stream, kFileGoneText);

  const FileReply reply = success(get.id, file->mime, bytes->size());
  co_return co_await deliver(ctx, stream, reply, *bytes);
}

// ---- put ----

std::string hex_of(std::span<const std::uint8_t> bytes) { return crypto::hex_lower(crypto::ByteView(bytes)); }

asio::awaitable<Status> serve_put(const FileStreamContext& ctx, quic::Stream& stream, const file::Put& put) {
  hub::Hub& hub = *ctx.hub;
  const bool avatar = put.kind == FileKind::Avatar;
  const std::uint64_t limit = avatar ? kMaxAvatarBytes : kMaxAttachmentBytes;
  // Checked on the announced size, before any of the body is read. Both limits are inclusive: an
  // avatar of exactly 1,048,576 bytes passes, one byte more is refused.
  if (put.size == 0 || put.size > limit) {
    const std::string text = fmt::format("Images can be up to {} MB.", avatar ? 1 : 10);
    co_return co_await refuse(stream, text);
  }

  // The reservation lives until this function returns, so it spans the whole upload. Returns
  // before commit() leave it uncommitted.
  Result<hub::UploadReservation> reservation = hub::check_upload(ctx.uploads, hub.db(), ctx.user_id, put.size);
  if (!reservation) {
    const std::string text = reservation.message();
    co_return co_await refuse(stream, text);
  }

  // One byte more than announced is read so that a longer upload is told
  // apart from an exact one; anything beyond that ends the stream.
  auto body = co_await within(ctx.timeouts.upload, stream.read_to_end(put.size + 1));
  // Two layers to unwrap: the outer one is empty on a timeout, the inner one holds the stream's
  // own failure. Neither gets a reply.
  if (!body) co_return make_error(kTimedOut);
  if (!*body) co_return body->error();
  const Bytes& bytes = **body;
  // Catches both directions: with 1000 bytes announced, 999 and 1001 received are both refused
  // here.
  if (bytes.size() != put.size) co_return co_await refuse(stream, kUploadCutShortText);

  // The type comes from the bytes themselves; the mime the client put in its request is not used.
  const std::optional<std::string_view> mime = control::image_mime(bytes);
  if (!mime) co_return co_await refuse(stream, kNotAnImageText);
  // When the dimensions can't be read, the row gets ImageSize's defaults. This line refuses
  // nothing; the pixel limit is enforced by image_allowed.
  const control::ImageSize dims = control::image_size(bytes).value_or(control::ImageSize{});
  if (!control::image_allowed(bytes)) co_return co_await refuse(stream, kImageTooLargeText);

  // A picture's id is its content's: the same member storing the same
  // picture again reuses the file and the row.
  const std::string id = avatar ? crypto::sha256_hex(ctx.user_id, crypto::ByteView(std::span(bytes)))
                                : hex_of(crypto::random_16());
  const std::optional<std::filesystem::path> path = hub.file_path(id);
  if (!path) co_return make_error("no path for a new file id");
  // Must be asked before the insert: it tells the cleanup below whether the file at this path may
  // belong to an earlier upload.
  const bool row_existed = hub.db().get_file(id).has_value();

  // A temporary name of this upload's own: two uploads of one picture never
  // write into the same file.
  std::filesystem::path temp = *path;
  // The name ends in ".part" so that remove_leftover_files recognises it after a crash. It extends
  // the final path, so both names lie in the same folder.
  temp += fmt::format(".{:016x}.part", crypto::random_u64());
  const std::filesystem::path final_path = *path;
  // Capturing by reference works because this coroutine, and with it the locals, stays suspended
  // until the pool is done.
  Status stored = co_await hub::run_blocking(
      [&bytes, &temp, &final_path] { return hub::store_file_atomically(bytes, temp, final_path); });
  if (!stored) co_return stored.error();

  db::StoredFile row;
  row.id = id;
  row.owner = ctx.user_id;
  row.kind = avatar ? FileKind::Avatar : FileKind::Attachment;
  row.name = clean_file_name(put.name);
  row.mime = std::string(*mime);
  // The announced size equals the received one by now and is at most 10,485,760, so the cast can't
  // overflow.
  row.size = static_cast<std::int64_t>(put.size);
  row.width = dims.width;
  row.height = dims.height;
  // The row is inserted after the file is in place, so a row never names an upload that is still
  // being written.
  if (Status inserted = hub.db().insert_file(row); !inserted) {
    // Without its row the file would never be served nor collected. A file
    // that an older row (the same picture stored before) still names stays.
    if (!row_existed && !hub.db().get_file(id))
      co_await hub::run_blocking([&final_path] { hub::wipe_file(final_path); });
    co_return inserted.error();
  }
  // Committed before the reply is sent: the upload is stored and counts even if the client never
  // receives the answer.
  reservation->commit();

  const FileReply reply = success(id, row.mime, put.size);
  if (Status st = co_await write_reply(stream, reply); !st) co_return st;
  co_await finish_and_linger(ctx, stream);
  co_return Status{};
}

// ---- backup ----

// The bytes of one backup item, or the text that says why they can't be had.
asio::awaitable<Result<Bytes>> backup_item(const FileStreamContext& ctx, const std::string& item) {
  hub::Hub& hub = *ctx.hub;
  // The database copy, the key and the certificate live beside the files folder, not inside it, so
  // they are looked up in its parent.
  const std::filesystem::path data_dir = hub.files_dir().parent_path();

  if (item == "manifest") {
    BackupManifest m;
    m.version = std::string(kManifestVersion);
    m.made_at = static_cast<std::int64_t>(control::now_ms());
    m.name = hub.server_info().name;
    const std::vector<db::FileSize> listed = hub.db().list_file_sizes();
    // Rows whose file is missing on disk are left out, so the manifest lists what was present when
    // it was made.
    m.files = co_await hub::run_blocking([&hub, &listed] { return present_files(hub, listed); });
    json::Writer w(256);
    serialize(w, m);
    const std::string text = w.take();
    co_return Bytes(text.begin(), text.end());
  }
  if (item == "database") {
    // A random name for each request keeps two simultaneous database backups from writing to the
    // same copy.
    const std::filesystem::path copy = data_dir / crypto::temp_backup_name(crypto::random_u64());
    co_return co_await hub::run_blocking([&hub, &copy]() -> Result<Bytes> {
      Status made = hub.db().backup_to(copy);
      // The copy is read only if making it succeeded, but the wipe below runs in both cases, so a
      // partly written copy goes too.
      Result<Bytes> bytes = made ? hub::read_stored_file(copy) : Result<Bytes>(made.error());
      // The copy holds the whole community: it never stays on disk.
      hub::wipe_file(copy);
      return bytes;
    });
  }
  if (item == "server-key.der" || item == "server-cert.der") {
    // The path is built from the literals, not from the client's text, even though the two are
    // equal here.
    const std::filesystem::path file = data_dir / (item == "server-key.der" ? "server-key.der" : "server-cert.der");
    co_return co_await hub::run_blocking([&file] { return hub::read_stored_file(file); });
  }
  constexpr std::string_view kFilePrefix = "file:";
  if (item.starts_with(kFilePrefix)) {
    // What follows the prefix is treated as a file id: "file:abc" asks for "abc". An id that
    // file_path doesn't accept is answered like an unknown item.
    const std::optional<std::filesystem::path> path = hub.file_path(std::string_view(item).substr(kFilePrefix.size()));
    if (!path) co_return make_error(kUnknownBackupItemText);
    const std::filesystem::path file = *path;
    Result<Bytes> bytes = co_await hub::run_blocking([&file] { return hub::read_stored_file(file); });
    // Replaces the read error's own text, which the caller would otherwise pass on to the client.
    if (!bytes) co_return make_error(kFileGoneText);
    co_return bytes;
  }
  co_return make_error(kUnknownBackupItemText);
}

asio::awaitable<Status> serve_backup(const FileStreamContext& ctx, quic::Stream& stream, const file::Backup& backup) {
  hub::Hub& hub = *ctx.hub;
  // The role is looked up for each backup request, so a member who stopped being owner since login
  // is refused.
  const std::optional<Member> member = hub.member(ctx.user_id);
  if (!member || member->role != MemberRole::Owner) {
    const FileReply reply = framing::failed_file_reply(kOwnerOnlyText);
    if (Status st = co_await write_reply(stream, reply); !st) co_return st;
    co_await finish_and_linger(ctx, stream);
    co_return Status{};
  }

  Result<Bytes> bytes = co_await backup_item(ctx, backup.item);
  if (!bytes) {
    // The item is the client's text, so the log line gets it through log_text with a length cap.
    if (const auto& log = hub.conn_log())
      log->warn("backup of {} failed: {}", hub::log_text(backup.item, kLoggedItemChars), bytes.message());
    const FileReply reply =
        framing::failed_file_reply(fmt::format("The server couldn't read its {}: {}", backup.item, bytes.message()));
    if (Status st = co_await write_reply(stream, reply); !st) co_return st;
    co_await finish_and_linger(ctx, stream);
    co_return Status{};
  }
  // The reply's id echoes the item name, and the mime stays empty because a backup piece has no
  // image type.
  const FileReply reply = success(backup.item, "", bytes->size());
  co_return co_await deliver(ctx, stream, reply, *bytes);
}

// ---- the stream task ----

asio::awaitable<void> file_stream_task(std::shared_ptr<Permits> permits, std::shared_ptr<const FileStreamContext> ctx,
                                       quic::Stream stream) {
  // Waiting for a permit comes before the first timeout starts, so a queued stream doesn't use up
  // its preamble time.
  co_await permits->acquire();
  PermitGuard permit(permits);
  Status ended;
  try {
    // The stream and the context are held by this coroutine's own parameters, so the references
    // passed on stay valid for the whole exchange.
    ended = co_await handle_file_stream(*ctx, stream);
  } catch (const std::exception& e) {
    // A broken store ends this stream only.
    ended = make_error(e.what());
  }
  if (!ended)
    if (const auto& log = ctx->hub->conn_log()) log->debug("file stream ended: {}", ended.message());
}

}  // namespace

FileStreams start_file_streams(asio::any_io_executor executor, quic::Connection connection, FileStreamContext context) {
  // One signal shared by the acceptor and the returned handle. The caller has to keep the handle:
  // dropping it notifies the signal and ends accepting.
  auto stop = std::make_shared<hub::Signal>(executor);
  auto shared = std::make_shared<const FileStreamContext>(std::move(context));
  asio::co_spawn(executor, accept_file_streams(std::move(connection), std::move(shared), stop), asio::detached);
  return FileStreams(std::move(stop));
}

asio::awaitable<void> accept_file_streams(quic::Connection connection, std::shared_ptr<const FileStreamContext> context,
                                          std::shared_ptr<hub::Signal> stop) {
  auto executor = co_await asio::this_coro::executor;
  // Created once per acceptor and shared by its stream tasks, which makes the limit one per
  // connection.
  auto permits = std::make_shared<Permits>(executor, kFileStreamsAtOnce);
  for (;;) {
    // Whichever side finishes first wins and the other is cancelled. Index 0 is an accept result,
    // index 1 the stop signal.
    auto next = co_await quic::on_strand(connection.accept_bidi() || stop->wait());
    if (next.index() != 0) co_return;  // stopped
    Result<quic::Stream> accepted = std::move(std::get<0>(next));
    if (!accepted) co_return;  // the connection is closing or closed
    // Spawned without waiting for a permit, so a full set of transfers never keeps the acceptor
    // from noticing a stop or a closed connection.
    asio::co_spawn(executor, file_stream_task(permits, context, std::move(*accepted)), asio::detached);
  }
}

asio::awaitable<Result<std::optional<FileRequest>>> read_file_request(quic::Stream& stream) {
  auto body = co_await quic::read_frame(stream);
  if (!body) co_return body.error();
  // An empty optional is a value, not an error; handle_file_stream turns it into "no request".
  if (!*body) co_return std::optional<FileRequest>{};
  auto request = framing::decode_file_request(std::span<const std::uint8_t>(**body));
  if (!request) co_return make_error(FrameError::from_json(request.error()).text_for_log());
  co_return std::optional<FileRequest>(std::move(request).value());
}

asio::awaitable<Status> handle_file_stream(const FileStreamContext& context, quic::Stream& stream) {
  std::array<std::uint8_t, 4> preamble{};
  auto pre = co_await within(context.timeouts.preamble, stream.read_exact(preamble));
  if (!pre) co_return make_error(kTimedOut);
  if (!*pre) co_return pre->error();
  // Compared before any frame is read, so a stream of another sort is dropped without its bytes
  // being taken for a length.
  if (std::memcmp(preamble.data(), protocol::FILE_PREAMBLE.data(), preamble.size()) != 0)
    co_return make_error("not a file stream");

  auto read = co_await within(context.timeouts.request, read_file_request(stream));
  // Three layers are peeled off in order: the timeout, the read or decode failure, and the stream
  // that ended before a request.
  if (!read) co_return make_error(kTimedOut);
  if (!*read) co_return read->error();
  if (!**read) co_return make_error("no request");
  const FileRequest request = std::move(***read);

  if (const auto* get = std::get_if<file::Get>(&request)) co_return co_await serve_get(context, stream, *get);
  if (const auto* put = std::get_if<file::Put>(&request)) co_return co_await serve_put(context, stream, *put);
  // Backup is the alternative left after get and put. A new request type needs its own branch
  // above, since std::get throws on a mismatch.
  co_return co_await serve_backup(context, stream, std::get<file::Backup>(request));
}

int dm_side(const std::optional<db::DmPair>& pair, std::string_view user_id) {
  if (!pair) return 2;
  return pair->a == user_id || pair->b == user_id ? 0 : 1;
}

std::string clean_file_name(std::string_view name) {
  std::string out;
  std::size_t kept = 0;
  std::size_t pos = 0;
  // The limit counts decoded characters, not bytes, so the result can be longer than 100 bytes.
  while (pos < name.size() && kept < kMaxFileNameChars) {
    std::optional<char32_t> cp = text::decode_utf8(name, pos);
    // Bytes that don't decode are stepped over one at a time, and each becomes U+FFFD, which
    // counts towards the limit.
    if (!cp) {
      ++pos;
      cp = U'\uFFFD';
    }
    const char32_t c = *cp;
    // Dropped characters don't count as kept: "a/b" becomes "ab" with two counted.
    if (c <= 0x1F || (c >= 0x7F && c <= 0x9F) || c == U'/' || c == U'\\') continue;
    text::append_utf8(out, c);
    ++kept;
  }
  // Trimming only decides whether the name is blank; a name with other text is returned with its
  // outer white space.
  if (text::trim_white_space(out).empty()) return "image";
  return out;
}

std::vector<std::pair<std::string, std::uint64_t>> present_files(const hub::Hub& hub,
                                                                 const std::vector<db::FileSize>& files) {
  std::vector<std::pair<std::string, std::uint64_t>> out;
  for (const auto& f : files) {
    const std::optional<std::filesystem::path> path = hub.file_path(f.id);
    std::error_code ec;
    // With the error_code overload, a file that can't be examined is skipped instead of throwing
    // and failing the whole manifest.
    if (!path || !std::filesystem::is_regular_file(*path, ec)) continue;
    // The size is the one in the store's row, not measured on disk. A negative one becomes 0,
    // since the cast would turn it into a huge number.
    out.emplace_back(f.id, f.size < 0 ? 0 : static_cast<std::uint64_t>(f.size));
  }
  return out;
}

}  // namespace tovra::conn
