// The session task of one server: attempts, the connected loop, the waits
// between attempts and the end of a connection.
#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <map>

#include "engine/backups.h"
#include "engine/engine.h"
#include "engine/engine_log.h"
#include "engine/frames.h"
#include "engine/login.h"
#include "engine/picture_tasks.h"
#include "proto/framing.h"
#include "quic/stream_framing.h"
#include "quic/within.h"

namespace tovra::server {
namespace {

using namespace asio::experimental::awaitable_operators;
using Clock = std::chrono::steady_clock;

const std::string kNotConnectedNow = "not connected right now";

std::shared_ptr<spdlog::logger> session_log() { return lib::named_logger("tovra_engine::server"); }

// How a connected period ended.
struct ConnectionEnd {
  enum class Kind { Lost, Kicked, Closed } kind = Kind::Lost;
  std::string text;  // Lost: why; Kicked: the reason
};

// Keeps EngineShared's count of running sessions; answers what is left in
// the queue when the session ends.
struct SessionLife {
  SessionLife(EngineShared& s, std::shared_ptr<CommandQueue> q) : shared(s), queue(std::move(q)) {}
  ~SessionLife() {
    for (auto& cmd : queue->close_receiving())
      if (auto* r = std::get_if<SessionCommand::Request>(&cmd.value); r && r->reply)
        r->reply->send(internal_error("not connected"));
    shared.session_ended();
  }
  EngineShared& shared;
  std::shared_ptr<CommandQueue> queue;
};

// Waits until `deadline` or a wake-up of the session, whichever is first.
asio::awaitable<void> wait_wake_or(lib::Wake& wake, Clock::time_point deadline) {
  asio::steady_timer timer(co_await asio::this_coro::executor, deadline);
  auto woken = wake.wait();
  auto timed = timer.async_wait(asio::experimental::as_tuple(asio::use_awaitable));  // no throw when cancelled
  (void)co_await quic::on_strand(std::move(woken) || std::move(timed));
}

// Resolves once a close is queued or every handle is gone, taking nothing:
// requests queued meanwhile stay for the connection being made.
asio::awaitable<void> close_asked(CommandQueue& queue) {
  const auto is_close = [](const SessionCommand& c) { return std::holds_alternative<SessionCommand::Close>(c.value); };
  while (!queue.closed_or_queued(is_close)) co_await queue.wake().wait();
}

// Serves the queue while not connected, answering requests with `text`,
// until `deadline` (true) or until the queue closes (false).
asio::awaitable<bool> serve_unconnected(CommandQueue& queue, const std::string& text,
                                        std::optional<Clock::time_point> deadline) {
  for (;;) {
    while (auto cmd = queue.try_pop()) {
      if (std::holds_alternative<SessionCommand::Close>(cmd->value)) co_return false;
      auto& r = std::get<SessionCommand::Request>(cmd->value);
      if (r.reply) r.reply->send(internal_error(text));
    }
    if (queue.ended()) co_return false;
    if (deadline && Clock::now() >= *deadline) co_return true;
    co_await wait_wake_or(queue.wake(), deadline.value_or(Clock::now() + std::chrono::hours(24)));
  }
}

std::chrono::milliseconds delay_after(const EngineShared& shared, std::uint32_t failures) {
  return shared.timing.retry_delay ? shared.timing.retry_delay(failures) : retry_delay(failures);
}

LoginInput login_input(EngineShared& shared, const ServerEntry& entry, const quic::Fingerprint& pin) {
  LoginInput in{entry.host, entry.port, pin, {}, std::nullopt};
  auto cfg = shared.config.lock();
  in.display_name = cfg->display_name;
  for (const auto& e : cfg->servers)
    if (e.key == entry.key) {
      in.invite = e.invite;
      break;
    }
  return in;
}

// An invite serves one successful login; the saved name follows the
// community's.
void after_login_config(EngineShared& shared, const std::string& key) {
  auto cfg = shared.config.lock();
  auto it = std::find_if(cfg->servers.begin(), cfg->servers.end(),
                         [&](const ServerEntry& e) { return e.key == key; });
  if (it == cfg->servers.end()) return;
  it->invite.reset();
  {
    auto st = shared.state.read_recursive();
    if (const auto* s = st->find_server(key)) it->name = s->info.name;
  }
  lib::save_config(shared, *cfg);
}

// Round-trip time and the typing sweep, every tick.
void tick(EngineShared& shared, const std::string& key, const quic::Connection& conn) {
  const auto rtt = std::chrono::duration_cast<std::chrono::milliseconds>(conn.rtt()).count();
  const auto now = Clock::now();
  {
    auto st = shared.state.write();
    if (auto* s = st->find_server(key)) {
      s->rtt_ms = static_cast<std::uint32_t>(rtt);
      for (auto& [channel, users] : s->typing)
        std::erase_if(users, [&](const auto& u) {
          return std::chrono::duration_cast<std::chrono::seconds>(now - u.second).count() > 7;
        });
    }
  }
  shared.repaint();
}

// Finishes the control stream so that the requests written before the close
// reach the server, waits a bounded time for that, then says goodbye.
asio::awaitable<void> close_gracefully(EngineShared& shared, quic::Connection& conn, quic::Stream& control) {
  (void)co_await control.finish();
  auto delivered = control.wait_delivered();
  (void)co_await quic::within(shared.timing.close_delivery, std::move(delivered));
  conn.close(0, "bye");
}

// The connected loop of one login, from the snapshot to the end of the
// connection (all of its end steps done).
asio::awaitable<ConnectionEnd> serve_connection(std::shared_ptr<EngineShared> shared, const ServerEntry& entry,
                                                CommandQueue& queue, ConnectionSlot& slot, LoggedIn li) {
  auto& s = *shared;
  const std::string& key = entry.key;
  quic::Connection conn = li.connection;
  quic::Stream control = li.control;
  slot.set(conn);
  apply_ready(s, key, std::move(li.ready));
  // After-login steps, in this order: the profile picture (sync_avatar), a
  // call to rejoin (check_rejoin), the automatic backup, then the blocks.
  sync_avatar(shared, key);
  check_rejoin(shared, key);
  backup::start_auto_backup(shared, key, conn);
  sync_blocks(s, key);
  after_login_config(s, key);

  auto frames = std::make_shared<FrameQueue>(queue.wake_ptr());
  asio::co_spawn(s.executor, read_control_frames(control, frames), asio::detached);

  std::map<std::uint64_t, lib::ReplySender> pending;
  std::uint64_t next_id = 2;
  auto next_tick = Clock::now();
  ConnectionEnd end;
  for (bool running = true; running;) {
    while (running) {
      auto f = frames->try_pop();
      if (!f) break;
      if (auto* kicked = std::get_if<ev::Kicked>(&f->ev)) {
        {
          auto st = s.state.write();
          st->push_notice(kicked->reason, true);
        }
        s.repaint();
        end = {ConnectionEnd::Kind::Kicked, kicked->reason};
        running = false;
      } else if (auto it = f->re != 0 ? pending.find(f->re) : pending.end(); it != pending.end()) {
        it->second.send(std::move(f->ev));
        pending.erase(it);
      } else {
        apply_event(s, key, std::move(f->ev));
      }
    }
    if (!running) break;
    if (frames->ended()) {
      auto info = conn.close_info();
      end = {ConnectionEnd::Kind::Lost, info ? info->text() : "connection closed"};
      break;
    }
    while (running) {
      auto cmd = queue.try_pop();
      if (!cmd) {
        if (queue.ended()) {
          co_await close_gracefully(s, conn, control);
          end = ConnectionEnd{ConnectionEnd::Kind::Closed, {}};
          running = false;
        }
        break;
      }
      if (std::holds_alternative<SessionCommand::Close>(cmd->value)) {
        co_await close_gracefully(s, conn, control);
        end = {ConnectionEnd::Kind::Closed, {}};
        running = false;
        break;
      }
      auto& r = std::get<SessionCommand::Request>(cmd->value);
      const std::uint64_t id = r.reply ? ++next_id : 0;
      const auto bytes = framing::encode_client_frame(ClientFrame{id, std::move(r.req)});
      if (auto st = co_await quic::write_all(control, bytes); !st) {
        if (r.reply) r.reply->send(internal_error("connection lost"));
        end = {ConnectionEnd::Kind::Lost, st.message()};
        running = false;
        break;
      }
      if (r.reply) pending.emplace(id, std::move(*r.reply));
    }
    if (!running) break;
    if (Clock::now() >= next_tick) {
      tick(s, key, conn);
      next_tick = Clock::now() + s.timing.tick;
    }
    co_await wait_wake_or(queue.wake(), next_tick);
  }

  // End of the connection: the reader stops, waiting requests learn it, the
  // slot empties, the call hears of the loss.
  frames->close_receiving();
  if (end.kind != ConnectionEnd::Kind::Closed) conn.close(0, "");
  for (auto& [id, reply] : pending) reply.send(internal_error("connection lost"));
  pending.clear();
  slot.set(std::nullopt);
  s.forward_to_call(key, VoiceUpdate{VoiceUpdate::ConnectionLost{}});
  co_return end;
}

}  // namespace

asio::awaitable<void> run_session(ServerEntry entry, std::shared_ptr<EngineShared> shared,
                                  std::shared_ptr<CommandQueue> queue, std::shared_ptr<ConnectionSlot> slot) {
  SessionLife life(*shared, queue);
  auto key_bytes = crypto::key_bytes_from_text(entry.key);
  if (!key_bytes) {
    set_status(*shared, entry.key, state::ConnStatus::failed("invalid server fingerprint"));
    co_return;
  }
  quic::Fingerprint pin{};
  std::copy(key_bytes->begin(), key_bytes->end(), pin.begin());

  std::uint32_t failures = 0;
  for (;;) {
    // Awaited operations are named locals first: g++ 12 destroys some
    // temporaries made inside a co_await expression twice.
    auto attempting =
        login_attempt(*shared->endpoints, shared->identity, login_input(*shared, entry, pin), shared->timing);
    // A close (the window shutting, the server removed) ends an attempt at
    // once: a server that doesn't answer would hold it for the whole
    // handshake limit, and the engine's drop waits for every session.
    auto closing = close_asked(*queue);
    auto raced = co_await quic::on_strand(std::move(attempting) || std::move(closing));
    if (raced.index() == 1) co_return;
    auto attempt = std::move(std::get<0>(raced));
    if (!attempt) {
      const auto& e = attempt.error();
      if (e.fatal) {
        set_status(*shared, entry.key, state::ConnStatus::failed(e.text));
        auto given_up = serve_unconnected(*queue, e.text, std::nullopt);
        co_await std::move(given_up);
        co_return;
      }
      ++failures;
      session_log()->debug("connect attempt {} failed: {} server={}", failures, e.text, entry.host);
      set_status(*shared, entry.key, state::ConnStatus::reconnecting(e.text, failures));
      auto waiting = serve_unconnected(*queue, kNotConnectedNow, Clock::now() + delay_after(*shared, failures));
      if (!co_await std::move(waiting)) co_return;
      continue;
    }
    failures = 0;
    session_log()->info("connected server={}", entry.host);
    auto serving = serve_connection(shared, entry, *queue, *slot, std::move(*attempt));
    auto end = co_await std::move(serving);
    switch (end.kind) {
      case ConnectionEnd::Kind::Closed:
        co_return;
      case ConnectionEnd::Kind::Kicked:
        set_status(*shared, entry.key, state::ConnStatus::failed(end.text));
        co_return;
      case ConnectionEnd::Kind::Lost:
        session_log()->warn("connection lost: {} server={}", end.text, entry.host);
        set_status(*shared, entry.key, state::ConnStatus::reconnecting(end.text, 1));
        auto waiting = serve_unconnected(*queue, kNotConnectedNow, Clock::now() + delay_after(*shared, 0));
        if (!co_await std::move(waiting)) co_return;
        break;
    }
  }
}

SessionHandle start_session(std::shared_ptr<EngineShared> shared, ServerEntry entry) {
  auto queue = std::make_shared<CommandQueue>(std::make_shared<lib::Wake>(shared->executor));
  auto slot = std::make_shared<ConnectionSlot>();
  SessionHandle handle(entry.key, queue, slot, shared->executor);
  auto executor = shared->executor;
  shared->session_started();  // counted before the task runs, so a drop right away waits for it
  asio::co_spawn(executor, run_session(std::move(entry), std::move(shared), std::move(queue), std::move(slot)),
                 asio::detached);
  return handle;
}

void set_status(EngineShared& shared, std::string_view key, state::ConnStatus status) {
  {
    auto st = shared.state.write();
    if (auto* s = st->find_server(key)) s->status = std::move(status);
  }
  shared.repaint();
}

}  // namespace tovra::server
