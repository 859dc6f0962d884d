// The pure helpers of remote commands: quoting, line splitting, address
// cleaning, lossy UTF-8.
#include <gtest/gtest.h>

#include "host/lossy_text.h"
#include "host/ssh_exec.h"

namespace tovra::host {
namespace {

TEST(ShellQuote, Cases) {
  // Nothing can be escaped inside single quotes, so the quote is closed, an escaped ' is added,
  // and a new quote is opened.
  EXPECT_EQ(ssh::shell_quote("it's"), "'it'\\''s'");
  // Without the quotes an empty argument would vanish from the command line.
  EXPECT_EQ(ssh::shell_quote(""), "''");
  EXPECT_EQ(ssh::shell_quote("/tmp/a b"), "'/tmp/a b'");
  EXPECT_EQ(ssh::shell_quote("$(rm -rf /) `x` \"q\"\n"), "'$(rm -rf /) `x` \"q\"\n'");
}

TEST(CleanAddress, Cases) {
  // The scheme, the path, the user and the port are stripped. The user ends at the last @, as
  // admin@corp@myhost shows, and a bare address with several colons is taken as IPv6, so its tail
  // is not cut off as a port.
  const std::pair<const char*, const char*> cases[] = {
      {"  ssh://root@myhost:2222/x  ", "myhost"},
      {"admin@corp@myhost", "myhost"},
      {"[fd00::5]:22", "fd00::5"},
      {"fd00::5", "fd00::5"},
      {"[fd00::5", "fd00::5"},
      {"myhost:22", "myhost"},
      {"myhost", "myhost"},
      {"/path", ""},
      {"", ""},
      {"tovra://1.2.3.4:7766/code/fp", "1.2.3.4"},
  };
  for (const auto& [typed, host] : cases) EXPECT_EQ(install::clean_address(typed), host) << typed;
}

// Keeps the state that must last from chunk to chunk: buffer holds the unfinished line, whole the
// text so far. Lines are copied, since a view need not outlive the callback.
struct Split {
  std::string buffer, whole;
  std::vector<std::string> lines;
  void feed(std::string_view chunk) {
    ssh::split_output_lines(buffer, chunk, whole, [this](std::string_view l) { lines.emplace_back(l); });
  }
};

TEST(SplitOutputLines, CharacterCutBetweenChunks) {
  Split s;
  s.feed("caf\xc3");
  s.feed("\xa9\n");
  EXPECT_EQ(s.lines, std::vector<std::string>{"caf\xc3\xa9"});
  // Lines are decoded once complete, so the character survives there; whole is decoded chunk by
  // chunk, so each half becomes its own U+FFFD.
  EXPECT_EQ(s.whole, "caf\xEF\xBF\xBD\xEF\xBF\xBD\n");
  EXPECT_TRUE(s.buffer.empty());
}

TEST(SplitOutputLines, TrailingWhiteSpaceGoesLeadingStays) {
  Split s;
  // The bytes e2 80 83 are an em space, so Unicode white space is trimmed too. The empty line is
  // kept.
  s.feed("  a \t\r\n\n b\xe2\x80\x83\nrest");
  EXPECT_EQ(s.lines, (std::vector<std::string>{"  a", "", " b"}));
  EXPECT_EQ(s.buffer, "rest");
}

TEST(SplitOutputLines, LongLinesAreCutAndTheTextIsBounded) {
  Split s;
  // A 10,000-byte line in 7-byte chunks, then a short one.
  const std::string piece = "abcdefg";
  // 1428 pieces make 9996 bytes, and not one newline.
  for (int i = 0; i < 10000 / 7; ++i) s.feed(piece);
  EXPECT_EQ(s.buffer.size(), ssh::kMaxLineBytes) << "the line buffer stops growing";
  s.feed("\nnext\n");
  ASSERT_EQ(s.lines.size(), 2u);
  EXPECT_EQ(s.lines[0].size(), ssh::kMaxLineBytes);
  EXPECT_EQ(s.lines[0].substr(0, 7), piece);
  EXPECT_EQ(s.lines[1], "next");

  // The whole text stops at its bound, between two characters.
  Split t;
  const std::string two_bytes = "\xc3\xa9";  // e with acute accent
  std::string chunk;
  for (int i = 0; i < 1000; ++i) chunk += two_bytes;
  chunk = "x" + chunk;  // odd offset: the bound falls inside a character
  while (t.whole.size() < ssh::kMaxStreamText - 4000) t.feed(chunk);
  // The loop leaves at most 4000 bytes of room and two chunks bring 4002, so the bound is surely
  // passed.
  t.feed(chunk);
  t.feed(chunk);
  EXPECT_LE(t.whole.size(), ssh::kMaxStreamText);
  // Dropping a split two-byte character costs at most one byte.
  EXPECT_GT(t.whole.size(), ssh::kMaxStreamText - 2);
  EXPECT_EQ(lossy_utf8(t.whole), t.whole) << "valid UTF-8 after the cut";
}

TEST(LossyUtf8, ReplacesEachBadSequenceOnce) {
  EXPECT_EQ(lossy_utf8("a\xe2\x82z"), "a\xEF\xBF\xBDz");              // cut 3-byte form: one
  // c0 can't begin any valid character and af can't stand alone, so there are two replacements.
  EXPECT_EQ(lossy_utf8("\xc0\xaf"), "\xEF\xBF\xBD\xEF\xBF\xBD");       // overlong: each byte
  EXPECT_EQ(lossy_utf8("\xed\xa0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");  // surrogate
  EXPECT_EQ(lossy_utf8("\xf0\x9f\x98\x80"), "\xf0\x9f\x98\x80");
}

}  // namespace
}  // namespace tovra::host
