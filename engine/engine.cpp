// Engine start-up and shutdown, the runtime, and the small access paths
// (session, send, send_typing) that every command uses.
#include "engine/engine.h"

#include <pthread.h>
#include <spdlog/spdlog.h>

#include <cstdlib>
#include <system_error>

#include "engine/audio/isolation_stage.h"
#include "engine/audio/sfx_output.h"
#include "engine/config_load.h"
#include "engine/data_dir.h"
#include "engine/hotkey/ptt_watcher.h"
#include "engine/identity_file.h"
#include "engine/video_media.h"
#include "proto/crypto/safety.h"
#include "proto/invite_link.h"
#include "proto/private_files.h"
#include "proto/text.h"
#include "proto/text_clean.h"

namespace tovra {

// The engine's own runtime: two threads named "tovra-net" running one
// io_context until the Engine is dropped.
class Runtime {
 public:
  static Result<std::unique_ptr<Runtime>> start() {
    auto rt = std::unique_ptr<Runtime>(new Runtime());
    try {
      for (int i = 0; i < 2; ++i) {
        // Named by the starter, so the name is there when start() returns.
        auto& t = rt->threads_.emplace_back([io = &rt->io_] { io->run(); });
        pthread_setname_np(t.native_handle(), "tovra-net");
      }
    } catch (const std::system_error& e) {
      return make_error(fmt::format("starting the network threads: {}", e.what()));
    }
    return rt;
  }
  ~Runtime() { stop(); }
  // Stops and joins the threads; the io_context and its queued work stay
  // until the Runtime is destroyed.
  void stop() {
    work_.reset();
    io_.stop();
    for (auto& t : threads_)
      if (t.joinable()) t.join();
  }
  asio::any_io_executor executor() { return io_.get_executor(); }
  // After stop(): runs what is queued on this thread until `done` holds and
  // nothing is ready to run (at most `limit`), so the transport's closes
  // (posted by dropped endpoints) complete and the tasks they wake unwind,
  // instead of being discarded with the runtime. Periodic tasks keep the
  // context busy, hence the condition rather than running out of work.
  void drain(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
      io_.restart();
      const bool idle = io_.poll() == 0;
      if ((idle && done()) || std::chrono::steady_clock::now() >= end) return;
      io_.restart();
      io_.run_one_for(std::chrono::milliseconds(10));
    }
  }

 private:
  Runtime() = default;
  asio::io_context io_{2};
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work_{io_.get_executor()};
  std::vector<std::thread> threads_;
};

EngineShared::EngineShared(asio::any_io_executor exec, std::filesystem::path folder, std::function<void()> repaint_fn,
                           crypto::IdentityKey id, Config cfg, ::tovra::state::SharedState initial, SessionTiming t)
    : executor(exec),
      data_folder(std::move(folder)),
      repaint(repaint_fn ? std::move(repaint_fn) : std::function<void()>([] {})),
      identity(std::move(id)),
      timing(std::move(t)),
      state(std::move(initial)),
      config(std::move(cfg)),
      endpoints(std::make_unique<net::ClientEndpoints>(exec)),
      self_voice(config.lock()->self_voice.value_or(SelfVoice{})) {}

void EngineShared::session_started() {
  ::tovra::state::MutexLock lock(running_mu_);
  ++running_;
}

void EngineShared::session_ended() {
  {
    ::tovra::state::MutexLock lock(running_mu_);
    --running_;
  }
  running_cv_.notify_all();
}

bool EngineShared::wait_sessions_ended(std::chrono::milliseconds limit) {
  ::tovra::state::MutexLock lock(running_mu_);
  // The predicate runs with running_mu_ held, which the analysis cannot see
  // through the wait.
  return running_cv_.wait_for(running_mu_, limit, [&]() TOVRA_NO_THREAD_SAFETY_ANALYSIS { return running_ <= 0; });
}

void EngineShared::set_last_read(const std::string& server_key, std::int64_t channel_id, std::int64_t message_id,
                                 bool save_now) {
  auto cfg = config.lock();
  auto& marks = cfg->last_read[server_key];
  auto it = marks.find(channel_id);
  if (it != marks.end() && it->second >= message_id) return;
  marks[channel_id] = message_id;
  if (save_now)
    lib::save_config(*this, *cfg);
  else
    config_dirty.store(true);
}

namespace lib {

void save_config(EngineShared& shared, const Config& config) {
  auto st = Config::save(shared.data_folder, config);
  if (st) return;
  spdlog::warn("couldn't save settings: {}", st.message());
  queue_notice("Couldn't save your settings: " + st.message());
}

asio::awaitable<void> config_save_task(std::weak_ptr<EngineShared> engine, std::chrono::milliseconds period) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  auto next = std::chrono::steady_clock::now();
  for (;;) {
    timer.expires_at(next);
    co_await timer.async_wait(asio::use_awaitable);
    next += period;
    auto shared = engine.lock();
    if (!shared) co_return;
    if (shared->config_dirty.exchange(false)) {
      auto cfg = shared->config.lock();
      save_config(*shared, *cfg);
    }
  }
}

void request_task(std::shared_ptr<EngineShared> shared, const SessionHandle& session, Request req, ApplyStep apply) {
  auto reply = session.request(std::move(req));
  auto executor = shared->executor;
  asio::co_spawn(
      executor,
      [shared = std::move(shared), reply = std::move(reply), apply = std::move(apply)]() mutable
      -> asio::awaitable<void> {
        auto answer = co_await reply.wait();
        if (!answer) co_return;
        if (auto* err = std::get_if<ev::Error>(&*answer)) {
          {
            auto st = shared->state.write();
            st->push_notice(err->message, true);
          }
          shared->repaint();
          co_return;
        }
        if (apply) apply(*shared, std::move(*answer));
      },
      asio::detached);
}

}  // namespace lib

namespace {

// The display name for an empty one in config.json: USERNAME, only when
// that is unset or not UTF-8 then USER, cleaned to at most 32 characters;
// "Friend" when neither gives anything.
std::string name_from_environment() {
  const char* value = std::getenv("USERNAME");
  if (!value || !text::is_valid_utf8(value)) {
    value = std::getenv("USER");
    if (value && !text::is_valid_utf8(value)) value = nullptr;
  }
  if (!value) return "Friend";
  // Tabs and line breaks in the variable separate words: make them blanks
  // before the cleaning drops control characters.
  std::string text(value);
  for (char& c : text)
    if (c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f') c = ' ';
  return control::clean_text(text, 32).value_or("Friend");
}

std::string address_text(const ServerEntry& e) {
  InviteLink link;
  link.host = e.host;
  link.port = e.port;
  return invite::host_port(link);
}

}  // namespace

Engine::Engine(std::unique_ptr<Runtime> runtime, std::shared_ptr<EngineShared> shared)
    : runtime_(std::move(runtime)), shared_(std::move(shared)) {}

Engine::Engine(Engine&&) noexcept = default;

Result<Engine> Engine::start(EngineOptions options) {
  // 1-3: data folder, identity, config.
  const std::filesystem::path folder =
      options.data_folder ? *options.data_folder
                          : state::data_dir(options.profile ? std::optional<std::string_view>(*options.profile)
                                                            : std::nullopt);
  if (auto st = state::create_private_folder(folder); !st) return st.error();
  auto identity = state::load_or_create_identity(folder);
  if (!identity) return identity.error();
  Config config = state::load_config(folder);
  // 4: display name.
  if (config.display_name.empty()) config.display_name = name_from_environment();
  // 5: runtime.
  std::unique_ptr<Runtime> runtime;
  asio::any_io_executor executor;
  if (options.executor) {
    executor = *options.executor;
  } else {
    auto rt = Runtime::start();
    if (!rt) return rt.error();
    runtime = std::move(*rt);
    executor = runtime->executor();
  }
  // 6-8: the shared state.
  state::SharedState initial;
  initial.own_id = identity->user_id();
  initial.safety_code = crypto::safety_code(initial.own_id);
  for (const auto& e : config.servers) initial.servers.emplace_back(e.key, e.name, address_text(e));
  initial.display_name = config.display_name;
  initial.settings = config.settings;
  initial.user_volumes = config.user_volumes;
  initial.stream_volumes = config.stream_volumes;
  initial.muted_servers.insert(config.muted_servers.begin(), config.muted_servers.end());
  for (const auto& [key, channels] : config.muted_channels)
    for (auto c : channels) initial.muted_channels.emplace(key, c);
  initial.blocked.insert(config.blocked.begin(), config.blocked.end());
  const std::vector<ServerEntry> saved = config.servers;
  const std::string ptt_key = config.settings.ptt_key;
  // 12: the shared record.
  auto shared = std::make_shared<EngineShared>(executor, folder, std::move(options.repaint), std::move(*identity),
                                               std::move(config), std::move(initial),
                                               std::move(options.session_timing));
  shared->backup_timing = std::move(options.backup_timing);
  // 9: the sound effects (not for a host with its own microphone).
  shared->mic_source = std::move(options.mic_source);
  shared->audio_backend = options.audio_backend ? std::move(options.audio_backend) : audio::alsa_backend();
  if (!shared->mic_source) shared->sfx = sfx::start(sfx::device_output(shared->audio_backend));
  // Video: decoders for watched tracks, the share picker's preview.
  shared->receiver_factory = lib::decoding_receivers(shared->frames);
  shared->preview = std::make_unique<video::SharePreview>(
      [weak = std::weak_ptr<EngineShared>(shared)](std::function<void()> start) {
        auto engine = weak.lock();
        if (!engine) return;
        engine->jobs.run("tovra-blocking", [weak, start] {
          if (auto e = weak.lock()) lib::preview_task(*e, start);
        });
      });
  // 11: the voice-isolation model, loaded ahead of the first call.
  if (shared->config.lock()->settings.noise_suppression == NoiseSuppression::Isolation) audio::dfn::start_model_load();
  // 13: the periodic saver.
  asio::co_spawn(executor, lib::config_save_task(shared), asio::detached);
  // 14: one session per saved server.
  for (const auto& e : saved) {
    auto handle = server::start_session(shared, e);
    auto live = shared->sessions.lock();
    live->insert_or_assign(e.key, std::move(handle));
  }
  Engine engine(std::move(runtime), std::move(shared));
  // 15: the push-to-talk key watcher.
  // The held flag lives in EngineShared; the watcher's pointer keeps it alive.
  if (options.push_to_talk)
    engine.ptt_ = hotkey::start_watcher(
        ptt_key, std::shared_ptr<std::atomic<bool>>(engine.shared_, &engine.shared_->ptt_pressed),
        engine.shared_->repaint);
  return engine;
}

Engine::~Engine() {
  if (!shared_ || !runtime_) return;
  // Dropping the engine ends its sessions: close them, give them a moment
  // to say goodbye, then stop the runtime. A call goes first, its tasks and
  // queues with it, while the runtime they belong to still runs.
  stop_media();
  {
    auto live = shared_->sessions.lock();
    for (auto& [key, handle] : *live) handle.close();
  }
  shared_->wait_sessions_ended(std::chrono::seconds(2));
  // Start jobs and track releases hold sender tasks of the runtime: they
  // end before it stops (a camera's start gives up within 8 s).
  shared_->jobs.wait_idle(std::chrono::seconds(15));
  runtime_->stop();
  // What holds sockets of the runtime goes before the runtime itself: the
  // live connections and the client endpoints. Then the runtime's queued
  // work (session tasks that did not end in time included) is destroyed.
  {
    auto live = shared_->sessions.lock();
    for (auto& [key, handle] : *live) handle.connection()->set(std::nullopt);
    live->clear();
  }
  shared_->endpoints.reset();
  runtime_->drain([&] { return shared_->wait_sessions_ended(std::chrono::milliseconds(0)); }, std::chrono::seconds(10));
  runtime_.reset();
}

void Engine::stop_media() {
  // Starts still running are overtaken: they drop what they start.
  for (auto& starts : shared_->video_starts) ++starts;
  leave_voice();
  shared_->preview->preview_source(std::nullopt);
}

void Engine::shutdown() {
  stop_media();
  stop_mic_test();
  Config copy;
  {
    auto cfg = shared_->config.lock();
    copy = *cfg;
  }
  lib::save_config(*shared_, copy);
  auto live = shared_->sessions.lock();
  for (auto& [key, handle] : *live) handle.close();
}

std::optional<SessionHandle> Engine::session(EngineShared& shared, std::string_view key) {
  auto live = shared.sessions.lock();
  auto it = live->find(key);
  if (it == live->end()) return std::nullopt;
  return it->second;
}

void Engine::send(std::string_view key, Request req) {
  if (auto s = session(key)) lib::request_task(shared_, *s, std::move(req));
}

void Engine::send_typing(std::string_view key, std::int64_t channel_id) {
  if (auto s = session(key)) s->send(req::Typing{channel_id});
}

void Engine::reconnect(std::string_view key) {
  std::optional<ServerEntry> entry;
  {
    auto cfg = shared_->config.lock();
    for (const auto& e : cfg->servers)
      if (e.key == key) {
        entry = e;
        break;
      }
  }
  if (!entry) return;
  {
    auto live = shared_->sessions.lock();
    if (auto it = live->find(key); it != live->end()) {
      it->second.close();
      live->erase(it);
    }
  }
  {
    auto st = shared_->state.write();
    if (auto* s = st->find_server(key)) s->status = state::ConnStatus::connecting();
  }
  auto handle = server::start_session(shared_, *entry);
  auto live = shared_->sessions.lock();
  live->insert_or_assign(entry->key, std::move(handle));
}

void Engine::remove_server(std::string_view key) {
  bool in_call_here = false;
  {
    auto st = shared_->state.read();
    in_call_here = st->voice && st->voice->server == key;
  }
  if (in_call_here) leave_voice();
  {
    auto live = shared_->sessions.lock();
    if (auto it = live->find(key); it != live->end()) {
      it->second.close();
      live->erase(it);
    }
  }
  {
    auto cfg = shared_->config.lock();
    auto& servers = cfg->servers;
    std::erase_if(servers, [&](const ServerEntry& e) { return e.key == key; });
    cfg->last_read.erase(std::string(key));
    lib::save_config(*shared_, *cfg);
  }
  {
    auto st = shared_->state.write();
    std::erase_if(st->servers, [&](const state::ServerState& s) { return s.key == key; });
  }
  shared_->repaint();
}

}  // namespace tovra
