/*
 * Tests of the command-line parser. Argument lists, written without a program name, go through
 * parse_args and come back either as a Cli or as an EarlyExit holding a status and the texts to
 * print. Tests of accepted lines unwrap the result with ok, while tests of refusals, help and
 * version look into the EarlyExit. The address parser is also called directly, to check its text
 * form and its loopback test.
 */
#include "server/start/cli.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tovra::cli {
namespace {

// Taking the vector by value lets a test pass a braced list, which is then a named object that
// lives until parse returns.
std::variant<Cli, EarlyExit> parse_args(std::vector<std::string> args) { return parse(args); }

// Unwraps an accepted line. An early exit is recorded as a test failure and a default Cli is
// returned, so the caller goes on to its own checks instead of throwing on the wrong alternative.
Cli ok(std::vector<std::string> args) {
  auto r = parse_args(args);
  if (auto* e = std::get_if<EarlyExit>(&r)) {
    ADD_FAILURE() << "refused: " << e->err;
    return {};
  }
  return std::get<Cli>(r);
}

TEST(Cli, NoArgumentsRunsWithDefaults) {
  Cli c = ok({});
  EXPECT_EQ(c.data, "tovra-data");
  EXPECT_EQ(c.bind.to_string(), "0.0.0.0:7766");
  EXPECT_FALSE(c.public_host.has_value());
  EXPECT_FALSE(c.name.has_value());
  EXPECT_TRUE(std::holds_alternative<cli::Run>(c.command));
}

// Covers both orders and both spellings: "--data d1" before the subcommand and "--data=d2" after
// it.
TEST(Cli, GlobalOptionsMayFollowTheSubcommand) {
  Cli before = ok({"--data", "d1", "--public-host", "h", "links"});
  EXPECT_EQ(before.data, "d1");
  EXPECT_EQ(before.public_host, "h");
  EXPECT_TRUE(std::holds_alternative<Links>(before.command));
  Cli after = ok({"links", "--data=d2", "--public-host="});
  EXPECT_EQ(after.data, "d2");
  ASSERT_TRUE(after.public_host.has_value());
  EXPECT_EQ(*after.public_host, "");  // present and empty, not absent
  Cli bound = ok({"--bind", "127.0.0.1:9000", "--name", "  A  B ", "run"});
  EXPECT_EQ(bound.bind.to_string(), "127.0.0.1:9000");
  // The parser hands the name on with its spaces; community_name does the cleaning later.
  EXPECT_EQ(bound.name, "  A  B ");
  EXPECT_TRUE(std::holds_alternative<cli::Run>(bound.command));
  EXPECT_TRUE(std::holds_alternative<OwnerInvite>(ok({"owner-invite"}).command));
}

TEST(Cli, InviteNumbers) {
  // Puts "invite" in front of the options. std::get throws if the parser picked another command,
  // which also fails the test.
  auto inv = [](std::vector<std::string> a) {
    a.insert(a.begin(), "invite");
    return std::get<Invite>(ok(a).command);
  };
  Invite none = inv({});
  EXPECT_FALSE(none.uses.has_value());
  EXPECT_FALSE(none.hours.has_value());
  // The largest 32-bit and 64-bit unsigned values still fit; the next number up for each is in the
  // list of refused lines below.
  Invite full = inv({"--uses", "4294967295", "--hours=18446744073709551615"});
  EXPECT_EQ(full.uses, 4294967295u);
  EXPECT_EQ(full.hours, 18446744073709551615ull);
  // Zero is a given value, distinct from an omitted option, and one leading plus sign is allowed.
  Invite zero = inv({"--uses", "0", "--hours", "+7"});
  EXPECT_EQ(zero.uses, 0u);
  EXPECT_EQ(zero.hours, 7u);
}

TEST(Cli, MalformedCommandLinesExitWithStatusTwo) {
  const std::vector<std::vector<std::string>> bad = {
      {"--frob"},
      {"serve"},
      {"links", "--bind", "127.0.0.1:7766"},  // top level only
      {"links", "--name", "x"},
      {"--bind", "localhost:7766"},
      {"--bind", "127.0.0.1"},
      {"--bind", "127.0.0.1:65536"},
      {"--bind", "127.0.0.1:-1"},
      {"--bind", "::1:7766"},
      {"--bind", "[::1]"},
      {"--bind", "01.2.3.4:1"},
      {"invite", "--uses", "-1"},
      {"invite", "--uses", "4294967296"},
      {"invite", "--uses", " 1"},
      {"invite", "--uses", "+"},
      {"invite", "--hours", "18446744073709551616"},
      {"invite", "--hours", "1h"},
      {"owner-invite", "--uses", "1"},
      {"-d", "x"},
      {"--data"},
      {"links", "-V"},
      {"links", "run"},
      {"--name", "bad \xff byte"},
      {"links", "--public-host", "\xc3"},
  };
  for (const auto& args : bad) {
    auto r = parse_args(args);
    auto* e = std::get_if<EarlyExit>(&r);
    // Stops at the first line that is wrongly accepted, since e is dereferenced next. Only the
    // first argument is printed, so a message saying "--bind" fits several cases.
    ASSERT_NE(e, nullptr) << args.front();
    EXPECT_EQ(e->status, 2) << args.front();
    EXPECT_TRUE(e->out.empty());
    EXPECT_NE(e->err.find("error: "), std::string::npos) << e->err;
    EXPECT_NE(e->err.find("Usage: tovra-server"), std::string::npos) << e->err;
  }
}

TEST(Cli, SocketAddressForms) {
  struct Case {
    const char* in;
    const char* out;
    bool loopback;
  };
  const Case cases[] = {
      {"0.0.0.0:7766", "0.0.0.0:7766", false},
      {"127.0.0.2:0", "127.0.0.2:0", true},
      {"[::1]:7766", "[::1]:7766", true},
      {"[0:0:0:0:0:0:0:1]:1", "[::1]:1", true},
      {"[fe80::1%3]:5", "[fe80::1%3]:5", false},
      {"[::]:7766", "[::]:7766", false},
      {"[::ffff:127.0.0.1]:1", "[::ffff:127.0.0.1]:1", false},
  };
  for (const auto& c : cases) {
    auto a = parse_socket_address(c.in);
    ASSERT_TRUE(a.ok()) << c.in;
    EXPECT_EQ(a->to_string(), c.out);
    EXPECT_EQ(a->is_loopback(), c.loopback) << c.in;
  }
}

TEST(Cli, HelpAndVersionTexts) {
  auto help = std::get<EarlyExit>(parse_args({"--help"}));
  EXPECT_EQ(help.status, 0);
  for (const char* text : {
           "Host a Tovra community: text channels, voice, webcams and screen sharing.",
           "Folder where the server keeps its database and TLS key",
           "UDP address to listen on",
           "Host name or public IP your friends will connect to (goes into invite links). Remembered "
           "for later starts; `--public-host \"\"` goes back to the local address",
           "Name of the community (used the first time the server starts)",
           "Run the server (default)",
           "Create a new invite link (works while the server is running)",
           "Create a new one-time link that grants ownership (if you lost the first one). It works for "
           "a week",
           "Set up the community without starting it and print its links as TOVRA_NAME=, "
           "TOVRA_OWNER_LINK= and TOVRA_INVITE_LINK= lines (for setup scripts). The owner link is the "
           "unused one, or a new one-time link while the community has no owner yet (empty once "
           "someone owns it)",
           "--bind <BIND>", "[default: 0.0.0.0:7766]", "[default: tovra-data]", "-V, --version"}) {
    // A substring search leaves the layout free, but each text must appear unbroken: a line wrap
    // inside one fails the test.
    EXPECT_NE(help.out.find(text), std::string::npos) << text;
  }
  auto sub = std::get<EarlyExit>(parse_args({"invite", "-h"}));
  EXPECT_EQ(sub.status, 0);
  EXPECT_NE(sub.out.find("How many people can use it (unlimited if omitted)"), std::string::npos);
  EXPECT_NE(sub.out.find("Hours until it expires (never if omitted)"), std::string::npos);
  EXPECT_EQ(sub.out.find("--bind"), std::string::npos);  // top-level only

  for (const char* flag : {"-V", "--version"}) {
    auto v = std::get<EarlyExit>(parse_args({flag}));
    EXPECT_EQ(v.status, 0);
    // The whole output is compared, line feed included, so a change of the server's version number
    // must be made here too.
    EXPECT_EQ(v.out, "tovra-server 0.6.4\n");
    EXPECT_TRUE(v.err.empty());
  }
}

}  // namespace
}  // namespace tovra::cli
