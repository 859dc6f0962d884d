#pragma once
// Small file and command helpers shared by the hosting tests (unit and
// sandbox).
#include <stdlib.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace tovra::host::testing_files {

inline std::string read_all(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Runs a shell command line; its standard output. Fails the test on a
// non-zero exit status.
inline std::string sh(const std::string& command) {
  std::string out;
  FILE* p = ::popen(command.c_str(), "r");
  if (p == nullptr) {
    ADD_FAILURE() << "popen failed: " << command;
    return out;
  }
  std::array<char, 4096> buf{};
  std::size_t n = 0;
  while ((n = std::fread(buf.data(), 1, buf.size(), p)) > 0) out.append(buf.data(), n);
  EXPECT_EQ(::pclose(p), 0) << "command failed: " << command << "\n" << out;
  return out;
}

// A fresh folder under the system's temporary folder.
inline std::filesystem::path temp_dir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "tovra-host.XXXXXX").string();
  const char* made = ::mkdtemp(pattern.data());
  EXPECT_NE(made, nullptr);
  return made != nullptr ? std::filesystem::path(made) : std::filesystem::temp_directory_path();
}

// Writes a file whole (making its folder), then sets its mode.
inline void write_file(const std::filesystem::path& p, const std::string& bytes, unsigned mode = 0644) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;
  std::filesystem::permissions(p, static_cast<std::filesystem::perms>(mode));
}

// The permission bits of a file (links followed).
inline unsigned mode_of(const std::filesystem::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

}  // namespace tovra::host::testing_files
