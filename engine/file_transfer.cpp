#include "engine/file_transfer.h"

#include <utility>
#include <vector>

#include "engine/frames.h"
#include "proto/crypto/constants.h"
#include "proto/framing.h"
#include "quic/stream_framing.h"
#include "quic/within.h"

namespace tovra::net {
namespace {

// The preamble and the request frame, in one buffer.
Bytes request_bytes(const FileRequest& request) {
  Bytes out(protocol::FILE_PREAMBLE.begin(), protocol::FILE_PREAMBLE.end());
  const Bytes frame = framing::encode_file_request(request);
  out.insert(out.end(), frame.begin(), frame.end());
  return out;
}

// The reply frame within `limit`: none when the time ran out; an error
// `no_frame` when the stream ended before one.
asio::awaitable<std::optional<Result<FileReply>>> reply_within(quic::Stream& stream, std::chrono::milliseconds limit,
                                                               const char* no_frame) {
  // Awaited operations are named locals first: g++ 12 destroys some
  // temporaries made inside a co_await expression twice.
  auto reading = read_file_reply(stream);
  auto got = co_await quic::within(limit, std::move(reading));
  if (!got) co_return std::nullopt;
  if (!*got) co_return Result<FileReply>(got->error());
  if (!**got) co_return Result<FileReply>(make_error(no_frame));
  co_return Result<FileReply>(std::move(***got));
}

}  // namespace

asio::awaitable<Result<std::string>> upload(quic::Connection connection, FileKind kind, std::string name,
                                            std::string mime, std::shared_ptr<const Bytes> bytes,
                                            FileTiming timing) {
  auto opened = co_await connection.open_bidi();
  if (!opened) co_return opened.error();
  quic::Stream stream = std::move(*opened);

  const std::uint64_t size = bytes ? bytes->size() : 0;
  const Bytes head = request_bytes(file::Put{kind, std::move(name), std::move(mime), size});
  Status written = co_await quic::write_all(stream, head);
  if (written && bytes) {
    auto body = quic::write_all(stream, *bytes);
    written = co_await std::move(body);
  }
  if (written) written = co_await stream.finish();

  auto waiting = reply_within(stream, timing.upload_reply, "the server didn't answer the upload");
  auto reply = co_await std::move(waiting);
  if (!written) {
    // The server's refusal says more than the write error it caused.
    if (reply && *reply && !(*reply)->ok) co_return make_error((*reply)->error);
    co_return written.error();
  }
  if (!reply) co_return make_error("upload timed out");
  if (!*reply) co_return reply->error();
  if (!(*reply)->ok) co_return make_error((*reply)->error);
  co_return std::move((*reply)->id);
}

asio::awaitable<Result<std::shared_ptr<const Bytes>>> download(quic::Connection connection, std::string id,
                                                               FileTiming timing) {
  auto opened = co_await connection.open_bidi();
  if (!opened) co_return opened.error();
  quic::Stream stream = std::move(*opened);

  const Bytes head = request_bytes(file::Get{std::move(id)});
  if (Status st = co_await quic::write_all(stream, head); !st) co_return st.error();
  if (Status st = co_await stream.finish(); !st) co_return st.error();

  auto waiting = reply_within(stream, timing.download_reply, "no reply");
  auto reply = co_await std::move(waiting);
  if (!reply) co_return make_error("timed out");
  if (!*reply) co_return reply->error();
  if (!(*reply)->ok) co_return make_error((*reply)->error);
  const std::uint64_t size = (*reply)->size;
  if (size > kMaxDownloadBytes) co_return make_error("file too large");

  // One byte more than announced is accepted so that a longer body is told
  // apart from an exact one; beyond that the stream's own error ends it.
  auto reading = stream.read_to_end(static_cast<std::size_t>(size) + 1);
  auto body = co_await quic::within(timing.download_body, std::move(reading));
  if (!body) co_return make_error("download timed out");
  if (!*body) co_return body->error();
  if ((*body)->size() != size) co_return make_error("download cut short");
  co_return std::make_shared<const Bytes>(std::move(**body));
}

}  // namespace tovra::net
