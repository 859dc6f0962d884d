// A conversation in the real App over the fake engine, in a real window on
// the test's X server: grouped rows under a day divider, a reply line, the
// mention tint with its line, reactions, a fitted PNG attachment, the bar of
// an own message with its reaction popup, a failed message, the opening;
// then the pixels under a few of them, and the header pieces drawn alone.
// With TOVRA_CONVERSATION_SHOTS=folder each test writes its screenshot there.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <imgui.h>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <set>

#include "app/ui/app.h"
#include "app/ui/composer_state.h"
#include "app/call/conversation_header.h"
#include "app/toolkit/draw.h"
#include "app/fixture/fake_engine.h"
#include "app/toolkit/fonts.h"
#include "app/images/testing/test_pictures.h"
#include "app/base/message_texts.h"
#include "app/ui/screenshot.h"
#include "app/testing/test_util.h"
#include "app/testing/window_shot.h"
#include "app/toolkit/theme.h"
#include "app/ui/window.h"

namespace tovra::app {
namespace {
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

using shots::Probe;

struct Shot {
  Pixels pixels;
  std::vector<DrawnItem> items;
};

const DrawnItem* find(const std::vector<DrawnItem>& items, std::string_view text,
                      DrawnItem::Kind kind = DrawnItem::Kind::Text) {
  for (const auto& d : items)
    if (d.kind == kind && d.text.starts_with(text)) return &d;
  return nullptr;
}
const DrawnItem* rect(const std::vector<DrawnItem>& items, std::string_view role) {
  for (const auto& d : items)
    if (d.kind == DrawnItem::Kind::Rect && d.text == role) return &d;
  return nullptr;
}
bool near(std::uint32_t have, std::uint32_t want, int tolerance = 4) {
  for (int shift : {0, 8, 16})
    if (std::abs(int((have >> shift) & 0xff) - int((want >> shift) & 0xff)) > tolerance) return false;
  return true;
}

// Runs the App until `done` says the frame shows what the test waits for
// (or 600 frames); that frame's pixels and record.
Shot run(const std::string& name, std::shared_ptr<FakeEngine> engine, const fs::path& home,
         const std::function<void(App&)>& setup, const std::function<bool(const Shot&)>& done,
         Probe::Extra extra = {}) {
  // The GL driver keeps allocations until the process ends and unloads
  // itself with the context; kept loaded, the leak checker can name it (and
  // its suppression applies).
  for (const char* driver : {"swrast_dri.so", "/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so"})
    dlopen(driver, RTLD_LAZY | RTLD_NODELETE);
  DrawRecord::set_enabled(true);
  Shot shot;
  WindowOptions options;
  options.title = "Tovra";
  auto ran = run_window(options, [&](CreateContext& ctx) -> Result<std::unique_ptr<WindowApp>> {
    install_fonts(ctx.window.scale());
    auto app = std::make_unique<App>(engine, AppStart{home, Clock::now(), std::nullopt, "Tovra", {}});
    setup(*app);
    return std::unique_ptr<WindowApp>(std::make_unique<Probe>(
        std::move(app),
        [&](App& a, const Pixels& px) {
          shot.pixels = px;
          shot.items = DrawRecord::last_frame();
          return a.frames() < 600 && !(a.frames() > 4 && done(shot));
        },
        std::move(extra)));
  });
  DrawRecord::set_enabled(false);
  EXPECT_TRUE(ran.ok()) << (ran.ok() ? "" : ran.message());
  if (const char* out = std::getenv("TOVRA_CONVERSATION_SHOTS")) {
    EXPECT_TRUE(write_png(fs::path(out) / (name + ".png"), shot.pixels).ok());
  }
  return shot;
}

std::string fixture() {
  const std::int64_t now = chat::now_ms(), day = 86'400'000, minute = 60'000;
  auto at = [](std::int64_t ms) { return std::to_string(ms); };
  return R"({"own_id": "me", "display_name": "Me", "servers": [{"key": "k1", "name": "Campfire",
   "status": "connected", "me": "me",
   "channels": [{"id": 1, "kind": "text", "name": "general", "topic": "Anything goes"}],
   "members": [{"user_id": "me", "name": "Me", "role": "owner"}, {"user_id": "ann", "name": "Ann", "role": "admin"},
               {"user_id": "bob", "name": "Bob"}],
   "history": [{"channel": 1, "complete": true, "messages": [
     {"id": 1, "author": "bob", "content": "Did anyone try the new build?", "at": )" +
         at(now - 3 * day) + R"(},
     {"id": 2, "author": "bob", "content": "It crashed once on start", "at": )" +
         at(now - 3 * day + minute) + R"(},
     {"id": 3, "author": "ann", "content": "Fixed now, see the picture", "at": )" +
         at(now - 50 * minute) + R"(, "reply_to": 2},
     {"id": 4, "author": "bob", "content": "thanks @Me!", "at": )" +
         at(now - 40 * minute) + R"(},
     {"id": 5, "author": "me", "content": "Glad it works", "at": )" +
         at(now - 30 * minute) + R"(}],
     "pending": [{"nonce": "n1", "text": "and one more thing", "failure": "not connected"}]}]}]})";
}

TEST(ConversationWindow, RowsReplyMentionReactionsPictureBarAndFailure) {
  test::TempDir dir;
  auto engine = FakeEngine::from_json(fixture(), dir.path()).value();
  // A picture of 800 x 400 on Ann's message, reactions on the own one.
  const images::RgbaImage picture = images::test::solid(800, 400, {0x33, 0x66, 0xcc, 0xff});
  engine->set_file("k1", "file-png", state::FileState::ready(std::make_shared<const std::vector<std::uint8_t>>(
                                         images::test::png_file(picture))));
  {
    auto w = engine->shared().write();
    state::ChannelView& view = w->servers.front().view(1);
    Attachment a;
    a.id = "file-png";
    a.name = "fix.png";
    a.mime = "image/png";
    a.size = 1'572'864;
    a.width = 800;
    a.height = 400;
    view.messages.find(3)->attachments.push_back(a);
    view.messages.find(5)->reactions = {Reaction{"\U0001F44D", {"ann", "me"}}, Reaction{"\U0001F525", {"bob"}}};
  }
  const Shot s = run(
      "conversation", engine, dir.path(), [](App& app) { app.conversation().reaction.message = 5; },
      [](const Shot& shot) { return rect(shot.items, "attachment:image") != nullptr; });

  // Two of Bob's rows under one author line, after the day's divider.
  int bob_lines = 0;
  for (const auto& d : s.items) bob_lines += d.kind == DrawnItem::Kind::Text && d.text == "Bob" && d.size == 14.5f;
  EXPECT_EQ(bob_lines, 2);  // the first group and the mention; the second row is grouped
  EXPECT_NE(find(s.items, "Bob  It crashed once on start"), nullptr);  // the reply line

  // The mention's tint over the conversation's colour, and its line.
  const DrawnItem* tint = rect(s.items, "row:mention");
  ASSERT_NE(tint, nullptr);
  EXPECT_TRUE(near(s.pixels.at(int(tint->max.x) - 40, int(tint->min.y) + 4), 0x32281f))
      << std::hex << s.pixels.at(int(tint->max.x) - 40, int(tint->min.y) + 4);
  EXPECT_TRUE(near(s.pixels.at(int(tint->min.x) + 1, int(tint->min.y) + 4), 0xffa94d, 8));

  // The own message's bar: four buttons, 128 points, the popup under it.
  // (The pointer may rest on another row, whose bar comes first.)
  const DrawnItem* bar = nullptr;
  for (const auto& d : s.items)
    if (d.kind == DrawnItem::Kind::Rect && d.text == "bar") bar = &d;
  ASSERT_NE(bar, nullptr);
  EXPECT_FLOAT_EQ(bar->max.x - bar->min.x, 128 * fonts().scale());
  const DrawnItem* popup = rect(s.items, "reaction:popup");
  ASSERT_NE(popup, nullptr);
  EXPECT_NEAR(popup->min.y, bar->max.y + 4 * fonts().scale(), 1);

  // Reactions: the own one marked.
  EXPECT_NE(rect(s.items, "chip:mine"), nullptr);
  EXPECT_NE(rect(s.items, "chip"), nullptr);

  // The picture fitted into the 400 x 300 box: 400 x 200, in its own colour.
  const DrawnItem* image = rect(s.items, "attachment:image");
  ASSERT_NE(image, nullptr);
  EXPECT_NEAR(image->max.x - image->min.x, 400 * fonts().scale(), 1);
  EXPECT_NEAR(image->max.y - image->min.y, 200 * fonts().scale(), 1);
  EXPECT_TRUE(near(s.pixels.at(int(image->min.x + image->max.x) / 2, int(image->min.y + image->max.y) / 2), 0x3366cc));

  // The failed message and its buttons.
  EXPECT_NE(find(s.items, "Not sent: not connected"), nullptr);
  EXPECT_NE(find(s.items, "Retry"), nullptr);
  EXPECT_NE(find(s.items, "Discard"), nullptr);
}

TEST(ConversationWindow, AFailedDownloadSaysImageUnavailable) {
  test::TempDir dir;
  auto engine = FakeEngine::from_json(fixture(), dir.path()).value();
  engine->set_file("k1", "gone", state::FileState::failed("no such file"));
  {
    auto w = engine->shared().write();
    Attachment a;
    a.id = "gone";
    a.name = "gone.png";
    w->servers.front().view(1).messages.find(5)->attachments.push_back(a);
  }
  const Shot s = run("unavailable", engine, dir.path(), [](App&) {},
                     [](const Shot& shot) { return find(shot.items, "Image unavailable") != nullptr; });
  const DrawnItem* text = find(s.items, "Image unavailable");
  ASSERT_NE(text, nullptr);
  const DrawnItem* box = rect(s.items, "attachment:box");
  ASSERT_NE(box, nullptr);
  // No stored size: the 320 x 200 box.
  EXPECT_NEAR(box->max.x - box->min.x, 320 * fonts().scale(), 1);
  EXPECT_NEAR(box->max.y - box->min.y, 200 * fonts().scale(), 1);
}

// An animated GIF keeps changing on screen with the pointer still.
TEST(ConversationWindow, AnAnimatedPictureKeepsMoving) {
  test::TempDir dir;
  auto engine = FakeEngine::from_json(fixture(), dir.path()).value();
  engine->set_file("k1", "anim", state::FileState::ready(std::make_shared<const std::vector<std::uint8_t>>(
                                     images::test::plain_gif(200, 100, 4, 5))));
  {
    auto w = engine->shared().write();
    Attachment a;
    a.id = "anim";
    a.name = "anim.gif";
    a.mime = "image/gif";
    a.width = 200;
    a.height = 100;
    w->servers.front().view(1).messages.find(5)->attachments.push_back(a);
  }
  std::set<std::uint32_t> colours;
  run("animated", engine, dir.path(), [](App&) {}, [&](const Shot& shot) {
    const DrawnItem* image = rect(shot.items, "attachment:image");
    if (!image) return false;
    colours.insert(shot.pixels.at(int(image->min.x + image->max.x) / 2, int(image->min.y + image->max.y) / 2));
    return colours.size() >= 3;
  });
  EXPECT_GE(colours.size(), 3u);
}

// A short channel whose beginning is loaded opens with its introduction,
// the topic under the heading.
TEST(ConversationWindow, TheOpeningOfAChannel) {
  test::TempDir dir;
  auto engine = FakeEngine::from_json(R"({"own_id": "me", "servers": [{"key": "k1", "name": "Campfire",
    "status": "connected", "me": "me",
    "channels": [{"id": 1, "kind": "text", "name": "general", "topic": "  Anything goes  "}],
    "members": [{"user_id": "me", "name": "Me"}, {"user_id": "bob", "name": "Bob"}],
    "history": [{"channel": 1, "complete": true, "messages": [
      {"id": 1, "author": "bob", "content": "first!", "at": 1700000000000}]}]}]})",
                                      dir.path())
                    .value();
  const Shot s = run("opening", engine, dir.path(), [](App&) {},
                     [](const Shot& shot) { return find(shot.items, "Welcome to #general!") != nullptr; });
  const DrawnItem* heading = find(s.items, "Welcome to #general!");
  ASSERT_NE(heading, nullptr);
  EXPECT_EQ(heading->size, 26);
  const DrawnItem* topic = find(s.items, "Anything goes");
  ASSERT_NE(topic, nullptr);
  EXPECT_EQ(topic->size, 15);
  EXPECT_GT(topic->min.y, heading->min.y);
  const DrawnItem* line = find(s.items, "This is the start of the #general channel.");
  ASSERT_NE(line, nullptr);
  EXPECT_GT(line->min.y, topic->min.y);
  EXPECT_EQ(line->colour, 0xa8998cu);
  EXPECT_NE(find(s.items, "first!"), nullptr);
}

// The header pieces drawn alone over the App: a channel with its topic and
// member-list switch, a direct conversation with its presence dot, and the
// chat beside the stage with only "Close chat".
TEST(ConversationWindow, HeaderTitleAndButtons) {
  test::TempDir dir;
  auto engine = FakeEngine::from_json(R"({"own_id": "me", "servers": [{"key": "k1", "name": "Campfire",
    "status": "connected", "me": "me",
    "channels": [{"id": 1, "kind": "text", "name": "general", "topic": "Anything goes"}],
    "members": [{"user_id": "me", "name": "Me"}, {"user_id": "bob", "name": "Bob", "online": true}],
    "dms": [{"id": 900, "with": "bob"}]}]})",
                                      dir.path())
                    .value();
  struct Seen {
    std::vector<DrawnItem> channel, dm, stage;
  } seen;
  int step = 0;
  const Shot s = run(
      "header", engine, dir.path(), [](App&) {},
      [&](const Shot&) { return step > 12; },
      [&](App& app) {
        // Drawn after the App's frame into a window of its own, 48 high.
        ++step;
        auto r = app.engine().shared().read();
        const state::ServerState& server = r->servers.front();
        const Channel& general = server.channels.front();
        auto draw = [&](const char* id, float y, const Channel& record, std::optional<std::string> with, bool stage) {
          ImGui::SetNextWindowPos(ImVec2(0, y));
          ImGui::SetNextWindowSize(ImVec2(700, 48));
          ImGui::Begin(id, nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
          chat::header_title({app.nav(), app.picture_source(), server, record, with, stage}, 48);
          ImGui::End();
        };
        draw("h-channel", 300, general, std::nullopt, false);
        const std::optional<std::string> bob = std::string("bob");
        draw("h-dm", 360, chat::header_record(server, nullptr, bob), bob, false);
        draw("h-stage", 420, general, std::nullopt, true);
      });
  // The record of the App's own frame comes first; the header windows after it.
  EXPECT_NE(find(s.items, "Anything goes"), nullptr);
  EXPECT_NE(rect(s.items, "header:separator"), nullptr);
  EXPECT_NE(rect(s.items, "header:Hide member list"), nullptr);
  EXPECT_NE(rect(s.items, "header:presence"), nullptr);
  EXPECT_NE(rect(s.items, "header:Close chat"), nullptr);
  int member_buttons = 0, topics = 0;
  for (const auto& d : s.items) {
    member_buttons += d.text == "header:Hide member list";
    topics += d.kind == DrawnItem::Kind::Text && d.text == "Anything goes";
  }
  // One in the App's own conversation header, one in the channel's header
  // window; none for the direct conversation or beside the stage.
  EXPECT_EQ(member_buttons, 2);
  EXPECT_EQ(topics, 2);
}

// The conversation's header strip in its fill with the 1-point line along
// its bottom from the panel's left edge to its right edge, the channel's
// name on it; under the list the composer strip, 16 points in from the
// panel's sides, in its own fill over the conversation's.
TEST(ConversationWindow, HeaderStripAndComposerStrip) {
  test::TempDir dir;
  auto engine = FakeEngine::from_json(fixture(), dir.path()).value();
  const Shot s = run("strips", engine, dir.path(), [](App&) {}, [](const Shot& shot) {
    return rect(shot.items, "chat-header") && rect(shot.items, "composer:box") && find(shot.items, "Glad it works");
  });
  const float k = fonts().scale();
  const DrawnItem* header = rect(s.items, "chat-header");
  const DrawnItem* line = rect(s.items, "chat-header:line");
  ASSERT_NE(header, nullptr);
  ASSERT_NE(line, nullptr);
  EXPECT_NEAR(header->max.y - header->min.y, 48 * k, 0.5);
  EXPECT_FLOAT_EQ(line->min.x, header->min.x);
  EXPECT_FLOAT_EQ(line->max.x, header->max.x);
  const int left = int(std::ceil(header->min.x)), right = int(header->max.x) - 1;
  const int top = int(std::ceil(header->min.y)), bottom = int(header->max.y) - 1;
  // The fill: under the name's row, clear of the title and the buttons.
  EXPECT_TRUE(near(s.pixels.at(left + 2, top + 3), 0x26201c)) << std::hex << s.pixels.at(left + 2, top + 3);
  EXPECT_TRUE(near(s.pixels.at((left + right) / 2, top + 3), 0x26201c));
  EXPECT_TRUE(near(s.pixels.at(left + 2, bottom - 2), 0x26201c)) << std::hex << s.pixels.at(left + 2, bottom - 2);
  // The line: the last row of the strip, at both edges and between them.
  for (int x : {left, (left + right) / 2, right})
    EXPECT_TRUE(near(s.pixels.at(x, bottom), 0x14100e)) << "x " << x << ": " << std::hex << s.pixels.at(x, bottom);
  const DrawnItem* name = nullptr;  // the header's, not the channel list's
  for (const auto& d : s.items)
    if (d.kind == DrawnItem::Kind::Text && d.text == "general" && d.min.x >= header->min.x) name = &d;
  ASSERT_NE(name, nullptr);
  EXPECT_GE(name->min.y, header->min.y);
  EXPECT_LE(name->max.y, header->max.y);

  // The composer strip: under the newest row, inside the panel by 16 points.
  const DrawnItem* box = rect(s.items, "composer:box");
  const DrawnItem* input = rect(s.items, "composer:input");
  const DrawnItem* newest = find(s.items, "and one more thing");
  ASSERT_NE(box, nullptr);
  ASSERT_NE(input, nullptr);
  ASSERT_NE(newest, nullptr);
  EXPECT_GT(box->min.y, newest->max.y);
  EXPECT_LE(box->max.y, float(s.pixels.height));
  EXPECT_NEAR(box->min.x, header->min.x + 16 * k, 1);
  EXPECT_NEAR(box->max.x, header->max.x - 16 * k, 1);
  EXPECT_GE(input->min.x, box->min.x);
  EXPECT_LE(input->max.x, box->max.x);
  const int mid_y = int(box->min.y + box->max.y) / 2;
  // Its fill just inside its left end (clear of the rounding), the
  // conversation's beside it.
  EXPECT_TRUE(near(s.pixels.at(int(box->min.x) + 4, mid_y), 0x2f2823)) << std::hex
                                                                        << s.pixels.at(int(box->min.x) + 4, mid_y);
  EXPECT_TRUE(near(s.pixels.at(int(box->min.x) - 6, mid_y), 0x26201c)) << std::hex
                                                                        << s.pixels.at(int(box->min.x) - 6, mid_y);
  EXPECT_TRUE(near(s.pixels.at(int(box->max.x) + 6, mid_y), 0x26201c)) << std::hex
                                                                        << s.pixels.at(int(box->max.x) + 6, mid_y);
}

// The composer's emoji picker: the column of tabs beside the grid, the clock
// on "Frequently used", the emoji nine to a row.
TEST(ConversationWindow, EmojiPickerTabsBesideTheGrid) {
  test::TempDir dir;
  auto engine = FakeEngine::from_json(fixture(), dir.path()).value();
  engine->shared().write()->settings.recent_emoji = {"😄", "🔥"};
  const Shot s = run("emoji-picker", engine, dir.path(),
                     [](App& app) {
                       app.nav().select_server("k1");
                       app.composer().emoji_picker_open = true;
                     },
                     // Some frames for the emoji pictures to arrive.
                     [frames = 0](const Shot& shot) mutable { return rect(shot.items, "emoji-grid") && ++frames > 40; },
                     [](App& app) { app.repaint_within(std::chrono::milliseconds(16)); });
  const DrawnItem* grid = rect(s.items, "emoji-grid");
  const DrawnItem* recent = rect(s.items, "tab:Frequently used");
  const DrawnItem* clock = rect(s.items, "tab-clock");
  const DrawnItem* flags = rect(s.items, "tab:Flags");
  ASSERT_TRUE(grid && recent && clock && flags);
  EXPECT_FLOAT_EQ(grid->max.x - grid->min.x, 360);
  EXPECT_LT(recent->max.x, grid->min.x);
  EXPECT_FLOAT_EQ(recent->min.x, flags->min.x);
  EXPECT_GT(flags->min.y, recent->max.y);
  // The clock's ring in #a8998c on the picker's fill.
  int ring = 0;
  for (int y = int(clock->min.y); y < int(clock->max.y); ++y)
    for (int x = int(clock->min.x); x < int(clock->max.x); ++x) {
      const std::uint32_t p = s.pixels.at(x, y);
      ring += std::abs(int((p >> 16) & 0xff) - 0xa8) < 40 && std::abs(int((p >> 8) & 0xff) - 0x99) < 40;
    }
  EXPECT_GT(ring, 10);
}

}  // namespace
}  // namespace tovra::app
