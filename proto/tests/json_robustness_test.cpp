// Mutated bodies: every truncation and many single-byte changes of real
// frames must fail or succeed cleanly (the sanitizer build checks memory), and
// whatever parses must survive a write/parse round trip unchanged.
#include <gtest/gtest.h>

#include <string>

#include "proto/framing.h"
#include "proto/json_value.h"
#include "proto/json_writer.h"

using namespace tovra;

namespace {

// Writes a buffered value back as JSON, recursing into arrays and objects. The recursion goes as
// deep as the value, which the parser's nesting limit bounds.
void write_value(json::Writer& w, const json::Value& v) {
  switch (v.kind()) {
    case json::Kind::Null: w.null(); break;
    case json::Kind::Bool: w.boolean(v.as_bool()); break;
    case json::Kind::Unsigned: w.unsigned_integer(v.as_unsigned()); break;
    case json::Kind::Signed: w.signed_integer(v.as_signed()); break;
    // A float goes out as a quoted string, so 1.5e3 becomes "1500.0" and is read back as Text. The
    // second write then gives the same bytes, which is why the round trip compares written texts
    // and not kinds.
    case json::Kind::Float: w.string(json::format_float(v.as_float())); break;
    case json::Kind::Text: w.string(v.as_text()); break;
    case json::Kind::Array:
      w.begin_array();
      for (const auto& item : v.items()) write_value(w, item);
      w.end_array();
      break;
    case json::Kind::Object:
      w.begin_object();
      // Members are written in stored order with repeated keys kept, so nothing is merged between
      // the two writes.
      for (const auto& m : v.members()) {
        w.key(m.key);
        write_value(w, m.value);
      }
      w.end_object();
      break;
  }
}

// Parses text; when it parses, checks that writing and re-reading is stable.
void check_round_trip(const std::string& text) {
  json::Arena a1;
  json::Value v1;
  // Mutated text may well be refused; that ends the check without a failure.
  if (!json::parse(text, a1, v1)) return;
  json::Writer w1;
  write_value(w1, v1);
  json::Arena a2;
  json::Value v2;
  json::Status s = json::parse(w1.text(), a2, v2);
  // An ASSERT inside a helper leaves only the helper, so the calling loop goes on with the next
  // mutation.
  ASSERT_TRUE(s) << w1.text() << ": " << s.error().text();
  json::Writer w2;
  write_value(w2, v2);
  EXPECT_EQ(w1.text(), w2.text());
}

const char* kBodies[] = {
    R"({"re":12,"ev":{"type":"error","code":"forbidden","message":"You can't \"do\" that.\n"}})",
    R"([3,{"type":"pong","t":18446744073709551615}])",
    R"({"ev":["typing",-5,"u\u00e9\ud83d\ude00"],"re":0,"x":[1.5e3,-0,null,true,{"a":{}}]})",
    R"({"ok":false,"id":"f","mime":"image/png","size":12,"error":"\t\\/"})",
};

}  // namespace

TEST(JsonRobustness, MutatedFramesFailCleanly) {
  // Structural bytes, pieces of numbers and literals, control bytes, and bytes that break UTF-8: a
  // stray continuation (0x80), lead bytes without their tail (0xc3, 0xed) and one that is never
  // valid (0xff).
  const unsigned char replacements[] = {'"', '\\', '{', '}', '[', ']', ',', ':', '0', '-', 'e', '.', 'n', ' ',
                                        0x00, 0x01, 0x7f, 0x80, 0xc3, 0xed, 0xff};
  for (const char* body : kBodies) {
    std::string base(body);
    // The bound is inclusive, so both the empty text and the whole body are run.
    for (std::size_t cut = 0; cut <= base.size(); ++cut) {
      std::string t = base.substr(0, cut);
      (void)framing::decode_server_frame(t);
      (void)framing::decode_file_reply(t);
      check_round_trip(t);
    }
    for (std::size_t i = 0; i < base.size(); ++i) {
      for (unsigned char c : replacements) {
        std::string t = base;
        // A replacement can equal the byte already there, in which case the unchanged body is
        // tested again. A 0x00 does not shorten t, since std::string carries its length.
        t[i] = static_cast<char>(c);
        auto f = framing::decode_server_frame(t);
        if (!f.ok()) {
          // Every fault has a place inside the body.
          ASSERT_TRUE(f.error().json.has_value());
          // The reference points into f, which stays alive to the end of this round.
          const auto& e = *f.error().json;
          ASSERT_TRUE(e.has_position()) << t << ": " << e.text();
        }
        (void)framing::decode_file_reply(t);
        check_round_trip(t);
      }
    }
  }
}
