// Decoding speed of control frames, decoded whole (envelope, event and every
// record) by the protocol reader, beside the same bytes parsed by
// nlohmann-json in the same run: a 1 MiB "ready" body, a "ready" of 1,000
// members and 50 channels, and a typical "message_created" body. Prints
// MB/s, frames per second and heap allocations per frame.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "proto/event_reader.h"
#include "proto/framing.h"
#include "proto/json_reader.h"
#include "proto/json_writer.h"

using namespace tovra;

// Every heap allocation of the program is counted, so that a decode's cost
// in allocations can be printed beside its speed.
namespace {
// Running total that the replaced operator new raises and measure() reads before and after its
// timed rounds, the difference being the allocations of the decoder under test. The bodies are
// built with the JSON writer first, then run() puts each through both decoders in turn.
std::atomic<std::uint64_t> g_allocations{0};
}  // namespace

// The replaced delete frees with std::free what the replaced new took from
// std::malloc; GCC cannot see that the two are paired.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void* operator new(std::size_t n) {
  // Relaxed order is enough, because only the total matters and no other data is published through
  // it. Deletes leave it alone, so it counts allocations made, not blocks in use.
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  // malloc(0) may return null, which would look like exhausted memory, so a request for zero bytes
  // asks for one.
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

// Builds a 43-character id that is the same on every run. The zero-padded number keeps ids
// distinct, and the filler depends on position and number: for i = 7 the first filler is 'A' + (9
// * 7 + 7) % 26 = 'S'.
std::string user_id(int i) {
  std::string s = fmt::format("u{:08d}", i);
  while (s.size() < 43) s += static_cast<char>('A' + (s.size() * 7 + static_cast<std::size_t>(i)) % 26);
  return s;
}

// Fields vary with i so that the decoder meets both branches of a value: null and string avatars,
// true and false, both roles. The name carries two-byte UTF-8 characters.
void member(json::Writer& w, int i) {
  w.begin_object();
  w.key("user_id"); w.string(user_id(i));
  w.key("name"); w.string(fmt::format("Member number {} \xc3\xa9t\xc3\xa9", i));
  w.key("role"); w.string(i % 50 == 0 ? "admin" : "member");
  w.key("online"); w.boolean(i % 3 == 0);
  w.key("joined_at"); w.signed_integer(1700000000000 + i * 1000);
  w.key("roles"); w.begin_array(); w.signed_integer(i % 7); w.signed_integer(12); w.end_array();
  // The product is unsigned and wraps at 32 bits, so at most eight hex digits differ and the rest
  // are leading zeros; i = 1 ends in 9e3779b1.
  w.key("avatar"); if (i % 4 == 0) w.null(); else w.string(fmt::format("{:032x}", i * 2654435761u));
  w.end_object();
}

void message(json::Writer& w, int i) {
  w.begin_object();
  w.key("id"); w.signed_integer(100000 + i);
  w.key("channel_id"); w.signed_integer(3);
  w.key("author"); w.string(user_id(i));
  // The quotes and the newline must be escaped in JSON, so decoding this string takes more than
  // copying a plain run of bytes.
  w.key("content"); w.string("Hey, did anyone try the new build? The voice \"noise\" filter sounds a lot better now \xf0\x9f\x8e\x89\n");
  w.key("created_at"); w.signed_integer(1700000000000 + i);
  w.key("edited_at"); w.null();
  w.key("reply_to"); if (i % 5) w.null(); else w.signed_integer(100000 + i - 1);
  w.key("reactions");
  w.begin_array();
  w.begin_object(); w.key("emoji"); w.string("\xf0\x9f\x91\x8d"); w.key("users");
  w.begin_array(); w.string(user_id(i + 1)); w.string(user_id(i + 2)); w.end_array(); w.end_object();
  w.end_array();
  w.key("attachments"); w.begin_array(); w.end_array();
  w.end_object();
}

// A "ready" frame: `channels` channels and members until the body reaches
// `target` bytes or `max_members` members, whichever comes first.
std::string ready_body(std::size_t target, int channels = 40, int max_members = 1 << 30) {
  json::Writer w(target + 4096);
  w.begin_object();
  w.key("re"); w.unsigned_integer(1);
  w.key("ev"); w.begin_object();
  w.key("type"); w.string("ready");
  // Member 0 appears only here; the member list below starts at 1.
  w.key("me"); member(w, 0);
  w.key("server"); w.begin_object();
  w.key("name"); w.string("Bench club"); w.key("description"); w.string("A community of many members");
  w.key("fingerprint"); w.string("AAECAwQFBgcI"); w.key("icon"); w.null();
  w.key("emojis"); w.begin_array(); w.end_array(); w.key("bug_reports"); w.boolean(true);
  w.key("new_bug_reports"); w.unsigned_integer(0); w.key("giphy_key"); w.string("");
  w.end_object();
  w.key("channels"); w.begin_array();
  for (int i = 0; i < channels; ++i) {
    w.begin_object();
    w.key("id"); w.signed_integer(i); w.key("kind"); w.string(i % 5 ? "text" : "voice");
    w.key("name"); w.string(fmt::format("channel-{}", i)); w.key("topic"); w.string("Talk about things");
    w.key("position"); w.signed_integer(i); w.key("last_message"); w.signed_integer(1000 + i);
    w.key("last_from"); w.string(user_id(i));
    w.end_object();
  }
  w.end_array();
  w.key("voice"); w.begin_array(); w.end_array();
  w.key("roles"); w.begin_array(); w.end_array();
  w.key("features"); w.begin_array(); w.string("backup"); w.end_array();
  w.key("dms"); w.begin_array(); w.end_array();
  w.key("relations"); w.begin_array(); w.end_array();
  w.key("members"); w.begin_array();
  // Stopping 400 bytes short leaves room for the last member and the closing brackets, so a body
  // bound by size ends just under `target`. `target` must be at least 400, or the unsigned
  // subtraction wraps and the byte limit is gone.
  for (int i = 1; i <= max_members && w.text().size() < target - 400; ++i) member(w, i);
  w.end_array();
  w.end_object();
  w.end_object();
  return w.take();
}

// Message 7 is not a multiple of 5, so its reply_to is null.
std::string message_body() {
  json::Writer w;
  w.begin_object();
  w.key("re"); w.unsigned_integer(0);
  w.key("ev"); w.begin_object();
  w.key("type"); w.string("message_created");
  w.key("message"); message(w, 7);
  w.key("nonce"); w.string("c-1700000000000-42");
  w.end_object();
  w.end_object();
  return w.take();
}

struct Figures {
  double mb_per_s = 0;
  double frames_per_s = 0;
  double allocations = 0;  // per frame
};

// Calls f once untimed, then `rounds` times in a row, and averages over the whole run. `rounds`
// must be above zero, as it divides the allocation count.
template <class F>
Figures measure(const std::string& body, int rounds, F&& f) {
  f();  // warm-up
  std::uint64_t a0 = g_allocations.load();
  auto t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < rounds; ++i) f();
  double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  std::uint64_t a1 = g_allocations.load();
  Figures fig;
  // MB are millions of bytes: 60 rounds of 1,048,576 bytes in 0.1 s give 629.1 MB/s and 600
  // frames/s.
  fig.mb_per_s = static_cast<double>(body.size()) * rounds / s / 1e6;
  fig.frames_per_s = rounds / s;
  fig.allocations = static_cast<double>(a1 - a0) / rounds;
  return fig;
}

// Decodes the body once before timing, so that a body the protocol reader refuses is reported with
// its error instead of being measured as a fast failure.
void run(const char* label, const std::string& body, int rounds) {
  auto probe = framing::decode_server_frame(body);
  if (!probe.ok()) {
    std::printf("%s: body does not decode: %s\n", label, probe.error().text().c_str());
    return;
  }
  // The results of both decoders flow into sink and n, which are printed from below; this keeps
  // the work from being dropped as unused and shows a failed decode.
  bool sink = true;
  Figures ours = measure(body, rounds, [&] { sink &= framing::decode_server_frame(body).ok(); });
  std::size_t n = 0;
  Figures theirs = measure(body, rounds, [&] { n += nlohmann::json::parse(body).size(); });
  std::printf("%-22s %8zu bytes x %6d\n", label, body.size(), rounds);
  std::printf("  tovra (whole frame)  %9.1f MB/s %11.0f frames/s %9.1f allocations/frame\n", ours.mb_per_s,
              ours.frames_per_s, ours.allocations);
  // The ratio is frames per second over frames per second, so 2.00 means the protocol reader is
  // twice as fast as the plain parse.
  std::printf("  nlohmann-json parse  %9.1f MB/s %11.0f frames/s %9.1f allocations/frame   speed ratio %.2f%s\n",
              theirs.mb_per_s, theirs.frames_per_s, theirs.allocations, ours.frames_per_s / theirs.frames_per_s,
              sink && n ? "" : "  (decode failed)");
}

}  // namespace

int main() {
  std::string ready = ready_body(1 << 20);
  // A member takes roughly 200 bytes, so here the limit of 1,000 members is met long before the 1
  // MiB target.
  std::string ready_1000 = ready_body(1 << 20, 50, 1000);
  std::string msg = message_body();
  // Rounds rise as bodies shrink, so that the short message is also timed over a long enough
  // stretch.
  run("ready (1 MiB)", ready, 60);
  run("ready (1000 members)", ready_1000, 200);
  run("message_created", msg, 100000);
  return 0;
}
