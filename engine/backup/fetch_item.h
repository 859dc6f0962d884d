#pragma once
// One backup item over a file stream of a logged-in connection: the client
// writes "TOVF" and a FileRequest {op "backup", item}, finishes its side, and
// reads the server's FileReply frame and then the announced bytes.
#include <asio.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "proto/result.h"
#include "quic/connection.h"

namespace tovra::backup {

// Failure texts of a fetch.
inline constexpr std::string_view NO_ANSWER_TEXT = "the server didn't answer";
inline constexpr std::string_view TOO_SLOW_TEXT = "the download took too long";
inline constexpr std::string_view CUT_SHORT_TEXT = "the download was cut short";

// The server's sentence for a stored file it no longer has, at the end of
// its refusal. The reply carries only text, so this is where such a
// refusal is told apart (FetchFailure::Gone); nothing else reads the text.
inline constexpr std::string_view FILE_GONE_TEXT = "That file is gone.";

// What kind of failure a streamed fetch met.
enum class FetchFailure {
  Other,    // transport, time limits, sizes, the sink's own failure
  Refused,  // the server's reply said ok false (its text kept)
  Gone,     // a refusal ending with FILE_GONE_TEXT
};

struct FetchError {
  FetchFailure kind = FetchFailure::Other;
  Error error;
};

// Backup items besides "file:{id}".
inline constexpr std::string_view MANIFEST_ITEM = "manifest";
inline constexpr std::string_view CERT_ITEM = "server-cert.der";
inline constexpr std::string_view KEY_ITEM = "server-key.der";
inline constexpr std::string_view DATABASE_ITEM = "database";

// The limits of one fetch; tests shorten them.
struct FetchLimits {
  std::chrono::milliseconds reply{60'000};        // the reply frame arrives
  std::chrono::milliseconds download{1'800'000};  // all announced bytes arrive
  std::uint64_t max_size = 8'589'934'592;         // 8 GiB, inclusive
};

// The bytes of `item`, for the small items (manifest, identity). The buffer
// grows as bytes arrive; the announced size is never allocated up front.
// Errors:
// - a transport error opening or writing the stream, or reading the reply;
// - NO_ANSWER_TEXT: no reply frame within `limits.reply`, or the stream ended
//   without one;
// - "control frame too large ({n} bytes)" / "malformed control frame: {}";
// - the reply's error text, unchanged, when it says ok false;
// - "too big ({n} bytes)" when the announced size is above limits.max_size;
// - TOO_SLOW_TEXT: the bytes took longer than `limits.download`;
// - CUT_SHORT_TEXT: fewer or more bytes than announced;
// - a transport error while reading the bytes.
// Thread: any coroutine; one stream per call.
asio::awaitable<Result<std::vector<std::uint8_t>>> fetch_item(quic::Connection connection, std::string item,
                                                              FetchLimits limits = {});

// Where the bytes of a streamed item go, in order, one piece (at most
// 64 KiB) at a time as they arrive; a failure ends the fetch with it.
using ChunkSink = std::function<Status(std::span<const std::uint8_t>)>;

// As fetch_item, but each piece goes to `sink` as it arrives and nothing is
// gathered: memory stays one piece whatever the size. Bytes beyond the
// announced size never reach the sink (CUT_SHORT_TEXT). Gives the size, or
// the failure with its kind (the texts as for fetch_item).
asio::awaitable<Result<std::uint64_t, FetchError>> fetch_item_into(quic::Connection connection, std::string item, ChunkSink sink,
                                                       FetchLimits limits = {});

}  // namespace tovra::backup
