// The report's fields: log excerpts and the bug-report server's address.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "engine/bugs/report.h"
#include "engine/bugs/target.h"
#include "proto/base64.h"

namespace tovra::bugs {
namespace {

class Folder {
 public:
  Folder() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "tovra-bugs-XXXXXX").string();
    // mkdtemp writes the unique name over the six X characters in place, so it needs the string's
    // own writable buffer.
    path = ::mkdtemp(tmpl.data());
  }
  ~Folder() {
    std::error_code ec;
    // The error_code overload reports a failed removal through `ec` instead of throwing out of the
    // destructor.
    std::filesystem::remove_all(path, ec);
  }
  void write(const std::string& name, const std::string& bytes) const {
    // Opening for output truncates, so writing the same name again replaces the earlier content;
    // the tables below reuse one file this way.
    std::ofstream(path / name, std::ios::binary) << bytes;
  }
  std::filesystem::path path;
};

TEST(LogTail, Cuts) {
  Folder f;
  struct Case {
    std::string what, text;
    std::size_t limit;
    std::string expected;
  };
  // The second row has 24 bytes and limit 10, so the cut falls at byte 14, inside "second", and
  // the tail starts after the break at byte 17. In the last row each 0xFF grows to three bytes,
  // making 15; limit 7 cuts at byte 8, on the second replacement, and leaves "end". The limit thus
  // counts bytes after replacement.
  const std::vector<Case> cases{
      {"fits", "one\ntwo\n", 8, "one\ntwo\n"},
      {"mid-line cut starts after the next line break", "first line\nsecond\nthird\n", 10, "third\n"},
      {"cut at a line start still skips that line", "aaaa\nbbbb\ncccc\n", 10, "cccc\n"},
      {"no line break after the cut keeps from the character", "abcdefghij", 4, "ghij"},
      // "é" is two bytes: a cut on its second byte moves to the next character.
      {"mid-character cut", "x\xC3\xA9" "abc", 4, "abc"},
      {"stray 0xFF reads as U+FFFD", "ok\n\xFFtail", 100, "ok\n\xEF\xBF\xBDtail"},
      {"a replacement is cut like any character", "line\n\xFF\xFF\nend", 7, "end"},
  };
  for (const auto& c : cases) {
    f.write("log", c.text);
    EXPECT_EQ(log_tail(f.path / "log", c.limit), c.expected) << c.what;
  }
  EXPECT_EQ(log_tail(f.path / "missing", 100), "");
}

TEST(LogExcerpt, BothRunsOrTheCurrentOne) {
  Folder f;
  // No logs at all.
  EXPECT_EQ(log_excerpt(f.path), "");
  // Only this run's log, longer than the budget: its tail, at most 46937 bytes.
  std::string big;
  // Numbered lines make each stretch of text unique, so the suffix comparison below cannot match a
  // wrong place.
  for (int i = 0; big.size() < 100'000; ++i) big += "line " + std::to_string(i) + " of the current run\n";
  f.write("tovra.log", big);
  const std::string alone = log_excerpt(f.path);
  EXPECT_LE(alone.size(), 46'937u);
  // Cutting at a line start may lose part of one line, about 30 bytes here; the lower bound leaves
  // room for that but catches a tail that is far too short.
  EXPECT_GT(alone.size(), 46'800u);
  EXPECT_EQ(big.compare(big.size() - alone.size(), alone.size(), alone), 0);
  EXPECT_EQ(alone.rfind("line ", 0), 0u);  // starts at a line

  // An empty previous log changes nothing.
  f.write("tovra.previous.log", "");
  // An existing but empty file must count as no previous run, so no separators appear.
  EXPECT_EQ(log_excerpt(f.path), alone);

  // Both short: separators around the whole of each.
  f.write("tovra.previous.log", "old run\n");
  f.write("tovra.log", "new run\n");
  EXPECT_EQ(log_excerpt(f.path), "--- the run before ---\nold run\n\n--- this run ---\nnew run\n");

  // The previous log takes at most a third; this run gets the rest less 63.
  std::string old;
  for (int i = 0; old.size() < 40'000; ++i) old += "old " + std::to_string(i) + "\n";
  f.write("tovra.previous.log", old);
  f.write("tovra.log", big);
  const std::string both = log_excerpt(f.path);
  // The search finds where the second separator begins; taking off the first separator's length
  // leaves the size of the old log alone. For "old run\n" above that would be 31 - 23 = 8.
  const std::size_t prev_len = both.find("\n--- this run ---\n") - std::string("--- the run before ---\n").size();
  // 15,666 is 47,000 / 3 rounded down.
  EXPECT_LE(prev_len, 15'666u);
  EXPECT_LE(both.size(), 47'000u - 63u + 40u);  // the separators are 40 bytes
}

TEST(MakeReport, FieldsAndTrimming) {
  Folder f;
  f.write("tovra.log", "a log line\n");
  // The title ends in a no-break space, so trimming has to know Unicode white space and not just
  // ASCII. The single spaces inside the body stay.
  const BugReport r = make_report(" \t Crash\u00A0", "\n  It broke.  \n", true, f.path);
  EXPECT_EQ(r.title, "Crash");
  EXPECT_EQ(r.body, "It broke.");
  // This value and the system name below are fixed text, so the test has to change with the
  // program's version and holds on 64-bit x86 Linux.
  EXPECT_EQ(r.app_version, "0.6.4");
  EXPECT_EQ(r.os, "linux (x86_64)");
  EXPECT_EQ(r.log, "a log line\n");
  const BugReport blank = make_report("   ", "", false, f.path);
  EXPECT_EQ(blank.title, "");
  // tovra.log still exists here, so the empty log comes from the false flag.
  EXPECT_EQ(blank.log, "");
}

TEST(Target, Table) {
  const std::string fp = base64::encode(std::vector<std::uint8_t>(32, 7));
  // One byte too few and one too many check that the fingerprint length is exact, not a minimum or
  // maximum.
  const std::string fp31 = base64::encode(std::vector<std::uint8_t>(31, 7));
  const std::string fp33 = base64::encode(std::vector<std::uint8_t>(33, 7));
  struct Case {
    std::string text;
    bool valid;
    std::string host;
    std::uint16_t port;
  };
  // Port 0 and 65535 are the accepted ends of the range and 70000 lies past it. Host and port in
  // the invalid rows are fillers, never compared because the loop moves on first.
  const std::vector<Case> cases{
      {"203.0.113.5:7766/" + fp, true, "203.0.113.5", 7766},
      {"  bugs.example:+7766/" + fp + "==  ", true, "bugs.example", 7766},
      {"host:0/" + fp, true, "host", 0},
      {"a:b:65535/" + fp, true, "a:b", 65535},
      {"host:7766", false, "", 0},           // no "/"
      {"host/" + fp, false, "", 0},          // no ":"
      {"host:/" + fp, false, "", 0},         // empty port
      {"host:+/" + fp, false, "", 0},
      {"host:-1/" + fp, false, "", 0},
      {"host:70000/" + fp, false, "", 0},
      {"host:77x/" + fp, false, "", 0},
      {"host:7766/" + fp31, false, "", 0},
      {"host:7766/" + fp33, false, "", 0},
      {"host:7766/" + fp + "!", false, "", 0},
      {"", false, "", 0},
  };
  for (const auto& c : cases) {
    auto t = parse_target(c.text);
    ASSERT_EQ(t.has_value(), c.valid) << c.text;
    if (!t) continue;
    EXPECT_EQ(t->host, c.host);
    EXPECT_EQ(t->port, c.port);
    quic::Fingerprint sevens;
    sevens.fill(7);
    EXPECT_EQ(t->fingerprint, sevens);
  }
}

TEST(Target, EnvironmentReplacesTheBuiltInValue) {
  const std::string fp = base64::encode(std::vector<std::uint8_t>(32, 1));
  ::setenv("TOVRA_BUG_SERVER", ("127.0.0.1:9999/" + fp).c_str(), 1);
  // The variable belongs to the whole process, so it is removed again before the test ends.
  auto t = server_target();
  ASSERT_TRUE(t.has_value());
  EXPECT_EQ(t->port, 9999);
  ::setenv("TOVRA_BUG_SERVER", "127.0.0.1:9999", 1);
  // The value now lacks the "/" and fingerprint; a set variable that does not parse leaves no
  // target.
  EXPECT_FALSE(server_target().has_value());
  ::unsetenv("TOVRA_BUG_SERVER");
  // The default build has no built-in server.
  EXPECT_EQ(server_target().has_value(), parse_target(builtin_target()).has_value());
  EXPECT_EQ(builtin_target(), "");
}

}  // namespace
}  // namespace tovra::bugs
