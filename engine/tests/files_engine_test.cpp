// Attachments, downloads and pictures between engines on the built
// tovra-server over loopback.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "engine/picture_tasks.h"
#include "engine_fixture.h"
#include "proto/crypto/digest.h"
#include "server/start/tests/sql_peek.h"

namespace tovra::enginetest {
namespace {

namespace fs = std::filesystem;
using Kind = state::FileState::Kind;

// PNG bytes of `total` bytes whose header states a small picture; the rest
// is filler that depends on `salt`.
Bytes png(std::size_t total, std::uint8_t salt = 0) {
  // Anything below the 24 header bytes is raised to 24, so the copy of the header always fits:
  // png(10) gives 24 bytes, png(300) gives 300.
  Bytes b(std::max<std::size_t>(total, 24));
  // The PNG signature, then the length (13) and type of the IHDR chunk, then width 32 and height
  // 16 as big-endian 32-bit numbers. No real image data follows, so only a check that stops at the
  // header can accept these bytes.
  const std::uint8_t head[] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 13, 'I', 'H', 'D', 'R',
                               0,    0,   0,   32,  0,    0,    0,    16};
  std::copy(std::begin(head), std::end(head), b.begin());
  // Each value is cut to one byte. At i = 24, salt 1 gives 169 and salt 3 gives 171, so two
  // pictures of equal length still differ in content.
  for (std::size_t i = sizeof head; i < b.size(); ++i) b[i] = static_cast<std::uint8_t>(i * 7 + salt);
  return b;
}

// One engine in its own folder, joined to one server. `tmp` must stay declared before `engine`:
// the engine is built from the folder, and members are destroyed in reverse order, so the engine
// is gone before its folder is.
struct Member {
  TempDir tmp;
  Engine engine;
  std::string key;

  // Returns only after the engine is connected or the wait has run out. Failures are recorded with
  // EXPECT and do not stop the test; after a failed join `key` stays empty.
  explicit Member(const std::string& link, const std::function<void(const fs::path&)>& before = {})
      : engine(make(tmp, before)) {
    auto k = engine.join(link);
    EXPECT_TRUE(k.ok()) << (k.ok() ? "" : k.message());
    if (k) key = *k;
    EXPECT_TRUE(eventually([&] { return connected(); })) << status_of(engine, key).error;
  }
  // Static because it runs in the initializer list, before `engine` exists. `before` gets the
  // folder first, so files it puts there are present when the engine starts.
  static Engine make(TempDir& tmp, const std::function<void(const fs::path&)>& before) {
    if (before) before(tmp.path());
    return start_engine(test_options(tmp.path()));
  }
  bool connected() const { return is(status_of(engine, key), state::ConnState::Connected); }
  // Needs a session for `key`: the result of the lookup is dereferenced without a check.
  SessionHandle session() const { return *Engine::session(*engine.record(), key); }

  // The first text channel in the order of the server's list. With none it records a failure and
  // returns 0, and the test goes on.
  std::int64_t first_text_channel() const {
    auto st = engine.record()->state.read();
    for (const auto& c : st->find_server(key)->channels)
      if (c.kind == ChannelKind::Text) return c.id;
    ADD_FAILURE() << "no text channel";
    return 0;
  }

  // Sends through the engine; the nonce of the message's pending echo.
  std::string send(std::int64_t channel, std::string text, std::vector<OutgoingFile> files) {
    // Nonces already waiting in this channel. The new echo is recognised as the one not in this
    // set, so earlier unsent messages cannot be mistaken for it.
    std::set<std::string> before;
    {
      // The block ends this read access before send_message adds its echo to the same state.
      auto st = engine.record()->state.read();
      if (const auto* v = st->find_server(key)->find_view(channel))
        for (const auto& p : v->pending) before.insert(p.nonce);
    }
    // The echo is looked up right after this call without waiting, which relies on send_message
    // adding it before it returns.
    engine.send_message(key, channel, text, std::nullopt, std::move(files));
    auto st = engine.record()->state.read();
    for (const auto& p : st->find_server(key)->find_view(channel)->pending)
      if (!before.count(p.nonce)) return p.nonce;
    ADD_FAILURE() << "no pending echo";
    return {};
  }

  // Gives a copy, usable after the read access ends. Empty means the channel has no view or the
  // echo is gone, which is how a test sees that the message replaced it.
  std::optional<state::PendingMessage> pending(std::int64_t channel, const std::string& nonce) const {
    auto st = engine.record()->state.read();
    const auto* v = st->find_server(key)->find_view(channel);
    if (!v) return std::nullopt;
    for (const auto& p : v->pending)
      if (p.nonce == nonce) return p;
    return std::nullopt;
  }

  std::vector<Message> history(std::int64_t channel) {
    // Asks the server for up to 50 messages instead of reading the engine's state. An error reply
    // also gives an empty list, but records a failure, so it cannot pass for an empty channel.
    auto reply = await_reply(*engine.record(), session().request(req::FetchHistory{channel, std::nullopt, 50}));
    if (!reply || !std::holds_alternative<ev::History>(*reply)) {
      ADD_FAILURE() << error_text(reply);
      return {};
    }
    return std::get<ev::History>(*reply).messages;
  }

  bool has_notice(const std::string& text, bool error) const {
    auto st = engine.record()->state.read();
    for (const auto& n : st->notices)
      if (n.text == text && n.error == error) return true;
    return false;
  }
};

OutgoingFile attachment(std::string name, Bytes bytes) { return {std::move(name), std::move(bytes)}; }

std::vector<fs::path> stored_files(const ServerProcess& server) {
  std::vector<fs::path> out;
  std::error_code ec;
  // With `ec` a missing folder gives an empty list instead of an exception, so this can be polled
  // before the first upload. The order is unspecified; callers take element 0 only when one file
  // is expected.
  for (const auto& e : fs::directory_iterator(server.data() / "files", ec))
    // Stored files only, not an upload's temporary ".part" file.
    if (e.is_regular_file() && e.path().filename().string().find('.') == std::string::npos) out.push_back(e.path());
  return out;
}

// Files go up in order and the first refusal ends the sending. b.png has 10 * 1024 * 1024 + 1 =
// 10,485,761 bytes, one over the limit.
TEST(EngineFiles, SecondOfThreeAttachmentsRefused) {
  ServerProcess server;
  Member a(server.owner_link());
  const auto channel = a.first_text_channel();
  const auto nonce = a.send(channel, "three files",
                            {attachment("a.png", png(300, 1)), attachment("b.png", png(10'485'761, 2)),
                             attachment("c.png", png(300, 3))});
  std::optional<state::PendingMessage> p;
  ASSERT_TRUE(eventually([&] {
    p = a.pending(channel, nonce);
    return p && p->failure;
  }));
  EXPECT_EQ(*p->failure, "Couldn't upload b.png: Images can be up to 10 MB.");
  EXPECT_FALSE(p->status);
  // The first is stored (and in the sender's cache), the third never went,
  // and the message was not sent.
  const auto files = stored_files(server);
  ASSERT_EQ(files.size(), 1u);
  const std::string first_id = files[0].filename().string();
  // Ready on the very first call, with no wait, shows that the bytes came from the cache and not
  // from a download.
  auto cached = a.engine.fetch_file(a.key, first_id);
  ASSERT_EQ(cached.kind, Kind::Ready);
  EXPECT_EQ(*cached.bytes, png(300, 1));
  EXPECT_TRUE(a.history(channel).empty());
  EXPECT_TRUE(a.connected());
}

TEST(EngineFiles, AnImageTravelsFromSenderToReader) {
  ServerProcess server;
  Member a(server.owner_link());
  Member b(server.invite_link());
  const auto channel = a.first_text_channel();
  const Bytes image = png(200'000, 9);
  const auto nonce = a.send(channel, "", {attachment("photo.png", image)});
  std::vector<Message> seen;
  ASSERT_TRUE(eventually([&] {
    seen = b.history(channel);
    return !seen.empty();
  }));
  ASSERT_EQ(seen.back().attachments.size(), 1u);
  const std::string id = seen.back().attachments[0].id;
  const std::int64_t message_id = seen.back().id;
  // The echo gave way to the message.
  EXPECT_TRUE(eventually([&] { return !a.pending(channel, nonce); }));

  // The sender holds its own upload; the reader downloads it.
  EXPECT_EQ(a.engine.fetch_file(a.key, id).kind, Kind::Ready);
  // The first call starts the download and reports Loading; the loop below repeats the call until
  // the state changes.
  EXPECT_EQ(b.engine.fetch_file(b.key, id).kind, Kind::Loading);
  state::FileState got;
  ASSERT_TRUE(eventually([&] {
    got = b.engine.fetch_file(b.key, id);
    // Waits for any end, not just Ready, so that a failed download stops the wait and its error is
    // printed.
    return got.kind != Kind::Loading;
  }));
  ASSERT_EQ(got.kind, Kind::Ready) << got.error;
  EXPECT_EQ(*got.bytes, image);

  // Once the message is deleted its picture leaves the reader's cache.
  ASSERT_TRUE(eventually([&] {
    auto st = b.engine.record()->state.read();
    const auto* v = st->find_server(b.key)->find_view(channel);
    return v && v->messages.find(message_id);
  }));
  a.engine.send(a.key, req::DeleteMessage{message_id});
  ASSERT_TRUE(eventually([&] {
    // Looks into the cache directly, under its mutex, because fetch_file would start a new
    // download for a missing file.
    std::lock_guard lock(b.engine.record()->files_mu);
    return b.engine.record()->files.get(b.key, id).kind == Kind::Missing;
  }));
}

TEST(EngineFiles, PictureOnlyDirectMessage) {
  ServerProcess server;
  Member a(server.owner_link());
  Member b(server.invite_link());
  const std::string b_id = b.engine.record()->state.read()->own_id;
  const std::string a_id = a.engine.record()->state.read()->own_id;
  a.engine.open_dm(a.key, b_id);
  std::int64_t dm = 0;
  ASSERT_TRUE(eventually([&] {
    std::lock_guard lock(a.engine.record()->dm_to_open_mu);
    // The conversation's id arrives later, as the second half of this pair; 0 stands for not yet.
    if (auto& open = a.engine.record()->dm_to_open) dm = open->second;
    return dm != 0;
  }));
  a.send(dm, "  ", {attachment("cat.png", png(4'000, 8))});
  std::string expected;
  ASSERT_TRUE(eventually([&] {
    {
      auto st = b.engine.record()->state.read();
      // Built anew on each try, since the display name may change as the reader's state fills in.
      expected = st->find_server(b.key)->display_name(a_id) + ": sent a picture";
    }
    return b.has_notice(expected, false);
  })) << expected;
}

TEST(EngineFiles, ProfilePictureUploadedOnceAcrossAReconnect) {
  const Bytes picture = png(5'000, 4);
  ServerProcess server;
  Member a(server.owner_link(), [&](const fs::path& folder) {
    std::ofstream(folder / "avatar.png", std::ios::binary)
        .write(reinterpret_cast<const char*>(picture.data()), static_cast<std::streamsize>(picture.size()));
  });
  ASSERT_TRUE(eventually([&] { return stored_files(server).size() == 1; }));
  const fs::path stored = stored_files(server)[0];
  std::string own_id = a.engine.record()->state.read()->own_id;
  // The file id is a hash over the owner's id and the picture, so the same picture from the same
  // user gets the same name again.
  const std::string expected_id = crypto::sha256_hex(own_id, crypto::ByteView(std::span(picture)));
  EXPECT_EQ(stored.filename().string(), expected_id);
  struct stat before {};
  ASSERT_EQ(::stat(stored.c_str(), &before), 0);

  // The picture is set; after a reconnect the snapshot shows it and nothing
  // is uploaded again.
  testing::SqlPeek db(server.data() / "tovra.db");
  ASSERT_TRUE(eventually([&] { return db.one("SELECT avatar FROM users WHERE id = '" + own_id + "'") == expected_id; }));
  a.engine.reconnect(a.key);
  ASSERT_TRUE(eventually([&] {
    auto st = a.engine.record()->state.read();
    const auto* s = st->find_server(a.key);
    return s->status.state == state::ConnState::Connected && s->me && s->me->avatar == expected_id;
  }));
  // That nothing happens cannot be polled for, so an unwanted second upload gets a second to show
  // itself.
  std::this_thread::sleep_for(1s);
  ASSERT_EQ(stored_files(server).size(), 1u);
  struct stat after {};
  ASSERT_EQ(::stat(stored.c_str(), &after), 0);
  // A repeated upload would keep the same name and leave the count at 1; a replaced file would
  // show as a different inode.
  EXPECT_EQ(after.st_ino, before.st_ino);
}

TEST(EngineFiles, EmojiAndIcon) {
  ServerProcess server;
  Member a(server.owner_link());
  a.engine.add_emoji(a.key, "party", png(2'000, 5), false);
  ASSERT_TRUE(eventually([&] { return a.has_notice("Added :party:", false); }));
  // 1024 * 1024 + 1 bytes, one over the emoji limit.
  a.engine.add_emoji(a.key, "huge", png(1'048'577, 6), false);
  ASSERT_TRUE(eventually([&] { return a.has_notice("Couldn't upload the emoji: Images can be up to 1 MB.", true); }));
  const Bytes icon = png(3'000, 7);
  a.engine.set_server_icon(a.key, icon);
  testing::SqlPeek db(server.data() / "tovra.db");
  ASSERT_TRUE(eventually([&] { return db.one("SELECT value FROM meta WHERE key = 'icon'") != "<none>"; }));
  // The party emoji and the icon; the refused emoji left no file.
  EXPECT_EQ(stored_files(server).size(), 2u);
  // A new login's snapshot names the icon and the emoji; the icon's bytes
  // are the sender's without a download.
  a.engine.reconnect(a.key);
  ASSERT_TRUE(eventually([&] {
    auto st = a.engine.record()->state.read();
    const auto* s = st->find_server(a.key);
    return s->status.state == state::ConnState::Connected && s->info.icon && s->info.emojis.size() == 1;
  }));
  std::string icon_id = *a.engine.record()->state.read()->find_server(a.key)->info.icon;
  auto cached = a.engine.fetch_file(a.key, icon_id);
  ASSERT_EQ(cached.kind, Kind::Ready);
  EXPECT_EQ(*cached.bytes, icon);
}

}  // namespace
}  // namespace tovra::enginetest
