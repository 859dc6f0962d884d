// Engine::start and its files, threads and display name.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>

#include "engine_fixture.h"

namespace tovra::enginetest {
namespace {

namespace fs = std::filesystem;

// Returns only the permission bits, without the file type. If stat fails, the failure is recorded
// and the zeroed struct gives 0.
int mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 0777;
}

std::string display_name(const Engine& e) { return e.record()->state.read()->display_name; }

TEST(EngineStart, FilesThreadsAndIdentity) {
  TempDir tmp;
  // Neither level exists yet, so the start has to create the whole path.
  const auto folder = tmp.path() / "a" / "data";
  // Threads are compared with a count taken beforehand, so that others with the same name in this
  // process don't matter.
  const int before = threads_named("tovra-net");
  std::string own_id;
  {
    Engine e = start_engine(test_options(folder));
    EXPECT_EQ(threads_named("tovra-net"), before + 2);
    EXPECT_EQ(mode_of(folder), 0700);
    EXPECT_EQ(mode_of(folder / "identity.key"), 0600);
    own_id = e.record()->state.read()->own_id;
    // 43 characters is the length of 32 bytes in base64 without padding.
    EXPECT_EQ(own_id.size(), 43u);
    EXPECT_FALSE(e.record()->state.read()->safety_code.empty());
  }
  // Joined threads can still be listed for a moment (the kernel wakes the
  // joiner before it drops the thread from /proc).
  EXPECT_TRUE(eventually([&] { return threads_named("tovra-net") == before; }));
  Engine again = start_engine(test_options(folder));
  EXPECT_EQ(again.record()->state.read()->own_id, own_id);  // the same identity
}

TEST(EngineStart, InsideARuntimeStartsNoThreads) {
  TempDir tmp;
  asio::io_context io;
  const int before = threads_named("tovra-net");
  auto options = test_options(tmp.path());
  // The context is never run here; the test looks only at which executor is kept and that no
  // threads are added. It is declared before the engine and so outlives it.
  options.executor = io.get_executor();
  Engine e = start_engine(std::move(options));
  EXPECT_EQ(threads_named("tovra-net"), before);
  EXPECT_TRUE(e.record()->executor == asio::any_io_executor(io.get_executor()));
}

TEST(EngineStart, CorruptedIdentityFailsTheStart) {
  TempDir tmp;
  { std::ofstream(tmp.path() / "identity.key") << "not a key"; }
  auto e = Engine::start(test_options(tmp.path()));
  ASSERT_FALSE(e.ok());
  EXPECT_NE(e.message().find("is corrupted"), std::string::npos) << e.message();
  // The damaged file is left as it was, not replaced by a new identity.
  EXPECT_EQ(testing::read_file(tmp.path() / "identity.key"), "not a key");
}

TEST(EngineStart, DisplayNameFromTheEnvironment) {
  struct Case {
    const char* username;  // null: unset
    const char* user;
    std::string expect;
  };
  // Whitespace is trimmed at the ends and a tab inside becomes a space. In the last case 40
  // letters are cut to 32.
  const std::vector<Case> cases = {
      {nullptr, "  Ann\tLee ", "Ann Lee"},
      {"\x01\x02", "Bob", "Friend"},  // USERNAME found but empty after cleaning: USER not read
      {nullptr, nullptr, "Friend"},
      {"Carla", "Bob", "Carla"},
      {"\xff\xfe", "Dora", "Dora"},  // not UTF-8: as if unset
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmn", nullptr, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdef"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.expect);
    // Both variables are set or cleared each time, because values from the previous case stay in
    // the process.
    if (k.username) ::setenv("USERNAME", k.username, 1); else ::unsetenv("USERNAME");
    if (k.user) ::setenv("USER", k.user, 1); else ::unsetenv("USER");
    // A new folder for each case, since a name saved in the config wins over the environment.
    TempDir tmp;
    Engine e = start_engine(test_options(tmp.path()));
    EXPECT_EQ(display_name(e), k.expect);
  }
}

TEST(EngineStart, SavedDisplayNameIsKept) {
  TempDir tmp;
  { std::ofstream(tmp.path() / "config.json") << R"({"display_name":"Zed"})"; }
  ::setenv("USERNAME", "Other", 1);
  Engine e = start_engine(test_options(tmp.path()));
  EXPECT_EQ(display_name(e), "Zed");
}

}  // namespace
}  // namespace tovra::enginetest
