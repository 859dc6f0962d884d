// The sentences of a failed connection and the advice for each kind.
#include <fmt/format.h>

#include <cctype>
#include <cerrno>

#include "host/ssh_connect.h"

namespace tovra::host::ssh {

std::string connect_error_text(std::string_view host, std::uint16_t port, const SysError& error) {
  switch (error.code) {
    case ENOENT:
      return fmt::format("Couldn't find {}. Check the address.", host);
    case ECONNREFUSED:
      return fmt::format(
          "{} refused the connection on port {}: SSH isn't running there, or it uses another port.", host,
          port);
    case ETIMEDOUT:
    case EAGAIN:
      return fmt::format("{} didn't answer on port {}. Check the address, and that the server is on.", host,
                         port);
    default:
      break;
  }
  const std::string_view t = error.text;
  if (t.find("failed to lookup") != std::string_view::npos || t.find("No such host") != std::string_view::npos ||
      t.find("Name or service not known") != std::string_view::npos) {
    return fmt::format("Couldn't find {}. Check the address.", host);
  }
  return fmt::format("Couldn't connect to {} port {}: {}", host, port, error.text);
}

HostError connect_advice(ConnectFailure failure, const SshTarget& target) {
  HostError error(failure.message);
  switch (failure.kind) {
    case ConnectFailureKind::Unreachable:
      return std::move(error).with_advice(fmt::format(
          "Check the address and that the server is running. If your provider has a firewall in its website, "
          "it must allow SSH (TCP port {}).",
          target.port));
    case ConnectFailureKind::Refused:
      if (target.auth.is_password()) {
        return std::move(error).with_advice(
            "Check the user name and password (your provider's welcome email or control panel has them). Some "
            "servers only allow keys: then use your key file.");
      }
      return std::move(error).with_advice(
          "Check the user name, and that this key is allowed on the server (in ~/.ssh/authorized_keys for that "
          "user).");
    case ConnectFailureKind::WrongServer:
      return std::move(error).with_advice(
          "Don't type your password anywhere until you're sure you're reaching your real server (try another "
          "network, or check the server's SSH fingerprint in your provider's console).");
    case ConnectFailureKind::BadKey:
    case ConnectFailureKind::Other:
      break;
  }
  return error;
}

bool password_prompts_only(const std::vector<Prompt>& prompts) {
  for (const auto& p : prompts) {
    if (p.echo) return false;
    std::string lower = p.text;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (lower.find("password") == std::string::npos) return false;
  }
  return true;
}

}  // namespace tovra::host::ssh
