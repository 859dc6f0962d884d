// Every way a client frame can fail to decode, with the exact text the
// server logs: message, then the place where reading stopped.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "server/codec/control_frames.h"

namespace tovra {
namespace {

// One row pairs a frame that must be refused with the full text of its refusal. Both views point
// at string literals, which last for the whole run, so the tables can be constexpr. Several bodies
// hold more than one fault and so fix which one wins. Keys are taken in the order sent:
// "channel_id":null before a second "channel_id" gives the null fault, not the duplicate. Missing
// fields are looked for in a fixed order: create_role with just "perms" lacks both name and color,
// and name is the one reported.
struct BadFrame {
  // Columns count from 1, so the one for a new row can be found by measuring its body. {"id":1} is
  // 8 characters long, and the absence of "req" is noticed at the closing brace, hence column 8.
  // The bodies are written on one line, which is why the expected line is 1 throughout. The j in
  // the raw string delimiters lets a body or a message hold a closing parenthesis followed by a
  // quote without ending the literal.
  std::string_view body;
  // The wording tells how a number was read before it was matched to its field. An integer within
  // 64 bits that the field cannot hold is an invalid value: 9223372036854775808 for an i64, 256
  // for a u8. One beyond both 64-bit ranges becomes a floating point number and is an invalid
  // type: 18446744073709551616 is printed as 1.8446744073709552e19. A fraction or an exponent has
  // the same result even where the value is whole, so 5.0 and 1e3 are refused as an id, and so is
  // -0, which is kept as -0.0.
  std::string_view text;
};

// Decodes one row and checks the refusal in two steps: error() is read only after ok() has been
// found false. The function has to return void, because ASSERT_FALSE leaves it by a plain return.
// That return ends this helper and not the calling test, so a frame that is wrongly accepted does
// not keep the loop from trying the rows after it.
void expect_fault(const BadFrame& c) {
  auto r = framing::decode_client_frame(c.body);
  // A failure is reported with this same source line whichever row caused it, so the body is added
  // to the message to tell the rows apart.
  ASSERT_FALSE(r.ok()) << c.body;
  // The whole text is compared, so numbers inside a message are checked too. For Base64 they are a
  // byte's value and its offset from 0: "AA+A" gives byte 43, the plus sign, at offset 2, since
  // neither plus nor slash belongs to the accepted alphabet. "AAB" is three symbols, 18 bits for
  // two bytes, and the two bits left over must be zero; B stands for 000001, so it is refused as
  // last symbol 66. "AAAAA" leaves one symbol over, which cannot make a byte, and fails on its
  // length of 5.
  EXPECT_EQ(r.error().text(), c.text) << c.body;
}

// The envelope: object and array forms, the id, the "op" tag, trailing bytes.
constexpr BadFrame kFrameFaults[] = {
    {R"j({"id":1,"req":{"op":"ping"}})j", R"j(missing field `t` at line 1 column 28)j"},
    {R"j({"req":{"op":"ping","t":1}})j", R"j(missing field `id` at line 1 column 27)j"},
    {R"j({"id":1})j", R"j(missing field `req` at line 1 column 8)j"},
    {R"j({"id":-1,"req":{"op":"ping","t":1}})j", R"j(invalid value: integer `-1`, expected u64 at line 1 column 8)j"},
    {R"j({"id":1.0,"req":{"op":"ping","t":1}})j", R"j(invalid type: floating point `1.0`, expected u64 at line 1 column 9)j"},
    {R"j({"id":18446744073709551616,"req":{"op":"ping","t":1}})j", R"j(invalid type: floating point `1.8446744073709552e19`, expected u64 at line 1 column 26)j"},
    {R"j({"id":-0,"req":{"op":"ping","t":1}})j", R"j(invalid type: floating point `-0.0`, expected u64 at line 1 column 8)j"},
    {R"j({"id":5.0,"req":{"op":"ping","t":1}})j", R"j(invalid type: floating point `5.0`, expected u64 at line 1 column 9)j"},
    {R"j({"id":1e3,"req":{"op":"ping","t":1}})j", R"j(invalid type: floating point `1000.0`, expected u64 at line 1 column 9)j"},
    {R"j({"id":1,"id":2,"req":{"op":"ping","t":1}})j", R"j(duplicate field `id` at line 1 column 12)j"},
    {R"j({"id":1,"req":{"op":5}})j", R"j(invalid type: integer `5`, expected variant identifier at line 1 column 21)j"},
    {R"j({"id":1,"req":{"t":1}})j", R"j(missing field `op` at line 1 column 21)j"},
    {R"j({"id":1,"req":{"op":"ping","op":"ping"}})j", R"j(duplicate field `op` at line 1 column 31)j"},
    {R"j({"id":1,"req":"ping"})j", R"j(invalid type: string "ping", expected internally tagged enum Request at line 1 column 20)j"},
    {R"j([1])j", R"j(invalid length 1, expected struct ClientFrame with 2 elements at line 1 column 3)j"},
    {R"j([1,["ping",5],3])j", R"j(trailing characters at line 1 column 15)j"},
    {R"j([1,["ping"]])j", R"j(invalid length 0, expected struct variant Request::Ping with 1 element at line 1 column 12)j"},
    {R"j([1,["ping",5,6]])j", R"j(invalid length 2, expected 1 element in sequence at line 1 column 16)j"},
    {R"j([1,["voice_leave",1]])j", R"j(invalid length 1, expected 0 elements in sequence at line 1 column 21)j"},
    {R"j([1,[]])j", R"j(missing field `op` at line 1 column 5)j"},
    {R"j("x")j", R"j(invalid type: string "x", expected struct ClientFrame at line 1 column 3)j"},
    {R"j({"id":1,"req":{"op":"ping","t":1}}x)j", R"j(trailing characters at line 1 column 35)j"},
    {R"j({"id":1,"req":{"op":"fetch_history","channel_id":1}})j", R"j(missing field `limit` at line 1 column 52)j"},
    {R"j([1,["fetch_history",1]])j", R"j(invalid length 2, expected struct variant Request::FetchHistory with 3 elements at line 1 column 23)j"},
    {R"j([1,["login",1,"u","AAAA"]])j", R"j(invalid length 3, expected struct variant Request::Login with 6 elements at line 1 column 26)j"},
    {R"j({"id":1,"req":{"op":"set_bug_status","id":1,"status":"bad"}})j", R"j(unknown variant `bad`, expected one of `new`, `approved`, `rejected`, `fixed` at line 1 column 60)j"},
    {R"j({"id":1,"req":{"op":"set_role","user_id":"u","role":"x"}})j", R"j(unknown variant `x`, expected one of `member`, `admin`, `owner` at line 1 column 57)j"},
    {R"j({"id":1,"req":{"op":"create_channel","name":"u","kind":{}}})j", R"j(invalid value: map, expected map with a single key at line 1 column 59)j"},
    {R"j({"id":1,"req":{"op":"create_channel","name":"u","kind":{"text":null,"voice":null}}})j", R"j(invalid value: map, expected map with a single key at line 1 column 83)j"},
    {R"j({"id":1,"req":{"op":"create_channel","name":"u","kind":{"voice":1}}})j", R"j(invalid type: integer `1`, expected unit at line 1 column 68)j"},
    {R"j({"id":1,"req":{"op":"create_channel","name":"u","kind":null}})j", R"j(invalid type: null, expected string or map at line 1 column 61)j"},
    {R"j({"id":1,"req":{"op":"login","proto":1,"user_id":"u","sig":"AA+A","name":"n"}})j", R"j(invalid byte 43, offset 2 at line 1 column 77)j"},
    {R"j({"id":1,"req":{"op":"ping","t":01}})j", R"j(invalid number at line 1 column 33)j"},
    {R"j({"id":1,"req":{"op":"ping","t":1e999}})j", R"j(number out of range at line 1 column 36)j"},
    {R"j(5)j", R"j(invalid type: integer `5`, expected struct ClientFrame at line 1 column 1)j"},
    {R"j(null)j", R"j(invalid type: null, expected struct ClientFrame at line 1 column 4)j"},
    {R"j({"id":1,"req":{"op":"ping","t":1})j", R"j(EOF while parsing an object at line 1 column 33)j"},
    {R"j({"id":1,"req":{"op":"ping","t":1},})j", R"j(trailing comma at line 1 column 35)j"},
};

// Field readers of every op: missing, duplicate, wrong kinds, ranges, enum
// words and forms, Base64, records, and the array forms' lengths.
constexpr BadFrame kRequestFaults[] = {
    {R"j({"id":1,"req":{"op":"login","user_id":"u","sig":"AAAA"}})j", R"j(missing field `proto` at line 1 column 56)j"},
    {R"j({"id":1,"req":{"op":"login","proto":1,"user_id":"u"}})j", R"j(missing field `sig` at line 1 column 53)j"},
    {R"j({"id":1,"req":{"op":"login","proto":1,"user_id":"u","sig":"AAAA","name":"n","client":null}})j", R"j(invalid type: null, expected a string at line 1 column 91)j"},
    {R"j({"id":1,"req":{"op":"login","proto":-1,"user_id":"u","sig":"AAAA","name":"n"}})j", R"j(invalid value: integer `-1`, expected u32 at line 1 column 78)j"},
    {R"j({"id":1,"req":{"op":"login","proto":4294967296,"user_id":"u","sig":"AAAA","name":"n"}})j", R"j(invalid value: integer `4294967296`, expected u32 at line 1 column 86)j"},
    {R"j({"id":1,"req":{"op":"login","proto":1,"user_id":"u","sig":"AA/A","name":"n"}})j", R"j(invalid byte 47, offset 2 at line 1 column 77)j"},
    {R"j({"id":1,"req":{"op":"login","proto":1,"user_id":"u","sig":"AAAAA","name":"n"}})j", R"j(invalid input length 5 at line 1 column 78)j"},
    {R"j({"id":1,"req":{"op":"login","proto":1,"user_id":"u","sig":"AAB","name":"n"}})j", R"j(invalid last symbol 66, offset 2: non-zero trailing bits at line 1 column 76)j"},
    {R"j({"id":1,"req":{"op":"send_message","channel_id":1,"content":"x","attachments":null}})j", R"j(invalid type: null, expected a sequence at line 1 column 84)j"},
    {R"j({"id":1,"req":{"op":"send_message","channel_id":1,"content":"x","nonce":null}})j", R"j(invalid type: null, expected a string at line 1 column 78)j"},
    {R"j({"id":1,"req":{"op":"send_message","channel_id":1,"content":"x","attachments":[1]}})j", R"j(invalid type: integer `1`, expected a string at line 1 column 83)j"},
    {R"j({"id":1,"req":{"op":"send_message","channel_id":1,"content":"x","attachments":"f"}})j", R"j(invalid type: string "f", expected a sequence at line 1 column 83)j"},
    {R"j({"id":1,"req":{"op":"send_message","channel_id":9223372036854775808,"content":"x"}})j", R"j(invalid value: integer `9223372036854775808`, expected i64 at line 1 column 83)j"},
    {R"j({"id":1,"req":{"op":"send_message","channel_id":-9223372036854775809,"content":"x"}})j", R"j(invalid type: floating point `-9.223372036854776e18`, expected i64 at line 1 column 84)j"},
    {R"j({"id":1,"req":{"op":"send_message","channel_id":5.0,"content":"x"}})j", R"j(invalid type: floating point `5.0`, expected i64 at line 1 column 67)j"},
    {R"j({"id":1,"req":{"op":"send_message","channel_id":"5","content":"x"}})j", R"j(invalid type: string "5", expected i64 at line 1 column 67)j"},
    {R"j({"id":1,"req":{"op":"send_message","channel_id":1,"content":null}})j", R"j(invalid type: null, expected a string at line 1 column 66)j"},
    {R"j({"id":1,"req":{"op":"react","message_id":1,"emoji":"x","add":"true"}})j", R"j(invalid type: string "true", expected a boolean at line 1 column 69)j"},
    {R"j({"id":1,"req":{"op":"react","message_id":1,"emoji":"x","add":1}})j", R"j(invalid type: integer `1`, expected a boolean at line 1 column 64)j"},
    {R"j({"id":1,"req":{"op":"react","message_id":1,"emoji":"x","add":null}})j", R"j(invalid type: null, expected a boolean at line 1 column 67)j"},
    {R"j({"id":1,"req":{"op":"fetch_history","channel_id":1,"limit":4294967296}})j", R"j(invalid value: integer `4294967296`, expected u32 at line 1 column 71)j"},
    {R"j({"id":1,"req":{"op":"fetch_history","channel_id":1,"limit":-1}})j", R"j(invalid value: integer `-1`, expected u32 at line 1 column 63)j"},
    {R"j({"id":1,"req":{"op":"ping","t":-1}})j", R"j(invalid value: integer `-1`, expected u64 at line 1 column 35)j"},
    {R"j({"id":1,"req":{"op":"ping","t":1.5}})j", R"j(invalid type: floating point `1.5`, expected u64 at line 1 column 36)j"},
    {R"j({"id":1,"req":{"op":"typing","channel_id":1,"channel_id":2}})j", R"j(duplicate field `channel_id` at line 1 column 60)j"},
    {R"j({"id":1,"req":{"op":"typing","channel_id":null,"channel_id":2}})j", R"j(invalid type: null, expected i64 at line 1 column 63)j"},
    {R"j({"id":1,"req":{"op":"create_invite","max_uses":4294967296}})j", R"j(invalid value: integer `4294967296`, expected u32 at line 1 column 59)j"},
    {R"j({"id":1,"req":{"op":"create_invite","max_uses":-1}})j", R"j(invalid value: integer `-1`, expected u32 at line 1 column 51)j"},
    {R"j({"id":1,"req":{"op":"create_invite","max_uses":5.0}})j", R"j(invalid type: floating point `5.0`, expected u32 at line 1 column 52)j"},
    {R"j({"id":1,"req":{"op":"create_invite","expires_secs":-1}})j", R"j(invalid value: integer `-1`, expected u64 at line 1 column 55)j"},
    {R"j({"id":1,"req":{"op":"create_channel","name":"x","kind":"Voice"}})j", R"j(unknown variant `Voice`, expected `text` or `voice` at line 1 column 64)j"},
    {R"j({"id":1,"req":{"op":"create_channel","name":"x","kind":" voice"}})j", R"j(unknown variant ` voice`, expected `text` or `voice` at line 1 column 65)j"},
    {R"j({"id":1,"req":{"op":"create_channel","name":"x","kind":1}})j", R"j(invalid type: integer `1`, expected string or map at line 1 column 58)j"},
    {R"j({"id":1,"req":{"op":"create_channel","name":"x","kind":["voice"]}})j", R"j(invalid type: sequence, expected string or map at line 1 column 66)j"},
    {R"j({"id":1,"req":{"op":"create_channel","name":"x","kind":true}})j", R"j(invalid type: boolean `true`, expected string or map at line 1 column 61)j"},
    {R"j({"id":1,"req":{"op":"create_channel"}})j", R"j(missing field `name` at line 1 column 38)j"},
    {R"j({"id":1,"req":{"op":"create_channel","name":"x"}})j", R"j(missing field `kind` at line 1 column 49)j"},
    {R"j({"id":1,"req":{"op":"set_role","user_id":"u","role":"boss"}})j", R"j(unknown variant `boss`, expected one of `member`, `admin`, `owner` at line 1 column 60)j"},
    {R"j({"id":1,"req":{"op":"set_role"}})j", R"j(missing field `user_id` at line 1 column 32)j"},
    {R"j({"id":1,"req":{"op":"kick"}})j", R"j(missing field `user_id` at line 1 column 28)j"},
    {R"j({"id":1,"req":{"op":"update_profile","name":"a","name":"b"}})j", R"j(duplicate field `name` at line 1 column 60)j"},
    {R"j({"id":1,"req":{"op":"set_avatar","file_id":5}})j", R"j(invalid type: integer `5`, expected a string at line 1 column 46)j"},
    {R"j({"id":1,"req":{"op":"create_role","name":"r","color":1}})j", R"j(missing field `perms` at line 1 column 56)j"},
    {R"j({"id":1,"req":{"op":"create_role","perms":1}})j", R"j(missing field `name` at line 1 column 45)j"},
    {R"j({"id":1,"req":{"op":"create_role","name":"r","color":1,"perms":1,"hoist":null}})j", R"j(invalid type: null, expected a boolean at line 1 column 79)j"},
    {R"j({"id":1,"req":{"op":"update_role","role_id":1,"shift":null}})j", R"j(invalid type: null, expected i32 at line 1 column 60)j"},
    {R"j({"id":1,"req":{"op":"update_role","role_id":1,"shift":2147483648}})j", R"j(invalid value: integer `2147483648`, expected i32 at line 1 column 66)j"},
    {R"j({"id":1,"req":{"op":"update_role","role_id":1,"shift":-2147483649}})j", R"j(invalid value: integer `-2147483649`, expected i32 at line 1 column 67)j"},
    {R"j({"id":1,"req":{"op":"create_role","name":"r","color":4294967296,"perms":1}})j", R"j(invalid value: integer `4294967296`, expected u32 at line 1 column 75)j"},
    {R"j({"id":1,"req":{"op":"create_role","name":"r","color":-1,"perms":1}})j", R"j(invalid value: integer `-1`, expected u32 at line 1 column 67)j"},
    {R"j({"id":1,"req":{"op":"create_role","name":"r","color":1.5,"perms":1}})j", R"j(invalid type: floating point `1.5`, expected u32 at line 1 column 68)j"},
    {R"j({"id":1,"req":{"op":"create_role","name":"r","color":1,"perms":-1}})j", R"j(invalid value: integer `-1`, expected u64 at line 1 column 67)j"},
    {R"j({"id":1,"req":{"op":"delete_role","role_id":9223372036854775808}})j", R"j(invalid value: integer `9223372036854775808`, expected i64 at line 1 column 65)j"},
    {R"j({"id":1,"req":{"op":"update_role","role_id":1,"name":null,"name":"x"}})j", R"j(duplicate field `name` at line 1 column 70)j"},
    {R"j({"id":1,"req":{"op":"set_member_roles","user_id":"u","roles":null}})j", R"j(invalid type: null, expected a sequence at line 1 column 67)j"},
    {R"j({"id":1,"req":{"op":"set_member_roles","user_id":"u","roles":5}})j", R"j(invalid type: integer `5`, expected a sequence at line 1 column 64)j"},
    {R"j({"id":1,"req":{"op":"set_member_roles","user_id":"u","roles":[1,"2"]}})j", R"j(invalid type: string "2", expected i64 at line 1 column 70)j"},
    {R"j({"id":1,"req":{"op":"set_member_roles","user_id":"u"}})j", R"j(missing field `roles` at line 1 column 54)j"},
    {R"j({"id":1,"req":{"op":"add_emoji","name":"n","file_id":"f","animated":"yes"}})j", R"j(invalid type: string "yes", expected a boolean at line 1 column 75)j"},
    {R"j({"id":1,"req":{"op":"add_emoji","name":"n","file_id":"f","animated":null}})j", R"j(invalid type: null, expected a boolean at line 1 column 74)j"},
    {R"j({"id":1,"req":{"op":"rename_emoji"}})j", R"j(missing field `id` at line 1 column 36)j"},
    {R"j({"id":1,"req":{"op":"voice_state","self_mute":true}})j", R"j(missing field `self_deaf` at line 1 column 52)j"},
    {R"j({"id":1,"req":{"op":"voice_state","self_mute":1,"self_deaf":false}})j", R"j(invalid type: integer `1`, expected a boolean at line 1 column 67)j"},
    {R"j({"id":1,"req":{"op":"voice_join","channel_id":1,"e2ee_sig":"s","self_mute":true,"self_deaf":true}})j", R"j(missing field `e2ee_pub` at line 1 column 98)j"},
    {R"j({"id":1,"req":{"op":"voice_join","channel_id":1,"e2ee_pub":null,"e2ee_sig":"s","self_mute":true,"self_deaf":true}})j", R"j(invalid type: null, expected a string at line 1 column 114)j"},
    {R"j({"id":1,"req":{"op":"unpublish","track":256}})j", R"j(invalid value: integer `256`, expected u8 at line 1 column 45)j"},
    {R"j({"id":1,"req":{"op":"unpublish","track":-1}})j", R"j(invalid value: integer `-1`, expected u8 at line 1 column 44)j"},
    {R"j({"id":1,"req":{"op":"unpublish","track":1.0}})j", R"j(invalid type: floating point `1.0`, expected u8 at line 1 column 45)j"},
    {R"j({"id":1,"req":{"op":"subscribe","session":4294967296,"track":1}})j", R"j(invalid value: integer `4294967296`, expected u32 at line 1 column 64)j"},
    {R"j({"id":1,"req":{"op":"subscribe","session":1}})j", R"j(missing field `track` at line 1 column 45)j"},
    {R"j({"id":1,"req":{"op":"e2ee_keys","epoch":65536,"keys":[]}})j", R"j(invalid value: integer `65536`, expected u16 at line 1 column 57)j"},
    {R"j({"id":1,"req":{"op":"e2ee_keys","epoch":1,"keys":null}})j", R"j(invalid type: null, expected a sequence at line 1 column 55)j"},
    {R"j({"id":1,"req":{"op":"e2ee_keys","epoch":1,"keys":[{"to":1,"nonce":"AAAA","ct":"A+"}]}})j", R"j(invalid byte 43, offset 1 at line 1 column 86)j"},
    {R"j({"id":1,"req":{"op":"e2ee_keys","epoch":1,"keys":[{"to":1,"nonce":"AAAA"}]}})j", R"j(missing field `ct` at line 1 column 76)j"},
    {R"j({"id":1,"req":{"op":"e2ee_keys","epoch":1,"keys":[[7,"AAAA"]]}})j", R"j(invalid length 2, expected struct WrappedKey with 3 elements at line 1 column 63)j"},
    {R"j({"id":1,"req":{"op":"e2ee_keys","epoch":1,"keys":[[7,"AAAA","AAAA",1]]}})j", R"j(invalid length 4, expected 3 elements in sequence at line 1 column 72)j"},
    {R"j({"id":1,"req":{"op":"e2ee_keys","epoch":1,"keys":[5]}})j", R"j(invalid type: integer `5`, expected struct WrappedKey at line 1 column 54)j"},
    {R"j({"id":1,"req":{"op":"publish","track":null}})j", R"j(invalid type: null, expected struct TrackInfo at line 1 column 44)j"},
    {R"j({"id":1,"req":{"op":"publish","track":{"kind":"mic"}}})j", R"j(missing field `id` at line 1 column 54)j"},
    {R"j({"id":1,"req":{"op":"publish","track":{"id":1,"kind":"speaker"}}})j", R"j(unknown variant `speaker`, expected one of `mic`, `camera`, `screen`, `screen_audio` at line 1 column 65)j"},
    {R"j({"id":1,"req":{"op":"publish","track":[1]}})j", R"j(invalid length 1, expected struct TrackInfo with 6 elements at line 1 column 43)j"},
    {R"j({"id":1,"req":{"op":"publish"}})j", R"j(missing field `track` at line 1 column 31)j"},
    {R"j({"id":1,"req":{"op":"friend_request"}})j", R"j(missing field `user_id` at line 1 column 38)j"},
    {R"j({"id":1,"req":{"op":"friend_request","user_id":null}})j", R"j(invalid type: null, expected a string at line 1 column 53)j"},
    {R"j({"id":1,"req":{"op":"friend_request","user_id":5}})j", R"j(invalid type: integer `5`, expected a string at line 1 column 50)j"},
    {R"j({"id":1,"req":{"op":"open_dm","user_id":"a","user_id":"b"}})j", R"j(duplicate field `user_id` at line 1 column 59)j"},
    {R"j({"id":1,"req":{"op":"set_giphy_key"}})j", R"j(missing field `key` at line 1 column 37)j"},
    {R"j({"id":1,"req":{"op":"set_giphy_key","key":null}})j", R"j(invalid type: null, expected a string at line 1 column 48)j"},
    {R"j({"id":1,"req":{"op":"set_giphy_key","key":5}})j", R"j(invalid type: integer `5`, expected a string at line 1 column 45)j"},
    {R"j({"id":1,"req":{"op":"set_giphy_key","key":"a","key":"b"}})j", R"j(duplicate field `key` at line 1 column 57)j"},
    {R"j({"id":1,"req":{"op":"report_bug"}})j", R"j(missing field `report` at line 1 column 34)j"},
    {R"j({"id":1,"req":{"op":"report_bug","report":null}})j", R"j(invalid type: null, expected struct BugReport at line 1 column 48)j"},
    {R"j({"id":1,"req":{"op":"report_bug","report":{"title":null}}})j", R"j(invalid type: null, expected a string at line 1 column 58)j"},
    {R"j({"id":1,"req":{"op":"report_bug","report":{"title":"a","title":"b"}}})j", R"j(duplicate field `title` at line 1 column 69)j"},
    {R"j({"id":1,"req":{"op":"report_bug","report":"x"}})j", R"j(invalid type: string "x", expected struct BugReport at line 1 column 47)j"},
    {R"j({"id":1,"req":{"op":"set_bug_status","id":1,"status":"closed"}})j", R"j(unknown variant `closed`, expected one of `new`, `approved`, `rejected`, `fixed` at line 1 column 63)j"},
    {R"j({"id":1,"req":{"op":"set_bug_status","id":1.0,"status":"new"}})j", R"j(invalid type: floating point `1.0`, expected i64 at line 1 column 62)j"},
    {R"j({"id":1,"req":{"op":"set_bug_status","id":"1","status":"new"}})j", R"j(invalid type: string "1", expected i64 at line 1 column 62)j"},
    {R"j({"id":1,"req":{"op":"set_bug_status"}})j", R"j(missing field `id` at line 1 column 38)j"},
    {R"j({"id":1,"req":{"op":"set_bug_reports","on":1}})j", R"j(invalid type: integer `1`, expected a boolean at line 1 column 46)j"},
    {R"j({"id":1,"req":{"op":"set_bug_reports"}})j", R"j(missing field `on` at line 1 column 39)j"},
    {R"j({"id":1,"req":{"op":"update_server","name":5}})j", R"j(invalid type: integer `5`, expected a string at line 1 column 46)j"},
    {R"j({"id":1,"req":{"op":"update_channel"}})j", R"j(missing field `channel_id` at line 1 column 38)j"},
    {R"j({"id":1,"req":{"op":"update_channel","channel_id":1,"topic":5}})j", R"j(invalid type: integer `5`, expected a string at line 1 column 63)j"},
    {R"j({"id":1,"req":["update_channel"]})j", R"j(invalid length 0, expected struct variant Request::UpdateChannel with 3 elements at line 1 column 33)j"},
    {R"j({"id":1,"req":["create_invite",1,2,3]})j", R"j(invalid length 3, expected 2 elements in sequence at line 1 column 38)j"},
    {R"j({"id":1,"req":["update_server","a","b","c"]})j", R"j(invalid length 3, expected 2 elements in sequence at line 1 column 44)j"},
    {R"j({"id":1,"req":["set_giphy_key"]})j", R"j(invalid length 0, expected struct variant Request::SetGiphyKey with 1 element at line 1 column 32)j"},
    {R"j({"id":1,"req":["set_role","u"]})j", R"j(invalid length 1, expected struct variant Request::SetRole with 2 elements at line 1 column 31)j"},
    {R"j({"id":1,"req":["delete_channel",1,2]})j", R"j(invalid length 2, expected 1 element in sequence at line 1 column 37)j"},
    {R"j({"id":1,"req":["create_role",1,2]})j", R"j(invalid type: integer `1`, expected a string at line 1 column 34)j"},
    {R"j({"id":1,"req":["create_role","r",1]})j", R"j(invalid length 2, expected struct variant Request::CreateRole with 4 elements at line 1 column 36)j"},
    {R"j({"id":1,"req":["delete_role",7,8]})j", R"j(invalid length 2, expected 1 element in sequence at line 1 column 34)j"},
    {R"j({"id":1,"req":["request_keyframe",3]})j", R"j(invalid length 1, expected struct variant Request::RequestKeyframe with 2 elements at line 1 column 37)j"},
    {R"j({"id":1,"req":["unblock"]})j", R"j(invalid length 0, expected struct variant Request::Unblock with 1 element at line 1 column 26)j"},
    {R"j({"id":1,"req":["unblock","a","b"]})j", R"j(invalid length 2, expected 1 element in sequence at line 1 column 34)j"},
    {R"j({"id":1,"req":["voice_join",1,"p","s",true]})j", R"j(invalid length 4, expected struct variant Request::VoiceJoin with 5 elements at line 1 column 44)j"},
    {R"j({"id":1,"req":["list_bugs",1]})j", R"j(invalid length 1, expected 0 elements in sequence at line 1 column 30)j"},
    {R"j({"id":1,"req":["report_bug"]})j", R"j(invalid length 0, expected struct variant Request::ReportBug with 1 element at line 1 column 29)j"},
    {R"j({"id":1,"req":["report_bug",["a","b","c","d","e","f"]]})j", R"j(invalid length 6, expected 5 elements in sequence at line 1 column 55)j"},
    {R"j({"id":1,"req":["set_bug_status",1]})j", R"j(invalid length 1, expected struct variant Request::SetBugStatus with 2 elements at line 1 column 35)j"},
    {R"j({"id":1,"req":["set_bug_reports"]})j", R"j(invalid length 0, expected struct variant Request::SetBugReports with 1 element at line 1 column 34)j"},
    {R"j({"id":1,"req":["send_message",1]})j", R"j(invalid length 1, expected struct variant Request::SendMessage with 5 elements at line 1 column 33)j"},
    {R"j({"id":1,"req":["edit_message",1]})j", R"j(invalid length 1, expected struct variant Request::EditMessage with 2 elements at line 1 column 33)j"},
    {R"j({"id":1,"req":["typing"]})j", R"j(invalid length 0, expected struct variant Request::Typing with 1 element at line 1 column 25)j"},
    {R"j({"id":1,"req":["e2ee_keys",1]})j", R"j(invalid length 1, expected struct variant Request::E2eeKeys with 2 elements at line 1 column 30)j"},
    {R"j({"id":1,"req":["publish"]})j", R"j(invalid length 0, expected struct variant Request::Publish with 1 element at line 1 column 26)j"},
    {R"j({"id":1,"req":["set_member_roles","u"]})j", R"j(invalid length 1, expected struct variant Request::SetMemberRoles with 2 elements at line 1 column 39)j"},
    {R"j({"id":1,"req":["add_emoji","n"]})j", R"j(invalid length 1, expected struct variant Request::AddEmoji with 3 elements at line 1 column 32)j"},
    {R"j({"id":1,"req":["rename_emoji","e"]})j", R"j(invalid length 1, expected struct variant Request::RenameEmoji with 2 elements at line 1 column 35)j"},
    {R"j({"id":1,"req":["create_channel","x"]})j", R"j(invalid length 1, expected struct variant Request::CreateChannel with 2 elements at line 1 column 37)j"},
    {R"j({"id":1,"req":["update_profile"]})j", R"j(invalid length 0, expected struct variant Request::UpdateProfile with 1 element at line 1 column 33)j"},
    {R"j({"id":1,"req":["kick"]})j", R"j(invalid length 0, expected struct variant Request::Kick with 1 element at line 1 column 23)j"},
    {R"j({"id":1,"req":["ban"]})j", R"j(invalid length 0, expected struct variant Request::Ban with 1 element at line 1 column 22)j"},
    {R"j({"id":1,"req":["delete_message"]})j", R"j(invalid length 0, expected struct variant Request::DeleteMessage with 1 element at line 1 column 33)j"},
    {R"j({"id":1,"req":["react",1,"x"]})j", R"j(invalid length 2, expected struct variant Request::React with 3 elements at line 1 column 30)j"},
    {R"j({"id":1,"req":["voice_state",true]})j", R"j(invalid length 1, expected struct variant Request::VoiceState with 2 elements at line 1 column 35)j"},
    {R"j({"id":1,"req":["subscribe",1]})j", R"j(invalid length 1, expected struct variant Request::Subscribe with 2 elements at line 1 column 30)j"},
    {R"j({"id":1,"req":["unsubscribe",1]})j", R"j(invalid length 1, expected struct variant Request::Unsubscribe with 2 elements at line 1 column 32)j"},
    {R"j({"id":1,"req":["unpublish"]})j", R"j(invalid length 0, expected struct variant Request::Unpublish with 1 element at line 1 column 28)j"},
    {R"j({"id":1,"req":["remove_emoji"]})j", R"j(invalid length 0, expected struct variant Request::RemoveEmoji with 1 element at line 1 column 31)j"},
    {R"j({"id":1,"req":[5]})j", R"j(invalid type: integer `5`, expected variant identifier at line 1 column 16)j"},
    {R"j({"id":1,"req":["ping",1.0]})j", R"j(invalid type: floating point `1.0`, expected u64 at line 1 column 27)j"},
};

// Faults in the frame's own keys are placed at the byte where they are found. In {"id":-1 the
// number ends at byte 8, and in {"id":1,"id" the second key ends at byte 12. The tag "op" is
// treated alike: in {"id":1,"req":{"op":5}} the value 5 is byte 21, and a second "op" is refused
// where its key ends, at 31. A request without the tag is refused at the request's own closing
// brace, because "op" may follow other keys and its absence is not known earlier.
TEST(DecodeClientFrameFaults, Envelope) {
  // The array form of a frame holds the id and the request and nothing more. [1] is too short and
  // stops at its bracket, column 3. In [1,["ping",5],3] the surplus element is met as trailing
  // characters at byte 15, the message that text after a complete object also gives, whereas a
  // surplus inside the request's array is a wrong length: ["ping",5,6] has length 2 where 1 is
  // expected. Input that is cut off points at its last byte, 33 of 33, while a stray comma is
  // reported at the brace behind it, byte 35.
  for (const auto& c : kFrameFaults) expect_fault(c);
}

// Faults in a request's fields are placed differently from those in "id" and "op": the column is
// one past the end of the request. In {"id":1,"req":{"op":"unpublish","track":-1}} the bad number
// ends at byte 42 and the request at 43, but the column is 44. For a frame that ends with its
// request, this is the length of the body. A repeated field follows the same rule, so the second
// "channel_id" is reported at 60 and not at its key. Bad syntax does not: "t":01 stops at the
// second digit, byte 33.
TEST(DecodeClientFrameFaults, RequestFields) {
  // Array forms are worded by whether elements lack or abound. Too few names the request and its
  // full size, and the length given is the position, from 0 after the op word, of the first
  // required element that is absent: ["fetch_history",1] gives 2, because "before" at position 1
  // may be left out and "limit" at 2 may not. Too many gives the real count and the allowed one:
  // ["create_invite",1,2,3] has 3, expected 2. Elements are checked as they come, so
  // ["create_role",1,2] fails on its first element and not on its length.
  for (const auto& c : kRequestFaults) expect_fault(c);
}

// A body without a value is refused and does not turn into some default frame. Both bodies end
// before a value starts. The first has no bytes, and a default string_view holds a null pointer,
// so the decoder has to go by the size and must not read through data(). The second is white space
// to its last byte; it is an ordinary literal because in a raw one \r, \n and \t would stay
// backslashes and letters.
TEST(DecodeClientFrameFaults, EmptyAndBlankBodies) {
  for (std::string_view body : {std::string_view(), std::string_view("  \r\n\t")}) {
    auto r = framing::decode_client_frame(body);
    // This ends the test on failure, so the blank body is tried only once the empty one has been
    // refused.
    ASSERT_FALSE(r.ok());
    // The kind is a coarser answer beside the text. Running out of input counts as Syntax, whereas
    // a field that is absent from well-formed JSON is a MissingField, as the last test checks.
    EXPECT_EQ(r.error().kind(), json::ErrorKind::Syntax);
    // Just the start of the text is compared, because the two bodies do not end at the same place:
    // the blank one contains a line feed, so its end lies on a later line. The prefix stops before
    // the line number and leaves the position open.
    EXPECT_TRUE(r.error().text().starts_with("EOF while parsing a value at line ")) << r.error().text();
  }
}

// Frame = level 1, "req" = level 2: 125 further levels inside the request
// make 127 and decode; one more is refused.
TEST(DecodeClientFrameFaults, NestingLimit) {
  // Nests the given number of arrays under "x", a key that ping does not have. Opening and closing
  // brackets match in number, so the frame is well-formed at any depth and can fail by its nesting
  // alone. The value of an unknown key is dropped, yet its depth still counts, so skipping a value
  // is bounded just as reading one is.
  auto body = [](int inner) {
    // The text before the first bracket is 37 bytes long: 8 for the id with its brace and comma, 6
    // for the "req" key with its colon, and 23 for the request up to the first bracket. The column
    // expected at the end of this test rests on that sum, so a change to the prefix has to be
    // carried over there.
    return R"({"id":1,"req":{"op":"ping","t":1,"x":)" + std::string(inner, '[') + std::string(inner, ']') + "}}";
  };
  // The string built by the lambda is a temporary that is gone after this statement, so whatever
  // is read from the result afterwards must not point into it.
  auto ok = framing::decode_client_frame(body(125));
  ASSERT_TRUE(ok.ok()) << ok.error().text();
  // Equality with a plain ping also shows that the 125 levels under "x" left no trace in the
  // decoded request. The expected value is wrapped in Request because the decoded one is the
  // variant and not the single alternative.
  EXPECT_EQ(ok->req, Request(req::Ping{1}));

  // Bracket 126 would open level 128, as the first bracket under "x" is already level 3.
  auto deep = framing::decode_client_frame(body(126));
  ASSERT_FALSE(deep.ok());
  // Exceeding the limit shares its kind with malformed input, although this body is well-formed
  // JSON; the text is what tells the two apart.
  EXPECT_EQ(deep.error().kind(), json::ErrorKind::Syntax);
  // The column is that of the bracket that goes too deep: 37 bytes of prefix and 126 brackets make
  // 163. Reading thus stops on the way in, before the first closing bracket, which would be byte
  // 164.
  EXPECT_EQ(deep.error().text(), "recursion limit exceeded at line 1 column 163");
}

// The frame is well-formed and names a known op, but typing needs "channel_id" and none is given.
// Code that wants to answer a refused frame must therefore do without its id, since the result
// offers no partly filled frame to take it from.
TEST(DecodeClientFrameFaults, NothingOfAFailedFrameSurvives) {
  // The id was read before the fault; the caller still gets only the fault.
  auto r = framing::decode_client_frame(R"({"id":42,"req":{"op":"typing"}})");
  ASSERT_FALSE(r.ok());
  // The kind shows that the refusal comes from the absent field and not from the JSON, so this row
  // would not pass by way of a typing slip in the body.
  EXPECT_EQ(r.error().kind(), json::ErrorKind::MissingField);
}

}  // namespace
}  // namespace tovra
