// File streams over real QUIC loopback connections with a real store file
// and files folder.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <fstream>

#include "proto/crypto/digest.h"
#include "server/hub/tests/file_fixture.h"

namespace tovra::filetest {
namespace {

// Takes only the shape of an attachment id: exactly 32 characters, all lowercase hex digits.
// find_first_not_of gives npos only when nothing outside that set occurs, so uppercase hex, a
// slash or a dot fails.
bool is_file_id(const std::string& id) {
  return id.size() == 32 && id.find_first_not_of("0123456789abcdef") == std::string::npos;
}

// Gives the refusal text, or nullopt both for a successful reply and for a stream that ended
// without one. Comparing with an expected text therefore fails in both of those cases; a test that
// must tell them apart looks at t.reply itself.
std::optional<std::string> error_of(const Transfer& t) {
  if (!t.reply || t.reply->ok) return std::nullopt;
  return t.reply->error;
}

// Follows one attachment through its whole life: stored, readable by its uploader alone, then
// readable by the other member once a message carries it. Both members use their own connection,
// because the server ties the user to the connection and not to the request.
TEST(FileStreams, ImageUploadedByOneMemberIsFetchedByAnotherByteForByte) {
  FileCommunity c;
  const std::string alice = c.add_member(1);
  const std::string bob = c.add_member(2);
  auto channel = c.hub->db().create_channel("general", 0);
  ASSERT_TRUE(channel.ok());
  // The 640 and 480 go into the header bytes 16 to 23, and the row's width and height are later
  // checked against them. The request carries no dimensions, so they can only come from the
  // content.
  const Bytes image = png(300'000, 640, 480, 7);

  c.run([&]() -> asio::awaitable<void> {
    FileClient a = co_await c.connect(alice);
    FileClient b = co_await c.connect(bob);
    // The type comes from the bytes, not from what the client claims.
    Transfer up = co_await a.put(FileKind::Attachment, image, "holiday\n/photo.png", "image/gif");
    EXPECT_TRUE(up.reply && up.reply->ok) << (up.reply ? up.reply->error : up.failure);
    // Inside a coroutine the ASSERT macros don't compile, since they use a plain return. Hence the
    // pattern in these bodies: EXPECT, then co_return or a guard before the reply is dereferenced.
    if (!up.reply) co_return;
    EXPECT_TRUE(is_file_id(up.reply->id)) << up.reply->id;
    EXPECT_EQ(up.reply->mime, "image/png");
    EXPECT_EQ(up.reply->size, image.size());
    EXPECT_TRUE(up.data.empty());

    auto row = c.hub->db().get_file(up.reply->id);
    EXPECT_TRUE(row.has_value());
    if (row) {
      EXPECT_EQ(row->owner, alice);
      EXPECT_EQ(row->kind, FileKind::Attachment);
      // The newline and the slash of the sent name are dropped and the rest is joined, so
      // "holiday\n/photo.png" becomes "holidayphoto.png".
      EXPECT_EQ(row->name, "holidayphoto.png");
      EXPECT_EQ(row->mime, "image/png");
      EXPECT_EQ(row->width, 640u);
      EXPECT_EQ(row->height, 480u);
      EXPECT_FALSE(row->message_id.has_value());
    }
    // Stored under its id alone; no temporary file left.
    EXPECT_EQ(c.folder_names(), std::vector<std::string>{up.reply->id});
    // A finished upload moves from one side of the tally to the other: nothing stays reserved in
    // flight, and one entry is added to the recent uploads.
    EXPECT_EQ(c.uploads->stats(alice).in_flight, 0u);
    EXPECT_EQ(c.uploads->stats(alice).recent.size(), 1u);

    // Unsent, the attachment is its uploader's alone.
    Transfer early = co_await b.get(up.reply->id);
    // The refusal has the same wording as for an id that doesn't exist, so the reply doesn't tell
    // bob that the file is there.
    EXPECT_EQ(error_of(early), "That file is gone.");
    Transfer own = co_await a.get(up.reply->id);
    EXPECT_TRUE(own.reply && own.reply->ok);

    // Putting the id in a message's attachment list is what opens the file to bob. The message
    // goes straight into the store, as this community has no control stream to send it on.
    EXPECT_TRUE(c.hub->db().insert_message(channel->id, alice, "look", std::nullopt, {up.reply->id}).ok());
    Transfer down = co_await b.get(up.reply->id);
    EXPECT_TRUE(down.reply.has_value()) << down.failure;
    if (down.reply) {
      EXPECT_EQ(*down.reply, (FileReply{true, up.reply->id, "image/png", image.size(), ""}));
      EXPECT_TRUE(down.data == image);
    }
  });
}

TEST(FileStreams, AccessRulesOfGet) {
  FileCommunity c;
  const std::string alice = c.add_member(1);
  const std::string bob = c.add_member(2);
  const std::string carol = c.add_member(3);
  // The direct channel holds alice and carol only. Bob is a member of the community too, which
  // makes him the outsider for dm_file while he may still fetch alice's picture.
  auto dm = c.hub->db().open_dm(alice, carol);
  ASSERT_TRUE(dm.ok());
  const Bytes bytes = png(1000);
  const std::string dm_file = c.plant_file(alice, FileKind::Attachment, bytes, std::string(32, 'a'));
  ASSERT_TRUE(c.hub->db().insert_message(dm->channel_id, alice, "psst", std::nullopt, {dm_file}).ok());
  const std::string picture = c.plant_file(alice, FileKind::Avatar, bytes, std::string(32, 'b'));
  const std::string unsent = c.plant_file(alice, FileKind::Attachment, bytes, std::string(32, 'c'));
  // A row whose file is missing, and one whose file has the wrong length.
  const std::string missing = c.plant_file(alice, FileKind::Avatar, bytes, std::string(32, 'd'));
  // The row stays behind, so the lookup succeeds and only opening the file can fail. The next file
  // covers the other mismatch: its row says 1000 bytes while 10 are on disk.
  std::filesystem::remove(c.files_dir() / missing);
  const std::string truncated = c.plant_file(alice, FileKind::Avatar, bytes, std::string(32, 'e'));
  std::filesystem::resize_file(c.files_dir() / truncated, 10);
  // A file outside the files folder that a crafted id might reach.
  { std::ofstream(c.dir.path() / "secret") << "secret"; }

  struct Case {
    std::string who;
    std::string id;
    bool served;
  };
  // The ids of 31 and 33 characters sit one to either side of the valid length of 32. From the
  // files folder "../secret" leads to a file that exists, so a refusal there can't be put down to
  // a missing file.
  const std::vector<Case> cases = {
      {"carol", dm_file, true},   {"alice", dm_file, true},   {"bob", dm_file, false},
      {"bob", picture, true},     {"alice", unsent, true},    {"bob", unsent, false},
      {"bob", missing, false},    {"bob", truncated, false},  {"bob", "../secret", false},
      {"bob", "../tovra.db", false}, {"bob", std::string(31, 'a'), false}, {"bob", std::string(33, 'a'), false},
      {"bob", "", false},
  };
  c.run([&]() -> asio::awaitable<void> {
    // The keys are the names used in the cases, not user ids. A case naming anyone else would make
    // operator[] create a client with an unconnected connection.
    std::map<std::string, FileClient> clients;
    clients["alice"] = co_await c.connect(alice);
    clients["bob"] = co_await c.connect(bob);
    clients["carol"] = co_await c.connect(carol);
    for (const auto& k : cases) {
      Transfer t = co_await clients[k.who].get(k.id);
      EXPECT_TRUE(t.reply.has_value()) << k.who << " " << k.id << ": " << t.failure;
      if (!t.reply) continue;
      if (k.served) {
        EXPECT_TRUE(t.reply->ok) << k.who << " " << k.id << ": " << t.reply->error;
        EXPECT_TRUE(t.data == bytes) << k.who << " " << k.id;
      } else {
        // The whole reply is compared and not just its text, so id, type and size must also match
        // those of a plain failure.
        EXPECT_EQ(*t.reply, framing::failed_file_reply("That file is gone.")) << k.who << " " << k.id;
        EXPECT_TRUE(t.data.empty());
      }
    }
  });
}

TEST(FileStreams, PutRefusesWrongSizesAndContent) {
  FileCommunity c;
  const std::string alice = c.add_member(1);
  Bytes not_image(5000, 'x');
  Bytes wide = png(2000, 9000, 10);
  // The announced size and the bytes sent are separate here, which is why the loop calls exchange:
  // put always announces the true length.
  struct Case {
    const char* what;
    FileKind kind;
    std::uint64_t announced;
    Bytes sent;
    std::optional<std::string> error;  // none: stored
  };
  std::vector<Case> cases;
  cases.push_back({"empty attachment", FileKind::Attachment, 0, {}, "Images can be up to 10 MB."});
  cases.push_back({"empty avatar", FileKind::Avatar, 0, {}, "Images can be up to 1 MB."});
  // 1,048,577 is 1 MiB plus one. No bytes follow the request, so this refusal, like the other size
  // refusals, has to come from the announced number alone.
  cases.push_back({"avatar over 1 MiB", FileKind::Avatar, 1'048'577, {}, "Images can be up to 1 MB."});
  cases.push_back({"11 MiB attachment", FileKind::Attachment, 11u << 20, {}, "Images can be up to 10 MB."});
  cases.push_back({"10 MiB + 1 attachment", FileKind::Attachment, 10'485'761, {}, "Images can be up to 10 MB."});
  cases.push_back({"not an image", FileKind::Attachment, not_image.size(), not_image,
                   "Only PNG, JPEG, GIF and WebP images can be sent."});
  cases.push_back({"too wide", FileKind::Attachment, wide.size(), wide,
                   "That image is too large (at most 8192 pixels across)."});
  cases.push_back({"one byte short", FileKind::Attachment, 2001, png(2000), "The upload was cut short."});
  // One byte too many still gets a reply: with 1999 announced the server reads up to 2000 bytes
  // and sees the mismatch. From two extra bytes on the stream ends without a reply, which the next
  // test covers.
  cases.push_back({"one byte over", FileKind::Attachment, 1999, png(2000), "The upload was cut short."});
  cases.push_back({"a 1 MiB avatar", FileKind::Avatar, 1'048'576, png(1'048'576), std::nullopt});
  cases.push_back({"a JPEG", FileKind::Attachment, 3000, jpeg(3000), std::nullopt});

  c.run([&]() -> asio::awaitable<void> {
    FileClient a = co_await c.connect(alice);
    // All cases share one connection, so a refused upload must leave it usable for the ones after
    // it.
    for (auto& k : cases) {
      FileRequest req{file::Put{k.kind, "x.png", "image/png", k.announced}};
      Transfer t = co_await a.exchange(req, k.sent);
      EXPECT_TRUE(t.reply.has_value()) << k.what << ": " << t.failure;
      if (!t.reply) continue;
      if (k.error) {
        EXPECT_EQ(*t.reply, framing::failed_file_reply(*k.error)) << k.what;
      } else {
        EXPECT_TRUE(t.reply->ok) << k.what << ": " << t.reply->error;
      }
    }
    // Refusals hold nothing back and count nothing against the last hour.
    const hub::UploadStats stats = c.uploads->stats(alice);
    EXPECT_EQ(stats.in_flight, 0u);
    // Two of the eleven cases are stored, the 1 MiB avatar and the JPEG; the same two make up the
    // rows and the files counted below.
    EXPECT_EQ(stats.recent.size(), 2u);
  });
  EXPECT_EQ(c.hub->db().list_file_sizes().size(), 2u);
  EXPECT_EQ(c.folder_names().size(), 2u);  // no temporary files stay behind
}

TEST(FileStreams, TenMebibyteAttachmentIsStoredAndOverlongStreamGetsNoReply) {
  FileCommunity c;
  const std::string alice = c.add_member(1);
  // 10,485,760 bytes is exactly 10 MiB, the largest attachment accepted; one byte more is refused
  // in the test above.
  const Bytes big = png(10'485'760, 100, 100, 3);
  c.run([&]() -> asio::awaitable<void> {
    FileClient a = co_await c.connect(alice);
    Transfer t = co_await a.put(FileKind::Attachment, big);
    EXPECT_TRUE(t.reply && t.reply->ok) << (t.reply ? t.reply->error : t.failure);
    if (t.reply) {
      Transfer back = co_await a.get(t.reply->id);
      EXPECT_TRUE(back.data == big);
    }
    // Two bytes more than announced: the stream ends without any reply.
    FileRequest req{file::Put{FileKind::Attachment, "x.png", "image/png", 1000}};
    // With 1000 announced the read limit is 1001, so 1002 bytes exceed it. That is the number in
    // the log line checked at the end.
    const Bytes longer = png(1002);
    Transfer over = co_await a.exchange(req, longer);
    EXPECT_FALSE(over.reply.has_value());
  });
  EXPECT_EQ(c.uploads->stats(alice).in_flight, 0u);
  EXPECT_EQ(c.hub->db().list_file_sizes().size(), 1u);
  EXPECT_TRUE(c.log.contains("file stream ended: stream longer than 1001 bytes")) << "debug log";
}

TEST(FileStreams, PictureIdsAreContentIdsPerMember) {
  FileCommunity c;
  const std::string alice = c.add_member(1);
  const std::string bob = c.add_member(2);
  const Bytes face = png(4000, 128, 128, 9);
  c.run([&]() -> asio::awaitable<void> {
    FileClient a = co_await c.connect(alice);
    FileClient b = co_await c.connect(bob);
    Transfer first = co_await a.put(FileKind::Avatar, face);
    Transfer again = co_await a.put(FileKind::Avatar, face);
    Transfer other = co_await b.put(FileKind::Avatar, face);
    EXPECT_TRUE(first.reply && again.reply && other.reply);
    if (!first.reply || !again.reply || !other.reply) co_return;
    // The id hashes the member's id together with the bytes. The same picture from the same member
    // gives the same id again, while bob's copy gets another one.
    EXPECT_EQ(first.reply->id, crypto::sha256_hex(alice, crypto::ByteView(std::span(face))));
    EXPECT_EQ(again.reply->id, first.reply->id);
    EXPECT_NE(other.reply->id, first.reply->id);
    // Attachments get fresh random ids every time.
    Transfer x = co_await a.put(FileKind::Attachment, face);
    Transfer y = co_await a.put(FileKind::Attachment, face);
    EXPECT_TRUE(x.reply && y.reply && x.reply->id != y.reply->id);
    EXPECT_EQ(c.hub->db().get_file(first.reply->id)->kind, FileKind::Avatar);
  });
  // Four files from five uploads: one picture each for alice and bob, and two attachments. Alice's
  // second upload of her picture landed on the file already there.
  EXPECT_EQ(c.folder_names().size(), 4u);
}

TEST(FileStreams, FailedStoreLeavesNoFileBehind) {
  FileCommunity c;
  const std::string alice = c.add_member(1);
  const Bytes face = png(4000, 16, 16, 1);
  // A picture's id follows from owner and content, so the test can work out the target path before
  // uploading and block it.
  const std::string id = crypto::sha256_hex(alice, crypto::ByteView(std::span(face)));
  // A folder where the picture should go: the rename fails.
  std::filesystem::create_directory(c.files_dir() / id);
  c.run([&]() -> asio::awaitable<void> {
    FileClient a = co_await c.connect(alice);
    Transfer t = co_await a.put(FileKind::Avatar, face);
    EXPECT_FALSE(t.reply.has_value());
  });
  EXPECT_EQ(c.folder_names(), std::vector<std::string>{id});  // the folder only: the temporary file went
  EXPECT_FALSE(c.hub->db().get_file(id).has_value());
  EXPECT_EQ(c.uploads->stats(alice).in_flight, 0u);
  EXPECT_TRUE(c.log.contains("file stream ended: renaming"));
}

TEST(FileStreams, FailedRowRemovesTheNewFileButKeepsASharedOne) {
  FileCommunity c;
  const std::string alice = c.add_member(1);
  const Bytes face = png(4000, 16, 16, 2);
  c.run([&]() -> asio::awaitable<void> {
    FileClient a = co_await c.connect(alice);
    Transfer stored = co_await a.put(FileKind::Avatar, face);
    EXPECT_TRUE(stored.reply && stored.reply->ok);
    // Inserts now fail (the store refuses every write to the table), reads
    // still work.
    sqlite3* raw = nullptr;
    // This is a second connection to the same database file. The trigger becomes part of the
    // schema, so it also applies to inserts made through the hub's own connection.
    EXPECT_EQ(sqlite3_open((c.dir.path() / "tovra.db").c_str(), &raw), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(raw,
                           "CREATE TRIGGER no_files BEFORE INSERT ON files BEGIN SELECT RAISE(FAIL, 'no more'); END;",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(raw);
    // The same picture again: its row exists, so its file must stay.
    Transfer same = co_await a.put(FileKind::Avatar, face);
    EXPECT_FALSE(same.reply.has_value());
    // A new attachment: its file goes with the failed row.
    const Bytes other = png(5000);
    Transfer fresh = co_await a.put(FileKind::Attachment, other);
    EXPECT_FALSE(fresh.reply.has_value());
    if (stored.reply) {
      EXPECT_EQ(c.folder_names(), std::vector<std::string>{stored.reply->id});
    }
  });
  EXPECT_EQ(c.uploads->stats(alice).in_flight, 0u);
  // Only the first upload counts. The two whose row failed released their reservation without
  // adding a recent entry.
  EXPECT_EQ(c.uploads->stats(alice).recent.size(), 1u);
}

TEST(FileStreams, FifthStreamWaitsForAPermit) {
  FileCommunity c;
  // Set before connect, because serve passes the timeouts on when it accepts the connection. With
  // the fixture's 2 seconds an idle stream could time out on a slow run and free a permit early.
  c.timeouts.request = 30s;  // the four first streams sit waiting for their request
  const std::string alice = c.add_member(1);
  const std::string picture = c.plant_file(alice, FileKind::Avatar, png(500), std::string(32, 'f'));
  c.run([&]() -> asio::awaitable<void> {
    FileClient a = co_await c.connect(alice);
    std::vector<quic::Stream> busy;
    // open also writes the preamble, which matters: a QUIC peer learns of a new stream only when
    // something arrives on it, so an untouched stream would occupy no permit.
    for (int i = 0; i < 4; ++i) busy.push_back(co_await a.open());
    quic::Stream fifth = co_await a.open();
    const FileRequest wanted{file::Get{picture}};
    co_await FileClient::send_request(fifth, wanted);
    (void)co_await fifth.finish();
    auto ex = co_await asio::this_coro::executor;
    // Shared with a detached reader that may outlive this body if the wait below gives up. The
    // optional stays empty while the fifth stream is unanswered.
    auto answered = std::make_shared<std::optional<Transfer>>();
    asio::co_spawn(ex, [fifth, answered]() mutable -> asio::awaitable<void> { *answered = co_await read_transfer(fifth); },
                   asio::detached);
    co_await sleep_for(400ms);
    EXPECT_FALSE(answered->has_value()) << "the fifth stream was served while four were busy";

    // One of the four ends (it is refused): the fifth gets its turn.
    const FileRequest nothing{file::Get{"nothing"}};
    co_await FileClient::send_request(busy[0], nothing);
    Transfer first = co_await read_transfer(busy[0]);
    EXPECT_EQ(error_of(first), "That file is gone.");
    (void)co_await hubtest::until([&] { return answered->has_value(); });
    EXPECT_TRUE(answered->has_value());
    if (answered->has_value()) {
      EXPECT_TRUE((*answered)->reply && (*answered)->reply->ok);
    }
  });
}

TEST(FileStreams, StreamsWithoutAValidRequestEndWithoutReply) {
  FileCommunity c;
  c.timeouts.preamble = 300ms;
  const std::string alice = c.add_member(1);
  struct Case {
    const char* what;
    std::string sent;
    const char* logged;
  };
  std::string huge = "TOVF";
  // The length is big-endian: 00 1E 84 80 is 2,000,000. The explicit count of 4 is needed because
  // the bytes begin with a zero, where a C string would end.
  huge += std::string("\x00\x1e\x84\x80", 4);  // 2,000,000
  std::string bad = "TOVF";
  // 0x0F is 15, the exact length of the JSON text, so the frame itself is complete and only its
  // operation is wrong.
  bad += std::string("\x00\x00\x00\x0f", 4) + "{\"op\":\"delete\"}";
  const std::vector<Case> cases = {
      {"preamble only", "TOVF", "file stream ended: no request"},
      {"control preamble", std::string("TOV\x01", 4), "file stream ended: not a file stream"},
      {"short preamble", "TO", "file stream ended: stream ended early"},
      {"oversized frame", huge, "file stream ended: control frame too large (2000000 bytes)"},
      {"unknown op", bad, "file stream ended: malformed control frame: unknown variant"},
  };
  c.run([&]() -> asio::awaitable<void> {
    FileClient a = co_await c.connect(alice);
    for (const auto& k : cases) {
      quic::Stream s = co_await a.open("");
      (void)co_await s.write(text_bytes(k.sent));
      (void)co_await s.finish();
      Transfer t = co_await read_transfer(s);
      EXPECT_FALSE(t.reply.has_value()) << k.what;
    }
    // Silence: the preamble's time runs out.
    quic::Stream quiet = co_await a.open("");
    (void)co_await quiet.write(text_bytes("T"));
    // The stream is never finished, so the read returns only because the server gives up after the
    // 300 ms set above.
    Transfer t = co_await read_transfer(quiet);
    EXPECT_FALSE(t.reply.has_value());
    // Streams after all of those are served as usual.
    Transfer ok = co_await a.get("x");
    EXPECT_TRUE(ok.reply.has_value());
  });
  for (const auto& k : cases) EXPECT_TRUE(c.log.contains(k.logged)) << k.what;
  EXPECT_TRUE(c.log.contains("file stream ended: timed out"));
}

TEST(FileStreams, AcceptingStopsWhenTheHandleGoes) {
  FileCommunity c;
  const std::string alice = c.add_member(1);
  c.run([&]() -> asio::awaitable<void> {
    FileClient a = co_await c.connect(alice);
    Transfer before = co_await a.get("x");
    EXPECT_TRUE(before.reply.has_value());
    // Only the stream handles go. The fixture's connections list still holds the connection, so
    // the client can open another stream below and merely gets no answer.
    c.streams.clear();  // the session ended
    co_await sleep_for(50ms);
    quic::Stream s = co_await a.open();
    const FileRequest x{file::Get{"x"}};
    co_await FileClient::send_request(s, x);
    (void)co_await s.finish();
    auto ex = co_await asio::this_coro::executor;
    auto answered = std::make_shared<bool>(false);
    // The read may never return, so it runs detached and the body just waits a fixed time. A
    // stream that ends without a reply also leaves the flag false.
    asio::co_spawn(ex, [s, answered]() mutable -> asio::awaitable<void> {
      Transfer t = co_await read_transfer(s);
      *answered = t.reply.has_value();
    }, asio::detached);
    co_await sleep_for(300ms);
    EXPECT_FALSE(*answered);
  });
}

}  // namespace
}  // namespace tovra::filetest
