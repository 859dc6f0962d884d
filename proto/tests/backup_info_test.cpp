/*
 * Exercises the backup manifest both as text and as a file on disk. Text goes through
 * BackupInfo::parse and serialize, where a failure comes back as a message with a position;
 * read_manifest works on a folder and reduces each failure tried here to nullopt.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <unistd.h>

#include "proto/backup_info.h"

using namespace tovra;

TEST(BackupInfo, AbsentKeysTakeEmptyValues) {
  auto r = BackupInfo::parse(R"({"last_backup": 1700000000123, "other": {"x": [1, 2]}})");
  ASSERT_TRUE(r.ok()) << r.message();
  EXPECT_EQ(*r, (BackupInfo{"", "", "", 0, 1700000000123, 0, 0, ""}));
  auto empty = BackupInfo::parse("{}");
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(*empty, BackupInfo{});
  // The array form fills fields by position, so four elements reach the port and the remaining
  // four fields stay at zero or empty.
  auto positional = BackupInfo::parse(R"(["k", "n", "h", 7766])");
  ASSERT_TRUE(positional.ok()) << positional.message();
  EXPECT_EQ(*positional, (BackupInfo{"k", "n", "h", 7766, 0, 0, 0, ""}));
}

TEST(BackupInfo, RefusesBadValues) {
  // 65536 is one past the largest 16-bit port, and the nine-element array is one longer than the
  // eight fields.
  for (const char* bad : {R"({"port": 65536})", R"({"files": -1})", R"({"last_backup": 1.5})", R"({"name": null})",
                          R"({"key": "a", "key": "b"})", R"({} {})", "[1]", R"(["k","n","h",1,2,3,4,"v",5])", "5",
                          ""}) {
    auto r = BackupInfo::parse(bad);
    ASSERT_FALSE(r.ok()) << bad;
    EXPECT_NE(r.message().find(" at line "), std::string::npos) << r.message();
  }
}

TEST(BackupInfo, SerializesInKeyOrderAndReadsBack) {
  // The file count is the largest unsigned 64-bit value, which a detour through double would round
  // up to 2^64.
  BackupInfo info{"KEY", "Friends & \"Family\"", "::1", 9000, -5, 18446744073709551615u, 42, "0.6.4"};
  std::string text = info.serialize();
  EXPECT_EQ(text,
            "{\n"
            "  \"key\": \"KEY\",\n"
            "  \"name\": \"Friends & \\\"Family\\\"\",\n"
            "  \"host\": \"::1\",\n"
            "  \"port\": 9000,\n"
            "  \"last_backup\": -5,\n"
            "  \"files\": 18446744073709551615,\n"
            "  \"bytes\": 42,\n"
            "  \"server_version\": \"0.6.4\"\n"
            "}");
  auto back = BackupInfo::parse(text);
  ASSERT_TRUE(back.ok()) << back.message();
  EXPECT_EQ(*back, info);
}

TEST(BackupInfo, ReadManifestFromFolder) {
  std::string tmpl = (std::filesystem::temp_directory_path() / "tovra-backup-test-XXXXXX").string();
  std::filesystem::path dir = ::mkdtemp(tmpl.data());
  EXPECT_EQ(backup::read_manifest(dir), std::nullopt);
  EXPECT_EQ(backup::read_manifest(dir / "no such folder"), std::nullopt);

  // The temporary stream is destroyed at the semicolon, which flushes and closes the file before
  // read_manifest opens it.
  std::ofstream(dir / "server.json") << "{\"name\": \"N\", \"files\": 3}";
  auto info = backup::read_manifest(dir);
  ASSERT_TRUE(info.has_value());
  EXPECT_EQ(info->name, "N");
  EXPECT_EQ(info->files, 3u);

  std::ofstream(dir / "server.json") << "{\"name\": 3}";
  EXPECT_EQ(backup::read_manifest(dir), std::nullopt);
  std::filesystem::remove_all(dir);
}
