// Server codec throughput: encoding a typical message_created and a large
// ready (one encoding per event, shared by every receiver), reading them back
// with the client's reader, and decoding typical client requests.
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "proto/framing.h"
#include "server/codec/control_frames.h"

using namespace tovra;
using Clock = std::chrono::steady_clock;

namespace {

// Pads to 43 characters with 'A': "user7" gets 38 of them. Ids stay distinct because the padding
// is not a digit, so user1 and user10 cannot run together.
std::string uid(int i) {
  std::string s = "user" + std::to_string(i);
  s.resize(43, 'A');
  return s;
}

// Fills the optional and nested parts too, so that the codec's work on them is measured. For id
// 4242 the reply goes to 4239 and the time is 1765900004242; one reaction holds two users.
Message typical_message(std::int64_t id) {
  Message m;
  m.id = id;
  m.channel_id = 12;
  m.author = uid(1);
  m.content = "Hey all, the build from last night is up. Let me know if voice still drops for you \xf0\x9f\x99\x82";
  m.created_at = 1765900000000 + id;
  m.reply_to = id - 3;
  m.reactions = {Reaction{"\xf0\x9f\x91\x8d", {uid(2), uid(3)}}};
  m.attachments = {Attachment{"0123456789abcdef0123456789abcdef", "screenshot.png", "image/png", 482113, 1920, 1080}};
  return m;
}

// Built only from loop indexes, so every run encodes the same content and sizes can be compared
// between runs.
ev::Ready large_ready() {
  ev::Ready r;
  r.me = Member{uid(0), "Owner", MemberRole::Owner, true, 1765000000000, {1, 2}, "ffffffffffffffffffffffffffffffff"};
  r.server = ServerInfo{"Tovra Fans", "A place to hang out", std::string(43, 'F'), "eeeeeeeeeeeeeeeeeeeeeeeeeeeeeeee",
                        {}, true, 4, ""};
  for (int i = 0; i < 50; ++i)
    r.server.emojis.push_back(CustomEmoji{std::string(32, 'a'), "emoji" + std::to_string(i), i % 5 == 0, uid(i)});
  // Every fourth channel is a voice channel: 50 voice and 150 text.
  for (int i = 0; i < 200; ++i)
    r.channels.push_back(Channel{i, i % 4 == 0 ? ChannelKind::Voice : ChannelKind::Text, "channel-" + std::to_string(i),
                                 "Talk about topic " + std::to_string(i), i, 100000 + i, uid(i % 50)});
  // Every tenth member holds one role and the others an empty list, so both cases are encoded: 200
  // with a role, 1,800 without.
  for (int i = 0; i < 2000; ++i)
    r.members.push_back(Member{uid(i), "Member " + std::to_string(i), MemberRole::Member, i % 3 == 0,
                               1765000000000 + i, i % 10 == 0 ? std::vector<std::int64_t>{3} : std::vector<std::int64_t>{},
                               std::nullopt});
  for (int i = 0; i < 40; ++i) {
    VoiceParticipant p{static_cast<std::uint32_t>(i + 1), uid(i), 0, false, i % 7 == 0, {}, std::string(43, 'P'),
                       std::string(86, 'S')};
    p.tracks.push_back(TrackInfo{0, TrackKind::Mic, 0, 0, 0, {}});
    // Each participant has a microphone track and every fifth also a camera, which makes 48 tracks
    // for 40 participants.
    if (i % 5 == 0) p.tracks.push_back(TrackInfo{1, TrackKind::Camera, 1280, 720, 30, {1, 2, 3}});
    r.voice.push_back(std::move(p));
  }
  for (int i = 0; i < 20; ++i)
    r.roles.push_back(RoleDef{i, "Role " + std::to_string(i), 0x3366ffu, i, 0xff, i % 2 == 0});
  r.features = {"roles", "files", "avatars", "dms", "server_icon", "custom_emoji", "friends", "backup", "giphy",
                "bug_reports", "channel_newest"};
  // Odd entries carry the optional number and even ones leave it empty, so both encodings of an
  // optional field occur.
  for (int i = 0; i < 100; ++i) r.dms.push_back(Dm{5000 + i, uid(i), i % 2 ? std::optional<std::int64_t>(i) : std::nullopt, std::nullopt});
  // Walks through the relation kinds 0 to 3, 25 entries of each.
  for (int i = 0; i < 100; ++i) r.relations.push_back(Relation{uid(i), static_cast<RelationKind>(i % 4)});
  return r;
}

// Runs f repeatedly for about `seconds`, returns calls per second.
template <class F>
double rate(F&& f, double seconds = 0.5) {
  auto start = Clock::now();
  std::uint64_t n = 0;
  double elapsed = 0;
  do {
    // The clock is read once per 16 calls, which keeps its cost out of the figure for short calls.
    // At least one batch runs, however slow `f` is.
    for (int i = 0; i < 16; ++i) f();
    n += 16;
    elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  } while (elapsed < seconds);
  // Divides by the time really used, since the last batch may run past `seconds`.
  return n / elapsed;
}

// `bytes` is the size of one encoded item, in millions of bytes per second: 20,000 calls per
// second at 500 bytes are 10.0 MB/s.
void report(const char* what, double per_sec, std::size_t bytes) {
  std::printf("%-44s %12.0f /s  %9.1f MB/s  (%zu bytes)\n", what, per_sec, per_sec * bytes / 1e6, bytes);
}

}  // namespace

int main() {
  // Collects a result from the measured calls and is printed at the end, so that the optimizer
  // cannot drop their work as unused.
  std::size_t sink = 0;

  Event created = ev::MessageCreated{typical_message(4242), "c-7f3a"};
  SharedFrame created_frame = framing::encode_server_frame(0, created);
  report("encode message_created", rate([&] { sink += framing::encode_server_frame(0, created).size(); }),
         created_frame.size());

  Event ready = large_ready();
  SharedFrame ready_frame = framing::encode_server_frame(1, ready);
  report("encode ready (2000 members, 200 channels)",
         rate([&] { sink += framing::encode_server_frame(1, ready).size(); }, 1.0), ready_frame.size());

  // Fan-out: one encoding queued on 500 connections.
  std::vector<SharedFrame> queues(500);
  // One call is one encoding plus 500 assignments of the same SharedFrame, so 1,000 calls per
  // second mean 500,000 queue entries. Each assignment also releases the frame left by the
  // previous call.
  report("fan-out message_created to 500 queues", rate([&] {
           SharedFrame f = framing::encode_server_frame(0, created);
           for (auto& q : queues) q = f;
         }),
         created_frame.size());

  // Each successful decode adds 1 to the sum, a failed one 0.
  report("client read message_created", rate([&] { sink += framing::decode_server_frame(created_frame.body()).ok(); }),
         created_frame.size());
  report("client read ready", rate([&] { sink += framing::decode_server_frame(ready_frame.body()).ok(); }, 1.0),
         ready_frame.size());

  ClientFrame send{77, req::SendMessage{12, typical_message(1).content, 4239, "c-7f3a", {std::string(32, 'a')}}};
  auto send_bytes = framing::encode_client_frame(send);
  // The decoder takes the body alone, so the first four bytes of the encoded frame are skipped,
  // and the reported size leaves them out too.
  std::string send_body(send_bytes.begin() + 4, send_bytes.end());
  report("decode send_message", rate([&] { sink += framing::decode_client_frame(send_body).ok(); }),
         send_body.size());

  req::E2eeKeys keys{3, {}};
  // Each key carries 12 + 48 bytes, so the 256 keys hold 15,360 bytes of payload before any
  // framing.
  for (std::uint32_t i = 0; i < 256; ++i) keys.keys.push_back(WrappedKey{i, Bytes(12, 7), Bytes(48, 9)});
  auto keys_bytes = framing::encode_client_frame(ClientFrame{78, keys});
  std::string keys_body(keys_bytes.begin() + 4, keys_bytes.end());
  report("decode e2ee_keys (256 keys)", rate([&] { sink += framing::decode_client_frame(keys_body).ok(); }),
         keys_body.size());

  std::printf("(checksum %zu)\n", sink);
  return 0;
}
