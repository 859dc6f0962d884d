// The attachment check: its rules in order, their texts, and the queues.
#include "app/ui/attachment_check.h"

#include <gtest/gtest.h>

#include <cstring>

namespace tovra::test {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Most significant byte first, as PNG stores its numbers.
void be32(Bytes& b, std::uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) b.push_back(static_cast<std::uint8_t>(v >> s));
}
// Low byte first, as GIF stores its numbers. Only the low 16 bits are kept: 5000 (0x1388) becomes
// 0x88, 0x13.
void le16(Bytes& b, std::uint32_t v) {
  b.push_back(static_cast<std::uint8_t>(v));
  b.push_back(static_cast<std::uint8_t>(v >> 8));
}

// A PNG's signature and header chunk (the size rules read no further).
Bytes png(std::uint32_t w, std::uint32_t h) {
  Bytes b = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  // The chunk's data length: two 4-byte sizes plus the five bytes after them.
  be32(b, 13);
  for (char c : std::string("IHDR")) b.push_back(static_cast<std::uint8_t>(c));
  be32(b, w);
  be32(b, h);
  for (std::uint8_t v : {8, 6, 0, 0, 0}) b.push_back(v);
  be32(b, 0);  // CRC
  return b;
}

// A GIF with a canvas and `frames` full-canvas frames of one data block.
Bytes gif(std::uint32_t w, std::uint32_t h, int frames) {
  Bytes b;
  for (char c : std::string("GIF89a")) b.push_back(static_cast<std::uint8_t>(c));
  le16(b, w);
  le16(b, h);
  b.insert(b.end(), {0, 0, 0});
  // The frame count is what separates a still GIF from an animated one, and the two have different
  // size limits below.
  for (int f = 0; f < frames; ++f) {
    b.insert(b.end(), {0x21, 0xF9, 4, 0, 10, 0, 0, 0});  // frame delay
    b.push_back(0x2C);
    le16(b, 0);
    le16(b, 0);
    le16(b, w);
    le16(b, h);
    b.push_back(0);
    b.insert(b.end(), {2, 2, 0x4C, 0x01, 0});  // code size, one block, end
  }
  b.push_back(0x3B);
  return b;
}

// What one check led to: the error texts shown, and the length of that conversation's queue
// afterwards.
struct Outcome {
  std::vector<std::string> notices;
  std::size_t queued = 0;
};

// Runs the check with a fresh action list, so the notices belong to this call alone while the
// queue carries over between calls.
Outcome check(chat::DraftAttachments& q, const chat::ChatKey& key, std::string name, Bytes bytes) {
  std::vector<app::UiAction> actions;
  chat::check_attachment(q, key, std::move(name), std::move(bytes), actions);
  Outcome o;
  for (auto& a : actions) {
    auto* n = std::get_if<app::action::ShowNotice>(&a);
    // Anything other than an error notice fails the test. The expectation doesn't stop the loop,
    // so the pointer is tested again before use.
    EXPECT_TRUE(n && n->error);
    if (n) o.notices.push_back(n->text);
  }
  // at() throws for an unknown key, and a refused first attachment may leave the conversation
  // without a queue.
  o.queued = q.count(key) ? q.at(key).size() : 0;
  return o;
}

TEST(AttachmentCheck, RulesInOrder) {
  Bytes exact = png(100, 100);
  // Exactly 10 x 1024 x 1024 bytes, the largest size accepted. Padding after the header leaves the
  // picture's dimensions readable.
  exact.resize(10'485'760, 0);
  Bytes over = exact;
  over.push_back(0);
  // Breaks two rules at once, 9000 pixels across and one byte over, so the notice reveals which
  // rule is tested first.
  Bytes too_big_over = png(9000, 100);
  too_big_over.resize(10'485'761, 0);
  // The table holds both sides of the limits: 8192 pixels pass and 9000 don't, and a GIF of 8000
  // passes with one frame while one of 5000 fails with two.
  struct Case {
    std::string name;
    Bytes bytes;
    std::string notice;  // empty: queued
  } cases[] = {
      {"exact.png", exact, ""},
      {"over.png", over, "over.png is over 10 MB."},
      // The size in bytes is looked at before anything else.
      {"both.png", too_big_over, "both.png is over 10 MB."},
      {"notes.txt", Bytes{'h', 'e', 'l', 'l', 'o', '\n'}, "notes.txt isn't a PNG, JPEG, GIF or WebP image."},
      {"empty.png", Bytes{}, "empty.png isn't a PNG, JPEG, GIF or WebP image."},
      {"wide.png", png(9000, 100),
       "wide.png is too large (at most 8192 pixels across; animated GIFs at most 4096)."},
      {"edge.png", png(8192, 8192), ""},
      {"anim.gif", gif(5000, 5000, 2),
       "anim.gif is too large (at most 8192 pixels across; animated GIFs at most 4096)."},
      {"still.gif", gif(8000, 8000, 1), ""},
      {"small-anim.gif", gif(400, 300, 2), ""},
  };
  for (const Case& c : cases) {
    // A new queue per case, so the expected count is 1 or 0 whatever ran before.
    chat::DraftAttachments q;
    const Outcome o = check(q, {"srv", 1}, c.name, c.bytes);
    if (c.notice.empty()) {
      EXPECT_TRUE(o.notices.empty()) << c.name;
      // Stops here if nothing was queued, because the next lines index the first entry.
      ASSERT_EQ(o.queued, 1u) << c.name;
      EXPECT_EQ(q.at({"srv", 1})[0].name, c.name);
      EXPECT_EQ(q.at({"srv", 1})[0].bytes, c.bytes);
    } else {
      ASSERT_EQ(o.notices.size(), 1u) << c.name;
      EXPECT_EQ(o.notices[0], c.notice);
      EXPECT_EQ(o.queued, 0u) << c.name;
    }
  }
}

TEST(AttachmentCheck, TenPerConversationAndSeparateQueues) {
  chat::DraftAttachments q;
  // a and b differ only in the second part of the key, a and c only in the first, so a queue keyed
  // on either part alone would fail.
  const chat::ChatKey a{"srv", 1}, b{"srv", 2}, c{"other", 1};
  // Names run from img0 to img9, which makes img9.png the last one accepted.
  for (int i = 0; i < 10; ++i) EXPECT_TRUE(check(q, a, "img" + std::to_string(i) + ".png", png(10, 10)).notices.empty());
  const Outcome eleventh = check(q, a, "img10.png", png(10, 10));
  ASSERT_EQ(eleventh.notices.size(), 1u);
  EXPECT_EQ(eleventh.notices[0], "You can send up to 10 images at a time.");
  // The refused image neither joins the queue nor pushes out an older one.
  EXPECT_EQ(eleventh.queued, 10u);
  EXPECT_EQ(q.at(a).back().name, "img9.png");
  // Other conversations keep queues of their own.
  EXPECT_TRUE(check(q, b, "b.png", png(10, 10)).notices.empty());
  EXPECT_TRUE(check(q, c, "c.png", png(10, 10)).notices.empty());
  EXPECT_EQ(q.at(b).size(), 1u);
  EXPECT_EQ(q.at(c).size(), 1u);
  q.erase(a);  // a send takes the whole queue
  EXPECT_EQ(q.at(b).size(), 1u);
}

}  // namespace
}  // namespace tovra::test
