#pragma once
// The serving half of `tovra-server run`: the hub over an open community and
// a bound endpoint, with its accept loop running.
#include <asio.hpp>

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "quic/endpoint.h"
#include "server/hub/hub.h"
#include "server/store/db.h"

namespace tovra::hub {

struct ServeSetup {
  db::Db db;                                 // the open community store, handed to the hub
  std::array<std::uint8_t, 32> fingerprint;  // SHA-256 of the server certificate
  std::string link_host;                     // host written into invite links
  std::filesystem::path data_dir;            // stored files go to data_dir / "files"
  HubOptions options;
};

// Makes the hub (its port is the endpoint's local port) and spawns the
// accept loop on `executor`; returns the hub. The loop ends when the
// endpoint closes. Thread: the run's start-up, before serving.
std::shared_ptr<Hub> start_serving(asio::any_io_executor executor, std::shared_ptr<quic::Endpoint> endpoint,
                                   ServeSetup setup);

// Closes every connection with (0, "server shutting down"), stops
// accepting, and waits until the close has taken effect on every shard and
// the hub's connection tasks have all ended (their admission slots are back:
// a task may still be finishing an upload after its connection closed) or
// `limit` passed.
asio::awaitable<void> shut_down(quic::Endpoint& endpoint, const Hub& hub, std::chrono::milliseconds limit);

}  // namespace tovra::hub
