#pragma once
// Uploads and downloads on file streams: one new bidirectional stream of a
// server's live connection per transfer, never reused.
//
// On the stream the client writes "TOVF", one FileRequest frame and, for an
// upload, exactly the announced bytes, then finishes its side; the server
// answers with one FileReply frame and, for a download, the announced bytes.
// Every failure ends only its one transfer: the connection stays up.
// Coroutines on the caller's executor; several may run at once.
#include <asio.hpp>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "proto/enums.h"
#include "proto/records.h"
#include "proto/result.h"
#include "quic/connection.h"

namespace tovra::net {

// The time limits of file streams; tests shorten them.
struct FileTiming {
  std::chrono::milliseconds upload_reply = std::chrono::seconds(300);  // the reply after the data
  std::chrono::milliseconds download_reply = std::chrono::seconds(20);  // the reply after the request
  std::chrono::milliseconds download_body = std::chrono::seconds(120);  // the whole body
};

// The largest body a download accepts: 10 MiB.
inline constexpr std::uint64_t kMaxDownloadBytes = 10'485'760;

// Stores `bytes` on the server as a file of `kind`; the stored file's id.
// Errors: opening the stream (the connection's error); "upload timed out";
// "the server didn't answer the upload"; a reply frame that can't be read
// or decoded (that text); the server's refusal, its text unchanged. When
// writing fails, the reply is still read: a server refuses size and quota
// before it reads the bytes and then stops the stream, so its sentence is
// the error; the write's error only when no refusal came.
asio::awaitable<Result<std::string>> upload(quic::Connection connection, FileKind kind, std::string name,
                                            std::string mime, std::shared_ptr<const Bytes> bytes,
                                            FileTiming timing = {});

// The bytes of the stored file `id`. Errors: opening the stream; "timed
// out" (no reply in time); "no reply" (the stream ended first); a reply
// frame that can't be read or decoded; the server's refusal text; "file too
// large" (announced above kMaxDownloadBytes, nothing of the body read);
// "download timed out"; "download cut short" (a body other than announced,
// up to one byte more); the stream's error for a longer body or a read fault.
asio::awaitable<Result<std::shared_ptr<const Bytes>>> download(quic::Connection connection, std::string id,
                                                               FileTiming timing = {});

}  // namespace tovra::net
