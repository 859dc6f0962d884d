#pragma once
// The request dispatcher: one arm per operation, chosen by the request's
// variant, applied against the hub and the store with the connection's
// context. Each connection dispatches its requests one at a time on its
// control task; different connections dispatch concurrently.
//
// Adding an operation: declare `Outcome handle(ConnContext&, req::X&)` in a
// header of your own, include that header from operations.h, and define the
// function in your .cpp. Until an arm exists, the operation is answered
// with (internal, "This server can't do that yet.").
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "proto/event.h"
#include "proto/request.h"
#include "proto/result.h"
#include "server/hub/hub.h"
#include "server/hub/token_bucket.h"

namespace tovra::conn {

using hub::Refusal;

// One logged-in connection's request context, owned by its control task
// and lent to the dispatcher for each request. No lock: only that task
// touches it.
struct ConnContext {
  ConnContext(std::string user_id_, std::shared_ptr<hub::Hub> hub_, std::uint64_t session_)
      : user_id(std::move(user_id_)),
        messages(10, 1.5, hub_->now()),
        reactions(15, 3, hub_->now()),
        requests(80, 20, hub_->now()),
        hub(std::move(hub_)),
        session(session_) {}

  std::string user_id;
  hub::TokenBucket messages;   // message sending
  hub::TokenBucket reactions;  // reactions
  hub::TokenBucket requests;   // every request, by cost
  std::shared_ptr<hub::Hub> hub;
  std::uint64_t session = 0;
  // The connection task's executor, for work an arm schedules for later (the
  // delayed close of a removed member's connections). Empty: none scheduled.
  asio::any_io_executor executor;
};

// A reply event, or a refusal that becomes an `error` reply.
using Outcome = Result<Event, Refusal>;

inline Outcome bad_request(std::string text) { return Refusal{ErrorCode::BadRequest, std::move(text)}; }
// A store or other internal failure, with the failure's own text.
inline Outcome internal_error(std::string_view text) { return Refusal{ErrorCode::Internal, std::string(text)}; }

// Applies one request. Never throws except db::InvariantBroken from the
// store, which ends the connection.
Outcome dispatch(ConnContext& ctx, Request&& request);

// Tokens of the request bucket that a request costs.
double request_cost(const Request& request);

}  // namespace tovra::conn
