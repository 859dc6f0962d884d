// resume.json: its exact bytes, the 600 s validity, deletion on reading
// whatever the content, and the records that mean no resume.
#include <gtest/gtest.h>

#include "app/testing/test_util.h"
#include "app/update/update_resume.h"

namespace tovra::test {
namespace {
namespace fs = std::filesystem;
using update::Resume;

// The saved_at of most records below; the reader's clock is given as an offset from it.
constexpr std::uint64_t kNow = 1'700'000'000;

// Compares whole files, so the order of the keys, the lack of spaces and null for a missing
// channel are all part of the format.
TEST(UpdateResume, WrittenBytes) {
  TempDir dir;
  update::write_resume(dir.path(), "srv-key_1", 7, kNow);
  EXPECT_EQ(read_file(dir.path() / "resume.json"), R"({"server_key":"srv-key_1","channel_id":7,"saved_at":1700000000})");
  update::write_resume(dir.path(), "k", std::nullopt, 0);
  EXPECT_EQ(read_file(dir.path() / "resume.json"), R"({"server_key":"k","channel_id":null,"saved_at":0})");
  // A key is written as JSON text, whatever it holds.
  EXPECT_EQ(update::resume_json(Resume{"a\"b", -3, 5}), R"({"server_key":"a\"b","channel_id":-3,"saved_at":5})");
}

TEST(UpdateResume, UnwritableFolderIsIgnored) {
  TempDir dir;
  // The write has no way to report its failure here; the test only asks that it returns and leaves
  // no file.
  const fs::path home = unwritable_dir(dir);
  update::write_resume(home, "k", 1, kNow);
  EXPECT_FALSE(fs::exists(home / "resume.json"));
}

TEST(UpdateResume, ReadOnceAndOnlyWhileFresh) {
  struct Case {
    const char* what;
    std::string text;
    // The reader's clock in seconds, passed in so that the age limit can be tested to the second.
    std::uint64_t now;
    std::optional<Resume> expected;
  };
  const std::string seven = R"({"server_key":"k","channel_id":7,"saved_at":1700000000})";
  // A record is valid up to 599 s and refused at 600. A saved_at later than the clock still counts
  // as fresh, even with the clock at 0, where a plain unsigned subtraction would wrap to a huge
  // age. A repeated key refuses the record even when its last value would be good.
  const Case cases[] = {
      {"599 s old", seven, kNow + 599, Resume{"k", 7, kNow}},
      {"600 s old", seven, kNow + 600, std::nullopt},
      {"saved in the future", seven, kNow - 50, Resume{"k", 7, kNow}},
      {"clock before 1970", seven, 0, Resume{"k", 7, kNow}},
      {"channel absent", R"({"saved_at":1700000000,"server_key":"k"})", kNow, Resume{"k", std::nullopt, kNow}},
      {"channel null", R"({"server_key":"k","channel_id":null,"saved_at":1700000000})", kNow,
       Resume{"k", std::nullopt, kNow}},
      {"other keys ignored", R"({"server_key":"k","x":[1],"channel_id":-2,"saved_at":1700000000})", kNow,
       Resume{"k", -2, kNow}},
      {"not JSON", "{server_key", kNow, std::nullopt},
      {"empty file", "", kNow, std::nullopt},
      {"no key", R"({"channel_id":7,"saved_at":1700000000})", kNow, std::nullopt},
      {"no time", R"({"server_key":"k","channel_id":7})", kNow, std::nullopt},
      {"key twice", R"({"server_key":"k","server_key":"j","saved_at":1700000000})", kNow, std::nullopt},
      {"time twice", R"({"server_key":"k","saved_at":1,"saved_at":1700000000})", kNow, std::nullopt},
      {"channel as text", R"({"server_key":"k","channel_id":"7","saved_at":1700000000})", kNow, std::nullopt},
      {"negative time", R"({"server_key":"k","saved_at":-1})", kNow, std::nullopt},
      {"an array", "[]", kNow, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new folder for each row, so no file from an earlier row can be read.
    TempDir dir;
    write_file(dir.path() / "resume.json", c.text);
    EXPECT_EQ(update::read_resume(dir.path(), c.now), c.expected);
    // Deleted whatever it held.
    EXPECT_FALSE(fs::exists(dir.path() / "resume.json"));
  }
  // A folder without the file gives the same answer as a refused record.
  TempDir empty;
  EXPECT_EQ(update::read_resume(empty.path(), kNow), std::nullopt);
}

TEST(UpdateResume, RoundTripWithTheClock) {
  TempDir dir;
  // Neither call is given a time here, so both use their default clock.
  update::write_resume(dir.path(), "k", 12);
  auto r = update::read_resume(dir.path());
  ASSERT_TRUE(r);
  EXPECT_EQ(r->server_key, "k");
  EXPECT_EQ(r->channel_id, 12);
  // The first read deleted the file, so the second finds nothing although the record is still
  // fresh.
  EXPECT_EQ(update::read_resume(dir.path()), std::nullopt);  // read once
}

}  // namespace
}  // namespace tovra::test
