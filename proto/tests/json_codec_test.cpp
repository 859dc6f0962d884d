/*
 * Checks the JSON form of records, enumerations, tagged unions and the backup manifest, largely
 * through tables that pair a text with its exact fault text. There are two ways in: a buffered
 * read goes through json::parse into a json::Value and then a codec, while a direct read pulls
 * from a json::Reader. The two differ in places: direct faults add a line and column, and some
 * forms are accepted by one way only. Where a table mixes good and bad input, an empty fault
 * stands for success.
 */
#include <gtest/gtest.h>

#include <string>

#include "proto/enum_names.h"
#include "proto/file_stream.h"
#include "proto/frame_records.h"
#include "proto/json_codec.h"
#include "proto/request_codec.h"

using namespace tovra;

namespace {

// Reads T from a buffered value parsed out of `text`; returns the fault
// text or "".
template <class T>
std::string buffered(std::string_view text, T& out) {
  json::Arena arena;
  json::Value v;
  json::Status s = json::parse(text, arena, v);
  // The prefix separates text that is not JSON from valid JSON that the codec refuses.
  if (!s) return "syntax: " + s.error().text();
  s = json::Codec<T>::read(v, out);
  return s ? "" : s.error().text();
}

// Reads T directly from the whole document `text`.
template <class T>
std::string direct(std::string_view text, T& out) {
  json::Reader r(text);
  json::Status s = json::Codec<T>::read(r, out);
  // finish runs only after a good read, so the first fault is the one returned.
  if (s) s = r.finish();
  return s ? "" : s.error().text();
}

}  // namespace

TEST(RecordCodec, BufferedTrackInfoForms) {
  TrackInfo t;
  EXPECT_EQ(buffered(R"({"kind":"camera","id":3,"extra":{"x":[1]},"fps":30})", t), "");
  EXPECT_EQ(t, (TrackInfo{3, TrackKind::Camera, 0, 0, 30, {}}));
  // The array form goes by field order and may stop after id and kind. t still holds fps 30 from
  // the read above, so the expected 0 shows that absent fields are reset and not kept.
  EXPECT_EQ(buffered(R"([1,"screen"])", t), "");
  EXPECT_EQ(t, (TrackInfo{1, TrackKind::Screen, 0, 0, 0, {}}));
  EXPECT_EQ(buffered(R"([1,"screen",1,2,3,[7,8]])", t), "");
  EXPECT_EQ(t.viewers, (std::vector<std::uint32_t>{7, 8}));

  // Absent and null differ: width may be left out, but null is a wrong type. 256 and -1 are
  // integers outside the range, while 1.0 is a wrong type although its value is whole. An array
  // needs at least 2 and at most 6 elements, and the fault gives the number found.
  struct Case {
    const char* text;
    const char* fault;
  } cases[] = {
      {R"({"kind":"mic"})", "missing field `id`"},
      {R"({"id":1,"id":2,"kind":"mic"})", "duplicate field `id`"},
      {R"({"id":256,"kind":"mic"})", "invalid value: integer `256`, expected u8"},
      {R"({"id":-1,"kind":"mic"})", "invalid value: integer `-1`, expected u8"},
      {R"({"id":1.0,"kind":"mic"})", "invalid type: floating point `1.0`, expected u8"},
      {R"({"id":1,"kind":"mic","width":null})", "invalid type: null, expected u32"},
      {R"({"id":1,"kind":"mic","viewers":null})", "invalid type: null, expected a sequence"},
      {R"({"id":1,"kind":"mic","viewers":[1,"2"]})", "invalid type: string \"2\", expected u32"},
      {R"({"id":"1"})", "invalid type: string \"1\", expected u8"},  // member faults before missing ones
      {"[1]", "invalid length 1, expected struct TrackInfo with 6 elements"},
      {"[]", "invalid length 0, expected struct TrackInfo with 6 elements"},
      {R"([1,"mic",0,0,0,[],9])", "invalid length 7, expected 6 elements in sequence"},
      {"true", "invalid type: boolean `true`, expected struct TrackInfo"},
      {R"("x")", "invalid type: string \"x\", expected struct TrackInfo"},
  };
  for (const auto& c : cases) {
    TrackInfo x;
    EXPECT_EQ(buffered(c.text, x), c.fault) << c.text;
  }
}

TEST(RecordCodec, WritesAndReadsBackEveryRecord) {
  WrappedKey k{7, Bytes(12, 1), Bytes(48, 2)};
  json::Writer w;
  json::write_record(w, k);
  WrappedKey back;
  EXPECT_EQ(buffered(w.text(), back), "");
  EXPECT_EQ(back, k);

  BugReport b{"t", "b", "v", "os", "log"};
  json::Writer w2;
  json::write_record(w2, b);
  BugReport bb;
  EXPECT_EQ(direct(w2.text(), bb), "");
  EXPECT_EQ(bb, b);
  // bb still holds v, os and log from the round trip, and the short array must clear them.
  EXPECT_EQ(buffered(R"(["a","b"])", bb), "");
  EXPECT_EQ(bb, (BugReport{"a", "b", "", "", ""}));
  EXPECT_EQ(buffered(R"({"title":null})", bb), "invalid type: null, expected a string");
}

TEST(RecordCodec, ByteStrings) {
  // Padding and outer spaces are tolerated, so the first three rows all give the bytes 0, 1, 2. In
  // AAF three symbols carry 18 bits for 2 bytes; F is 000101, so the two bits left over are 01 and
  // not zero. A plus sign (byte 43) is outside the accepted alphabet, and padding (byte 61) may
  // not stand between symbols.
  struct Case {
    const char* text;
    const char* fault;
    std::size_t len;
  } cases[] = {
      {R"({"to":1,"nonce":"AAEC","ct":""})", "", 3},
      {R"({"to":1,"nonce":"AAEC==","ct":""})", "", 3},
      {R"({"to":1,"nonce":" AAEC= ","ct":""})", "", 3},
      {R"({"to":1,"nonce":"AAF","ct":""})", "invalid last symbol 70, offset 2: non-zero trailing bits", 0},
      {R"({"to":1,"nonce":"AA=C","ct":""})", "invalid byte 61, offset 2", 0},
      {R"({"to":1,"nonce":"a+b/","ct":""})", "invalid byte 43, offset 1", 0},
      {R"({"to":1,"nonce":5,"ct":""})", "invalid type: integer `5`, expected a string", 0},
  };
  for (const auto& c : cases) {
    WrappedKey k;
    EXPECT_EQ(buffered(c.text, k), c.fault) << c.text;
    if (!*c.fault) {
      EXPECT_EQ(k.nonce.size(), c.len) << c.text;
      EXPECT_EQ(k.nonce, (Bytes{0, 1, 2})) << c.text;
      EXPECT_TRUE(k.ct.empty());
    }
  }
  // Directly from a document, the decoding fault is placed where the reader
  // stands when it gives up the record: just after the text here.
  WrappedKey k;
  EXPECT_EQ(direct(R"({"to":1,"nonce":"AAF","ct":""})", k),
            "invalid last symbol 70, offset 2: non-zero trailing bits at line 1 column 21");
}

TEST(Enumerations, NamesAndUnknownValueTexts) {
  EXPECT_EQ(enum_name(ChannelKind::Voice), "voice");
  EXPECT_EQ(enum_name(TrackKind::ScreenAudio), "screen_audio");
  EXPECT_EQ(enum_name(InputMode::PushToTalk), "PushToTalk");
  // Names must match exactly, including case and spaces. Two names are joined by "or", longer
  // lists start with "one of". The full list is part of the text, so adding a value to one of
  // these enumerations changes its row.
  struct Case {
    std::string fault;
    std::string expected;
  } cases[] = {
      {parse_name<ChannelKind>("Voice").message(), "unknown variant `Voice`, expected `text` or `voice`"},
      {parse_name<ChannelKind>(" voice").message(), "unknown variant ` voice`, expected `text` or `voice`"},
      {parse_name<MemberRole>("root").message(), "unknown variant `root`, expected one of `member`, `admin`, `owner`"},
      {parse_name<RelationKind>("").message(),
       "unknown variant ``, expected one of `friend`, `incoming`, `outgoing`, `blocked`"},
      {parse_name<TrackKind>("screenaudio").message(),
       "unknown variant `screenaudio`, expected one of `mic`, `camera`, `screen`, `screen_audio`"},
      {parse_name<FileKind>("file").message(), "unknown variant `file`, expected `attachment` or `avatar`"},
      {parse_name<BugStatus>("open").message(),
       "unknown variant `open`, expected one of `new`, `approved`, `rejected`, `fixed`"},
      {parse_name<ErrorCode>("teapot").message(),
       "unknown variant `teapot`, expected one of `bad_request`, `unauthorized`, `forbidden`, `not_found`, "
       "`invite_invalid`, `banned`, `rate_limited`, `version_mismatch`, `internal`"},
      {parse_name<InputMode>("pushtotalk").message(),
       "unknown variant `pushtotalk`, expected `VoiceActivity` or `PushToTalk`"},
      {parse_name<NoiseSuppression>("High").message(),
       "unknown variant `High`, expected one of `Off`, `Standard`, `Strong`, `Isolation`"},
      {parse_name<CameraQuality>("Strong").message(),
       "unknown variant `Strong`, expected one of `Low`, `Standard`, `High`"},
      {parse_name<ScreenPreset>("Fast").message(),
       "unknown variant `Fast`, expected one of `Saver`, `Standard`, `Smooth`, `Sharp`"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.fault, c.expected);
  // Standard is a name in three enumerations; the type argument decides which value it becomes.
  EXPECT_EQ(*parse_name<NoiseSuppression>("Standard"), NoiseSuppression::Standard);
  EXPECT_EQ(*parse_name<CameraQuality>("Standard"), CameraQuality::Standard);
  EXPECT_EQ(*parse_name<ScreenPreset>("Standard"), ScreenPreset::Standard);
  EXPECT_EQ(*parse_name<TrackKind>("screen_audio"), TrackKind::ScreenAudio);
}

TEST(Enumerations, BufferedForms) {
  // A value may be written as its name or as a map with that name as the single key. The map's
  // content must then be null or an empty map; a number or an array is refused.
  struct Case {
    const char* text;
    const char* fault;
  } cases[] = {
      {R"("voice")", ""},
      {R"({"voice":null})", ""},
      {R"({"voice":{}})", ""},
      {R"({"voice":1})", "invalid type: integer `1`, expected unit"},
      {R"({"voice":[]})", "invalid type: sequence, expected unit"},
      {"{}", "invalid value: map, expected map with a single key"},
      {R"({"text":null,"voice":null})", "invalid value: map, expected map with a single key"},
      {"5", "invalid type: integer `5`, expected string or map"},
      {"true", "invalid type: boolean `true`, expected string or map"},
      {"null", "invalid type: null, expected string or map"},
      {R"(["voice"])", "invalid type: sequence, expected string or map"},
      {R"("Voice")", "unknown variant `Voice`, expected `text` or `voice`"},
      {R"({"Voice":null})", "unknown variant `Voice`, expected `text` or `voice`"},
  };
  for (const auto& c : cases) {
    // Starts from the other value, so a read that reports success without storing anything still
    // fails the check.
    ChannelKind k = ChannelKind::Text;
    EXPECT_EQ(buffered(c.text, k), c.fault) << c.text;
    if (!*c.fault) EXPECT_EQ(k, ChannelKind::Voice) << c.text;
  }
}

TEST(Enumerations, DirectForms) {
  // Read directly, the map form takes null but not the empty map that a buffered value allows.
  // That fault stands at column 14, the colon, and a wrong name is reported at its closing quote.
  // A second key is a syntax fault, because the map has to close after null.
  struct Case {
    const char* text;
    const char* fault;
  } cases[] = {
      {R"("PushToTalk")", ""},
      {R"( {"PushToTalk" : null} )", ""},
      {R"({"PushToTalk":{}})", "invalid type: map, expected unit at line 1 column 14"},
      {R"("pushtotalk")", "unknown variant `pushtotalk`, expected `VoiceActivity` or `PushToTalk` at line 1 column 12"},
      {R"({"pushtotalk":null})",
       "unknown variant `pushtotalk`, expected `VoiceActivity` or `PushToTalk` at line 1 column 13"},
      {"{}", "expected value at line 1 column 2"},
      {"1", "expected value at line 1 column 1"},
      {"", "EOF while parsing a value at line 1 column 0"},
      {R"({"PushToTalk":null,"x":1})", "expected value at line 1 column 18"},
  };
  for (const auto& c : cases) {
    InputMode m = InputMode::VoiceActivity;
    EXPECT_EQ(direct(c.text, m), c.fault) << c.text;
    if (!*c.fault) EXPECT_EQ(m, InputMode::PushToTalk) << c.text;
  }
}

TEST(BackupManifest, ReadsBothFormsAndRefusesBadPairs) {
  auto empty = read_backup_manifest("{}");
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(*empty, BackupManifest{});

  BackupManifest m{"0.6.4", 1700000000000, "Club", {{"tovra.db", 4096}, {"f1", 12}}};
  auto back = read_backup_manifest(write_backup_manifest(m));
  ASSERT_TRUE(back.ok()) << back.error().text();
  EXPECT_EQ(*back, m);
  // Fixes the field order, the lack of spaces and the form of files, where each entry is a pair of
  // name and size.
  EXPECT_EQ(write_backup_manifest(m),
            R"({"version":"0.6.4","made_at":1700000000000,"name":"Club","files":[["tovra.db",4096],["f1",12]]})");

  auto short_arr = read_backup_manifest(R"(["0.6.4",5])");
  ASSERT_TRUE(short_arr.ok());
  EXPECT_EQ(short_arr->made_at, 5);
  EXPECT_TRUE(short_arr->name.empty());

  // A pair with one element has an invalid length, while a third element is reported as trailing
  // characters where it stands, at column 18. A record array that is too long gets the same text,
  // unlike the buffered form, which counts its elements. made_at ends at 9223372036854775807, so
  // one more is out of range.
  struct Case {
    const char* text;
    const char* fault;
  } cases[] = {
      {R"({"files":[["a",1,2]]})", "trailing characters at line 1 column 18"},
      {R"({"files":[["a"]]})", "invalid length 1, expected a tuple of size 2 at line 1 column 15"},
      {R"({"files":[{"a":1}]})", "invalid type: map, expected a tuple of size 2 at line 1 column 10"},
      {R"({"files":null})", "invalid type: null, expected a sequence at line 1 column 13"},
      {R"({"name":null})", "invalid type: null, expected a string at line 1 column 12"},
      {R"({"made_at":9223372036854775808})", "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 30"},
      {R"(["v",1,"n",[],5])", "trailing characters at line 1 column 15"},
      {"7", "invalid type: integer `7`, expected struct BackupManifest at line 1 column 1"},
  };
  for (const auto& c : cases) {
    auto r = read_backup_manifest(c.text);
    ASSERT_FALSE(r.ok()) << c.text;
    EXPECT_EQ(r.error().text(), c.fault) << c.text;
  }
}

TEST(TaggedUnions, RequestsReadBackThroughTheSameTables) {
  // The writer's output of every shape reads back to the same request.
  std::vector<Request> requests = {
      req::SendMessage{5, "hi", std::nullopt, "n", {"a"}},
      req::UpdateRole{4, std::nullopt, 7u, std::nullopt, true, -1},
      req::E2eeKeys{1, {WrappedKey{3, {1, 2}, {0xff}}}},
      req::Publish{TrackInfo{2, TrackKind::Camera, 1, 2, 3, {4}}},
      req::ReportBug{BugReport{"t", "b", "v", "o", "l"}},
      req::VoiceLeave{},
      req::Login{1, "u", Bytes(64, 7), "Ann", "code", "Tovra 0.6.4"},
  };
  for (const auto& q : requests) {
    ClientFrame f{9, q};
    json::Writer w;
    json::write_record(w, f);
    json::Reader r(w.text());
    ClientFrame back;
    json::Status s = json::read_record(r, back);
    ASSERT_TRUE(s) << w.text() << ": " << s.error().text();
    EXPECT_EQ(back.id, 9u);
    EXPECT_EQ(back.req, q) << w.text();
  }

  // op may follow other members and req may come before id, so members have to be held until the
  // variant is known. An op with no variant of its own, such as Typing, is accepted along with
  // what it carries. In the array form the tag is not counted: ["ping"] has length 0 and
  // ["ping",1,2] has length 2. A missing id is noticed only at the closing brace of the frame,
  // column 27.
  struct Case {
    const char* text;
    const char* fault;
  } cases[] = {
      {R"({"id":1,"req":{"channel_id":3,"op":"typing"}})", ""},
      {R"({"req":["typing",3],"id":1})", ""},
      {R"({"id":1,"req":{"op":"Typing","x":[]}})", ""},
      {R"({"id":1,"req":{"op":5}})", "invalid type: integer `5`, expected variant identifier at line 1 column 21"},
      {R"({"id":1,"req":{"op":"ping","op":"ping"}})", "duplicate field `op` at line 1 column 31"},
      {R"({"id":1,"req":{"t":1}})", "missing field `op` at line 1 column 21"},
      {R"({"id":1,"req":"ping"})", "invalid type: string \"ping\", expected internally tagged enum Request at line 1 column 20"},
      {R"({"id":1,"req":["ping"]})", "invalid length 0, expected struct variant Request::Ping with 1 element at line 1 column 23"},
      {R"({"id":1,"req":["ping",1,2]})", "invalid length 2, expected 1 element in sequence at line 1 column 27"},
      {R"({"id":1,"req":["voice_leave",1]})", "invalid length 1, expected 0 elements in sequence at line 1 column 32"},
      {R"({"req":{"op":"ping","t":1}})", "missing field `id` at line 1 column 27"},
  };
  for (const auto& c : cases) {
    json::Reader r(c.text);
    ClientFrame f;
    json::Status s = json::read_record(r, f);
    if (s) s = r.finish();
    EXPECT_EQ(s ? "" : s.error().text(), c.fault) << c.text;
  }
}

TEST(TaggedUnions, FileRequestHasNoCatchAll) {
  json::Reader r(R"({"op":"delete","id":"x"})");
  json::Tagged t;
  // Column 14 is the closing quote of delete, so the unknown name is refused as soon as it is
  // read, before id.
  json::Status s = json::read_tagged(r, kFileRequestTagSpec, t);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().text(), "unknown variant `delete`, expected one of `get`, `put`, `backup` at line 1 column 14");

  json::Reader ok(R"({"size":5,"op":"put","kind":{"avatar":null},"name":"a","mime":"m"})");
  // Reading takes two steps: read_tagged finds the variant and fills t, then read_alternative
  // builds the request from t alone. size comes before op in this text, so t must also carry
  // members met before the tag. t is reused after the failed read above, which must not affect the
  // result.
  ASSERT_TRUE(json::read_tagged(ok, kFileRequestTagSpec, t));
  FileRequest req;
  ASSERT_TRUE(json::read_alternative(t, req));
  EXPECT_EQ(req, FileRequest(file::Put{FileKind::Avatar, "a", "m", 5}));
}
