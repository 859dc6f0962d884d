#pragma once
// The server's run: start-up, banner with the owner and invite links, and
// shutdown.
#include <optional>
#include <string>

#include "proto/result.h"
#include "server/start/cli.h"
#include "server/start/community.h"

namespace tovra::lib {

// Sets up logging and runs the server until SIGINT or SIGTERM. Result: ok
// after a clean shutdown, or the failure that stopped the start.
Status run_server(const cli::Cli& cli);

// What the banner shows, gathered from an open community.
struct BannerInfo {
  std::string community_name;
  std::string local_address;  // the bound address, text form
  std::string data;           // --data as written
  std::optional<std::string> owner_link;
  std::string invite_link;
  std::optional<std::uint16_t> hint_port;  // set when no public host is remembered
};

// The start-up banner, line by line, each line ending in a line feed.
std::string banner_text(const BannerInfo& info);

// The host written into the run's links: the remembered public host, else
// a loopback bind address itself, else the local address, else 127.0.0.1.
std::string run_link_host(const std::optional<std::string>& remembered, const cli::SocketAddress& bound);

}  // namespace tovra::lib
