#include "server/start/run.h"

#include <unistd.h>

#include <cstdio>

#include <fmt/format.h>

#include <asio.hpp>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <thread>
#include <vector>

#include "quic/endpoint.h"
#include "quic/udp_socket.h"
#include "server/hub/blocking_pool.h"
#include "server/hub/file_cleanup.h"
#include "server/hub/serve.h"
#include "server/start/log.h"
#include "server/start/server_config.h"
#include "server/start/local_address.h"
#include "server/start/logging.h"

namespace tovra::lib {

std::string run_link_host(const std::optional<std::string>& remembered, const cli::SocketAddress& bound) {
  if (remembered) return *remembered;
  if (bound.is_loopback()) return bound.ip;
  if (auto a = local_address()) return *a;
  return "127.0.0.1";
}

std::string banner_text(const BannerInfo& info) {
  std::string out = "\n";
  out += fmt::format("  Tovra server \"{}\" is running on UDP {}\n", info.community_name, info.local_address);
  out += fmt::format("  Data folder: {}\n", info.data);
  out += "\n";
  if (info.owner_link) {
    out += "  YOUR OWNER LINK (use it yourself first; it works once and makes you the owner):\n";
    out += fmt::format("    {}\n\n", *info.owner_link);
  }
  out += "  Invite link for friends:\n";
  out += fmt::format("    {}\n\n", info.invite_link);
  if (info.hint_port) {
    out += "  These links use your local network address. For friends outside your home,\n";
    out += fmt::format(
        "  forward UDP port {} on your router and restart with --public-host <your public IP or domain>.\n\n",
        *info.hint_port);
  }
  out += "  Press Ctrl+C to stop.\n";
  return out;
}

namespace {

cli::SocketAddress from_asio(const asio::ip::udp::endpoint& e) {
  cli::SocketAddress a;
  a.port = e.port();
  if (e.address().is_v6()) {
    auto v6 = e.address().to_v6();
    a.v6 = true;
    a.scope_id = v6.scope_id();
    a.ip = asio::ip::address_v6(v6.to_bytes()).to_string();
  } else {
    a.ip = e.address().to_string();
  }
  return a;
}

void print(const std::string& text) { print_out(text); }

// The server's life from start-up to shutdown, on the runtime's threads.
asio::awaitable<Status> run(const cli::Cli& cli) {
  auto executor = co_await asio::this_coro::executor;
  auto log = server_log();

  auto setup = open_community(cli.data, cli.public_host, cli.name);
  if (!setup) co_return setup.error();
  db::Db& db = setup->db;
  auto config = server_config(setup->identity);
  if (!config) co_return config.error();
  // One shard per hardware thread: each connection lives wholly on one.
  config->shards = std::max(1u, std::thread::hardware_concurrency());

  auto bound = udp::bind_socket(executor, cli.bind.to_string(), std::move(*config));
  if (!bound)
    co_return make_error(fmt::format("binding UDP {} (is another server already using this port?): {}",
                                     cli.bind.to_string(), bound.message()));
  if (bound->fallback_reason)
    log->warn("the network stack refused QUIC socket options ({}); using a plain UDP socket",
              *bound->fallback_reason);
  std::shared_ptr<quic::Endpoint> shared_endpoint(std::move(bound->endpoint));
  quic::Endpoint& endpoint = *shared_endpoint;
  const cli::SocketAddress local = from_asio(endpoint.local_address());

  // Nothing is served yet: what a crash or a cut-short upload left in the
  // files folder goes before anyone can ask for it.
  if (auto left = lib::remove_leftover_files(db, setup->data_dir / "files"); !left) {
    log->warn("couldn't clear leftover stored files: {}", left.message());
  } else if (left->unfinished + left->unnamed > 0) {
    log->info("removed {} leftover stored files ({} unfinished uploads, {} named by no row)",
              left->unfinished + left->unnamed, left->unfinished, left->unnamed);
  }

  std::optional<std::string> remembered = db.get_meta("public_host");
  if (remembered && remembered->empty()) remembered.reset();
  const std::string host = run_link_host(remembered, local);

  // The hub takes the store over; from here on it is reached through it.
  hub::HubOptions hub_options;
  hub_options.hub_log = logger("tovra_server::hub");
  hub_options.conn_log = logger("tovra_server::conn");
  auto hub = hub::start_serving(executor, shared_endpoint,
                                hub::ServeSetup{std::move(setup->db), setup->identity.fingerprint, host,
                                                setup->data_dir, std::move(hub_options)});
  // Every 600 s, stored files unused for an hour are shredded.
  asio::co_spawn(executor, lib::cleanup_task(hub), asio::detached);

  auto link = [&](std::string code) { return invite_link_text(host, local.port, std::move(code), setup->identity); };
  BannerInfo banner;
  banner.community_name = hub->server_info().name;
  banner.local_address = local.to_string();
  banner.data = cli.data;
  if (auto owner = hub->db().find_usable_invite(MemberRole::Owner)) banner.owner_link = link(*owner);
  banner.invite_link = link(hub->db().get_meta("default_invite").value_or(""));
  if (!remembered) banner.hint_port = local.port;
  // The signals are ours before the banner invites Ctrl+C: one sent right
  // after it would otherwise end the process without a clean shutdown.
  asio::signal_set signals(executor);
  std::error_code ec;
  signals.add(SIGTERM, ec);
  if (ec) co_return make_error(ec.message());
  signals.add(SIGINT, ec);
  if (ec) co_return make_error(ec.message());
  print(banner_text(banner));

  co_await signals.async_wait(asio::redirect_error(asio::use_awaitable, ec));
  if (ec) co_return make_error(ec.message());

  print("Shutting down...\n");
  co_await hub::shut_down(endpoint, *hub, std::chrono::seconds(2));
  // The accept loop ends once its pending accept has failed; it holds the
  // endpoint until then. Waiting for it here, while the runtime still runs,
  // means nothing of the endpoint outlives the runtime (the shard threads
  // post completions to it) and nothing is left referenced at exit.
  std::weak_ptr<quic::Endpoint> gone = shared_endpoint;
  shared_endpoint.reset();
  asio::steady_timer pause(executor);
  for (int i = 0; i < 100 && !gone.expired(); ++i) {
    pause.expires_after(std::chrono::milliseconds(10));
    co_await pause.async_wait(asio::redirect_error(asio::use_awaitable, ec));
  }
  co_return Status{};
}

}  // namespace

Status run_server(const cli::Cli& cli) {
  install_logging(::isatty(STDOUT_FILENO) == 1);
  asio::io_context io;
  std::optional<Status> result;
  asio::co_spawn(io, run(cli), [&](std::exception_ptr e, Status s) {
    if (e) {
      try {
        std::rethrow_exception(e);
      } catch (const std::exception& ex) {
        s = make_error(ex.what());
      } catch (...) {
        s = make_error("unknown failure");
      }
    }
    result = std::move(s);
    io.stop();
  });
  const unsigned threads = std::max(1u, std::thread::hardware_concurrency());
  std::vector<std::thread> workers;
  for (unsigned i = 1; i < threads; ++i) workers.emplace_back([&io] { io.run(); });
  io.run();
  for (auto& w : workers) w.join();
  hub::finish_blocking_work();
  // Tasks cut short by the shutdown may still have operations on the shard
  // threads, which would complete them into this runtime once it is gone.
  quic::stop_shard_threads();
  // What is queued goes out, unless standard output stays blocked.
  finish_logging(std::chrono::seconds(2));
  // Leaving drops the runtime: tasks still running are cancelled.
  return result ? std::move(*result) : make_error("the server stopped unexpectedly");
}

}  // namespace tovra::lib
