// The pure pieces of a setup: script lines, the install command, the
// look-around output, mktemp's answer, the upload step's size.
#include <gtest/gtest.h>

#include "host/install.h"

namespace tovra::host::install {
namespace {

// A line goes to one of three places: "==> " starts a step, a TOVRA_ key line goes only into the
// capture, and other lines go to the log unchanged, with their indentation. The marks are exact:
// "==>no space" lacks the blank and is logged, and an empty line is logged as an empty line.
TEST(ScriptLines, EachKindOfLine) {
  struct Case {
    const char* line;
    std::vector<std::string> steps;
    std::vector<std::string> log;
  };
  const Case cases[] = {
      {"==> Starting the server", {"Starting the server"}, {}},
      {"WARNING: rule not saved", {}, {"WARNING: rule not saved"}},
      {"ERROR: Couldn't unpack the backup.", {}, {"ERROR: Couldn't unpack the backup."}},
      {"TOVRA_OWNER_LINK=tovra://h/owner-x/fp", {}, {}},
      {"TOVRA_INVITE_LINK=tovra://h/abc/fp", {}, {}},
      {"TOVRA_NAME=Club", {}, {}},
      {"TOVRA_DONE=1", {}, {}},
      {"", {}, {""}},
      {"    opened in ufw", {}, {"    opened in ufw"}},
      {"==>no space", {}, {"==>no space"}},
      {"error: lower case", {}, {"error: lower case"}},
  };
  for (const auto& c : cases) {
    // A new job and capture for each case, so that steps and log lines of one case can't show up
    // in the next.
    Job job(nullptr);
    ScriptCapture capture;
    parse_script_line(capture, job, c.line);
    const auto snap = job.snapshot();
    std::vector<std::string> steps;
    for (const auto& s : snap.steps) steps.push_back(s.text);
    EXPECT_EQ(steps, c.steps) << c.line;
    EXPECT_EQ(snap.log, c.log) << c.line;
  }
}

// One capture is carried through all the lines. Warnings pile up in order without their prefix,
// while the error, the name and the links keep the last value seen. An empty value counts as a
// value: "TOVRA_NAME=" after "TOVRA_NAME=Old" leaves an empty name.
TEST(ScriptLines, CaptureKeepsTheLastOfEachKey) {
  Job job(nullptr);
  ScriptCapture c;
  for (const char* line : {"WARNING: one", "ERROR: first", "TOVRA_NAME=Old", "WARNING: two", "ERROR: second",
                           "TOVRA_NAME=", "TOVRA_OWNER_LINK=a", "TOVRA_OWNER_LINK=", "TOVRA_INVITE_LINK=b",
                           "TOVRA_DONE=1"}) {
    parse_script_line(c, job, line);
  }
  EXPECT_EQ(c.warnings, (std::vector<std::string>{"one", "two"}));
  EXPECT_EQ(c.error, "second");
  EXPECT_EQ(c.name, "");
  EXPECT_EQ(c.owner_link, "");
  EXPECT_EQ(c.invite_link, "b");
}

TEST(InstallCommand, NamesRestoreAndSudo) {
  // The part shared by all cases. A sudo prefix goes in front of it; the name and the restore file
  // are appended after it.
  const std::string base =
      "sh '/tmp/tovra-setup.AbC123/install-tovra-server.sh' --binary '/tmp/tovra-setup.AbC123/tovra-server' "
      "--public-host '203.0.113.9' --port 7766";
  struct Case {
    std::string name;
    bool restore;
    SudoMode sudo;
    std::string command;
  };
  // The name is trimmed first, and nothing is passed if it is then empty. Inside single quotes the
  // shell expands nothing, so $(x) stays plain text. A quote in the name closes the quoting, adds
  // an escaped quote and opens it again: Bob's becomes 'Bob'\''s'. With a password, sudo gets -S
  // to read it from standard input and an empty prompt; the password itself is not in the command.
  const Case cases[] = {
      {"  My Club ", false, SudoMode{SudoMode::Root{}}, base + " --name 'My Club'"},
      {"  ", false, SudoMode{SudoMode::Root{}}, base},
      {"", false, SudoMode{SudoMode::Root{}}, base},
      {"Bob's $(x)", false, SudoMode{SudoMode::Root{}}, base + " --name 'Bob'\\''s $(x)'"},
      {"", true, SudoMode{SudoMode::Root{}}, base + " --restore '/tmp/tovra-setup.AbC123/restore.tar'"},
      {"", false, SudoMode{SudoMode::NoPassword{}}, "sudo -n " + base},
      {"", false, SudoMode{SudoMode::Password{SecretText("pw")}}, "sudo -S -p '' " + base},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(install_command("/tmp/tovra-setup.AbC123", "203.0.113.9", 7766, c.name, c.restore, c.sudo), c.command)
        << c.name;
  }
  // An empty public host is still passed, quoted.
  EXPECT_NE(install_command("/tmp/tovra-setup.AbC123", "", 80, "", false, SudoMode{}).find("--public-host '' --port 80"),
            std::string::npos);
}

// The output is read by position: processor, user id, system name, systemd, sudo. A line may
// therefore be empty but not left out.
TEST(LookAround, Lines) {
  auto ok = read_look_around("x86_64\n1000\nUbuntu 24.04 LTS\nsystemd\nsudo\n", "");
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(ok->processor, "x86_64");
  EXPECT_FALSE(ok->root);
  EXPECT_EQ(ok->system, "Ubuntu 24.04 LTS");
  EXPECT_TRUE(ok->has_systemd);
  EXPECT_TRUE(ok->has_sudo);

  // Blanks and a carriage return around a value are trimmed, the empty third line still counts as
  // the system name, and a sixth line is ignored.
  auto root = read_look_around(" aarch64 \r\n0\n\nno-systemd\nno-sudo\nextra\n", "");
  ASSERT_TRUE(root.ok());
  EXPECT_EQ(root->processor, "aarch64");
  EXPECT_TRUE(root->root);
  EXPECT_EQ(root->system, "");
  EXPECT_FALSE(root->has_systemd);
  EXPECT_FALSE(root->has_sudo);

  // Only an exact "0" is root.
  auto not_root = read_look_around("x86_64\n00\nDebian\nsystemd\nsudo", "");
  // The last line of this output has no line break after it and still counts as the fifth.
  ASSERT_TRUE(not_root.ok());
  EXPECT_FALSE(not_root->root);

  // Four lines are one too few, so this is an error. Its message carries the output followed
  // directly by the error text, both trimmed at the ends.
  auto short_output = read_look_around("x86_64\n0\nDebian\nsystemd\n", "  sh: 1: command not found\n");
  ASSERT_FALSE(short_output.ok());
  EXPECT_EQ(short_output.error().message,
            "couldn't look around on the server: x86_64\n0\nDebian\nsystemdsh: 1: command not found");
  EXPECT_FALSE(short_output.error().advice);
}

// The path must be a single line starting with /tmp/tovra-setup. and a dot, followed by letters
// and digits: six and eight characters pass, five do not. Slashes, dots and blanks in that part
// are refused, as is a second line. A good path is still refused if the exit status is 1 or there
// is none.
TEST(TempFolder, OnlyAFreshSetupFolderIsAccepted) {
  struct Case {
    std::string out;
    std::optional<std::uint32_t> status;
    bool accepted;
  };
  const Case cases[] = {
      {"/tmp/tovra-setup.Ab12Cd\n", 0, true},
      {"/tmp/tovra-setup.Ab12Cd9z", 0, true},
      {"/tmp/other\n", 0, false},
      {"/tmp/tovra-setup./..\n", 0, false},
      {"/tmp/tovra-setup.Ab12C\n", 0, false},
      {"/tmp/tovra-setup.Ab12Cd\n/tmp/tovra-setup.Ef34Gh\n", 0, false},
      {"/tmp/tovra-setup.Ab 2Cd\n", 0, false},
      {"/tmp/tovra-setup.Ab12Cd\n", 1, false},
      {"/tmp/tovra-setup.Ab12Cd\n", std::nullopt, false},
  };
  for (const auto& c : cases) {
    // The same error text is given to every case, so each refusal, whatever its cause, has to end
    // in the same trimmed message.
    ssh::CommandOutput out{c.out, "  mktemp: failed \n", c.status};
    auto folder = read_temp_folder(out);
    EXPECT_EQ(folder.ok(), c.accepted) << c.out;
    if (!folder.ok()) {
      EXPECT_EQ(folder.error().message, "Couldn't make a temporary folder on the server: mktemp: failed");
    }
  }
}

// A megabyte is 1,048,576 bytes here: 1,572,864 / 1,048,576 = 1.5. The last case is just under
// 15.2 (15.1999998), so it shows that the value is rounded; cutting it off would give 15.1.
TEST(Megabytes, OneDecimal) {
  EXPECT_EQ(megabytes(6'291'456), "6.0");
  EXPECT_EQ(megabytes(0), "0.0");
  EXPECT_EQ(megabytes(1'572'864), "1.5");
  EXPECT_EQ(megabytes(15'938'355), "15.2");
}

}  // namespace
}  // namespace tovra::host::install
