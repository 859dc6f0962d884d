// Server frames and file-stream messages: the length prefix, the envelope,
// the shared buffer, file requests, replies and the backup manifest.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "server/codec/control_frames.h"
#include "server/codec/file_frames.h"

namespace tovra {
namespace {

// Reads the length big-endian from the first four bytes, so `p` must point at four or more. The
// casts widen each byte before the shift; a plain byte would promote to signed int, where shifting
// 0x80 or more by 24 leaves the positive range. Bytes 00 00 00 1B give 27.
std::uint32_t prefix(const std::uint8_t* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

TEST(ServerFrame, OkWithRe7) {
  SharedFrame f = framing::encode_server_frame(7, ev::Ok{});
  // Four prefix bytes plus a body of 27 characters, hence 0x1B in the last prefix byte. This is an
  // ASSERT because the checks below index into the buffer.
  ASSERT_EQ(f.size(), 31u);
  EXPECT_EQ(f.data()[0], 0x00);
  EXPECT_EQ(f.data()[1], 0x00);
  EXPECT_EQ(f.data()[2], 0x00);
  EXPECT_EQ(f.data()[3], 0x1B);
  EXPECT_EQ(f.body(), R"({"re":7,"ev":{"type":"ok"}})");
}

TEST(ServerFrame, ReIsAlwaysANumberAndPrefixMatchesBody) {
  struct Case {
    std::uint64_t re;
    Event ev;
    std::string body;
  };
  const Case cases[] = {
      {0, ev::Hello{1, "n", {}}, R"({"re":0,"ev":{"type":"hello","proto":1,"server_name":"n","nonce":""}})"},
      {18446744073709551615ull, ev::Pong{3}, R"({"re":18446744073709551615,"ev":{"type":"pong","t":3}})"},
      {1, ev::Error{ErrorCode::BadRequest, "a\"b\\c\nd\x01é"},
       "{\"re\":1,\"ev\":{\"type\":\"error\",\"code\":\"bad_request\",\"message\":\"a\\\"b\\\\c\\nd\\u0001é\"}}"},
  };
  for (const auto& c : cases) {
    SharedFrame f = framing::encode_server_frame(c.re, c.ev);
    EXPECT_EQ(f.body(), c.body);
    // The frame's size includes the prefix while the prefix counts only the body, so the two
    // differ by exactly 4.
    EXPECT_EQ(prefix(f.data()), f.size() - 4);
    EXPECT_EQ(f.body_size(), c.body.size());
  }
}

TEST(ServerFrame, LargeBodiesKeepTheirLength) {
  // Bodies past 64 KiB need all four prefix bytes; the encoder itself applies
  // no limit (the connection refuses bodies above 1 MiB).
  std::string big(2 * 1024 * 1024, 'x');
  SharedFrame f = framing::encode_server_frame(2, ev::Kicked{big});
  EXPECT_EQ(prefix(f.data()), f.size() - 4);
  // Strictly greater, because the envelope around the 2 MiB reason adds its own characters.
  EXPECT_GT(f.body_size(), 2u * 1024 * 1024);
}

TEST(ServerFrame, OneBufferSharedAcrossQueues) {
  Event ev = ev::Typing{3, "U"};
  SharedFrame f = framing::encode_server_frame(0, std::move(ev));
  // The vector holds 64 references to one buffer; with `f` itself that makes the 65 expected
  // below.
  std::vector<SharedFrame> queues(64, f);
  for (const auto& q : queues) EXPECT_EQ(q.data(), f.data());
  EXPECT_EQ(f.use_count(), 65);
  // Copies may be dropped from other threads while others read.
  std::vector<std::thread> threads;
  // Each thread takes its own 16 references: t = 1 gets entries 16 to 31. The capture is built on
  // this thread before the new one starts, so clearing `queues` later cannot disturb it, and
  // `want` is a string of its own rather than a view into the shared buffer.
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([copy = std::vector<SharedFrame>(queues.begin() + t * 16, queues.begin() + t * 16 + 16),
                          want = std::string(f.body())]() mutable {
      for (auto& q : copy) EXPECT_EQ(q.body(), want);
      copy.clear();
    });
  queues.clear();
  // The count is settled only after the joins, since the threads drop their references at their
  // own pace. After that `f` is the sole holder.
  for (auto& t : threads) t.join();
  EXPECT_EQ(f.use_count(), 1);
}

// A copy with a count of its own shares the bytes, counts its own copies
// apart, and keeps the bytes alive after every other reference has gone.
TEST(ServerFrame, ACopyWithItsOwnCountKeepsTheBytesAlive) {
  SharedFrame f = framing::encode_server_frame(0, ev::Typing{3, "U"});
  // Copied out of the frame, because `f` is replaced further down and a view would not be a
  // separate value to compare with.
  const std::string want(f.body());
  SharedFrame own = f.with_own_count();
  EXPECT_EQ(own.data(), f.data());
  EXPECT_EQ(own.size(), f.size());
  EXPECT_EQ(f.use_count(), 2);  // the caller's, and the one `own` keeps
  // Copies of `own` raise only its own counter: 16 in the vector plus `own` make 17, while the
  // counter behind `f` stays at 2.
  std::vector<SharedFrame> queues(16, own);
  EXPECT_EQ(own.use_count(), 17);
  EXPECT_EQ(f.use_count(), 2);
  // With both named frames released, only the 16 queued copies still hold the bytes.
  f = SharedFrame();
  own = SharedFrame();
  for (const auto& q : queues) EXPECT_EQ(q.body(), want);
  EXPECT_TRUE(SharedFrame().with_own_count().empty());
}

TEST(ServerFrame, EmptySharedFrame) {
  SharedFrame f;
  EXPECT_TRUE(f.empty());
  EXPECT_EQ(f.body(), "");
  EXPECT_EQ(f.body_size(), 0u);
  // An empty body still yields a frame with a prefix, unlike a default SharedFrame, whose body is
  // empty as well.
  EXPECT_EQ(SharedFrame::from_body("").size(), 4u);
}

TEST(FileRequest, Decodes) {
  struct Case {
    std::string_view body;
    FileRequest want;
  };
  // Fields may come in any order, unknown ones are skipped, and an array gives the op first and
  // then the fields by position. A kind may be a plain string or an object with a null value.
  // Empty strings and a size of 0 decode like other values.
  const Case cases[] = {
      {R"({"op":"get","id":""})", file::Get{""}},
      {R"({"id":"abc","op":"get","extra":[1,{"a":null}]})", file::Get{"abc"}},
      {R"(["get","abc"])", file::Get{"abc"}},
      {R"({"op":"put","kind":"avatar","name":"me.png","mime":"image/png","size":18446744073709551615})",
       file::Put{FileKind::Avatar, "me.png", "image/png", 18446744073709551615ull}},
      {R"({"size":0,"mime":"","name":"","kind":{"attachment":null},"op":"put"})",
       file::Put{FileKind::Attachment, "", "", 0}},
      {R"(["put","attachment","a","b",5])", file::Put{FileKind::Attachment, "a", "b", 5}},
      {R"( {"op":"backup","item":"file:0123"} )", file::Backup{"file:0123"}},
      {R"(["backup","manifest"])", file::Backup{"manifest"}},
  };
  for (const auto& c : cases) {
    auto r = framing::decode_file_request(c.body);
    ASSERT_TRUE(r.ok()) << c.body << "\n" << r.error().text();
    EXPECT_EQ(*r, c.want) << c.body;
  }
}

TEST(FileRequest, Faults) {
  struct Case {
    std::string_view body;
    std::string_view text;
  };
  // The column tells when a fault is noticed. A bad or repeated `op` is reported where it stands:
  // the second `op` key ends at column 16. Faults in the other fields surface at the closing
  // brace, as with the second `id` at column 30. Array lengths leave out the op, so ["get"] has
  // length 0.
  const Case cases[] = {
      {R"({"op":"put","kind":"attachment","name":"n","mime":"m"})", "missing field `size` at line 1 column 54"},
      {R"({"op":"put","mime":"m"})", "missing field `kind` at line 1 column 23"},
      {R"({"op":"put","kind":"attachment","name":"n","mime":"m","size":-1})",
       "invalid value: integer `-1`, expected u64 at line 1 column 64"},
      {R"({"op":"put","kind":"attachment","name":"n","mime":"m","size":1.5})",
       "invalid type: floating point `1.5`, expected u64 at line 1 column 65"},
      {R"({"op":"put","kind":"file","name":"n","mime":"m","size":1})",
       "unknown variant `file`, expected `attachment` or `avatar` at line 1 column 57"},
      {R"({"op":"delete"})", "unknown variant `delete`, expected one of `get`, `put`, `backup` at line 1 column 14"},
      {R"({"op":"unknown","id":"x"})",
       "unknown variant `unknown`, expected one of `get`, `put`, `backup` at line 1 column 15"},
      {R"({"id":"x"})", "missing field `op` at line 1 column 10"},
      {R"([])", "missing field `op` at line 1 column 2"},
      {R"(["put","avatar","n"])",
       "invalid length 2, expected struct variant FileRequest::Put with 4 elements at line 1 column 20"},
      {R"(["get"])", "invalid length 0, expected struct variant FileRequest::Get with 1 element at line 1 column 7"},
      {R"(["backup"])",
       "invalid length 0, expected struct variant FileRequest::Backup with 1 element at line 1 column 10"},
      {R"(["get","x","y"])", "invalid length 2, expected 1 element in sequence at line 1 column 15"},
      {R"({"op":"get","op":"get"})", "duplicate field `op` at line 1 column 16"},
      {R"({"op":"get","id":"a","id":"b"})", "duplicate field `id` at line 1 column 30"},
      {R"({"op":"get","id":null})", "invalid type: null, expected a string at line 1 column 22"},
      {R"(5)", "invalid type: integer `5`, expected internally tagged enum FileRequest at line 1 column 1"},
      {R"({"op":"get","id":"x"} x)", "trailing characters at line 1 column 23"},
  };
  for (const auto& c : cases) {
    auto r = framing::decode_file_request(c.body);
    ASSERT_FALSE(r.ok()) << c.body;
    EXPECT_EQ(r.error().text(), c.text) << c.body;
  }
}

TEST(FileReply, AllFiveKeysAlways) {
  // The reply is a flat byte buffer, so the body starts after the four prefix bytes. A failure
  // carries only its error text, with the other keys at their empty values.
  auto failed = framing::encode_file_reply(framing::failed_file_reply("That file is gone."));
  std::string body(failed.begin() + 4, failed.end());
  EXPECT_EQ(body, R"({"ok":false,"id":"","mime":"","size":0,"error":"That file is gone."})");
  EXPECT_EQ(prefix(failed.data()), body.size());

  auto ok = framing::encode_file_reply(FileReply{true, "f1", "image/png", 1234, ""});
  EXPECT_EQ(std::string(ok.begin() + 4, ok.end()),
            R"({"ok":true,"id":"f1","mime":"image/png","size":1234,"error":""})");
}

TEST(BackupManifestWriter, FilesAsPairs) {
  // Serializes the manifest straight into a writer, so the text compared has no length prefix and
  // no envelope.
  auto text = [](const BackupManifest& m) {
    json::Writer w;
    serialize(w, m);
    return w.take();
  };
  EXPECT_EQ(text(BackupManifest{"0.6.4", 1700000000000, "Club", {}}),
            R"({"version":"0.6.4","made_at":1700000000000,"name":"Club","files":[]})");
  // Each file is a two-element array, not an object. The time is signed and the sizes are unsigned
  // 64-bit, which -1 and the maximum check.
  EXPECT_EQ(text(BackupManifest{"0.6.4", -1, "C\"", {{"aa", 1}, {"bb", 18446744073709551615ull}}}),
            R"({"version":"0.6.4","made_at":-1,"name":"C\"","files":[["aa",1],["bb",18446744073709551615]]})");
}

}  // namespace
}  // namespace tovra
