#include <gtest/gtest.h>

#include <numeric>

#include "proto/base64.h"
#include "proto/invite_link.h"

using namespace tovra;

namespace {

// Counting bytes make a shifted or shortened copy visible. Nine of them are three whole base64
// groups, so they encode to 12 characters without padding: AAECAwQFBgcI.
std::vector<std::uint8_t> counting(std::size_t n, std::uint8_t first = 0) {
  std::vector<std::uint8_t> v(n);
  std::iota(v.begin(), v.end(), first);
  return v;
}

// Base64 of 00 01 .. 08.
const std::string kFp9 = base64::encode(counting(9));

std::string err(InviteError kind) { return std::string(invite::error_text(kind)); }

}  // namespace

TEST(InviteLink, ErrorTextsAreExact) {
  EXPECT_EQ(err(InviteError::Incomplete),
            "the link is incomplete (it should look like tovra://host/code/xxxxxxxxxxxx)");
  EXPECT_EQ(err(InviteError::BadFingerprint), "the server fingerprint in the link is not valid");
  EXPECT_EQ(err(InviteError::MissingHost), "the link is missing a host name");
  EXPECT_EQ(err(InviteError::BadPort), "the port number in the link is not valid");
}

// One link is changed step by step, so each expectation also depends on the fields left from the
// steps before it.
TEST(InviteLink, FormatWritesNineBytesAndLeavesDefaultPortOut) {
  InviteLink link;
  link.host = "h";
  link.port = 7766;
  link.code = "c";
  auto fp = counting(9);
  std::copy(fp.begin(), fp.end(), link.fingerprint.begin());
  link.fp_len = 9;
  EXPECT_EQ(invite::format(link), "tovra://h/c/AAECAwQFBgcI");
  EXPECT_EQ(invite::host_port(link), "h:7766");

  // A port other than 7766 is written out, and an absent code becomes a dash, which keeps the
  // fingerprint in third place.
  link.port = 9000;
  link.code.reset();
  EXPECT_EQ(invite::format(link), "tovra://h:9000/-/AAECAwQFBgcI");

  // A host with colons is put in brackets; without them the port could not be told from the
  // address.
  link.host = "::1";
  EXPECT_EQ(invite::format(link), "tovra://[::1]:9000/-/AAECAwQFBgcI");
  EXPECT_EQ(invite::host_port(link), "[::1]:9000");

  // A full fingerprint is cut to its first 9 bytes in the link.
  auto full = counting(32);
  std::copy(full.begin(), full.end(), link.fingerprint.begin());
  link.fp_len = 32;
  link.port = 7766;
  EXPECT_EQ(invite::format(link), "tovra://[::1]/-/AAECAwQFBgcI");
}

struct GoodCase {
  std::string text;
  std::string host;
  std::uint16_t port;
  std::optional<std::string> code;
  std::size_t fp_len;
};

// The host ends at the first slash and the fingerprint starts after the last one, so a code may
// hold slashes itself: h/a/b/ gives a/b. With an fp query value, all of the path after the host is
// the code.
TEST(InviteLink, ParsesAcceptedForms) {
  const std::string fp32 = base64::encode(counting(32));
  // Outer spaces and one scheme prefix in any letter case are dropped, while the host keeps its
  // case. A port may have a plus and leading zeros, so +007 is 7. In [::1]x:80 the text after the
  // bracket does not start with a colon, so the port stays 7766. A bare address with several
  // colons is all host.
  const std::vector<GoodCase> cases = {
      {"tovra://h/c/" + kFp9, "h", 7766, "c", 9},
      {"h/c/" + kFp9, "h", 7766, "c", 9},
      {"  \t TOVRA://Example.ORG/c/" + kFp9 + " \n", "Example.ORG", 7766, "c", 9},
      {"HtTpS://h/c/" + kFp9, "h", 7766, "c", 9},
      {"http://h/c/" + kFp9, "h", 7766, "c", 9},
      {"tovra://h:9000/c/" + kFp9, "h", 9000, "c", 9},
      {"tovra://h:+007/c/" + kFp9, "h", 7, "c", 9},
      {"tovra://h:0/c/" + kFp9, "h", 0, "c", 9},
      {"tovra://h:65535/c/" + kFp9, "h", 65535, "c", 9},
      {"tovra://h//" + kFp9, "h", 7766, std::nullopt, 9},
      {"tovra://h/-/" + kFp9, "h", 7766, std::nullopt, 9},
      {"tovra://h/a/b/" + kFp9, "h", 7766, "a/b", 9},
      {"tovra://h/c/" + kFp9 + "==", "h", 7766, "c", 9},
      {"tovra://h/c/" + fp32, "h", 7766, "c", 32},
      {"tovra://[::1]/c/" + kFp9, "::1", 7766, "c", 9},
      {"tovra://[::1]:8000/c/" + kFp9, "::1", 8000, "c", 9},
      {"tovra://[::1]x:80/c/" + kFp9, "::1", 7766, "c", 9},
      {"tovra://fe80::1/c/" + kFp9, "fe80::1", 7766, "c", 9},
      {"tovra://h/a/b?fp=" + fp32, "h", 7766, "a/b", 32},
      {"tovra://h?x=1&fp=" + fp32 + "==", "h", 7766, std::nullopt, 32},
      {"tovra://h/c/" + kFp9 + "?x=1", "h", 7766, "c", 9},
  };
  for (const auto& c : cases) {
    auto r = invite::parse(c.text);
    ASSERT_TRUE(r.ok()) << c.text << ": " << err(r.error());
    EXPECT_EQ(r->host, c.host) << c.text;
    EXPECT_EQ(r->port, c.port) << c.text;
    EXPECT_EQ(r->code, c.code) << c.text;
    EXPECT_EQ(r->fp_len, c.fp_len) << c.text;
    auto expect = counting(c.fp_len);
    // Array bytes past fp_len must be zero. The index is compared first, so expect is not read
    // beyond its own length.
    for (std::size_t i = 0; i < 32; ++i) EXPECT_EQ(r->fingerprint[i], i < c.fp_len ? expect[i] : 0) << c.text << " @" << i;

    // Round trip through the canonical form keeps host, port, code and the
    // first 9 fingerprint bytes.
    auto again = invite::parse(invite::format(*r));
    ASSERT_TRUE(again.ok()) << invite::format(*r);
    EXPECT_EQ(again->host, r->host);
    EXPECT_EQ(again->port, r->port);
    EXPECT_EQ(again->code, r->code);
    EXPECT_EQ(again->fp_len, 9u);
    EXPECT_TRUE(std::equal(again->fingerprint.begin(), again->fingerprint.begin() + 9, r->fingerprint.begin()));
  }
}

TEST(InviteLink, RefusesWithTheFirstFaultInOrder) {
  const std::string fp8 = base64::encode(counting(8));
  const std::string fp33 = base64::encode(counting(33));
  const std::string fp31 = base64::encode(counting(31));
  struct Bad {
    std::string text;
    InviteError kind;
  };
  // A path fingerprint is refused at 8 and at 33 bytes; one given as fp is refused at 9 and 31,
  // even though the path holds a good one. A slash at the end makes the last part, and so the
  // fingerprint, empty. Ports end at 65535, and a number too long for 64 bits is a bad port like
  // any other.
  const std::vector<Bad> cases = {
      {"", InviteError::Incomplete},
      {"tovra://", InviteError::Incomplete},
      {"tovra://h/" + kFp9, InviteError::Incomplete},
      {"tovra://h", InviteError::Incomplete},
      {"tovra://h/c/" + fp8, InviteError::BadFingerprint},
      {"tovra://h/c/" + fp33, InviteError::BadFingerprint},
      {"tovra://h/c/AAEC=AwQFBgcI", InviteError::BadFingerprint},
      {"tovra://h/c/AAECAwQFBg+I", InviteError::BadFingerprint},
      {"tovra://h/c/" + kFp9 + "/", InviteError::BadFingerprint},
      {"tovra://h/c/" + kFp9 + "?fp=" + fp31, InviteError::BadFingerprint},
      {"tovra://h/c/" + kFp9 + "?fp=" + kFp9, InviteError::BadFingerprint},
      // Only one prefix is removed: "https:" becomes a host part with an empty port.
      {"tovra://https://h/c/" + kFp9, InviteError::BadPort},
      {"tovra:///c/" + kFp9, InviteError::MissingHost},
      {"tovra://:80/c/" + kFp9, InviteError::MissingHost},
      {"tovra://[::1/c/" + kFp9, InviteError::MissingHost},
      {"tovra://[]/c/" + kFp9, InviteError::MissingHost},
      {"tovra://[]:80/c/" + kFp9, InviteError::MissingHost},
      {"tovra://h:/c/" + kFp9, InviteError::BadPort},
      {"tovra://h:+/c/" + kFp9, InviteError::BadPort},
      {"tovra://h:-/c/" + kFp9, InviteError::BadPort},
      {"tovra://h:-1/c/" + kFp9, InviteError::BadPort},
      {"tovra://h:65536/c/" + kFp9, InviteError::BadPort},
      {"tovra://h:99999999999999999999/c/" + kFp9, InviteError::BadPort},
      {"tovra://h:80a/c/" + kFp9, InviteError::BadPort},
      {"tovra://h:++80/c/" + kFp9, InviteError::BadPort},
      {"tovra://[::1]:x/c/" + kFp9, InviteError::BadPort},
      // Fingerprint and completeness are judged before the host.
      {"tovra://:x/c/" + fp8, InviteError::BadFingerprint},
      {"tovra://:x/" + kFp9, InviteError::Incomplete},
  };
  for (const auto& c : cases) {
    auto r = invite::parse(c.text);
    ASSERT_FALSE(r.ok()) << c.text;
    EXPECT_EQ(r.error(), c.kind) << c.text << ": " << err(r.error());
  }
}

TEST(InviteLink, NoPrefixKeepsAllBytesEvenAcrossMultiByteCharacters) {
  // U+00E9 (2 bytes) in the seventh and eighth bytes, across the length of
  // "http://": no prefix matches and nothing is cut.
  auto r = invite::parse("HTTPS:\xc3\xa9x/c/" + kFp9);
  // HTTPS: is not followed by slashes, so it stays in the host part and the bytes after the colon
  // are taken for a port.
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), InviteError::BadPort);
  r = invite::parse("httpsx\xc3\xa9/c/" + kFp9);
  ASSERT_TRUE(r.ok()) << err(r.error());
  EXPECT_EQ(r->host, "httpsx\xc3\xa9");

  auto multi = invite::parse("h\xc3\xa9llo/c/" + kFp9);
  ASSERT_TRUE(multi.ok());
  EXPECT_EQ(multi->host, "h\xc3\xa9llo");
}

TEST(InviteLink, BareIpv6IsWrittenBackInBrackets) {
  auto r = invite::parse("::1/c/" + kFp9);
  ASSERT_TRUE(r.ok()) << err(r.error());
  EXPECT_EQ(r->host, "::1");
  EXPECT_EQ(r->port, 7766);
  EXPECT_EQ(invite::host_port(*r), "[::1]:7766");
  EXPECT_EQ(invite::format(*r), "tovra://[::1]/c/" + kFp9);
}

// Accepted text comes back in canonical form: newline and default port gone, 32 fingerprint bytes
// cut to 9. Text that does not parse is returned unchanged, spaces included.
TEST(InviteLink, ParseOrText) {
  EXPECT_EQ(invite::parse_or_text("h:7766/c/" + kFp9 + "\n"), "tovra://h/c/" + kFp9);
  EXPECT_EQ(invite::parse_or_text("  not a link "), "  not a link ");
  EXPECT_EQ(invite::parse_or_text("tovra://h:80/c/" + base64::encode(counting(32))), "tovra://h:80/c/" + kFp9);
}

TEST(InviteLink, FingerprintMatchesComparesOnlyKnownBytes) {
  auto r = invite::parse("tovra://h/c/" + kFp9);
  ASSERT_TRUE(r.ok());
  std::array<std::uint8_t, 32> digest{};
  auto d = counting(32);
  std::copy(d.begin(), d.end(), digest.begin());
  EXPECT_TRUE(invite::fingerprint_matches(*r, digest));
  digest[31] ^= 0xFF;  // beyond the known 9 bytes
  EXPECT_TRUE(invite::fingerprint_matches(*r, digest));
  // Index 8 is the ninth and last known byte, so this flip must count where the one at index 31
  // did not.
  digest[8] ^= 0x01;
  EXPECT_FALSE(invite::fingerprint_matches(*r, digest));

  auto full = invite::parse("tovra://h/c/" + base64::encode(counting(32)));
  ASSERT_TRUE(full.ok());
  std::copy(d.begin(), d.end(), digest.begin());
  EXPECT_TRUE(invite::fingerprint_matches(*full, digest));
  digest[31] ^= 0x01;
  EXPECT_FALSE(invite::fingerprint_matches(*full, digest));
}

TEST(InviteLink, LinkWithoutKnownFingerprintMatchesNothing) {
  std::array<std::uint8_t, 32> zeros{};
  InviteLink link;
  link.host = "h";
  // The two arrays hold equal bytes, so only the length can cause a refusal. Fewer than 9 bytes
  // prove too little, and more than 32 would reach past the array.
  for (std::size_t len : {0u, 1u, 8u, 33u, 1000u}) {
    link.fp_len = len;
    EXPECT_FALSE(invite::fingerprint_matches(link, zeros)) << len;
  }
  link.fp_len = 9;
  EXPECT_TRUE(invite::fingerprint_matches(link, zeros));
}

TEST(InviteLink, DebugTextHidesTheCode) {
  auto r = invite::parse("tovra://h/secretcode/" + kFp9);
  ASSERT_TRUE(r.ok());
  auto text = invite::debug_text(*r);
  EXPECT_EQ(text.find("secretcode"), std::string::npos) << text;
  // rfind with start 0 can match only at the very beginning, so a result of 0 means the text
  // starts with this prefix. The 0 after 8 belongs to the unused tail of the array, which is
  // printed too.
  EXPECT_EQ(text.rfind("InviteLink { host: \"h\", port: 7766, code: Some(<hidden>), fingerprint: [0, 1, 2, 3, 4, 5, 6, 7, 8, 0,", 0),
            0u)
      << text;
  EXPECT_NE(text.find("fp_len: 9 }"), std::string::npos) << text;

  // A host with a byte that is not UTF-8 (a link typed without "://") is
  // written escaped rather than ending the program.
  auto odd = invite::parse("tovra\xd9//h/c/AAECCw-FBgcI");
  // The check runs only if parse accepts this link. The copy below gets its host by hand, so
  // escaping is tested in either case.
  if (odd.ok()) {
    const std::string t = invite::debug_text(*odd);
    EXPECT_NE(t.find("\\x{d9}"), std::string::npos) << t;
  }
  InviteLink quoted = *r;
  quoted.host = "a\"b\xff";
  EXPECT_EQ(invite::debug_text(quoted).rfind("InviteLink { host: \"a\\\"b\\x{ff}\", port: 7766,", 0), 0u)
      << invite::debug_text(quoted);
}
