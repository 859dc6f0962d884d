/*
 * Starts the accept loop as a detached task that shares the hub with the caller, and ends serving
 * by closing the endpoint, then polling until the connections are gone or time runs out.
 */
#include "server/hub/serve.h"

#include "server/hub/conn.h"

namespace tovra::hub {

std::shared_ptr<Hub> start_serving(asio::any_io_executor executor, std::shared_ptr<quic::Endpoint> endpoint,
                                   ServeSetup setup) {
  // The port is read here because the endpoint is moved into the accept loop below.
  auto hub = Hub::create(std::move(setup.db), setup.fingerprint, std::move(setup.link_host),
                         endpoint->local_address().port(), setup.data_dir / "files", std::move(setup.options));
  asio::co_spawn(executor, conn::accept_loop(hub, std::move(endpoint)), asio::detached);
  return hub;
}

asio::awaitable<void> shut_down(quic::Endpoint& endpoint, const Hub& hub, std::chrono::milliseconds limit) {
  endpoint.close(0, "server shutting down");
  asio::steady_timer timer(co_await asio::this_coro::executor);
  const auto deadline = std::chrono::steady_clock::now() + limit;
  // A limit of zero still closes the endpoint but doesn't wait.
  while ((hub.admission_counts().connections > 0 || !endpoint.closed()) &&
         std::chrono::steady_clock::now() < deadline) {
    timer.expires_after(std::chrono::milliseconds(10));
    asio::error_code ec;
    co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
  }
}

}  // namespace tovra::hub
