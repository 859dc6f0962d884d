// Decoding speed of control frames: a 1 MiB "ready" body and a typical
// "message_created" body, decoded many times by the protocol reader, beside
// the same bytes parsed by nlohmann-json in the same run.
//
// Until every event variant has its field table, a body whose event is not
// readable yet is measured through the envelope and the event's first pass
// (the whole body parsed, validated and buffered); the program says so.
#include <chrono>
#include <cstdio>
#include <string>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "proto/event_reader.h"
#include "proto/framing.h"
#include "proto/json_reader.h"
#include "proto/json_writer.h"

using namespace tovra;

namespace {

std::string user_id(int i) {
  std::string s = fmt::format("u{:08d}", i);
  while (s.size() < 43) s += static_cast<char>('A' + (s.size() * 7 + static_cast<std::size_t>(i)) % 26);
  return s;
}

void member(json::Writer& w, int i) {
  w.begin_object();
  w.key("user_id"); w.string(user_id(i));
  w.key("name"); w.string(fmt::format("Member number {} \xc3\xa9t\xc3\xa9", i));
  w.key("role"); w.string(i % 50 == 0 ? "admin" : "member");
  w.key("online"); w.boolean(i % 3 == 0);
  w.key("joined_at"); w.signed_integer(1700000000000 + i * 1000);
  w.key("roles"); w.begin_array(); w.signed_integer(i % 7); w.signed_integer(12); w.end_array();
  w.key("avatar"); if (i % 4 == 0) w.null(); else w.string(fmt::format("{:032x}", i * 2654435761u));
  w.end_object();
}

void message(json::Writer& w, int i) {
  w.begin_object();
  w.key("id"); w.signed_integer(100000 + i);
  w.key("channel_id"); w.signed_integer(3);
  w.key("author"); w.string(user_id(i));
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

std::string ready_body(std::size_t target) {
  json::Writer w(target + 4096);
  w.begin_object();
  w.key("re"); w.unsigned_integer(1);
  w.key("ev"); w.begin_object();
  w.key("type"); w.string("ready");
  w.key("me"); member(w, 0);
  w.key("server"); w.begin_object();
  w.key("name"); w.string("Bench club"); w.key("description"); w.string("A community of many members");
  w.key("fingerprint"); w.string("AAECAwQFBgcI"); w.key("icon"); w.null();
  w.key("emojis"); w.begin_array(); w.end_array(); w.key("bug_reports"); w.boolean(true);
  w.key("new_bug_reports"); w.unsigned_integer(0); w.key("giphy_key"); w.string("");
  w.end_object();
  w.key("channels"); w.begin_array();
  for (int i = 0; i < 40; ++i) {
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
  for (int i = 1; w.text().size() < target - 400; ++i) member(w, i);
  w.end_array();
  w.end_object();
  w.end_object();
  return w.take();
}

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

// Full decode when the event is readable; otherwise the envelope and the
// event's first pass.
bool decode(const std::string& body, bool full) {
  if (full) return framing::decode_server_frame(body).ok();
  json::Reader r(body);
  json::Reader::Cursor c;
  if (!r.begin_object()) return false;
  bool more = false;
  std::string_view key;
  bool ok = true;
  while (ok) {
    if (!r.next_key(c, more, key) || !more) break;
    bool is_ev = key == "ev";
    if (!r.colon()) return false;
    if (is_ev) {
      json::Tagged t;
      ok = json::read_tagged(r, kEventTagSpec, t).ok();
    } else {
      ok = r.skip_value().ok();
    }
  }
  return ok && r.finish_object({}).ok() && r.finish().ok();
}

template <class F>
double mb_per_s(const std::string& body, int rounds, F&& f) {
  f();  // warm-up
  auto t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < rounds; ++i) f();
  double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  return static_cast<double>(body.size()) * rounds / s / 1e6;
}

void run(const char* label, const std::string& body, int rounds) {
  auto probe = framing::decode_server_frame(body);
  bool full = probe.ok();
  if (!full && probe.error().text().find("not readable yet") == std::string::npos) {
    std::printf("%s: body does not decode: %s\n", label, probe.error().text().c_str());
    return;
  }
  bool sink = true;
  double ours = mb_per_s(body, rounds, [&] { sink &= decode(body, full); });
  std::size_t n = 0;
  double theirs = mb_per_s(body, rounds, [&] { n += nlohmann::json::parse(body).size(); });
  std::printf("%-16s %8zu bytes x %6d  tovra %8.1f MB/s (%s)  nlohmann-json %8.1f MB/s  ratio %.2f%s\n", label,
              body.size(), rounds, ours, full ? "full decode" : "envelope + first pass", theirs, ours / theirs,
              sink && n ? "" : "  (decode failed)");
}

}  // namespace

int main() {
  std::string ready = ready_body(1 << 20);
  std::string msg = message_body();
  run("ready", ready, 60);
  run("message_created", msg, 100000);
  return 0;
}
