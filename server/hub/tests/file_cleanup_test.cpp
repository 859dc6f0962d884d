// The clean-up of unused stored files, and the names Hub::file_path allows.
#include <gtest/gtest.h>

#include "server/hub/file_cleanup.h"
#include "server/hub/tests/file_fixture.h"

namespace tovra::filetest {
namespace {

// In milliseconds, the unit of the test's wall_ms clock.
constexpr std::int64_t kMinute = 60'000;

// Checks both sides of the one-hour limit, at 59 and 61 minutes. A file counts as used once a
// message carries it or a member has it as avatar; uploading it is not enough.
TEST(FileCleanup, UnusedFilesGoAfterAnHourAndUsedOnesStay) {
  FileCommunity c;
  const std::string alice = c.add_member(1);
  auto channel = c.hub->db().create_channel("general", 0);
  ASSERT_TRUE(channel.ok());
  const Bytes bytes = png(70'000);  // more than one 64 KiB shredding pass
  const std::int64_t start = c.wall_ms;
  const std::string unsent = c.plant_file(alice, FileKind::Attachment, bytes, std::string(32, '1'));
  const std::string sent = c.plant_file(alice, FileKind::Attachment, bytes, std::string(32, '2'));
  ASSERT_TRUE(c.hub->db().insert_message(channel->id, alice, "hi", std::nullopt, {sent}).ok());
  const std::string avatar = c.plant_file(alice, FileKind::Avatar, bytes, std::string(32, '3'));
  ASSERT_TRUE(c.hub->db().set_avatar(alice, avatar).ok());
  const std::string loose_picture = c.plant_file(alice, FileKind::Avatar, bytes, std::string(32, '4'));
  // A row whose file is already gone is dropped quietly.
  const std::string no_file = c.plant_file(alice, FileKind::Attachment, bytes, std::string(32, '5'));
  std::filesystem::remove(c.files_dir() / no_file);

  c.wall_ms = start + 59 * kMinute;
  EXPECT_TRUE(lib::sweep_unused_files(*c.hub).empty());
  // Five were planted and one was deleted by hand. The row without a file is not swept early
  // either: the age limit holds for it too.
  EXPECT_EQ(c.folder_names().size(), 4u);

  c.wall_ms = start + 61 * kMinute;
  std::vector<std::string> removed = lib::sweep_unused_files(*c.hub);
  // Sorted so the test doesn't depend on the order of the sweep. The row without a file is
  // reported as removed like the others.
  std::sort(removed.begin(), removed.end());
  EXPECT_EQ(removed, (std::vector<std::string>{unsent, loose_picture, no_file}));
  EXPECT_EQ(c.folder_names(), (std::vector<std::string>{sent, avatar}));
  EXPECT_FALSE(c.hub->db().get_file(unsent).has_value());
  EXPECT_TRUE(c.hub->db().get_file(sent).has_value());
}

TEST(FileCleanup, TaskSweepsEveryPeriod) {
  FileCommunity c;
  const std::string alice = c.add_member(1);
  const std::string id = c.plant_file(alice, FileKind::Attachment, png(100), std::string(32, '7'));
  // File age follows this settable clock, while the task's 30 ms period is real time, so two hours
  // pass without waiting.
  c.wall_ms = c.wall_ms + 2 * 60 * kMinute;
  asio::co_spawn(c.io, lib::cleanup_task(c.hub, std::chrono::milliseconds(30)), asio::detached);
  c.run([&]() -> asio::awaitable<void> {
    // A deadline rather than a count of naps: each sweep shreds with fsync,
    // which a loaded disk can hold for seconds.
    const auto gone = [&](const std::string& name) -> asio::awaitable<bool> {
      const auto deadline = std::chrono::steady_clock::now() + 25s;
      while (std::filesystem::exists(c.files_dir() / name) && std::chrono::steady_clock::now() < deadline) {
        co_await sleep_for(10ms);
      }
      // Looks once more after the loop, so a file that goes just as the deadline passes still
      // counts as gone.
      co_return !std::filesystem::exists(c.files_dir() / name);
    };
    EXPECT_TRUE(co_await gone(id));
    // Later uploads are swept by later rounds.
    const std::string next = c.plant_file(alice, FileKind::Attachment, png(100), std::string(32, '8'));
    // The second file was planted at the already advanced time and is therefore new; the clock has
    // to move again before a sweep may take it.
    c.wall_ms = c.wall_ms + 2 * 60 * kMinute;
    EXPECT_TRUE(co_await gone(next));
  });
}

TEST(FilePath, OnlyThirtyTwoHexDigitsNameAFile) {
  FileCommunity c;
  const std::string ok = "0123456789abcdef0123456789abcdef";
  EXPECT_EQ(c.hub->file_path(ok), c.files_dir() / ok);
  const std::string upper = "0123456789ABCDEF0123456789abcdef";
  // Upper-case digits are accepted and the path keeps them as given, not lowered.
  EXPECT_EQ(c.hub->file_path(upper), c.files_dir() / upper);
  // Several of these are exactly 32 characters long, so length alone can't reject them: the one
  // with a 'g', the one ending in a slash and the one with a NUL inside. That last literal is
  // split so that \0 doesn't swallow the digits after it as an octal escape, and its explicit
  // length keeps the string from ending at the NUL.
  for (const std::string& bad : {std::string(31, 'a'), std::string(33, 'a'), std::string("0123456789abcdeg0123456789abcdef"),
                                std::string("../x"), std::string("../0123456789abcdef0123456789abcd"),
                                std::string(""), std::string("0123456789abcdef0123456789abcde/"),
                                std::string("0123456789abcdef\0" "123456789abcdef", 32)}) {
    EXPECT_FALSE(c.hub->file_path(bad).has_value()) << bad;
  }
}

TEST(FileNames, CleanedForStoring) {
  struct Case {
    std::string in;
    std::string out;
  };
  // Slashes, backslashes and control characters are dropped while dots stay. The fallback "image"
  // is chosen after that, so "/\n/", which cleans to nothing, gets it too. Blanks alone also
  // become "image", but blanks around a name are kept. The limit is 100 characters: 99 x's and two
  // é's keep one é, which makes 101 bytes.
  const std::vector<Case> cases = {
      {"cat.png", "cat.png"},
      {"../../etc/passwd", "....etcpasswd"},
      {"a\\b/c", "abc"},
      {"line\nbreak\t\x7f", "linebreak"},
      {"\xc2\x85next", "next"},  // U+0085, a C1 control
      {"", "image"},
      {"   ", "image"},
      {"/\n/", "image"},
      {std::string(150, 'x'), std::string(100, 'x')},
      {std::string(99, 'x') + "\xc3\xa9\xc3\xa9", std::string(99, 'x') + "\xc3\xa9"},  // characters, not bytes
      {"  spaced  ", "  spaced  "},
  };
  for (const auto& k : cases) EXPECT_EQ(conn::clean_file_name(k.in), k.out) << k.in;
}

// The result is 0 for either member of the pair, 1 for someone outside it and 2 when there is no
// pair at all.
TEST(FileAccess, DmSide) {
  const db::DmPair pair{"a", "b"};
  EXPECT_EQ(conn::dm_side(pair, "a"), 0);
  EXPECT_EQ(conn::dm_side(pair, "b"), 0);
  EXPECT_EQ(conn::dm_side(pair, "c"), 1);
  EXPECT_EQ(conn::dm_side(std::nullopt, "c"), 2);
}

}  // namespace
}  // namespace tovra::filetest
