// The C library a server program needs, read from its ELF file, and the
// setup's check of the machine's C library against it.
#include <gtest/gtest.h>

#include <vector>

#include "host/install.h"
#include "host/program_needs.h"
#include "host/tests/test_files.h"

namespace tovra::host::install {
namespace {

namespace fs = std::filesystem;
using testing_files::read_all;
using testing_files::sh;

std::vector<std::uint8_t> bytes_of(const fs::path& p) {
  const std::string s = read_all(p);
  return {s.begin(), s.end()};
}

// The newest GLIBC_ version readelf finds in a file.
std::string readelf_newest(const fs::path& p) {
  std::string out = sh("readelf -V '" + p.string() + "' | grep -o 'GLIBC_[0-9][0-9.]*' | sort -uV | tail -n1");
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out.substr(out.find('_') + 1);
}

TEST(ProgramNeeds, AgreesWithReadelf) {
  std::vector<fs::path> programs = {fs::read_symlink("/proc/self/exe")};
  // The shipped programs, when this build made them, of either processor.
  for (const char* arch : {"x86_64", "aarch64"}) {
    const fs::path p = fs::path(TOVRA_BINARY_DIR) / "app" / "vps" / (std::string("tovra-server-linux-") + arch);
    if (fs::is_regular_file(p)) programs.push_back(p);
  }
  for (const auto& p : programs) {
    const auto need = glibc_needed_by_file(p);
    ASSERT_TRUE(need) << p;
    EXPECT_EQ(need->text(), readelf_newest(p)) << p;
  }
}

TEST(ProgramNeeds, NoneForWhatIsNoElfProgram) {
  const std::string script = "#!/bin/sh\necho hi\n";
  EXPECT_FALSE(glibc_needed({reinterpret_cast<const std::uint8_t*>(script.data()), script.size()}));
  EXPECT_FALSE(glibc_needed({}));
  EXPECT_FALSE(glibc_needed_by_file("/nonexistent/tovra-server"));
}

// Cut short or scribbled over, a program gives none or some version, and
// nothing is read outside its bytes (the sanitizer build would stop here).
TEST(ProgramNeeds, DamagedFilesAreReadSafely) {
  const auto whole = bytes_of(fs::read_symlink("/proc/self/exe"));
  ASSERT_GT(whole.size(), 4096u);
  for (std::size_t cut : {std::size_t{3}, std::size_t{63}, std::size_t{64}, std::size_t{1000}, whole.size() / 2,
                          whole.size() - 1}) {
    EXPECT_NO_FATAL_FAILURE((void)glibc_needed(std::span(whole).first(cut))) << cut;
  }
  // The section headers sit at the end: cutting into them gives none.
  EXPECT_FALSE(glibc_needed(std::span(whole).first(whole.size() - 1)));
  std::uint64_t shoff = 0;
  for (int i = 7; i >= 0; --i) shoff = (shoff << 8) | whole[0x28 + i];
  // Over the section headers, and over the first pages, where the version
  // records and their names sit.
  std::vector<std::size_t> starts;
  for (std::size_t at = shoff; at < whole.size(); at += 7) starts.push_back(at);
  for (std::size_t at = 0; at < std::min<std::size_t>(whole.size(), 65536); at += 5) starts.push_back(at);
  auto scribbled = whole;
  for (std::size_t at : starts) {
    const std::size_t end = std::min(at + 8, scribbled.size());
    for (std::size_t i = at; i < end; ++i) scribbled[i] = 0xff;
    (void)glibc_needed(scribbled);
    std::copy(whole.begin() + at, whole.begin() + end, scribbled.begin() + at);
  }
}

TEST(CLibrary, ReadsTheMachinesAnswer) {
  struct Case {
    const char* out;
    const char* text;  // nullptr: not understood
  };
  const Case cases[] = {
      {"glibc 2.36\n", "glibc 2.36"},
      {"ldd (Ubuntu GLIBC 2.35-0ubuntu3.8) 2.35\nCopyright (C) 2022 Free Software Foundation, Inc.\n", "glibc 2.35"},
      {"ldd (GNU libc) 2.39\n", "glibc 2.39"},
      {"musl libc (x86_64)\nVersion 1.2.4\n", "musl 1.2.4"},
      {"musl libc (aarch64)\n", "musl"},
      {"", nullptr},
      {"sh: getconf: not found\n", nullptr},
  };
  for (const auto& c : cases) {
    const auto got = read_c_library(c.out);
    if (c.text == nullptr) {
      EXPECT_FALSE(got) << c.out;
    } else {
      ASSERT_TRUE(got) << c.out;
      EXPECT_EQ(got->text(), c.text) << c.out;
    }
  }
}

TEST(CLibrary, RefusesAnOlderOrOtherCLibrary) {
  const CLibraryVersion need{2, 35};
  struct Case {
    const char* answer;
    const char* refusal;  // nullptr: the setup goes on
  };
  const Case cases[] = {
      {"glibc 2.35", nullptr},
      {"glibc 2.41", nullptr},
      {"glibc 3.0", nullptr},
      {"glibc 2.31", "This server runs x86_64 with C library glibc 2.31; Tovra's server program needs glibc 2.35 or "
                     "newer."},
      {"glibc 2.4", "This server runs x86_64 with C library glibc 2.4; Tovra's server program needs glibc 2.35 or "
                    "newer."},
      {"musl libc (x86_64)\nVersion 1.2.4",
       "This server runs x86_64 with C library musl 1.2.4; Tovra's server program needs glibc 2.35 or newer."},
      {"something else", nullptr},
  };
  for (const auto& c : cases) {
    const auto refused = check_c_library("x86_64\n", read_c_library(c.answer), need);
    if (c.refusal == nullptr) {
      EXPECT_FALSE(refused) << c.answer;
    } else {
      ASSERT_TRUE(refused) << c.answer;
      EXPECT_EQ(refused->message, c.refusal);
      EXPECT_EQ(refused->advice, "Ubuntu 22.04 or newer and Debian 12 or newer work.");
    }
  }
  // A program that needs no C library version (or a script) is never refused.
  EXPECT_FALSE(check_c_library("x86_64", read_c_library("glibc 2.17"), std::nullopt));
}

}  // namespace
}  // namespace tovra::host::install
