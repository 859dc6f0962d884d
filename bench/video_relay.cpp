// Capture-to-picture latency of a camera track at a watcher, through the
// relay of an in-process community on loopback QUIC (two members with
// exchanged call keys, the publisher's encoder thread and sender, the
// watcher's receive tasks and decoder thread), beside the same pictures
// handed from the encoder straight to a decoder thread (no network, no
// relay). Each picture is a flat grey whose level names it, so the watcher
// knows when it was captured. 1280 × 720 at 30 fps, 1.5 Mbit/s (the camera's
// Standard quality). Prints the median and 90th percentile in ms.
// Optional first argument: the run length in seconds (default 5).
#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "engine/call/receive.h"
#include "engine/call/stream_sender.h"
#include "engine/video/tests/video_call_pair.h"
#include "engine/video/video_encoder.h"
#include "proto/media_packets.h"

using namespace tovra;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::uint32_t kW = 1280, kH = 720;
constexpr int kIds = 50;  // grey levels 20, 24, ... 216

struct Probe {
  std::array<std::atomic<std::int64_t>, kIds> put_ns{};
  std::mutex m;  // guards latencies_ms
  std::vector<double> latencies_ms;

  static std::int64_t now_ns() { return Clock::now().time_since_epoch().count(); }
  void seen(const std::vector<std::uint8_t>& rgba) {
    if (rgba.empty()) return;
    const int id = (int(rgba[(rgba.size() / 2) & ~std::size_t{3}]) - 20 + 2) / 4;
    if (id < 0 || id >= kIds) return;
    const double ms = double(now_ns() - put_ns[id].load()) / 1e6;
    std::lock_guard l(m);
    latencies_ms.push_back(ms);
  }
  std::pair<double, double> median_p90() {
    std::lock_guard l(m);
    if (latencies_ms.empty()) return {0, 0};
    auto v = latencies_ms;
    std::sort(v.begin(), v.end());
    return {v[v.size() / 2], v[v.size() * 9 / 10]};
  }
  std::size_t count() {
    std::lock_guard l(m);
    return latencies_ms.size();
  }
};

// Puts one flat picture every 1/30 s until `stop`.
std::thread feeder(std::shared_ptr<video::FrameSlot> slot, Probe& probe, std::atomic<bool>& stop) {
  return std::thread([slot, &probe, &stop] {
    auto next = Clock::now();
    for (int n = 0; !stop.load(); ++n) {
      const int id = n % kIds;
      const auto level = static_cast<std::uint8_t>(20 + 4 * id);
      probe.put_ns[id].store(Probe::now_ns());
      slot->put(video::VideoFrame{std::vector<std::uint8_t>(std::size_t{kW} * kH * 3, level), kW, kH,
                                  video::PixelFormat::Rgb});
      next += std::chrono::microseconds(33'333);
      std::this_thread::sleep_until(next);
    }
  });
}

const video::VideoParams kParams{kW, kH, 30, 1'500'000, false};

void print(const char* name, Probe& p) {
  auto [median, p90] = p.median_p90();
  std::printf("%-34s %8.1f ms %8.1f ms   (%zu pictures)\n", name, median, p90, p.count());
}

}  // namespace

int main(int argc, char** argv) {
  const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  std::printf("capture-to-picture latency, 1280x720 at 30 fps, %d s each\n", seconds);
  std::printf("%-34s %11s %11s\n", "", "median", "90th pct");

  // The floor: encoder thread straight into a decoder thread.
  {
    Probe probe;
    std::atomic<bool> stop{false};
    auto slot = std::make_shared<video::FrameSlot>();
    auto decoder = video::spawn_decoder([&](video::RgbaPicture p) { probe.seen(p.pixels); }, [] {});
    std::atomic<std::uint32_t> seq{0};
    auto enc = video::spawn_encoder(
        kParams, video::CaptureHandle(), slot,
        [&](const video::EncodedFrame& f) { decoder->push_packet(seq++, f.key, f.data); }, {},
        std::make_shared<std::atomic<std::uint64_t>>(0));
    auto feed = feeder(slot, probe, stop);
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    stop = true;
    feed.join();
    print("encoder straight to decoder", probe);
  }

  // Through the relay.
  calltest::ManualClock clock;
  calltest::Community c;
  const auto lounge = c.hub->db().create_channel("Lounge", static_cast<std::uint8_t>(ChannelKind::Voice))->id;
  calltest::Peer a(lounge, clock), b(lounge, clock);
  Probe probe;
  std::shared_ptr<call::FrameRegistry> registry;
  std::uint32_t publisher = 0;
  registry = std::make_shared<call::FrameRegistry>([&] {
    if (auto f = call::remote_video_frame(*registry, publisher, media::kKindCamera)) probe.seen(f->pixels);
  });
  std::optional<video::VideoEncoder> encoder;
  c.run(
      [&]() -> asio::awaitable<void> {
        const auto ex = co_await asio::this_coro::executor;
        const bool keyed = co_await calltest::join_pair(c, a, b, lounge, clock, [&] {
          if (encoder) encoder->request_key_frame();
        });
        if (!keyed) {
          std::printf("the members did not exchange their call keys\n");
          co_return;
        }
        publisher = a.voice;
        auto delivery = std::make_shared<calltest::DecodingDelivery>(registry, [] {});
        b.call.link.delivery = delivery;
        auto receiving = std::make_unique<call::CallReceiveTasks>(ex, b.call.link);
        Request publish = req::Publish{TrackInfo{1, TrackKind::Camera, kW, kH, 30, {}}};
        co_await a.client.send(1, std::move(publish));
        Request subscribe = req::Subscribe{a.voice, 1};
        co_await b.client.send(2, std::move(subscribe));
        co_await calltest::sleep_for(std::chrono::milliseconds(200));

        auto slot = std::make_shared<video::FrameSlot>();
        auto sending = call::start_video_sending(ex, a.call.link, clock.now(), media::kKindCamera);
        auto made = video::spawn_encoder(
            kParams, video::CaptureHandle(), slot,
            [sink = std::move(sending.sink)](const video::EncodedFrame& f) { sink(f.data, f.key); }, {},
            sending.in_flight);
        encoder.emplace(std::move(*made));
        std::atomic<bool> stop{false};
        auto feed = feeder(slot, probe, stop);
        co_await calltest::sleep_for(std::chrono::seconds(seconds));
        stop = true;
        feed.join();
        encoder.reset();
        delivery->close();
        receiving.reset();
        for (auto* p : {&a, &b}) p->client.conn.close(0, "");
        auto quiet = [&] { return !a.pumping && !b.pumping; };
        co_await calltest::eventually(quiet);
      },
      std::chrono::seconds(seconds + 60));
  print("through the relay (in-process)", probe);
  return 0;
}
