#pragma once
// The exchange with the bug-report server, on a connection of its own: the
// client connects as to a community (certificate pinned to the target's full
// fingerprint) but does not log in; it writes the control preamble, reads
// the server's hello, sends one report_bug request (id 1), reads the answer
// and closes the connection with code 0. Nothing is kept or retried.
#include <asio.hpp>

#include <chrono>
#include <optional>
#include <string_view>

#include "engine/bugs/target.h"
#include "proto/records.h"
#include "proto/result.h"
#include "quic/connect.h"

namespace tovra::bugs {

inline constexpr std::string_view NOWHERE_TEXT = "This copy of Tovra has nowhere to send bug reports.";
inline constexpr std::string_view NO_ANSWER_TEXT = "the bug report server didn't answer";
inline constexpr std::string_view UNREACHABLE_TEXT = "couldn't reach the bug report server";
inline constexpr std::string_view CLOSED_TEXT = "the bug report server closed the connection";
inline constexpr std::string_view UNEXPECTED_GREETING_TEXT = "unexpected greeting";
inline constexpr std::string_view OUTDATED_TEXT = "the bug report server needs updating";
inline constexpr std::string_view UNEXPECTED_REPLY_TEXT = "unexpected reply";
// The notices of the outcome.
inline constexpr std::string_view SENT_NOTICE = "Thanks! Your bug report was sent.";
inline constexpr std::string_view FAILED_NOTICE_PREFIX = "Couldn't send the bug report: ";

// Time limits of the exchange; tests shorten them.
struct DeliverTimeouts {
  std::chrono::milliseconds connect{10'000};   // handshake included
  std::chrono::milliseconds greeting{10'000};  // hello after the preamble
  std::chrono::milliseconds answer{15'000};    // the answer after the report
};

// Sends `report` to `target`. Errors: NOWHERE_TEXT without a target; the
// name lookup's; the endpoint's; NO_ANSWER_TEXT when the handshake, the
// greeting or the answer is late; "{UNREACHABLE_TEXT}: {cause}" when the
// connection fails (a certificate that does not match the pin included);
// stream open/write failures; CLOSED_TEXT when the stream ends before a
// frame; a framing fault; UNEXPECTED_GREETING_TEXT for a first event other
// than hello; OUTDATED_TEXT for a hello whose proto is not 1; the server's
// error message as written; UNEXPECTED_REPLY_TEXT for any answer but ok or
// error (the answer's `re` is not looked at).
asio::awaitable<Status> deliver_report(net::ClientEndpoints& endpoints, std::optional<BugTarget> target,
                                       BugReport report, DeliverTimeouts timeouts = {});

// The notice text of an outcome: SENT_NOTICE, or FAILED_NOTICE_PREFIX and
// the error.
std::string notice_text(const Status& outcome);

}  // namespace tovra::bugs
