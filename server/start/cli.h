#pragma once
// The tovra-server command line: what the owner, a service manager or a setup
// script can ask of the program. Parsing only; nothing here touches the disk.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "proto/result.h"
#include "proto/version.h"

namespace tovra::cli {

inline constexpr const char* kProgramName = "tovra-server";
inline constexpr std::string_view kVersion = VERSION;
inline constexpr std::uint16_t kDefaultPort = 7766;

// A numeric socket address: an IPv4 or IPv6 address and a port. Host names
// are not addresses.
struct SocketAddress {
  std::string ip;  // canonical text form, IPv6 without brackets
  std::uint16_t port = 0;
  bool v6 = false;
  std::uint32_t scope_id = 0;  // IPv6 only; 0 when none was given

  // "1.2.3.4:7766" or "[::1]:7766" (with "%scope" inside the brackets when
  // a scope id was given).
  std::string to_string() const;
  // 127.x.x.x, or exactly ::1.
  bool is_loopback() const;
  bool operator==(const SocketAddress&) const = default;
};

// Parses "a.b.c.d:port" or "[v6]:port" (an optional numeric "%scope" inside
// the brackets). Errors: a short text naming what is wrong.
Result<SocketAddress> parse_socket_address(std::string_view text);

// The default --bind address, 0.0.0.0:7766.
SocketAddress default_bind();

struct Run {};
struct Invite {
  std::optional<std::uint32_t> uses;  // none: unlimited
  std::optional<std::uint64_t> hours;  // none: never expires
};
struct OwnerInvite {};
struct Links {};

// No subcommand counts as Run.
using Command = std::variant<Run, Invite, OwnerInvite, Links>;

struct Cli {
  std::string data = "tovra-data";
  SocketAddress bind = default_bind();
  // Present but empty is meaningful: it clears the remembered public host.
  std::optional<std::string> public_host;
  std::optional<std::string> name;
  Command command = Run{};
};

// What the program does instead of running when the command line asks for
// help or version, or is malformed: print `out` on standard output and `err`
// on standard error, then exit with `status` (0 for help and version, 2 for a
// malformed command line).
struct EarlyExit {
  int status = 0;
  std::string out;
  std::string err;
};

// Parses the arguments that follow the program name. Never throws, never
// touches the file system. Thread: any.
std::variant<Cli, EarlyExit> parse(std::span<const std::string> args);

}  // namespace tovra::cli
