#pragma once
// A server session's connection status as the interface shows it.
#include <cstdint>
#include <string>

namespace tovra::state {

enum class ConnState : std::uint8_t { Connecting, Connected, Reconnecting, Failed };

struct ConnStatus {
  ConnState state = ConnState::Connecting;
  std::string error;          // Reconnecting: the last error; Failed: why
  std::uint32_t attempt = 0;  // Reconnecting: failures in a row (1 right after a lost connection)

  static ConnStatus connecting() { return {}; }
  static ConnStatus connected() { return {ConnState::Connected, {}, 0}; }
  static ConnStatus reconnecting(std::string error, std::uint32_t attempt) {
    return {ConnState::Reconnecting, std::move(error), attempt};
  }
  static ConnStatus failed(std::string error) { return {ConnState::Failed, std::move(error), 0}; }

  bool operator==(const ConnStatus&) const = default;
};

}  // namespace tovra::state
