#pragma once
// A bot in the "Lounge" voice channel of a real server, run in this process
// so a test can read the call code its own call shows, and hold it still.
#include <asio.hpp>
#include <cstdint>
#include <future>
#include <latch>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "bot/driver.h"
#include "engine/audio/audio_devices.h"
#include "engine/tests/engine_fixture.h"

namespace tovra::test {

struct CallBot {
  bot::Options options;
  bool silent = false;  // no microphone or speakers in the bot's engine
  std::mutex mu;
  std::string code;  // the bot's call code once every peer is verified
  bool in_voice = false;
  std::optional<asio::any_io_executor> executor;  // the bot's engine's, once it runs
  Status result;
  std::thread thread;

  CallBot(const std::string& link, std::string name, std::uint64_t seconds) {
    options.join = link;
    options.name = std::move(name);
    options.voice = "Lounge";
    options.seconds = seconds;
  }
  void start() {
    thread = std::thread([this] {
      bot::Hooks hooks;
      hooks.engine_options = [silent = silent](EngineOptions& eo) {
        eo.session_timing = enginetest::test_timing();
        if (silent)
          eo.mic_source = [](const Settings&) { return audio::AudioDevices{audio::OffChoice{}, audio::OffChoice{}}; };
      };
      hooks.each_pass = [this](Engine& e) {
        auto v = e.shared().read()->voice;
        std::lock_guard l(mu);
        executor = enginetest::executor_of(e);
        in_voice = v.has_value();
        code = v && v->secured ? v->safety_code : "";
      };
      result = bot::run(options, [](std::string_view) {}, hooks);
    });
  }
  std::string secured_code() {
    std::lock_guard l(mu);
    return code;
  }
  bool in_call() {
    std::lock_guard l(mu);
    return in_voice;
  }
  // Keeps both of the bot's network threads busy until the future is set,
  // so it neither sees a newcomer nor hands it a key meanwhile.
  void freeze(std::shared_future<void> until) {
    asio::any_io_executor e;
    {
      std::lock_guard l(mu);
      e = *executor;
    }
    std::latch inside(2);
    for (int i = 0; i < 2; ++i)
      asio::post(e, [&inside, until] {
        inside.count_down();
        until.wait();
      });
    inside.wait();
  }
};

}  // namespace tovra::test
