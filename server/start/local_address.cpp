/*
 * Finds the machine's own IPv4 address by connecting a datagram socket and reading back the source
 * address the system chose. Each step that fails gives no address, leaving the caller to pick
 * another host.
 */
#include "server/start/local_address.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "proto/unique_fd.h"

namespace tovra::lib {
namespace {

// Any reachable public IPv4 address serves; nothing is sent to it.
constexpr const char* kProbeAddress = "8.8.8.8";
constexpr std::uint16_t kProbePort = 80;

}  // namespace

std::optional<std::string> local_address() {
  UniqueFd s{::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)};
  if (s.get() < 0) return std::nullopt;
  sockaddr_in any{};
  any.sin_family = AF_INET;
  any.sin_addr.s_addr = htonl(INADDR_ANY);
  any.sin_port = 0;
  // The wildcard address and port 0 leave both choices to the system.
  if (::bind(s.get(), reinterpret_cast<sockaddr*>(&any), sizeof any) != 0) return std::nullopt;
  sockaddr_in probe{};
  probe.sin_family = AF_INET;
  probe.sin_port = htons(kProbePort);
  if (inet_pton(AF_INET, kProbeAddress, &probe.sin_addr) != 1) return std::nullopt;
  // For UDP this only fixes the peer and selects a route; without a route it fails.
  if (::connect(s.get(), reinterpret_cast<sockaddr*>(&probe), sizeof probe) != 0) return std::nullopt;
  sockaddr_in local{};
  socklen_t len = sizeof local;
  if (::getsockname(s.get(), reinterpret_cast<sockaddr*>(&local), &len) != 0) return std::nullopt;
  if (local.sin_addr.s_addr == htonl(INADDR_ANY)) return std::nullopt;
  char buf[INET_ADDRSTRLEN];
  if (!inet_ntop(AF_INET, &local.sin_addr, buf, sizeof buf)) return std::nullopt;
  return std::string(buf);
}

}  // namespace tovra::lib
