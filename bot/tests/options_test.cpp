// The bot's command line, its error line and its home folder, without a
// network.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "bot/driver.h"
#include "bot/error_text.h"
#include "bot/home.h"
#include "bot/options.h"
#include "engine/tests/temp_dir.h"

namespace tovra::bot {
namespace {

namespace fs = std::filesystem;
using Args = std::vector<std::string>;

// Table below builds its expectations from a default-constructed Options, so it would still pass
// in most rows if a default changed. This test is what pins the actual values, and that the
// optional ones start unset.
TEST(BotOptions, Defaults) {
  const Options o = read_options({});
  EXPECT_FALSE(o.join);
  EXPECT_EQ(o.name, "Test Bot");
  EXPECT_EQ(o.channel, "general");
  EXPECT_TRUE(o.say.empty());
  EXPECT_EQ(o.wait, 0.0f);
  EXPECT_EQ(o.gap, 0.9f);
  EXPECT_EQ(o.tone, 330.0f);
  EXPECT_FALSE(o.seconds);
  EXPECT_FALSE(o.dm || o.voice || o.quiet || o.camera || o.screen || o.no_sound || o.watch || o.check_isolation);
}

// One row: the arguments and what must differ from the defaults.
struct Row {
  // Printed when the row fails, so it has to tell the rows apart.
  const char* what;
  Args args;
  // A plain function pointer, so the lambdas in the table can't capture anything. An empty body
  // says that the arguments must leave every default as it is.
  void (*edit)(Options&);
};

// Compares whole Options values, so a row also fails when its arguments disturb a field it doesn't
// mention.
TEST(BotOptions, Table) {
  // Two kinds of option differ on a missing or bad value. The optional ones become unset:
  // --seconds 3 and then --seconds -5 ends with no limit. The others keep what they had: --wait 1
  // and then --wait -0.5 stays at 1. An option consumes the next argument before it can count as
  // an option, so in "--dm a --voice v --dm --voice" the last word is the value of --dm and voice
  // stays "v". Only the help and isolation flags are also found in a value's place.
  const Row rows[] = {
      {"a value option takes the next argument whatever it is", {"--name", "--say"},
       [](Options& o) { o.name = "--say"; }},
      {"later values replace earlier ones", {"--name", "a", "--channel", "x", "--name", "b", "--channel", "y"},
       [](Options& o) { o.name = "b"; o.channel = "y"; }},
      {"--say adds, in order", {"--say", "hi", "--say", "yo", "--say", "--say"},
       [](Options& o) { o.say = {"hi", "yo", "--say"}; }},
      {"only exact names are options", {"--Name", "x", "--name=x", "-name", "x", "--join "},
       [](Options&) {}},
      {"a trailing --join unsets it", {"--join", "L", "--join"}, [](Options&) {}},
      {"--dm takes --voice as its value", {"--dm", "a", "--voice", "v", "--dm", "--voice"},
       [](Options& o) { o.dm = "--voice"; o.voice = "v"; }},
      {"trailing --dm unsets it", {"--dm", "a", "--dm"}, [](Options&) {}},
      {"trailing --voice unsets it", {"--voice", "v", "--voice"}, [](Options&) {}},
      {"a trailing --say adds nothing", {"--say", "a", "--say"}, [](Options& o) { o.say = {"a"}; }},
      {"trailing --name keeps the value", {"--name", "n", "--name"}, [](Options& o) { o.name = "n"; }},
      {"trailing --channel keeps the value", {"--channel", "c", "--channel"}, [](Options& o) { o.channel = "c"; }},
      {"trailing --tone, --wait, --gap keep theirs", {"--tone", "440", "--wait", "2", "--gap", "0", "--tone"},
       [](Options& o) { o.tone = 440.0f; o.wait = 2.0f; o.gap = 0.0f; }},
      {"trailing --gap keeps it", {"--gap", "1.5", "--gap"}, [](Options& o) { o.gap = 1.5f; }},
      {"--seconds +5 is 5", {"--seconds", "+5"}, [](Options& o) { o.seconds = 5; }},
      {"--seconds 007 is 7", {"--seconds", "007"}, [](Options& o) { o.seconds = 7; }},
      {"--seconds -5 leaves it unset", {"--seconds", "3", "--seconds", "-5"}, [](Options&) {}},
      {"--seconds + leaves it unset", {"--seconds", "+"}, [](Options&) {}},
      {"--seconds - leaves it unset", {"--seconds", "-"}, [](Options&) {}},
      {"--seconds x leaves it unset", {"--seconds", "x"}, [](Options&) {}},
      {"--seconds 2.5 leaves it unset", {"--seconds", "2.5"}, [](Options&) {}},
      {"--seconds ++5 leaves it unset", {"--seconds", "++5"}, [](Options&) {}},
      {"--seconds with blanks leaves it unset", {"--seconds", " 5"}, [](Options&) {}},
      {"trailing --seconds unsets it", {"--seconds", "5", "--seconds"}, [](Options&) {}},
      {"--seconds at the 64-bit limit", {"--seconds", "18446744073709551615"},
       [](Options& o) { o.seconds = std::numeric_limits<std::uint64_t>::max(); }},
      {"--seconds past 64 bits leaves it unset", {"--seconds", "18446744073709551616"}, [](Options&) {}},
      {"--gap x keeps 0.9", {"--gap", "x"}, [](Options&) {}},
      {"--gap negative keeps 0.9", {"--gap", "-1"}, [](Options&) {}},
      {"--gap inf and nan keep 0.9", {"--gap", "inf", "--gap", "NaN", "--gap", "infinity"}, [](Options&) {}},
      {"--gap beyond a float keeps 0.9", {"--gap", "1e39"}, [](Options&) {}},
      {"--gap forms", {"--gap", ".5", "--wait", "2.", "--tone", "-4.4e2"},
       [](Options& o) { o.gap = 0.5f; o.wait = 2.0f; o.tone = -440.0f; }},
      {"--wait +1e1 is 10", {"--wait", "+1e1"}, [](Options& o) { o.wait = 10.0f; }},
      {"--wait negative keeps the previous", {"--wait", "1", "--wait", "-0.5"}, [](Options& o) { o.wait = 1.0f; }},
      {"--wait with stray text keeps the previous", {"--wait", "1s", "--wait", "0x10", "--wait", "1e"},
       [](Options&) {}},
      {"--tone nan keeps 330", {"--tone", "nan"}, [](Options&) {}},
      {"flags", {"--quiet", "--camera", "--screen", "--no-sound", "--watch"},
       [](Options& o) { o.quiet = o.camera = o.screen = o.no_sound = o.watch = true; }},
      {"voice options are kept", {"--voice", "Lounge", "--tone", "440"},
       [](Options& o) { o.voice = "Lounge"; o.tone = 440.0f; }},
      {"--check-isolation anywhere, even as a value", {"--name", "--check-isolation"},
       [](Options& o) { o.name = "--check-isolation"; o.check_isolation = true; }},
      {"a flag as a value is only the value", {"--channel", "--quiet"}, [](Options& o) { o.channel = "--quiet"; }},
      {"values with bad bytes get U+FFFD", {"--name", "a\xff" "b", "--say", "\xc3"},
       [](Options& o) { o.name = "a\xef\xbf\xbd" "b"; o.say = {"\xef\xbf\xbd"}; }},
      {"an argument that is not UTF-8 names no option", {"--quiet\xff", "--join\xc0", "L"}, [](Options&) {}},
      {"the join link", {"--join", "tovra://h/c/f"}, [](Options& o) { o.join = "tovra://h/c/f"; }},
      {"--help anywhere, even as a value", {"--join", "L", "--name", "--help"},
       [](Options& o) { o.join = "L"; o.name = "--help"; o.help = true; }},
      {"-h is --help", {"-h"}, [](Options& o) { o.help = true; }},
  };
  for (const auto& row : rows) {
    // Made anew for each row, so that edits from one row can't leak into the next.
    Options want;
    row.edit(want);
    EXPECT_EQ(read_options(row.args), want) << row.what;
  }
}

// Quotes, backslashes and control characters are escaped, while printable text beyond ASCII is
// kept as it is.
TEST(BotError, QuotedLikeADebugString) {
  EXPECT_EQ(error_line("--join <invite link> is required"), "Error: \"--join <invite link> is required\"\n");
  EXPECT_EQ(debug_quoted("say \"hi\" \\ now"), "\"say \\\"hi\\\" \\\\ now\"");
  EXPECT_EQ(debug_quoted("a\nb\tc\rd"), "\"a\\nb\\tc\\rd\"");
  // The length is given because the text ends in a NUL, which the constructor taking only a
  // pointer would drop. The six bytes are ESC, "[2J", DEL and NUL.
  EXPECT_EQ(debug_quoted(std::string("\x1b[2J\x7f\0", 6)), "\"\\u{1b}[2J\\u{7f}\\0\"");
  // C2 85 is one control character, U+0085, so it is escaped by its code point and not byte by
  // byte.
  EXPECT_EQ(debug_quoted("\xc2\x85 é"), "\"\\u{85} é\"");
  // A byte that isn't UTF-8 turns into U+FFFD itself, not into an escape.
  EXPECT_EQ(debug_quoted("x\xff"), "\"x\xef\xbf\xbd\"");
}

TEST(BotHome, FolderName) {
  EXPECT_EQ(home_folder_name("Test Bot"), "tovra-bot-test-bot");
  EXPECT_EQ(home_folder_name("Alice Bot"), "tovra-bot-alice-bot");
  EXPECT_EQ(home_folder_name("ALICE bot"), "tovra-bot-alice-bot");
  // Only the slashes are replaced. The dots may stay, because without a separator the name is a
  // single path component behind the prefix.
  EXPECT_EQ(home_folder_name("../../etc"), "tovra-bot-..-..-etc");
  // The two bytes C2 9F are one control character and give one hyphen. The literal is split
  // because "e" and "f" are hex digits and would be read as part of the escapes before them.
  EXPECT_EQ(home_folder_name("a/b\tc\nd\x7f" "e\xc2\x9f" "f"), "tovra-bot-a-b-c-d-e-f");
  // Lowercasing has to reach letters beyond ASCII too.
  EXPECT_EQ(home_folder_name("ÅSA Ölund"), "tovra-bot-åsa-ölund");
  EXPECT_EQ(home_folder_name(""), "tovra-bot-");
}

TEST(BotHome, MadePrivate) {
  testing::TempDir tmp;
  // With this umask a folder made with the usual mode 0777 would come out as 0755, so the 0700
  // expected below must come from make_home itself. The umask belongs to the whole process, hence
  // it is restored before any assertion can leave the test.
  const mode_t old = ::umask(022);
  // "deeper" doesn't exist yet, so the missing parent has to be made as well.
  auto home = make_home(tmp / "deeper/tovra-bot-a");
  ::umask(old);
  ASSERT_TRUE(home.ok()) << home.message();
  EXPECT_EQ(testing::mode_of(*home), 0700u);

  // An own folder left open by someone is closed again.
  ::chmod(home->c_str(), 0755);
  ASSERT_TRUE(make_home(*home).ok());
  EXPECT_EQ(testing::mode_of(*home), 0700u);
}

// A refusal must also leave the thing refused untouched, which the mode and content checks after
// the loop verify.
TEST(BotHome, RefusesWhatIsNotAPrivateFolder) {
  testing::TempDir tmp;
  const fs::path target = tmp / "target";
  fs::create_directory(target);
  ::chmod(target.c_str(), 0755);
  // The link leads to a real folder of this user, so a check that followed links would accept it.
  fs::create_directory_symlink(target, tmp / "tovra-bot-link");
  testing::write_file(tmp / "tovra-bot-file", "x");
  for (const char* name : {"tovra-bot-link", "tovra-bot-file"}) {
    auto home = make_home(tmp / name);
    ASSERT_FALSE(home.ok()) << name;
    EXPECT_EQ(home.message(), (tmp / name).string() + " is not a private folder of this user");
  }
  // Still 0755: a chmod through the link would have made it 0700.
  EXPECT_EQ(testing::mode_of(target), 0755u);
  EXPECT_EQ(testing::read_file(tmp / "tovra-bot-file"), "x");

  // Giving a folder to another user takes root, so the case of a foreign owner runs only then.
  if (::geteuid() == 0) {
    const fs::path theirs = tmp / "tovra-bot-theirs";
    fs::create_directory(theirs);
    ASSERT_EQ(::chown(theirs.c_str(), 65534, 65534), 0);
    auto home = make_home(theirs);
    ASSERT_FALSE(home.ok());
    EXPECT_EQ(home.message(), theirs.string() + " is not a private folder of this user");
  }
}

// Saves a config, lets force_config rewrite it in place and parses the file again, so the check
// covers what is on disk.
TEST(BotConfig, ForcedSettingsKeepTheSavedServers) {
  testing::TempDir tmp;
  Config before;
  before.display_name = "Old";
  before.servers.push_back(ServerEntry{"key", "host", 7766, std::nullopt, "Club"});
  // These two settings differ from what the bot needs and must be overwritten, unlike the servers
  // and the blocked list.
  before.settings.echo_cancellation = true;
  before.settings.camera_device = "/dev/video0";
  before.blocked.insert("someone");
  ASSERT_TRUE(Config::save(tmp.path(), before).ok());

  Options o;
  o.name = "New Bot";
  o.no_sound = true;
  ASSERT_TRUE(force_config(tmp.path(), o).ok());
  auto after = Config::parse(testing::read_file(tmp / "config.json"));
  ASSERT_TRUE(after.ok()) << after.message();
  EXPECT_EQ(after->display_name, "New Bot");
  EXPECT_EQ(after->servers, before.servers);
  EXPECT_EQ(after->blocked, before.blocked);

  // Starting from the defaults and comparing the whole struct shows that the old settings are
  // replaced, not merged.
  Settings want = Settings::defaults();
  want.camera_device = "test:camera";
  want.vad_auto = false;
  want.vad_threshold_db = -45.0f;
  want.echo_cancellation = false;
  want.auto_gain = false;
  want.noise_suppression = NoiseSuppression::Off;
  want.share_audio = false;
  EXPECT_EQ(after->settings, want);
  // share_audio follows no_sound: it was off above because no_sound was set, and is on without it.
  o.no_sound = false;
  EXPECT_TRUE(bot_settings(o).share_audio);
}

}  // namespace
}  // namespace tovra::bot
