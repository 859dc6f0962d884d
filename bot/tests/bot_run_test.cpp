// The built bot against the built tovra-server on loopback: joining,
// posting, choosing the channel, leaving, and refusing bad input.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <chrono>
#include <filesystem>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "bot_process.h"
#include "engine/identity_file.h"
#include "engine/tests/engine_fixture.h"
#include "server/start/tests/sql_peek.h"

namespace tovra::bottest {
namespace {

using enginetest::ServerProcess;


// Every message in the channel named `channel`: author and content, in order.
std::vector<std::vector<std::string>> messages_in(const ServerProcess& server, const std::string& channel) {
  testing::SqlPeek db(server.data() / "tovra.db");
  return db.rows(
      "SELECT m.author, m.content FROM messages m JOIN channels c ON c.id = m.channel_id "
      "WHERE c.name = '" + channel + "' ORDER BY m.id");
}

// Reads the bot's user id from the identity in its home folder, so the bot must have made that
// folder first. A failed load marks the test as failed but returns an empty id, and the caller's
// own comparisons still run.
std::string user_id_of(const fs::path& home) {
  auto id = state::load_or_create_identity(home);
  EXPECT_TRUE(id.ok());
  return id.ok() ? id->user_id() : "";
}

// No server is started: the missing link has to be noticed before the bot connects or makes its
// home, and the empty listing of tmp shows the latter.
TEST(BotRun, WithoutJoinFailsAndMakesNothing) {
  Folders f;
  BotProcess bot({"--name", "Alice Bot", "--say", "hi", "--seconds", "1"}, f.tmp, f.out);
  ASSERT_TRUE(bot.started());
  EXPECT_EQ(bot.finish(), 1);
  EXPECT_EQ(bot.err(), "Error: \"--join <invite link> is required\"\n");
  EXPECT_EQ(bot.out(), "");
  EXPECT_TRUE(f.tmp_entries().empty());
}

TEST(BotRun, PostsInOrderAndLeavesAtTheDeadline) {
  ServerProcess server;
  Folders f;
  // --gap 0 takes away the default 0.9 s after each message, which would add 1.8 s to this run.
  BotProcess bot({"--join", server.invite_link(), "--name", "Alice Bot", "--say", "hi", "--say", "yo", "--gap", "0",
                  "--seconds", "3"},
                 f.tmp, f.out);
  ASSERT_TRUE(bot.wait_for_output("Alice Bot: connected\n")) << bot.err();
  // The posts follow the connected line and --seconds counts from the end of setting up, so the
  // time from here takes in both the posts and the 3 s.
  const auto connected = std::chrono::steady_clock::now();
  EXPECT_EQ(bot.finish(), 0) << bot.err();
  const auto took = std::chrono::steady_clock::now() - connected;
  EXPECT_GE(took, 3s);
  // Ended by its deadline, not by the finish limit: the margin is for a
  // sanitizer build's exit on a busy machine.
  EXPECT_LT(took, 20s);
  EXPECT_EQ(bot.out(), "Alice Bot: connected\nAlice Bot: said hi\nAlice Bot: said yo\n");

  // The folder name is the display name in lower case with its space as a dash.
  const fs::path home = f.tmp / "tovra-bot-alice-bot";
  EXPECT_EQ(f.tmp_entries(), std::vector<std::string>{"tovra-bot-alice-bot"});
  EXPECT_EQ(testing::mode_of(home), 0700u);
  EXPECT_EQ(testing::mode_of(home / "identity.key"), 0600u);
  const std::string me = user_id_of(home);
  const std::vector<std::vector<std::string>> want{{me, "hi"}, {me, "yo"}};
  EXPECT_EQ(messages_in(server, "general"), want);

  // The same words in other capitals: the same folder, identity and member.
  BotProcess again({"--join", server.invite_link(), "--name", "ALICE bot", "--seconds", "0"}, f.tmp, f.out, "again");
  EXPECT_EQ(again.finish(), 0) << again.err();
  // Only the folder name is folded to lower case; the printed name keeps the capitals it was
  // given.
  EXPECT_EQ(again.out(), "ALICE bot: connected\n");
  EXPECT_EQ(f.tmp_entries(), std::vector<std::string>{"tovra-bot-alice-bot"});
  testing::SqlPeek db(server.data() / "tovra.db");
  // One row, with the first run's id, shows that the second run added no member.
  EXPECT_EQ(db.rows("SELECT id FROM users"), std::vector<std::vector<std::string>>{{me}});
}

TEST(BotRun, ChoosesTheChannelByName) {
  ServerProcess server;
  Folders f;
  // Each run keeps the name "Chan", so all posts have one author. They also share the tag and so
  // the output files, which works because finish waits for the end and the next start empties
  // them.
  auto run = [&](const std::string& channel, const std::string& text) {
    BotProcess bot({"--join", server.invite_link(), "--name", "Chan", "--channel", channel, "--say", text, "--gap",
                    "0", "--seconds", "0"},
                   f.tmp, f.out, "chan");
    EXPECT_EQ(bot.finish(), 0) << channel << ": " << bot.err();
    return bot.out();
  };
  // The channel is called "general", so this also shows that capitals don't matter in the match.
  EXPECT_EQ(run("GENERAL", "upper"), "Chan: connected\nChan: said upper\n");
  // "Lounge" is only a voice channel: its chat takes the message.
  EXPECT_EQ(run("lounge", "in voice chat"), "Chan: connected\nChan: said in voice chat\n");
  // No such channel: nothing is posted, and that is no failure.
  EXPECT_EQ(run("nowhere", "lost"), "Chan: connected\n");

  const std::string me = user_id_of(f.tmp / "tovra-bot-chan");
  using Rows = std::vector<std::vector<std::string>>;
  EXPECT_EQ(messages_in(server, "general"), (Rows{{me, "upper"}}));
  EXPECT_EQ(messages_in(server, "Lounge"), (Rows{{me, "in voice chat"}}));
  testing::SqlPeek db(server.data() / "tovra.db");
  // The two posts above are the whole table, so "lost" went to no other channel either.
  EXPECT_EQ(db.one("SELECT COUNT(*) FROM messages"), "2");
}

TEST(BotRun, PostsInADirectMessage) {
  ServerProcess server;
  Folders f;
  BotProcess alice({"--join", server.invite_link(), "--name", "Alice Bot", "--seconds", "0"}, f.tmp, f.out, "alice");
  // Alice has to be a member before Bob looks her up by name; she has already left when he writes,
  // so the recipient need not be connected.
  ASSERT_EQ(alice.finish(), 0) << alice.err();
  BotProcess bob({"--join", server.invite_link(), "--name", "Bob", "--dm", "ALICE bot", "--say", "psst", "--gap", "0",
                  "--seconds", "0"},
                 f.tmp, f.out, "bob");
  EXPECT_EQ(bob.finish(), 0) << bob.err();
  EXPECT_EQ(bob.out(), "Bob: connected\nBob: said psst\n");

  const std::string a = user_id_of(f.tmp / "tovra-bot-alice-bot");
  const std::string b = user_id_of(f.tmp / "tovra-bot-bob");
  testing::SqlPeek db(server.data() / "tovra.db");
  const auto dm = db.rows("SELECT channel_id, a, b FROM dms");
  ASSERT_EQ(dm.size(), 1u);
  // Compared as sets, since which of the two members is stored as a and which as b doesn't matter
  // here.
  EXPECT_EQ((std::set<std::string>{dm[0][1], dm[0][2]}), (std::set<std::string>{a, b}));
  EXPECT_EQ(db.rows("SELECT channel_id, author, content FROM messages"),
            (std::vector<std::vector<std::string>>{{dm[0][0], b, "psst"}}));
}

TEST(BotRun, HelpPrintsEveryOptionAndEndsWell) {
  Folders f;
  // The link leads nowhere, so exit status 0 shows that --help is handled before any attempt to
  // join.
  BotProcess bot({"--join", "tovra://nowhere/-/x", "--help"}, f.tmp, f.out);
  EXPECT_EQ(bot.finish(), 0);
  EXPECT_EQ(bot.err(), "");
  EXPECT_EQ(bot.out().rfind("Usage: bot --join LINK [options]\n", 0), 0u) << bot.out();
  // The spaces on both sides make the option stand as a word of its own, so a longer name that
  // merely contains it doesn't count.
  for (const char* option : {"--join", "--name", "--channel", "--say", "--wait", "--gap", "--dm", "--voice", "--tone",
                             "--quiet", "--camera", "--screen", "--no-sound", "--watch", "--seconds",
                             "--check-isolation", "--help"})
    EXPECT_NE(bot.out().find(std::string(" ") + option + " "), std::string::npos) << option;
  EXPECT_TRUE(f.tmp_entries().empty()) << "help touches nothing";
}

TEST(BotRun, AKickedBotSaysSoAndEndsWithOne) {
  ServerProcess server;
  Folders f;
  // 120 s is far beyond the 30 s given to finish below, so an end in time can't be the deadline's
  // doing; a bot that stayed would give -1.
  BotProcess bot({"--join", server.invite_link(), "--name", "Kick Me", "--seconds", "120"}, f.tmp, f.out);
  ASSERT_TRUE(bot.wait_for_output("Kick Me: connected\n")) << bot.err();

  testing::TempDir owner_home;
  Engine owner = enginetest::start_engine(enginetest::test_options(owner_home.path()));
  auto key = owner.join(server.owner_link());
  ASSERT_TRUE(key.ok()) << key.message();
  ASSERT_TRUE(enginetest::eventually(
      [&] { return enginetest::is(enginetest::status_of(owner, *key), state::ConnState::Connected); }));
  owner.send(*key, req::Kick{user_id_of(f.tmp / "tovra-bot-kick-me")});

  EXPECT_EQ(bot.finish(30s), 1) << "a removed bot must not linger until its deadline";
  EXPECT_EQ(bot.err(), "Error: \"You were kicked from this server.\"\n");
  EXPECT_EQ(bot.out(), "Kick Me: connected\n");
}

TEST(BotRun, WithoutSecondsRunsUntilKilledAndSendsNothing) {
  ServerProcess server;
  Folders f;
  BotProcess bot({"--join", server.invite_link()}, f.tmp, f.out);
  ASSERT_TRUE(bot.wait_for_output("Test Bot: connected\n")) << bot.err();
  // Leaves time for an unwanted message or an early exit to show.
  std::this_thread::sleep_for(1500ms);
  EXPECT_TRUE(bot.running());
  bot.stop();
  EXPECT_EQ(bot.out(), "Test Bot: connected\n");
  EXPECT_EQ(f.tmp_entries(), std::vector<std::string>{"tovra-bot-test-bot"});
  testing::SqlPeek db(server.data() / "tovra.db");
  EXPECT_EQ(db.one("SELECT COUNT(*) FROM messages"), "0");
}

TEST(BotRun, WrongFingerprintIsRefusedAndNothingIsSaved) {
  ServerProcess server;
  Folders f;
  // Same server, another certificate's fingerprint.
  const std::string link = std::regex_replace(server.invite_link(), std::regex("/[^/]+$"), "/AAAAAAAAAAAA");
  BotProcess bot({"--join", link, "--name", "fp", "--say", "hi", "--seconds", "0"}, f.tmp, f.out);
  EXPECT_EQ(bot.finish(), 1);
  EXPECT_EQ(bot.err(), "Error: \"This server's identity doesn't match the invite link.\"\n");
  EXPECT_EQ(bot.out(), "");
  // The home folder is made before the refusal and stays, with the display name saved; what must
  // be absent is the server.
  auto config = Config::parse(testing::read_file(f.tmp / "tovra-bot-fp" / "config.json"));
  ASSERT_TRUE(config.ok()) << config.message();
  EXPECT_TRUE(config->servers.empty());
  EXPECT_EQ(config->display_name, "fp");
}

TEST(BotRun, RefusedJoinAndUnknownMemberAreFailures) {
  ServerProcess server;
  Folders f;
  // The right server, an invite code it never made.
  const std::string link =
      std::regex_replace(server.invite_link(), std::regex("/[^/]+/([^/]+)$"), "/nosuchcode/$1");
  // The link's last part, the fingerprint, is carried over by $1, so the server passes as the
  // right one and the refusal comes from the invite code.
  BotProcess refused({"--join", link, "--name", "Nob", "--seconds", "0"}, f.tmp, f.out, "refused");
  EXPECT_EQ(refused.finish(), 1);
  EXPECT_EQ(refused.err(), "Error: \"couldn't join: That invite doesn't exist.\"\n");
  EXPECT_EQ(refused.out(), "");

  BotProcess nobody(
      {"--join", server.invite_link(), "--name", "Nob2", "--dm", "nobody", "--say", "psst", "--seconds", "0"}, f.tmp,
      f.out, "nobody");
  // Fails after connecting, unlike an unknown --channel, which ends with 0.
  EXPECT_EQ(nobody.finish(), 1);
  EXPECT_EQ(nobody.err(), "Error: \"nobody called nobody here\"\n");
  EXPECT_EQ(nobody.out(), "Nob2: connected\n");
  testing::SqlPeek db(server.data() / "tovra.db");
  EXPECT_EQ(db.one("SELECT COUNT(*) FROM messages"), "0");
}

TEST(BotRun, NothingListeningIsReported) {
  Folders f;
  // A UDP port that is bound but never answers.
  const int sock = ::socket(AF_INET, SOCK_DGRAM, 0);
  ASSERT_GE(sock, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the system pick a free port, which getsockname then reads back.
  ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  socklen_t len = sizeof addr;
  ASSERT_EQ(::getsockname(sock, reinterpret_cast<sockaddr*>(&addr), &len), 0);
  const std::string port = std::to_string(ntohs(addr.sin_port));
  BotProcess bot({"--join", "tovra://127.0.0.1:" + port + "/code/AAAAAAAAAAAA", "--seconds", "0"}, f.tmp, f.out);
  // The socket stays open until the bot has ended: a closed port could be answered with an ICMP
  // error, which is another case from silence.
  EXPECT_EQ(bot.finish(), 1);
  ::close(sock);
  EXPECT_EQ(bot.err(), "Error: \"The server didn't answer (is it running, and is UDP port " + port + " open?)\"\n");
}

TEST(BotRun, NameNeverLeadsOutOfTheTemporaryFolder) {
  ServerProcess server;
  Folders f;
  BotProcess bot({"--join", server.invite_link(), "--name", "../../etc", "--seconds", "0"}, f.tmp, f.out);
  EXPECT_EQ(bot.finish(), 0) << bot.err();
  EXPECT_EQ(bot.out(), "../../etc: connected\n");
  // Each "/" became a dash and the dots stayed, leaving one path component.
  EXPECT_EQ(f.tmp_entries(), std::vector<std::string>{"tovra-bot-..-..-etc"});
  // Also lists the level above tmp, where a name that climbed out could leave a folder.
  std::vector<std::string> root;
  for (const auto& e : fs::directory_iterator(f.root.path())) root.push_back(e.path().filename().string());
  std::sort(root.begin(), root.end());
  EXPECT_EQ(root, (std::vector<std::string>{"out", "tmp"}));
}

TEST(BotRun, PlantedSymlinkIsRefused) {
  ServerProcess server;
  Folders f;
  const fs::path target = f.root / "target";
  fs::create_directory(target);
  ::chmod(target.c_str(), 0755);
  fs::create_directory_symlink(target, f.tmp / "tovra-bot-evil");
  // The link is good, so the refusal can only come from the planted folder.
  BotProcess bot({"--join", server.invite_link(), "--name", "Evil", "--seconds", "0"}, f.tmp, f.out);
  EXPECT_EQ(bot.finish(), 1);
  EXPECT_EQ(bot.err(),
            "Error: \"" + (f.tmp / "tovra-bot-evil").string() + " is not a private folder of this user\"\n");
  // An accepted home is set to 0700, so the untouched 0755 and the empty folder show that the link
  // was not followed.
  EXPECT_EQ(testing::mode_of(target), 0755u);
  EXPECT_TRUE(fs::is_empty(target));
}

}  // namespace
}  // namespace tovra::bottest
