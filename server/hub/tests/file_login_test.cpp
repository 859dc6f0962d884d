// File streams beside a real login: the connection task serves them for
// the member who logged in on the control stream.
#include <gtest/gtest.h>

#include "proto/crypto/digest.h"
#include "server/hub/tests/file_fixture.h"
#include "server/hub/tests/harness.h"

namespace tovra::hubtest {
namespace {

TEST(FileStreamsAfterLogin, MemberUploadsAndFetchesItsPicture) {
  filetest::DefaultQuotas quotas;
  Community c;
  auto id = crypto::new_identity();
  const filetest::Bytes face = filetest::png(2048, 32, 32, 5);
  c.run([&]() -> asio::awaitable<void> {
    TestClient t = co_await TestClient::connect(c);
    ServerFrame ready = co_await t.login(id, std::string(kMemberCode));
    EXPECT_TRUE(is_ready(ready));
    filetest::FileClient files;
    files.conn = t.conn;
    filetest::Transfer up = co_await files.put(FileKind::Avatar, face);
    EXPECT_TRUE(up.reply && up.reply->ok) << (up.reply ? up.reply->error : up.failure);
    if (!up.reply) co_return;
    EXPECT_EQ(up.reply->id, crypto::sha256_hex(id.user_id(), crypto::ByteView(std::span(face))));
    filetest::Transfer down = co_await files.get(up.reply->id);
    EXPECT_TRUE(down.data == face);
    // The hub's own tally counted the upload for this member.
    EXPECT_EQ(c.hub->uploads()->stats(id.user_id()).recent.size(), 1u);
    // Not the owner: no backup.
    filetest::Transfer backup = co_await files.backup("manifest");
    EXPECT_EQ(backup.reply, framing::failed_file_reply("Only the server's owner can back it up."));
  });
}

}  // namespace
}  // namespace tovra::hubtest
