/*
 * Checks the frame codec in both directions. Outgoing requests become a four-byte length header
 * plus a JSON body, and the tests compare the result exactly. On the way in, body_length judges a
 * header, and the decoders take a body without its header and give a frame, a file reply or an
 * error. The fault tables compare full texts with line and column, so a change in the wording or
 * in the point where reading stops shows up here. The tests share no state and can run in any
 * order.
 */
#include <gtest/gtest.h>

#include <string>

#include "proto/framing.h"

using namespace tovra;

namespace {

// Drops the length header. The frame must hold at least four bytes; with fewer, begin() + 4 would
// run past the end.
std::string body_of(const std::vector<std::uint8_t>& frame) {
  return std::string(frame.begin() + 4, frame.end());
}

std::string decode_fault(std::string_view body) {
  auto r = framing::decode_server_frame(body);
  // Success gives a word that matches none of the expected faults, so a body that should fail but
  // decodes is seen in the comparison.
  if (r.ok()) return "decoded";
  return r.error().text();
}

// deep(2, '[', ']') gives `[[]]`. This suits arrays but not nested objects, which need keys. A
// negative count would turn into a huge size in the cast.
std::string deep(int levels, char open, char close) {
  return std::string(static_cast<std::size_t>(levels), open) + std::string(static_cast<std::size_t>(levels), close);
}

}  // namespace

TEST(Framing, EncodesTypingRequestExactly) {
  ClientFrame f{7, req::Typing{3}};
  auto frame = framing::encode_client_frame(f);
  // The header is big-endian and counts the body alone: 45 characters, which is 0x2D in the last
  // byte.
  ASSERT_EQ(frame.size(), 4u + 45u);
  EXPECT_EQ(frame[0], 0x00);
  EXPECT_EQ(frame[1], 0x00);
  EXPECT_EQ(frame[2], 0x00);
  EXPECT_EQ(frame[3], 0x2D);
  EXPECT_EQ(body_of(frame), R"({"id":7,"req":{"op":"typing","channel_id":3}})");
}

TEST(Framing, EncodesFileRequestsInKeyOrder) {
  // Comparing the whole text fixes the key order and the absence of blanks, not just the values.
  EXPECT_EQ(body_of(framing::encode_file_request(file::Put{FileKind::Avatar, "a.png", "image/png", 42})),
            R"({"op":"put","kind":"avatar","name":"a.png","mime":"image/png","size":42})");
  EXPECT_EQ(body_of(framing::encode_file_request(file::Get{"abc"})), R"({"op":"get","id":"abc"})");
  EXPECT_EQ(body_of(framing::encode_file_request(file::Backup{"manifest"})), R"({"op":"backup","item":"manifest"})");
}

TEST(Framing, HeaderLimitIsInclusive) {
  // 0x00100000 is 1048576, or 1 MiB, and still passes; one byte more is refused from the header
  // alone, before there is a body.
  std::array<std::uint8_t, 4> at_limit{0x00, 0x10, 0x00, 0x00};
  auto ok = framing::body_length(at_limit);
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(*ok, 1048576u);

  std::array<std::uint8_t, 4> over{0x00, 0x10, 0x00, 0x01};
  auto bad = framing::body_length(over);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().kind, FrameError::Kind::TooLarge);
  EXPECT_EQ(bad.error().text(), "control frame too large (1048577 bytes)");

  std::array<std::uint8_t, 4> zero{0, 0, 0, 0};
  // A length of zero is no header fault. The empty body fails when it is decoded, at column 0
  // because nothing was read.
  ASSERT_TRUE(framing::body_length(zero).ok());
  EXPECT_EQ(decode_fault(""), "malformed control frame: EOF while parsing a value at line 1 column 0");
}

TEST(Framing, ServerFrameFaultTexts) {
  // A valid event shared by the rows that test something else, so that it adds no fault of its
  // own.
  const std::string ev = R"("ev":{"type":"ok"})";
  struct Case {
    std::string body;
    // 18446744073709551616 is 2^64, one above the largest u64, and is therefore read as a floating
    // point number; -0 is too, to keep its sign. In the last row `re` still follows the event, and
    // the place is column 21, the event's own closing brace, not the frame's.
    std::string fault;
  } cases[] = {
      {R"({"re":1})", "missing field `ev` at line 1 column 8"},
      {R"({"re":-1,)" + ev + "}", "invalid value: integer `-1`, expected u64 at line 1 column 8"},
      {R"({"re":-0,)" + ev + "}", "invalid type: floating point `-0.0`, expected u64 at line 1 column 8"},
      {R"({"re":1.0,)" + ev + "}", "invalid type: floating point `1.0`, expected u64 at line 1 column 9"},
      {R"({"re":1e2,)" + ev + "}", "invalid type: floating point `100.0`, expected u64 at line 1 column 9"},
      {R"({"re":18446744073709551616,)" + ev + "}",
       "invalid type: floating point `1.8446744073709552e19`, expected u64 at line 1 column 26"},
      {R"({"re":null,)" + ev + "}", "invalid type: null, expected u64 at line 1 column 10"},
      {R"({"re":"1",)" + ev + "}", "invalid type: string \"1\", expected u64 at line 1 column 9"},
      {R"({"re":1,"re":2,)" + ev + "}", "duplicate field `re` at line 1 column 12"},
      {"[3]", "invalid length 1, expected struct ServerFrame with 2 elements at line 1 column 3"},
      {"[]", "invalid length 1, expected struct ServerFrame with 2 elements at line 1 column 2"},
      {"5", "invalid type: integer `5`, expected struct ServerFrame at line 1 column 1"},
      {R"([3,{"type":"ok"},5])", "trailing characters at line 1 column 18"},
      {"{" + ev + "}{}", "trailing characters at line 1 column 21"},
      {"{" + ev + ",}", "trailing comma at line 1 column 21"},
      {"{" + ev, "EOF while parsing an object at line 1 column 19"},
      {"{\n  \"re\": 1\n}", "missing field `ev` at line 3 column 1"},
      // Faults of the event's first pass are placed where the event closes.
      {R"({"re":0,"ev":{"x":1}})", "missing field `type` at line 1 column 20"},
      {R"({"re":0,"ev":{"type":"ok","type":5}})", "duplicate field `type` at line 1 column 32"},
      {R"({"re":0,"ev":{"type":5}})", "invalid type: integer `5`, expected variant identifier at line 1 column 22"},
      {R"({"re":0,"ev":null})", "invalid type: null, expected internally tagged enum Event at line 1 column 17"},
      {R"({"re":0,"ev":"ok"})", "invalid type: string \"ok\", expected internally tagged enum Event at line 1 column 17"},
      {R"({"re":0,"ev":[]})", "missing field `type` at line 1 column 15"},
      // Faults of the buffered content are placed where the frame closes.
      {R"({"re":0,"ev":{"type":"pong"}})", "missing field `t` at line 1 column 29"},
      {R"({"re":0,"ev":["typing",5]})",
       "invalid length 1, expected struct variant Event::Typing with 2 elements at line 1 column 26"},
      {R"({"re":0,"ev":["typing",5,"u",1]})", "invalid length 3, expected 2 elements in sequence at line 1 column 32"},
      {R"({"re":0,"ev":["ok",1]})", "invalid length 1, expected 0 elements in sequence at line 1 column 22"},
      {R"({"ev":{"type":"pong"},"re":1})", "missing field `t` at line 1 column 21"},
  };
  for (const auto& c : cases) EXPECT_EQ(decode_fault(c.body), "malformed control frame: " + c.fault) << c.body;
}

TEST(Framing, ServerFrameReadsEveryForm) {
  // The largest u64 must come through exactly, which it could not do by way of a double.
  auto max = framing::decode_server_frame(R"({"re":18446744073709551615,"ev":{"type":"ok"}})");
  ASSERT_TRUE(max.ok()) << max.error().text();
  EXPECT_EQ(max->re, 18446744073709551615u);
  EXPECT_TRUE(std::holds_alternative<ev::Ok>(max->ev));

  auto arr = framing::decode_server_frame(R"([3, {"type":"pong","t":9}])");
  ASSERT_TRUE(arr.ok()) << arr.error().text();
  EXPECT_EQ(arr->re, 3u);
  ASSERT_TRUE(std::holds_alternative<ev::Pong>(arr->ev));
  EXPECT_EQ(std::get<ev::Pong>(arr->ev).t, 9u);

  // A missing `re` reads as 0, and white space around the frame is not counted as trailing
  // characters.
  auto no_re = framing::decode_server_frame(" {\"ev\":{\"t\":1,\"type\":\"pong\"}}\r\n\t ");
  ASSERT_TRUE(no_re.ok()) << no_re.error().text();
  EXPECT_EQ(no_re->re, 0u);

  // Unknown keys are skipped both before and after the known ones.
  auto extra = framing::decode_server_frame(
      R"({"x":{"a":[1,2,{"b":null}],"c":"\u00e9"},"re":2,"ev":{"type":"Hello","y":[[{}]]},"z":null})");
  ASSERT_TRUE(extra.ok()) << extra.error().text();
  EXPECT_TRUE(std::holds_alternative<ev::Unknown>(extra->ev));

  auto err = framing::decode_server_frame(R"({"re":4,"ev":{"message":"No.","code":"forbidden","more":[1],"type":"error"}})");
  ASSERT_TRUE(err.ok()) << err.error().text();
  ASSERT_TRUE(std::holds_alternative<ev::Error>(err->ev));
  EXPECT_EQ(std::get<ev::Error>(err->ev).code, ErrorCode::Forbidden);
  EXPECT_EQ(std::get<ev::Error>(err->ev).message, "No.");
}

TEST(Framing, UnknownKeyOfAnyDepthIsSkippedButEventsKeepTheBudget) {
  std::string skipped = R"({"re":1,"deep":)" + deep(500, '[', ']') + R"(,"ev":{"type":"ok"}})";
  EXPECT_TRUE(framing::decode_server_frame(skipped).ok());
  std::string deep_objects = R"({"re":1,"deep":)";
  // Written out by hand because each nested object needs a key; the loop opens 500 levels and the
  // string of braces closes them.
  for (int i = 0; i < 500; ++i) deep_objects += R"({"k":)";
  deep_objects += "0" + std::string(500, '}') + R"(,"ev":{"type":"ok"}})";
  EXPECT_TRUE(framing::decode_server_frame(deep_objects).ok());

  // Frame object = level 1, event = level 2: 125 arrays inside reach 127.
  std::string fits = R"({"re":0,"ev":{"type":"ok","x":)" + deep(125, '[', ']') + "}}";
  EXPECT_TRUE(framing::decode_server_frame(fits).ok());
  // One level more makes 128. The text before the arrays is 30 characters long, so the 126th
  // bracket, where the reader gives up, is at column 156.
  std::string too_deep = R"({"re":0,"ev":{"type":"ok","x":)" + deep(126, '[', ']') + "}}";
  EXPECT_EQ(decode_fault(too_deep), "malformed control frame: recursion limit exceeded at line 1 column 156");

  // Half a million levels of an unknown key pass within a 1 MiB body.
  std::string huge = R"({"re":1,"deep":)" + deep(500000, '[', ']') + R"(,"ev":{"type":"ok"}})";
  EXPECT_LE(huge.size(), MAX_FRAME_BODY);
  EXPECT_TRUE(framing::decode_server_frame(huge).ok());
  // A skipped value must still be well-formed.
  EXPECT_EQ(decode_fault(R"({"x":[1,}],"ev":{"type":"ok"}})"),
            "malformed control frame: expected value at line 1 column 9");
}

TEST(Framing, FileReply) {
  // Fields left out read as empty strings or 0; `ok` alone is required, as the first row of the
  // table below shows.
  auto r = framing::decode_file_reply(R"({"ok":false,"error":"Too big."})");
  ASSERT_TRUE(r.ok()) << r.error().text();
  EXPECT_EQ(*r, (FileReply{false, "", "", 0, "Too big."}));

  auto full = framing::decode_file_reply(R"(["ok"!])");
  EXPECT_FALSE(full.ok());

  // The array may stop before the error text, which then reads as empty.
  auto arr = framing::decode_file_reply(R"([true,"f1","image/png",12])");
  ASSERT_TRUE(arr.ok()) << arr.error().text();
  EXPECT_EQ(*arr, (FileReply{true, "f1", "image/png", 12, ""}));

  struct Case {
    const char* body;
    const char* fault;
  } cases[] = {
      {R"({"error":"x"})", "missing field `ok` at line 1 column 13"},
      {R"({"ok":true,"error":null})", "invalid type: null, expected a string at line 1 column 23"},
      {R"({"ok":1})", "invalid type: integer `1`, expected a boolean at line 1 column 7"},
      {"[]", "invalid length 0, expected struct FileReply with 5 elements at line 1 column 2"},
      {R"({"ok":true,"size":-5})", "invalid value: integer `-5`, expected u64 at line 1 column 20"},
  };
  for (const auto& c : cases) {
    auto f = framing::decode_file_reply(std::string_view(c.body));
    // Must stop the test on success, since error() is read next.
    ASSERT_FALSE(f.ok()) << c.body;
    EXPECT_EQ(f.error().text(), std::string("malformed control frame: ") + c.fault) << c.body;
  }
}

TEST(Framing, LogTextCapsQuotedStrings) {
  std::string long_text(1000, 'a');
  auto r = framing::decode_file_reply(R"({"ok":")" + long_text + R"("})");
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().text().find(long_text), std::string::npos);
  // The cap applies to the quoted string, not to the whole line: 200 letters and "..." remain,
  // while the prefix, the expected type and the place are kept. The column still refers to the
  // uncut body: 6 characters before the string plus 1002 with its quotes make 1008.
  std::string log = r.error().text_for_log(200);
  EXPECT_EQ(log, "malformed control frame: invalid type: string \"" + std::string(200, 'a') +
                     "...\", expected a boolean at line 1 column 1008");
}
