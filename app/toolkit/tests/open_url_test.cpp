// Opening links: which addresses go to the browser, which stay inside as an
// invite, which open nothing; the real xdg-open start with an argument
// vector.
#include "app/toolkit/open_url.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "app/testing/test_util.h"

namespace tovra::test {
namespace {

using app::LinkTarget;

TEST(OpenUrl, OnlySafeWebAddressesReachTheBrowser) {
  const std::string longest = "https://a.org/" + std::string(app::kLongestUrl - 14, 'x');
  // Bytes above ASCII are not refused as such: "ünï" passes, while a C1 control, an em space and
  // the lone byte FF, which is not UTF-8, do not. The scheme is matched in lower case only, so
  // "HTTPS:" opens nothing.
  struct Case {
    std::string url;
    LinkTarget want;
  } cases[] = {
      {"https://example.org/a?b=c#d", LinkTarget::Browser},
      {"http://example.org", LinkTarget::Browser},
      {"https://example.org/ünï", LinkTarget::Browser},
      {longest, LinkTarget::Browser},
      {longest + "x", LinkTarget::None},
      {"tovra://h.org/code/AAAAAAAAAAAA", LinkTarget::Invite},
      {"https://a.org/\x01x", LinkTarget::None},
      {"https://a.org/\x7f", LinkTarget::None},
      {"https://a.org/\xC2\x85", LinkTarget::None},       // U+0085, a C1 control
      {"https://a.org/a\xE2\x80\x83" "b", LinkTarget::None},  // em space
      {"https://a.org/a b", LinkTarget::None},
      {"https://a.org/\"", LinkTarget::None},
      {"https://a.org/'", LinkTarget::None},
      {"https://a.org/\\", LinkTarget::None},
      {"https://a.org/\xff", LinkTarget::None},
      {"file:///etc/passwd", LinkTarget::None},
      {"javascript:alert(1)", LinkTarget::None},
      {"HTTPS://a.org", LinkTarget::None},
      {"", LinkTarget::None},
  };
  for (const auto& c : cases) EXPECT_EQ(app::link_target(c.url), c.want) << c.url;
}

TEST(OpenUrl, FollowingALinkOpensOrPushesTheInvite) {
  std::vector<std::string> opened;
  app::Platform platform;
  // Stands in for the browser, so the test records addresses and starts no process.
  platform.open_url = [&](const std::string& url) {
    opened.push_back(url);
    return true;
  };
  std::vector<app::UiAction> actions;
  app::follow_link(platform, "https://example.org/x", actions);
  app::follow_link(platform, "tovra://h.org/-/AAAAAAAAAAAA", actions);
  app::follow_link(platform, "https://a.org/\x01", actions);
  app::follow_link(platform, "ftp://a.org", actions);
  EXPECT_EQ(opened, std::vector<std::string>{"https://example.org/x"});
  // One action from four links: the browser link goes to the callback alone, and the two refused
  // ones leave no trace in either list.
  ASSERT_EQ(actions.size(), 1u);
  const auto* invite = std::get_if<app::action::OpenInviteLink>(&actions[0]);
  ASSERT_NE(invite, nullptr);
  EXPECT_EQ(invite->link, "tovra://h.org/-/AAAAAAAAAAAA");
}

TEST(OpenUrl, StartsXdgOpenWithTheAddressAsOneArgument) {
  TempDir dir;
  const auto out = dir.path() / "args";
  // The script prints its argument count and then each argument, every one followed by "|". It
  // writes to a temporary name and renames it, so the wait below can't see a half-written file.
  write_file(dir.path() / "xdg-open", "#!/bin/sh\nprintf '%s|' \"$#\" \"$@\" > \"" + out.string() + ".tmp\"\nmv \"" +
                                          out.string() + ".tmp\" \"" + out.string() + "\"\n");
  std::filesystem::permissions(dir.path() / "xdg-open", std::filesystem::perms::owner_all);
  const std::string old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
  // The test's directory comes first so that its xdg-open is found before an installed one; the
  // old entries stay because the script itself needs mv.
  setenv("PATH", (dir.path().string() + ":" + old_path).c_str(), 1);
  // A shell would split this at ";", "&" and "|" and run the substitutions. Passed as one argument
  // it arrives unchanged, and the count reads 1.
  const std::string url = "https://example.org/a;$(touch${IFS}x)&b=`id`|c";
  const bool started = app::open_url(app::Platform{}, url);
  // Restored before the assertion, since a failing ASSERT_TRUE returns at once and would leave the
  // changed PATH to later tests.
  setenv("PATH", old_path.c_str(), 1);
  ASSERT_TRUE(started);
  // The opener runs detached: its file comes once that process has run.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!std::filesystem::exists(out) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(read_file(out), "1|" + url + "|");
}

}  // namespace
}  // namespace tovra::test
