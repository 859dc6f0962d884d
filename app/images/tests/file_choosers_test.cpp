/*
 * Runs the file dialogs against a fake desktop portal on a private bus, so no real dialog opens. A
 * request only records what is wanted; run_file_dialogs opens the dialogs and gathers the replies,
 * and the take functions hand the results over and empty them. Those results live outside the
 * fixture, so they would pass from one test to the next if not taken. Saving goes straight through
 * save_image_dialog. The remaining tests cover file names, URIs, a missing portal and reading
 * files.
 */
#include "app/images/file_choosers.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "app/images/portal_dialogs.h"
#include "app/images/testing/fake_portal.h"

namespace tovra::images {
namespace {

namespace fs = std::filesystem;
using test::FakePortal;
using test::PrivateBus;

struct Choosers : ::testing::Test {
  void SetUp() override {
    (void)take_picked_images();
    (void)take_picked_folders();
    (void)take_dialog_closed();
    // mkdtemp writes the final name over the X characters, so this has to be a writable array and
    // not a string literal.
    char tmpl[] = "/tmp/tovra-pick-XXXXXX";
    dir = mkdtemp(tmpl);
  }
  void TearDown() override { fs::remove_all(dir); }
  fs::path file(const std::string& name, const std::string& content) {
    const fs::path p = dir / name;
    std::ofstream(p, std::ios::binary) << content;
    return p;
  }
  // Does no percent-encoding, so the reply for a name with a space has to be spelled out by hand,
  // as b%20b.gif is.
  static std::string uri(const fs::path& p) { return "file://" + p.string(); }

  fs::path dir;
  // Declared before portal and dialogs because both take its address when they are built; it is
  // also destroyed after them.
  PrivateBus bus;
  FakePortal portal{bus.address()};
  PortalDialogs dialogs{bus.address()};
  int repaints = 0;
  std::function<void()> repaint = [this] { ++repaints; };
};

// The second request replaces the first: one dialog opens and its result carries "second", though
// each request asked for a repaint.
TEST_F(Choosers, TwoRequestsBeforeTheFrameEndOpenOneDialog) {
  const fs::path a = file("a.png", "A"), b = file("b b.gif", "BB"), c = file("c.webp", "CCC");
  portal.script(0, {uri(a), "file://" + (dir / "b%20b.gif").string(), uri(c)});
  request_image_pick(pick::CustomEmoji{"first"}, true, repaint);
  request_image_pick(pick::CustomEmoji{"second"}, true, repaint);
  EXPECT_EQ(repaints, 2);
  EXPECT_TRUE(run_file_dialogs(dialogs).empty());
  const auto calls = portal.calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].method, "OpenFile");
  EXPECT_EQ(calls[0].title, "Choose images");
  EXPECT_TRUE(calls[0].multiple);
  EXPECT_EQ(calls[0].filter_name, "Images");
  EXPECT_EQ(calls[0].filter_globs, (std::vector<std::string>{"*.png", "*.jpg", "*.jpeg", "*.gif", "*.webp"}));
  EXPECT_TRUE(take_dialog_closed());
  // Reading the flag clears it, so a closed dialog is reported once.
  EXPECT_FALSE(take_dialog_closed());

  auto picked = take_picked_images();
  ASSERT_EQ(picked.size(), 1u);
  EXPECT_EQ(std::get<pick::CustomEmoji>(picked[0].purpose).server, "second");
  ASSERT_EQ(picked[0].files.size(), 3u);
  EXPECT_EQ(picked[0].files[0].name, "a.png");
  EXPECT_EQ(picked[0].files[1].name, "b b.gif");
  EXPECT_EQ(picked[0].files[1].bytes, (std::vector<std::uint8_t>{'B', 'B'}));
  EXPECT_EQ(picked[0].files[2].name, "c.webp");
  EXPECT_TRUE(take_picked_images().empty()) << "taking empties the list";
  EXPECT_TRUE(run_file_dialogs(dialogs).empty());
  EXPECT_EQ(portal.calls().size(), 1u) << "the request was used up";
}

TEST_F(Choosers, SingleUnreadableCancelledAndFolders) {
  // A single pick whose file cannot be read: no result, but the dialog closed.
  portal.script(0, {uri(dir / "missing.png")});
  request_image_pick(pick::OwnAvatar{}, false, repaint);
  EXPECT_TRUE(run_file_dialogs(dialogs).empty());
  EXPECT_EQ(portal.calls().back().title, "Choose a picture");
  EXPECT_FALSE(portal.calls().back().multiple);
  EXPECT_TRUE(take_picked_images().empty());
  EXPECT_TRUE(take_dialog_closed());

  // Cancelled: nothing, no notice.
  portal.script(1);
  request_image_pick(pick::Attachments{"s", 7}, true, repaint);
  EXPECT_TRUE(run_file_dialogs(dialogs).empty());
  EXPECT_TRUE(take_picked_images().empty());
  EXPECT_TRUE(take_dialog_closed());

  // Folder first, then images, in one run.
  const fs::path one = file("one.png", "1");
  // Replies are used in the order scripted. The folder dialog opens first although the images are
  // requested first, so swapping these two lines would give each dialog the other's reply.
  portal.script(0, {uri(dir)});
  portal.script(0, {uri(one)});
  request_image_pick(pick::ServerIcon{"srv"}, false, repaint);
  request_folder_pick(FolderPurpose::RestoreSource, "Choose the server's backup folder", repaint);
  EXPECT_TRUE(run_file_dialogs(dialogs).empty());
  const auto calls = portal.calls();
  ASSERT_EQ(calls.size(), 4u);
  EXPECT_EQ(calls[2].title, "Choose the server's backup folder");
  EXPECT_TRUE(calls[2].directory);
  EXPECT_TRUE(calls[2].filter_globs.empty());
  auto folders = take_picked_folders();
  ASSERT_EQ(folders.size(), 1u);
  EXPECT_EQ(folders[0].purpose, FolderPurpose::RestoreSource);
  EXPECT_EQ(folders[0].path, dir);
  auto images = take_picked_images();
  ASSERT_EQ(images.size(), 1u);
  EXPECT_EQ(std::get<pick::ServerIcon>(images[0].purpose).server, "srv");
}

TEST_F(Choosers, SaveWritesOnlyToTheChosenPath) {
  const fs::path target = dir / "saved.png";
  portal.script(0, {uri(target)});
  const std::vector<std::uint8_t> bytes = {1, 2, 3, 4};
  // The directories and the newline are removed, which leaves "passwd" as the name offered in the
  // dialog. It is only a suggestion: the bytes go to the path in the portal's reply.
  auto saved = save_image_dialog(dialogs, "../../etc/pass\nwd", bytes);
  ASSERT_TRUE(saved) << saved.message();
  EXPECT_EQ(*saved, SaveOutcome::Saved);
  EXPECT_EQ(portal.calls().back().method, "SaveFile");
  EXPECT_EQ(portal.calls().back().title, "Save image");
  EXPECT_EQ(portal.calls().back().current_name, "passwd");
  std::ifstream in(target, std::ios::binary);
  std::vector<std::uint8_t> back((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(back, bytes);
  EXPECT_TRUE(take_dialog_closed());

  // Response 1 means the user cancelled, which is an outcome and not an error.
  portal.script(1);
  auto cancelled = save_image_dialog(dialogs, "x.png", bytes);
  ASSERT_TRUE(cancelled);
  EXPECT_EQ(*cancelled, SaveOutcome::Cancelled);

  portal.script(0, {uri(dir / "no-such-folder" / "x.png")});
  auto failed = save_image_dialog(dialogs, "x.png", bytes);
  ASSERT_FALSE(failed);
  EXPECT_FALSE(failed.message().empty());
}

TEST(ChooserNames, SafeNamesAndFileUris) {
  // Slash and backslash both count as separators, and only the last part is kept. When nothing
  // usable is left, as with "dir/", ".." or control characters alone, the name becomes "image".
  EXPECT_EQ(safe_file_name("photo.png"), "photo.png");
  EXPECT_EQ(safe_file_name("a/b\\c.png"), "c.png");
  EXPECT_EQ(safe_file_name("dir/"), "image");
  EXPECT_EQ(safe_file_name(".."), "image");
  EXPECT_EQ(safe_file_name("\x01\x02"), "image");
  EXPECT_EQ(path_from_file_uri("file:///tmp/a%20b.png"), fs::path("/tmp/a b.png"));
  // An empty host or localhost means this machine. Another host, another scheme or a percent
  // escape cut short gives nullopt.
  EXPECT_EQ(path_from_file_uri("file://localhost/x"), fs::path("/x"));
  EXPECT_EQ(path_from_file_uri("file://elsewhere/x"), std::nullopt);
  EXPECT_EQ(path_from_file_uri("https://x/y"), std::nullopt);
  EXPECT_EQ(path_from_file_uri("file:///bad%2"), std::nullopt);
}

TEST(ChooserPortal, NoPortalOnTheBusGivesTheNotice) {
  PrivateBus bus;
  PortalDialogs dialogs{bus.address()};
  (void)take_picked_images();
  request_image_pick(pick::OwnAvatar{}, false, nullptr);
  EXPECT_EQ(run_file_dialogs(dialogs), (std::vector<std::string>{std::string(kNoPortalText)}));
  EXPECT_TRUE(take_picked_images().empty());
  auto save = save_image_dialog(dialogs, "x", std::vector<std::uint8_t>{1});
  ASSERT_FALSE(save);
  EXPECT_EQ(save.message(), kNoPortalText);
  PortalDialogs nowhere{std::string("unix:path=/nonexistent/bus")};
  EXPECT_EQ(nowhere.pick_folder("t").message(), kNoPortalText);
}

// A caller that falls back to another chooser reads the kind, not the text.
TEST(ChooserPortal, AMissingPortalIsToldApartByItsKind) {
  PrivateBus bus;
  // The first address has a running bus without a portal, the second no bus at all; callers must
  // see the same failure for both.
  for (const std::string& address : {bus.address(), std::string("unix:path=/nonexistent/bus")}) {
    PortalDialogs dialogs{address};
    const auto files = dialogs.ask_open_files("t", false, true);
    const auto folder = dialogs.ask_pick_folder("t");
    const auto save = dialogs.ask_save_file("t", "x.png");
    ASSERT_FALSE(files.ok() || folder.ok() || save.ok()) << address;
    for (const PortalError* e : {&files.error(), &folder.error(), &save.error()}) {
      EXPECT_EQ(e->kind, PortalFailure::Missing) << address;
      EXPECT_EQ(e->message, kNoPortalText) << address;
    }
  }
}

TEST(LoadFiles, ReadsAtMostLimitPlusOneAndSkipsWhatItCannotRead) {
  char tmpl[] = "/tmp/tovra-load-XXXXXX";
  const fs::path dir = mkdtemp(tmpl);
  std::ofstream(dir / "big.bin", std::ios::binary) << std::string(5000, 'x');
  std::ofstream(dir / "small.bin", std::ios::binary) << "abc";
  std::ofstream(dir / "bad\xFFname", std::ios::binary) << "z";
  const std::vector<fs::path> paths = {dir / "big.bin", "/", dir / "..", dir / "gone", dir / "small.bin",
                                       dir / "bad\xFFname"};
  auto files = load_files(paths, 1000);
  // The directories and the missing file are left out without an error, and the files that could
  // be read keep their order.
  ASSERT_EQ(files.size(), 3u);
  EXPECT_EQ(files[0].name, "big.bin");
  // One byte past the limit lets a caller tell a file that is too large from one of exactly 1000
  // bytes, without loading all 5000.
  EXPECT_EQ(files[0].bytes.size(), 1001u);
  EXPECT_EQ(files[1].name, "small.bin");
  EXPECT_EQ(files[1].bytes.size(), 3u);
  // The byte 0xFF is never valid in UTF-8, so the reported name has the replacement character
  // U+FFFD in its place; the file itself is still read by its real path.
  EXPECT_EQ(files[2].name, "bad\xEF\xBF\xBDname");
  fs::remove_all(dir);
}

}  // namespace
}  // namespace tovra::images
