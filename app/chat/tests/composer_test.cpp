// The composer in the App over the fake engine, headless: typed characters
// and keys go in as the window would hand them over, and what reaches the
// engine is read from the fake's call log.
#include <gtest/gtest.h>
#include <imgui.h>

#include <algorithm>
#include <thread>

#include "app/ui/app.h"
#include "app/toolkit/char_input.h"
#include "app/chat/clipboard_picture.h"
#include "app/chat/composer.h"
#include "app/chat/composer_panel.h"
#include "app/ui/composer_state.h"
#include "app/toolkit/draw.h"
#include "app/fixture/fake_engine.h"
#include "app/chat/gif_picker.h"
#include "app/images/testing/test_pictures.h"
#include "app/toolkit/modal_window.h"
#include "app/text/suggestion_box.h"
#include "app/testing/headless.h"
#include "app/testing/test_util.h"
#include "app/text/text_editor.h"
#include "app/testing/fake_window.h"

namespace tovra::test {
namespace {

using namespace app;
using namespace std::chrono_literals;

// Runs the App one frame at a time on state the test controls: a test hands characters, keys and
// mouse to frame(), then reads the composer's state, the items drawn in the last frame or the fake
// engine's call lines. App time is now_, which moves only when a test adds to it, so typing limits
// need no waiting. The GIF fixtures build on the Composer fixture and add a picker with cached
// results or a single embedded GIF. Work done off the frame, such as the dictionary load and
// downloads, is polled in real time instead.
constexpr const char* kFixture = R"({"own_id": "me", "servers": [{"key": "k1", "name": "Friends",
  "status": "connected", "features": ["files"],
  "channels": [{"id": 7, "kind": "text", "name": "general"}, {"id": 8, "kind": "text", "name": "@bob"}],
  "members": [{"user_id": "me", "name": "Ada", "online": true}, {"user_id": "u-bob", "name": "Bob", "online": true}],
  "dms": [{"id": 900, "with": "u-bob"}]}]})";

// Key indices the test maps the toolkit's keys to.
enum Key : int { kEnter = 1, kEscape, kTab, kUp, kDown, kV, kLeft, kRight, kHome, kEnd, kBackspace, kA };

// Everything that is held or typed in one frame. The defaults mean nothing pressed and a pointer
// outside the window, so a field left out is a release, not "as before".
struct Input {
  std::u32string chars = {};
  std::vector<int> keys = {};
  bool shift = false, ctrl = false;
  ImVec2 mouse{-100, -100};
  bool left = false, right = false;
};

// A picture on the fake clipboard, its bytes as many as its size says.
images::ClipboardPicture clipboard(std::uint64_t width, std::uint64_t height) {
  // Raw RGBA, four bytes a pixel: 4 by 3 gives 48 bytes. The pixels are really allocated, so huge
  // sizes are tested by their numbers alone in SizeRule.
  return {width, height, images::test::solid(static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height),
                                              {0, 0, 255, 255}).pixels};
}

// An encoded PNG file, where clipboard() gives bare pixels: check_attachment is handed file bytes.
std::vector<std::uint8_t> small_png() { return images::test::png_file(images::test::solid(4, 3, {200, 10, 10, 255})); }

// SetUp and TearDown nest around Headless: the App is built after the base is up and reset before
// the base goes down.
class Composer : public Headless {
 protected:
  void SetUp() override {
    Headless::SetUp();
    ImGuiIO& io = ImGui::GetIO();
    const std::pair<ImGuiKey, int> map[] = {{ImGuiKey_Enter, kEnter}, {ImGuiKey_Escape, kEscape}, {ImGuiKey_Tab, kTab},
                                            {ImGuiKey_UpArrow, kUp},  {ImGuiKey_DownArrow, kDown}, {ImGuiKey_V, kV},
                                            {ImGuiKey_LeftArrow, kLeft}, {ImGuiKey_RightArrow, kRight},
                                            {ImGuiKey_Home, kHome}, {ImGuiKey_End, kEnd},
                                            {ImGuiKey_Backspace, kBackspace}, {ImGuiKey_A, kA}};
    // ImGui finds a named key through KeysDown[KeyMap[k]], so without this table the indices that
    // frame() sets would match no key the App asks for.
    for (auto [k, i] : map) io.KeyMap[k] = i;
    // With no double-click interval, two clicks in neighbouring frames at one spot stay two single
    // clicks.
    io.MouseDoubleClickTime = 0;
    // On before start(), because start() already runs a frame.
    DrawRecord::set_enabled(true);
    start();
  }
  void TearDown() override {
    app_.reset();
    DrawRecord::set_enabled(false);
    Headless::TearDown();
  }
  // Replaces engine and App, so drafts and the call log begin empty and a table test can call it
  // once per row. now_ is not reset and goes on from where the test left it. The old App goes
  // first, while its engine is still held here.
  void start(bool spellcheck = false) {
    app_.reset();
    engine_ = FakeEngine::from_json(kFixture, dir_.path()).value();
    // Set before the App is built, so its first frame already sees the wanted value.
    engine_->shared().write()->settings.spellcheck = spellcheck;
    AppStart s{dir_.path(), now_, std::nullopt, "Tovra", {}};
    // Reads now_ at each call; the now_ passed in AppStart above is just the value at the start.
    s.clock = [this] { return now_; };
    app_ = std::make_unique<App>(engine_, std::move(s));
    frame();
  }
  // One whole frame. Keys and buttons must be set before NewFrame, which compares them with the
  // frame before to find presses and releases; set after it, they would count a frame late.
  void frame(const Input& in = {}) {
    ImGuiIO& io = ImGui::GetIO();
    // Cleared first, so a key held in the last frame and not listed now is let go.
    for (bool& k : io.KeysDown) k = false;
    for (int k : in.keys) io.KeysDown[k] = true;
    io.KeyShift = in.shift;
    io.KeyCtrl = in.ctrl;
    io.MousePos = in.mouse;
    io.MouseDown[0] = in.left;
    io.MouseDown[1] = in.right;
    // Characters go through the toolkit's own queue, not ImGui's, and are pushed before that
    // queue's new_frame().
    for (char32_t c : in.chars) char_input().push(c);
    char_input().new_frame();
    ImGui::NewFrame();
    DrawRecord::begin_frame();
    app_->update(window_);
    DrawRecord::end_frame();
    ImGui::Render();
  }
  // The second frame has no input. It makes drawn() read a frame that began with the characters
  // already handed in.
  void type(std::u32string chars) {
    frame({.chars = std::move(chars)});
    frame();
  }
  // Down for one frame, up for the next: without the release a second press of the same key would
  // be one long hold. Shift stays down through the release, so the key is let go with the same
  // modifier.
  void press(int key, bool shift = false) {
    frame({.keys = {key}, .shift = shift});
    frame({.shift = shift});
  }
  chat::ComposerState& composer() { return app_->composer(); }
  // Gives "" both for a conversation without an entry and for one whose text is empty; the tests
  // don't tell these apart.
  std::string draft(std::int64_t channel = 7) {
    auto it = composer().drafts.find({"k1", channel});
    return it == composer().drafts.end() ? std::string() : it->second;
  }
  // The log runs from the last start(), so counts add up over a test and are not per key press.
  std::vector<std::string> calls_starting(std::string_view prefix) {
    std::vector<std::string> out;
    for (const auto& c : engine_->calls())
      if (c.starts_with(prefix)) out.push_back(c);
    return out;
  }
  // Takes the first item whose text matches exactly. The pointer leads into the frame's record, so
  // copy the item or its numbers before the next frame().
  static const DrawnItem* drawn(std::string_view text) {
    for (const auto& d : DrawRecord::last_frame())
      if (d.text == text) return &d;
    return nullptr;
  }
  // Counts 0 for a conversation with no entry in the map as well as for an empty list.
  std::size_t queued(std::int64_t channel) {
    auto it = app_->drafts().attachments.find({"k1", channel});
    return it == app_->drafts().attachments.end() ? 0 : it->second.size();
  }
  // The editor's id depends on the conversation, so focus, caret and selection are asked for per
  // channel.
  ImGuiID id(std::int64_t channel = 7) { return chat::composer_id({"k1", channel}); }

  // Declared first and so destroyed last: the engine and the App both work in this folder.
  TempDir dir_;
  AppClock::time_point now_ = AppClock::now();
  std::shared_ptr<FakeEngine> engine_;
  std::unique_ptr<App> app_;
  FakeWindow window_;
};

TEST_F(Composer, TypedTextKeepsItsBytesAndEnterSendsIt) {
  // The three pictures at the end are five code points, since the skin tone and the flag take two
  // each. Every one of them is four bytes of UTF-8, so a dropped or split code point shows in the
  // comparison.
  const std::string text = "héllo 😄👋🏽🇯🇵";
  type(U"héllo 😄👋🏽🇯🇵");
  EXPECT_EQ(draft(), text);
  EXPECT_NE(drawn("composer:emoji"), nullptr);
  press(kEnter);
  EXPECT_EQ(calls_starting("send_message"),
            std::vector<std::string>{"send_message k1 7 " + text + " reply=none attachments=0"});
  EXPECT_EQ(draft(), "");
}

// What Enter makes of a draft: outer spaces go, ":smile:" becomes its emoji, and the reply and
// queued images go along. The blank draft with an image sends empty content, which is why its
// expected line begins with a space.
TEST_F(Composer, SendHandling) {
  struct Case {
    std::u32string typed;
    int images;
    std::optional<std::int64_t> reply;
    std::optional<std::string> sent;  // the fake's line after "send_message k1 7 "
  } cases[] = {
      {U"   ", 0, std::nullopt, std::nullopt},
      {U"   ", 1, std::nullopt, " reply=none attachments=1"},
      {U"  hi :smile: ", 0, 42, "hi 😄 reply=42 attachments=0"},
      {U"two", 2, 5, "two reply=5 attachments=2"},
      {U"/gifts", 0, std::nullopt, "/gifts reply=none attachments=0"},
  };
  for (const auto& c : cases) {
    // A fresh App per row, so the call log holds this row's send and nothing from the row before.
    start();
    std::vector<UiAction> notices;
    // The images of a row share name and bytes and still count separately: the row "two" expects
    // attachments=2.
    for (int i = 0; i < c.images; ++i) app_->check_attachment("k1", 7, "p.png", small_png(), notices);
    // A refused image would leave a notice, and the attachment count below would then be wrong for
    // another reason.
    ASSERT_TRUE(notices.empty());
    if (c.reply) composer().reply_to = chat::ReplyTarget{*c.reply, "Bob"};
    type(c.typed);
    press(kEnter);
    const auto sent = calls_starting("send_message");
    if (!c.sent) {
      EXPECT_TRUE(sent.empty());
      continue;
    }
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0], "send_message k1 7 " + *c.sent);
    // One send uses up everything it carried: the reply, the images and the text. A reply left
    // behind would attach itself to the next message.
    EXPECT_FALSE(composer().reply_to);
    EXPECT_FALSE(app_->drafts().attachments.count({"k1", 7}));
    EXPECT_EQ(draft(), "");
  }
}

TEST_F(Composer, ShiftEnterBreaksTheLineAndGrowsTheInput) {
  // An input that was not drawn gives 0, which fails the first height check instead of
  // dereferencing null.
  const auto input_height = [&] {
    const DrawnItem* input = drawn("composer:input");
    return input ? input->max.y - input->min.y : 0.0f;
  };
  type(U"one");
  // Four rows of 14.5-point text before it has to grow.
  const float height = input_height();
  EXPECT_GT(height, 4 * 14.5f);
  press(kEnter, true);
  type(U"two");
  EXPECT_EQ(draft(), "one\ntwo");
  // Exactly equal: the second line fits into the rows the input has from the start.
  EXPECT_EQ(input_height(), height);
  for (const char32_t* line : {U"three", U"four", U"five"}) {
    press(kEnter, true);
    type(line);
  }
  EXPECT_EQ(draft(), "one\ntwo\nthree\nfour\nfive");
  // Five lines are one more than the four rows. The bound of 10 is under a full 14.5-point row, so
  // the check asks for real growth without fixing the exact height.
  EXPECT_GT(input_height(), height + 10);
  EXPECT_TRUE(calls_starting("send_message").empty());
}

TEST_F(Composer, GifCommands) {
  // All nine characters arrive in one frame, so the command is parsed with its whole query. A
  // command with a query opens the picker without Enter and is taken out of the draft.
  type(U"/gif cats");
  EXPECT_TRUE(composer().gif_picker_open);
  EXPECT_EQ(composer().gif_query, "cats");
  EXPECT_EQ(draft(), "");
  // Closes the picker, so that the next characters go to the composer and not to the picker's
  // search field.
  press(kEscape);
  type(U"/giphy cats");
  EXPECT_TRUE(composer().gif_picker_open);
  EXPECT_EQ(composer().gif_query, "cats");
  EXPECT_EQ(draft(), "");
  // The picker's own field has the keys now; Escape closes it.
  press(kEscape);
  EXPECT_FALSE(composer().gif_picker_open);
  type(U"/gif");
  // The bare command waits for Enter, since it could still go on as "/gif cats" or as a word like
  // "/gifts".
  EXPECT_FALSE(composer().gif_picker_open);
  press(kEnter);
  EXPECT_TRUE(composer().gif_picker_open);
  EXPECT_EQ(composer().gif_query, "");
  EXPECT_TRUE(calls_starting("send_message").empty());
}

TEST_F(Composer, EscapeClearsTheReply) {
  composer().reply_to = chat::ReplyTarget{42, "Bob"};
  frame();
  EXPECT_NE(drawn("Replying to "), nullptr);
  press(kEscape);
  EXPECT_FALSE(composer().reply_to);
}

// One Escape undoes one thing, the topmost first: the picker closes and the reply survives until
// the next press.
TEST_F(Composer, EscapeClosesAnOpenPickerBeforeTheReply) {
  composer().reply_to = chat::ReplyTarget{42, "Bob"};
  composer().emoji_picker_open = true;
  frame();
  frame();
  press(kEscape);
  EXPECT_FALSE(composer().emoji_picker_open);
  EXPECT_TRUE(composer().reply_to);
  // With the picker gone the input has the keys again.
  frame();
  ASSERT_TRUE(text_editor_focused(id()));
  press(kEscape);
  EXPECT_FALSE(composer().reply_to);
}

TEST_F(Composer, ADialogTakesTheKeysFromTheInput) {
  type(U"ab");
  ASSERT_TRUE(text_editor_focused(id()));
  composer().reply_to = chat::ReplyTarget{42, "Bob"};
  // Opened through the state, without a click; the frame after it is where the input gives up the
  // focus.
  app_->dialog_state().open_dialog(modal::OpenedLink{"tovra://h.org/-/AAAA"});
  frame();
  EXPECT_FALSE(text_editor_focused(id()));
  type(U"cd");
  // Characters typed under a dialog do not reach the draft.
  EXPECT_EQ(draft(), "ab");
  // Escape is the dialog's.
  press(kEscape);
  EXPECT_FALSE(app_->dialog_state().dialog);
  EXPECT_TRUE(composer().reply_to);
}

// A held Ctrl+V counts once, however many frames see it, and counts again only after a frame in
// which it was up.
TEST_F(Composer, CtrlVHeldForFramesPastesOnePicture) {
  bool held = false;
  int reads = 0;
  // The composer asks this function for the key's state, so held and the keys given to frame() are
  // switched together here.
  composer().paste_key_held = [&] { return held; };
  composer().paste_clipboard_image = [&] {
    ++reads;
    return std::optional(clipboard(4, 3));
  };
  held = true;
  // Five frames of one hold: a paste tied to "is down" instead of "went down" would queue five
  // pictures.
  for (int i = 0; i < 5; ++i) frame({.keys = {kV}, .ctrl = true});
  EXPECT_EQ(queued(7), 1u);
  EXPECT_EQ(app_->drafts().attachments.at(chat::ChatKey{"k1", 7}).at(0).name, "pasted-image.png");
  held = false;
  // The release has to be seen by a frame. Setting held to false and back with no frame between
  // would look like one long press.
  frame();
  held = true;
  frame({.keys = {kV}, .ctrl = true});
  EXPECT_EQ(queued(7), 2u);
  // One read per paste: the clipboard is left alone during the frames in which the key is merely
  // held.
  EXPECT_EQ(reads, 2);
  // The tiles show above the input.
  frame();
  EXPECT_NE(drawn("attachment:tile"), nullptr);
}

TEST_F(Composer, SuggestionsCompleteInsteadOfSending) {
  type(U"hello :sm");
  EXPECT_NE(drawn("EMOJI MATCHING :SM"), nullptr);
  press(kEnter);
  EXPECT_TRUE(calls_starting("send_message").empty());
  // Which emoji ranks first for ":sm" is left open; the check is that the text before it stays and
  // the typed code is replaced.
  EXPECT_TRUE(draft().starts_with("hello ")) << draft();
  EXPECT_NE(draft(), "hello :sm");
  EXPECT_EQ(drawn("EMOJI MATCHING :SM"), nullptr);

  start();
  type(U"hi @b");
  EXPECT_NE(drawn("MENTION"), nullptr);
  EXPECT_NE(drawn("Bob"), nullptr);
  press(kTab);
  // The typed "@b" is replaced by the full name, with a space after it so that typing can go on.
  EXPECT_EQ(draft(), "hi @Bob ");
  // The caret went to the end: more typing goes after the name.
  type(U"!");
  EXPECT_EQ(draft(), "hi @Bob !");
}

// Calls the key handler directly with a list of three: Down from 2 wraps to 0 and Up from 0 wraps
// to 2. Enter and Tab return the index and leave it unchanged.
TEST_F(Composer, SuggestionKeysWrap) {
  struct Case {
    std::size_t index;
    int key;
    std::size_t after;
    std::optional<std::size_t> accepted;
  } cases[] = {{2, kDown, 0, std::nullopt}, {0, kUp, 2, std::nullopt}, {1, kDown, 2, std::nullopt},
               {1, kEnter, 1, 1},           {2, kTab, 2, 2}};
  for (const auto& c : cases) {
    ImGuiIO& io = ImGui::GetIO();
    // A frame with all keys up comes first. The row before left its key down, and a press is found
    // only as a change from up to down.
    for (bool& k : io.KeysDown) k = false;
    ImGui::NewFrame();
    ImGui::Render();
    io.KeysDown[c.key] = true;
    ImGui::NewFrame();
    KeyGate gate;
    std::size_t index = c.index;
    EXPECT_EQ(chat::suggestion_keys(gate, index, 3), c.accepted);
    EXPECT_EQ(index, c.after);
    // The handled key is marked as taken in the gate, which is how later readers of the same gate
    // learn that it is used up.
    EXPECT_TRUE(gate.taken(c.key == kEnter ? ImGuiKey_Enter : c.key == kTab ? ImGuiKey_Tab
                           : c.key == kUp  ? ImGuiKey_UpArrow
                                           : ImGuiKey_DownArrow));
    // Each NewFrame needs its Render before the next row begins another one.
    ImGui::Render();
  }
}

TEST_F(Composer, TypingNoticesAtMostEveryThreeSeconds) {
  type(U"h");
  type(U"i");
  EXPECT_EQ(calls_starting("send_typing").size(), 1u);
  now_ += 3s;
  type(U"!");
  // Exactly 3 s after the last signal is still too early; the extra millisecond below makes it
  // due.
  EXPECT_EQ(calls_starting("send_typing").size(), 1u);
  now_ += 1ms;
  type(U"?");
  // The extra parentheses keep the commas inside the braces from being read as further macro
  // arguments.
  EXPECT_EQ(calls_starting("send_typing"), (std::vector<std::string>{"send_typing k1 7", "send_typing k1 7"}));
}

TEST(ComposerPanel, TypingSignalDue) {
  const auto t0 = AppClock::now();
  const struct {
    std::optional<AppClock::duration> since;  // the last signal's age; none: never sent
    bool due;
  } cases[] = {{std::nullopt, true}, {0s, false}, {2900ms, false}, {3s, false}, {3010ms, true}, {-1s, false}};
  // A signal is due when none was ever sent or when the last is more than 3 s old. The age of -1 s
  // puts the last signal in the future, which is not due either.
  for (const auto& c : cases) {
    std::optional<AppClock::time_point> last;
    if (c.since) last = t0 - *c.since;
    EXPECT_EQ(chat::typing_signal_due(last, t0), c.due) << (c.since ? c.since->count() : -1);
  }
}

// Keys come at 0, 0.5, 1.0 and so on up to 4.5 s. The one at 3.0 s is exactly 3 s after the first
// signal and sends nothing; the one at 3.5 s does. The next could go after 6.5 s, past the last
// key.
TEST_F(Composer, FiveSecondsOfTypingSignalAtTheStartAndAfterThreeSeconds) {
  const auto t0 = now_;
  std::vector<AppClock::duration> sent_at;
  for (int i = 0; i < 10; ++i) {
    const std::size_t before = calls_starting("send_typing").size();
    type(U"a");
    if (calls_starting("send_typing").size() > before) sent_at.push_back(now_ - t0);
    now_ += 500ms;
  }
  EXPECT_EQ(sent_at, (std::vector<AppClock::duration>{0s, 3500ms}));
  // Deleting the last character leaves an empty draft: no signal.
  start();
  type(U"a");
  // Long enough for another signal to be due, so only the emptied draft can hold it back.
  now_ += 4s;
  press(kBackspace);
  EXPECT_EQ(draft(), "");
  EXPECT_EQ(calls_starting("send_typing").size(), 1u);
}

// The 3 s limit is one for all conversations, not one each. Typing in the second chat after 2 s
// stays silent, and at 3.001 s the signal goes out for the chat that is open then.
TEST_F(Composer, TypingInAnotherConversationWithinThreeSecondsSendsNothing) {
  type(U"hi");
  EXPECT_EQ(calls_starting("send_typing"), std::vector<std::string>{"send_typing k1 7"});
  app_->nav().home_view = true;
  app_->nav().open_dm = std::pair<std::string, std::int64_t>{"k1", 900};
  frame();
  now_ += 2s;
  type(U"yo");
  EXPECT_EQ(draft(900), "yo");
  EXPECT_EQ(calls_starting("send_typing").size(), 1u);
  now_ += 1001ms;
  type(U"!");
  EXPECT_EQ(calls_starting("send_typing"), (std::vector<std::string>{"send_typing k1 7", "send_typing k1 900"}));
}

TEST_F(Composer, EnterWithMentionsOpenPicksAndSendsNothing) {
  type(U"hi @b");
  ASSERT_NE(drawn("MENTION"), nullptr);
  press(kEnter);
  EXPECT_EQ(draft(), "hi @Bob ");
  EXPECT_TRUE(calls_starting("send_message").empty());
  // The pick puts the index back to 0, so the next list starts at its first row.
  EXPECT_EQ(composer().suggestion_index, 0u);
  // With Shift held the keys stay the input's: a line break, no pick.
  start();
  // A bare "@" lists more than one member, which gives Down a second row to move to.
  type(U"hi @");
  ASSERT_NE(drawn("MENTION"), nullptr);
  press(kDown, true);
  // Shift+Down is left to the input, where it extends the selection, so the row does not move.
  EXPECT_EQ(composer().suggestion_index, 0u);
  press(kDown);
  EXPECT_EQ(composer().suggestion_index, 1u);
  press(kEnter, true);
  EXPECT_EQ(draft(), "hi @\n");
  EXPECT_TRUE(calls_starting("send_message").empty());
}

TEST_F(Composer, TypingLineNamesOthersForSevenSeconds) {
  const auto typing = [&](std::string user, AppClock::time_point at) {
    // Writes the mark straight into the shared state, keyed by channel and then by user, with the
    // time it was seen. The write handle lives only for this statement, so the following frame()
    // can read.
    engine_->shared().write()->servers.front().typing[7][std::move(user)] = at;
  };
  typing("me", now_);  // the server's echo of our own signal
  frame();
  EXPECT_EQ(drawn("Ada is typing\u2026"), nullptr);
  typing("u-bob", now_);
  // This user is not in the member list, so the line falls back to "user-" and the id. The mark is
  // also 1 s older than Bob's, which makes the two run out at different times.
  typing("u-eve", now_ - 1s);
  frame();
  const DrawnItem* line = drawn("Bob and user-u-eve are typing\u2026");
  ASSERT_NE(line, nullptr);
  const DrawnItem* input = drawn("composer:input");
  ASSERT_NE(input, nullptr);
  // y grows downwards: the typing line ends above the input's top edge.
  EXPECT_LT(line->max.y, input->min.y);
  now_ += 6500ms;
  frame();
  // Bob's mark is now 6.5 s old and the other 7.5 s, so one name is left and the verb turns
  // singular.
  EXPECT_NE(drawn("Bob is typing\u2026"), nullptr);
  now_ += 500ms;
  frame();
  // At exactly 7 s the mark no longer counts.
  EXPECT_EQ(drawn("Bob is typing\u2026"), nullptr);
}

TEST_F(Composer, EachConversationKeepsItsDraftAndImages) {
  type(U"for general");
  std::vector<UiAction> notices;
  app_->check_attachment("k1", 7, "a.png", small_png(), notices);
  // Queued for a conversation that is not open yet; attachments are kept by key, not by what is on
  // screen.
  app_->check_attachment("k1", 900, "b.png", small_png(), notices);
  // To the direct conversation with Bob.
  app_->nav().home_view = true;
  app_->nav().open_dm = std::pair<std::string, std::int64_t>{"k1", 900};
  frame();
  frame();
  EXPECT_EQ(draft(900), "");
  type(U"for bob");
  press(kEnter);
  // Only the open conversation's image goes along; the one queued for channel 7 is still there at
  // the end.
  EXPECT_EQ(calls_starting("send_message"),
            std::vector<std::string>{"send_message k1 900 for bob reply=none attachments=1"});
  app_->nav().home_view = false;
  frame();
  EXPECT_EQ(draft(7), "for general");
  EXPECT_EQ(queued(7), 1u);
}

TEST_F(Composer, RightClickKeepsASelectionItLandsIn) {
  type(U"hello world");
  ASSERT_NE(drawn("hello world"), nullptr);
  const DrawnItem shown = *drawn("hello world");  // the record is replaced each frame
  const DrawnItem* text = &shown;
  // An average over the 11 characters. The font need not be even, so the pointer targets lie well
  // away from the selection's edge at 5.
  const float per_char = (text->max.x - text->min.x) / 11;
  const float y = (text->min.y + text->max.y) / 2;
  struct Case {
    int at;  // the character the pointer is over
    bool kept;
  } cases[] = {{2, true}, {8, false}};
  for (const auto& c : cases) {
    // Set again for each row, since the click outside it in the second row drops it.
    set_text_editor_selection(id(), 0, 5);
    frame();
    const ImVec2 at(text->min.x + per_char * (c.at + 0.3f), y);
    // Hover, press and release take a frame each, because ImGui sees a click as a change between
    // frames.
    frame({.mouse = at});
    frame({.mouse = at, .right = true});
    frame({.mouse = at});
    // Copied before Escape, which is itself input and might change the selection.
    const auto sel = text_editor_selection(id());
    press(kEscape);  // the menu that opened
    ASSERT_TRUE(sel);
    EXPECT_EQ(!sel->empty(), c.kept) << c.at;
    EXPECT_EQ(composer().text_menu.selection_valid, c.kept) << c.at;
    if (c.kept) {
      EXPECT_EQ(sel->start, 0u);
      EXPECT_EQ(sel->end, 5u);
    }
  }
}

TEST_F(Composer, ThreeEmojiWithShiftGoInAtTheCaretInOrder) {
  type(U"ab");
  // The caret goes between "a" and "b", so an emoji added at the end of the draft would show.
  set_text_editor_caret(id(), 1);
  frame();
  composer().emoji_picker_open = true;
  // Picks the first result for "grinning", found by the footer naming it.
  auto pick = [&](bool shift) {
    composer().emoji_picker.search = "grinning";
    frame();
    frame();
    const DrawnItem* title = nullptr;
    for (const auto& d : DrawRecord::last_frame())
      if (d.text.starts_with("Results for")) title = &d;
    // The helper returns a value, and gtest's ASSERT macros work only in functions returning void;
    // it reports failure as false and the caller asserts.
    if (!title) return false;
    // The grid begins under this title. The corner is copied now because the frames below replace
    // the item.
    const ImVec2 corner(title->min.x, title->max.y);
    std::optional<ImVec2> at;
    // Feels for the first emoji without knowing the grid's layout: the pointer moves in steps of
    // 8, at most 8 rows of 25 places, until the footer stops saying "Pick an emoji" and so names
    // one.
    for (float y = corner.y; y < corner.y + 60 && !at; y += 8)
      for (float x = corner.x + 4; x < corner.x + 200 && !at; x += 8) {
        frame({.mouse = ImVec2(x, y)});
        if (!drawn("Pick an emoji")) at = ImVec2(x, y);
      }
    if (!at) return false;
    // Shift is down while hovering, pressing and releasing, so whichever frame takes the click
    // sees it.
    frame({.shift = shift, .mouse = *at});
    frame({.shift = shift, .mouse = *at, .left = true});
    frame({.shift = shift, .mouse = *at});
    return true;
  };
  std::string picked;
  for (int i = 0; i < 3; ++i) {
    const std::string before = draft();
    ASSERT_TRUE(pick(true));
    ASSERT_NE(draft(), before);
    // Cuts off the one-byte "a" and "b". If the first pick leaves "a", a four-byte emoji and "b",
    // that is substr(1, 4).
    if (picked.empty()) picked = draft().substr(1, draft().size() - 2);
    EXPECT_TRUE(composer().emoji_picker_open);
  }
  // Each pick moves the caret past what it inserted, so the copies stand side by side before the
  // "b".
  EXPECT_EQ(draft(), "a" + picked + picked + picked + "b");
  // Without Shift a pick closes the picker.
  ASSERT_TRUE(pick(false));
  EXPECT_FALSE(composer().emoji_picker_open);
  EXPECT_EQ(draft(), "a" + picked + picked + picked + picked + "b");
}

TEST_F(Composer, RightClickMenuCutsCopiesAndPastes) {
  type(U"hello world");
  ASSERT_NE(drawn("hello world"), nullptr);
  const DrawnItem shown = *drawn("hello world");  // the record is replaced each frame
  const DrawnItem* text = &shown;
  // 2.3 characters in is inside "hello", so this point hits the selection 0 to 5 in the steps
  // below.
  const ImVec2 at(text->min.x + (text->max.x - text->min.x) * 2.3f / 11, (text->min.y + text->max.y) / 2);
  const auto open_menu = [&] {
    frame({.mouse = at});
    frame({.mouse = at, .right = true});
    frame({.mouse = at});
  };
  // A failed ASSERT in here leaves only the lambda; the test goes on after it.
  const auto pick = [&](std::string_view row) {
    const DrawnItem* item = drawn(row);
    ASSERT_NE(item, nullptr) << row;
    // Worked out before any frame() call, since item leads into the record of the last frame.
    const ImVec2 mid((item->min.x + item->max.x) / 2, (item->min.y + item->max.y) / 2);
    frame({.mouse = mid});
    frame({.mouse = mid, .left = true});
    frame({.mouse = mid});
    frame();
    EXPECT_EQ(drawn(row), nullptr) << "the menu closes";
  };
  // Without a selection: no Cut or Copy.
  open_menu();
  EXPECT_NE(drawn("menu:Paste"), nullptr);
  EXPECT_NE(drawn("menu:Spellcheck"), nullptr);
  EXPECT_EQ(drawn("menu:Copy"), nullptr);
  press(kEscape);
  EXPECT_EQ(drawn("menu:Paste"), nullptr);

  set_text_editor_selection(id(), 0, 5);
  frame();
  open_menu();
  pick("menu:Copy");
  EXPECT_STREQ(ImGui::GetClipboardText(), "hello");
  EXPECT_EQ(draft(), "hello world");

  set_text_editor_selection(id(), 6, 11);
  frame();
  // A second point, inside "world": a right-click at the first one would drop the selection 6 to
  // 11 and the menu would have no Cut.
  const ImVec2 world(text->min.x + (text->max.x - text->min.x) * 8.3f / 11, at.y);
  frame({.mouse = world});
  frame({.mouse = world, .right = true});
  frame({.mouse = world});
  pick("menu:Cut");
  EXPECT_STREQ(ImGui::GetClipboardText(), "world");
  EXPECT_EQ(draft(), "hello ");

  // Paste puts the text over the selection the click landed in.
  composer().paste_clipboard_text = [] { return std::optional<std::string>("there"); };
  set_text_editor_selection(id(), 0, 5);
  frame();
  open_menu();
  pick("menu:Paste");
  EXPECT_EQ(draft(), "there ");
  // The caret stands right after the pasted "there", five bytes in, and nothing is selected that
  // more typing would replace.
  EXPECT_EQ(text_editor_selection(id())->caret, 5u);

  // No text on the clipboard: its picture becomes an attachment.
  composer().paste_clipboard_text = [] { return std::optional<std::string>(); };
  composer().paste_clipboard_image = [] { return std::optional(clipboard(2, 2)); };
  open_menu();
  pick("menu:Paste");
  EXPECT_EQ(queued(7), 1u);
  // The picture went to the attachments and the text is as it was: one Paste does one or the
  // other.
  EXPECT_EQ(draft(), "there ");
}

TEST_F(Composer, BlockedMemberGetsTheNoticeInsteadOfAComposer) {
  // Blocking is read from the shared state each frame, so the notice and the input swap places in
  // the next frame both when the member is added and when the set is cleared.
  engine_->shared().write()->blocked.insert("u-bob");
  app_->nav().home_view = true;
  app_->nav().open_dm = std::pair<std::string, std::int64_t>{"k1", 900};
  frame();
  EXPECT_NE(drawn(chat::kBlockedText), nullptr);
  EXPECT_EQ(drawn("composer:input"), nullptr);
  engine_->shared().write()->blocked.clear();
  frame();
  EXPECT_EQ(drawn(chat::kBlockedText), nullptr);
  EXPECT_NE(drawn("composer:input"), nullptr);
}

TEST_F(Composer, RightClickOnAMisspelledWordOffersCorrections) {
  start(true);
  type(U"I saw teh cat");
  const auto until = std::chrono::steady_clock::now() + 60s;
  // The dictionary gets ready over several frames, so the loop keeps running them. The limit uses
  // the real clock, because now_ stands still here and would never end the wait.
  while (!std::holds_alternative<spell::Ready>(composer().spell.dictionary) &&
         std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(10ms);
    frame();
  }
  ASSERT_TRUE(std::holds_alternative<spell::Ready>(composer().spell.dictionary));
  ASSERT_NE(drawn("I saw teh cat"), nullptr);
  const DrawnItem shown = *drawn("I saw teh cat");  // the record is replaced each frame
  const DrawnItem* text = &shown;
  const float per_char = (text->max.x - text->min.x) / 13;
  // 7.2 of 13 characters is on the "e" of "teh", which covers offsets 6 to 9 with the end left
  // out.
  const ImVec2 at(text->min.x + per_char * 7.2f, (text->min.y + text->max.y) / 2);
  frame({.mouse = at});
  frame({.mouse = at, .right = true});
  frame({.mouse = at});
  ASSERT_TRUE(composer().text_menu.word);
  EXPECT_EQ(*composer().text_menu.word, (chat::TextMenuWord{"teh", 6, 9}));
  const auto& list = composer().text_menu.suggestions;
  // The order of the corrections is left to the speller; "the" must be among them, and there are
  // at most five.
  EXPECT_NE(std::find(list.begin(), list.end(), "the"), list.end());
  EXPECT_LE(list.size(), 5u);
  // The menu offers them; a pick puts the word in place.
  EXPECT_NE(drawn("menu:Add to dictionary"), nullptr);
  const DrawnItem* the = drawn("menu:the");
  ASSERT_NE(the, nullptr);
  const ImVec2 mid((the->min.x + the->max.x) / 2, (the->min.y + the->max.y) / 2);
  frame({.mouse = mid});
  frame({.mouse = mid, .left = true});
  frame({.mouse = mid});
  frame();
  EXPECT_EQ(draft(), "I saw the cat");
  // The caret lands after the corrected word, at 9, not at the end of the draft.
  EXPECT_EQ(text_editor_selection(id())->caret, 9u);
  EXPECT_EQ(drawn("menu:the"), nullptr);
  // A right-click on a known word records no word.
  const ImVec2 cat(text->min.x + per_char * 11.5f, at.y);
  frame({.mouse = cat});
  frame({.mouse = cat, .right = true});
  frame({.mouse = cat});
  EXPECT_FALSE(composer().text_menu.word);
}

// Typing while the server reconnects is kept; nothing is sent.
TEST_F(Composer, NotConnectedKeepsTypingAndSendsNothing) {
  engine_->shared().write()->servers.front().status.state = state::ConnState::Connecting;
  type(U"abc");
  EXPECT_EQ(draft(), "abc");
  press(kEnter);
  EXPECT_TRUE(calls_starting("send_message").empty());
  // Enter while reconnecting does not clear the draft, so the same text can be sent later.
  EXPECT_EQ(draft(), "abc");
}


TEST(ClipboardPicture, SizeRule) {
  using images::ClipboardFit;
  // The byte count has to be width times height times 4: 2 by 2 needs 16, so 15 and 17 are wrong.
  // A picture without pixels is wrong though its count of 0 matches. A side over 8192 is too large
  // even when the count is right, as with 8193 by 1 and 32772 bytes.
  const struct {
    std::uint64_t width, height, bytes;
    ClipboardFit fit;
  } cases[] = {
      {2, 2, 16, ClipboardFit::Fits},
      {2, 2, 15, ClipboardFit::WrongSize},
      {2, 2, 17, ClipboardFit::WrongSize},
      {0, 0, 0, ClipboardFit::WrongSize},
      {8192, 1, 32768, ClipboardFit::Fits},
      {8192, 8192, 268435456, ClipboardFit::Fits},
      {8193, 1, 32772, ClipboardFit::TooLarge},
      {1, 8193, 32772, ClipboardFit::TooLarge},
      // Sides whose 32-bit product wraps to the byte count.
      {std::uint64_t{1} << 31, 2, 0, ClipboardFit::TooLarge},
      {std::uint64_t{1} << 32, std::uint64_t{1} << 32, 0, ClipboardFit::TooLarge},
  };
  for (const auto& c : cases)
    EXPECT_EQ(images::clipboard_picture_fit(c.width, c.height, c.bytes), c.fit) << c.width << "x" << c.height;
  // A picture that fits has no refusal text, so an empty result means "go on".
  EXPECT_FALSE(chat::clipboard_refusal(ClipboardFit::Fits));
  EXPECT_EQ(chat::clipboard_refusal(ClipboardFit::TooLarge),
            "pasted-image.png is too large (at most 8192 pixels across).");
}

TEST_F(Composer, ClipboardPictureThatDoesNotFitIsANotice) {
  std::vector<UiAction> out;
  images::ClipboardPicture short_one = clipboard(2, 2);
  // Leaves 15 bytes where 2 by 2 needs 16, the wrong-size case of the rule above.
  short_one.rgba.pop_back();
  chat::paste_clipboard_picture(app_->frame_context(), {"k1", 7}, std::move(short_one), out);
  ASSERT_EQ(out.size(), 1u);
  const auto* notice = std::get_if<action::ShowNotice>(&out[0]);
  ASSERT_NE(notice, nullptr);
  EXPECT_TRUE(notice->error);
  EXPECT_EQ(notice->text, "The picture on the clipboard could not be read.");
  EXPECT_EQ(queued(7), 0u);
  out.clear();
  // The same call with all 16 bytes queues the picture without a notice, so it was the missing
  // byte that made the difference.
  chat::paste_clipboard_picture(app_->frame_context(), {"k1", 7}, clipboard(2, 2), out);
  EXPECT_TRUE(out.empty());
  ASSERT_EQ(queued(7), 1u);
  EXPECT_EQ(app_->drafts().attachments.at(chat::ChatKey{"k1", 7}).at(0).name, "pasted-image.png");
}


// The picker open on "cats" with four results already in its cache and a
// search clock of the test's own, past the 0.6 s pause.
class GifPickerInApp : public Composer {
 protected:
  void SetUp() override {
    Composer::SetUp();
    {
      // The braces end this write handle before the App reads the shared state further down.
      auto w = engine_->shared().write();
      w->servers.front().features.push_back("giphy");
      w->servers.front().info.giphy_key = "  key42 ";
    }
    // A search that misses the cache fails at once instead of going out.
    composer().gif_service.api = "https://127.0.0.1:1/v1/gifs";
    chat::GifPicker& p = chat::gif_picker_state(app_->frame_context(), app_->composer());
    // The picker takes its time from here and not from now_, so the search pause can pass without
    // moving the App's clock.
    p.context.now = [this] { return search_now_; };
    std::vector<giphy::GifResult> results;
    for (int i = 1; i <= 4; ++i) {
      giphy::GifResult r;
      r.title = "cat " + std::to_string(i);
      // Not the service's media links: previews are never fetched here.
      r.preview_url = "http://previews.invalid/" + std::to_string(i) + ".gif";
      r.full_url = "https://media.giphy.com/media/c" + std::to_string(i) + "/giphy.gif";
      // All four share one size, so their tiles are equally high; the hover test counts on that.
      r.preview_width = 200;
      r.preview_height = 100;
      results.push_back(r);
    }
    // Stored under the very query typed next, and before it is typed, so the search finds its
    // results here.
    giphy::store_in_cache(*p.search.cache, "cats", results, search_now_);
    type(U"/gif cats");
    search_now_ += 1s;
    frame();
    frame();
  }
  std::size_t selected() {
    return chat::gif_picker_state(app_->frame_context(), app_->composer()).search.selected.load();
  }
  // Returns copies, so an outline can still be measured after further frames.
  std::vector<DrawnItem> outlines() {
    std::vector<DrawnItem> out;
    for (const auto& d : DrawRecord::last_frame())
      if (d.text == "gif:outline") out.push_back(d);
    return out;
  }
  giphy::Clock::time_point search_now_ = giphy::Clock::now();
};

// The selection counts from 0 and wraps both ways over four results: index 2 is "cat 3", whose
// link ends in c3/giphy.gif.
TEST_F(GifPickerInApp, KeysMoveTheSelectionAndEnterSendsIt) {
  ASSERT_TRUE(composer().gif_picker_open);
  ASSERT_NE(drawn("GIFS FOR \u201cCATS\u201d"), nullptr);
  ASSERT_EQ(outlines().size(), 1u);
  EXPECT_EQ(selected(), 0u);
  press(kDown);
  press(kDown);
  EXPECT_EQ(selected(), 2u);
  press(kTab, true);  // Shift+Tab: back one
  EXPECT_EQ(selected(), 1u);
  press(kTab);
  EXPECT_EQ(selected(), 2u);
  // Down and Up in one frame are both handled and cancel out; handling just one of them would
  // leave 1 or 3.
  frame({.keys = {kDown, kUp}});  // both in one frame
  frame();
  EXPECT_EQ(selected(), 2u);
  press(kUp);
  press(kUp);
  press(kUp);
  EXPECT_EQ(selected(), 3u);  // wrapped past the first
  press(kDown);
  press(kDown);
  press(kDown);
  EXPECT_EQ(selected(), 2u);  // and past the last
  // Tile 1 is above tile 3 in the left column (113.5 high, 6 apart).
  const DrawnItem third = outlines().at(0);
  // One tile and one gap up, 113.5 + 6 = 119.5, gives the first tile's top edge; 50 more is well
  // inside it.
  const ImVec2 over_first((third.min.x + third.max.x) / 2, third.min.y - 119.5f + 50);
  frame({.mouse = over_first});
  EXPECT_EQ(outlines().size(), 2u);  // the hovered one too
  frame({.keys = {kEnter}, .mouse = over_first});
  frame({.mouse = over_first});
  // The pointer is over the first result, yet Enter sends the third: hovering adds an outline and
  // does not move the selection.
  EXPECT_EQ(calls_starting("send_message"),
            std::vector<std::string>{"send_message k1 7 https://media.giphy.com/media/c3/giphy.gif reply=none attachments=0"});
  EXPECT_FALSE(composer().gif_picker_open);
}

TEST_F(GifPickerInApp, KeysNeedTheSearchBoxFocus) {
  ASSERT_TRUE(app::text_editor_focused(chat::gif_search_box_id()));
  // The composer's input takes the focus while the picker stays open.
  app::focus_text_editor(id());
  frame();
  ASSERT_TRUE(composer().gif_picker_open);
  ASSERT_FALSE(app::text_editor_focused(chat::gif_search_box_id()));
  press(kDown);
  press(kTab);
  EXPECT_EQ(selected(), 0u);
  // The command text was taken out of the draft when the picker opened, so Enter in the composer
  // has nothing to send.
  press(kEnter);
  EXPECT_TRUE(calls_starting("send_message").empty());
  EXPECT_TRUE(composer().gif_picker_open);
}

TEST_F(GifPickerInApp, OneCharacterAndKeyStates) {
  // One character: the hint and no search.
  for (int i = 0; i < 4; ++i) press(kBackspace);
  type(U"c");
  EXPECT_EQ(chat::gif_picker_state(app_->frame_context(), app_->composer()).query, "c");
  EXPECT_NE(drawn(chat::kGifOneCharacter), nullptr);
  EXPECT_EQ(drawn("Searching GIPHY\u2026"), nullptr);
  // A key of only spaces is no key: a member is pointed to the owner ...
  engine_->shared().write()->servers.front().info.giphy_key = "   ";
  frame();
  // Wrapped texts are drawn a row at a time.
  const auto shows = [](std::string_view first_row_start) {
    for (const auto& d : DrawRecord::last_frame())
      if (d.kind == DrawnItem::Kind::Text && d.text.starts_with(first_row_start)) return true;
    return false;
  };
  EXPECT_TRUE(shows("GIF search isn't set up"));
  // ... and the owner gets the key row, whose "Turn on" sends the trimmed key.
  {
    auto w = engine_->shared().write();
    auto& server = w->servers.front();
    server.me = server.members.at("me");
    server.me->role = MemberRole::Owner;
  }
  frame();
  EXPECT_TRUE(shows("GIF search is off on your server."));
  // Put into the field's state directly; the spaces around it test the trimming.
  chat::gif_picker_state(app_->frame_context(), app_->composer()).key_draft = "  newkey ";
  frame();
  const DrawnItem* turn_on = drawn("Turn on");
  ASSERT_NE(turn_on, nullptr);
  const ImVec2 at((turn_on->min.x + turn_on->max.x) / 2, (turn_on->min.y + turn_on->max.y) / 2);
  frame({.mouse = at});
  frame({.mouse = at, .left = true});
  frame({.mouse = at});
  // The 6 is the length of "newkey" alone; with its three spaces it would be 9.
  EXPECT_EQ(calls_starting("set_giphy_key"), std::vector<std::string>{"set_giphy_key k1 6"});
  EXPECT_EQ(chat::gif_picker_state(app_->frame_context(), app_->composer()).key_draft, "");
}


// One inline GIF drawn by itself in a window of its own.
class GifEmbed : public Composer {
 protected:
  void SetUp() override {
    Composer::SetUp();
    // The media host is this machine on a port nobody listens on.
    composer().gif_service.media_domain = "localhost";
    composer().gif_service.short_host = "i.localhost";
    composer().gif_service.media_port = 9;
  }
  // Runs a frame without App::update, so the record holds what this one window drew.
  void embed(const std::string& url) {
    ImGui::NewFrame();
    DrawRecord::begin_frame();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(600, 400));
    ImGui::Begin("message");
    chat::gif_embed(app_->frame_context(), app_->composer(), url);
    ImGui::End();
    DrawRecord::end_frame();
    ImGui::Render();
  }
  std::size_t fetched() {
    // The entries are shared and guarded by this mutex, so they are counted under the lock.
    auto& shared = *chat::gif_picker_state(app_->frame_context(), app_->composer()).fetcher.shared();
    std::lock_guard lock(shared.mu);
    return shared.entries.size();
  }
};

TEST_F(GifEmbed, OnlyServiceMediaLinksAreFetched) {
  // Each link breaks one condition: the scheme, a user name before the host, a port written out, a
  // longer host that merely begins like the right one, the file ending, and another host. The port
  // is refused although 9 is the one configured.
  for (const char* url : {"http://media.localhost/a.gif", "https://user@media.localhost/a.gif",
                          "https://media.localhost:9/a.gif", "https://media.localhost.evil.example/a.gif",
                          "https://media.localhost/a.png", "https://example.com/a.gif"}) {
    embed(url);
    // Nothing in this loop may add an entry, so the count stays 0 and the first link to be fetched
    // is the one that fails.
    EXPECT_EQ(fetched(), 0u) << url;
    EXPECT_EQ(drawn(chat::kGifEmbedLoading), nullptr) << url;
  }
  // A media link is fetched: the loading box until the download fails, then
  // nothing.
  embed("https://media.localhost/a.gif");
  EXPECT_EQ(fetched(), 1u);
  const DrawnItem* box = nullptr;
  for (const auto& d : DrawRecord::last_frame())
    if (d.text == "gif-embed:loading") box = &d;
  ASSERT_NE(box, nullptr);
  EXPECT_FLOAT_EQ(box->max.x - box->min.x, 200);
  EXPECT_FLOAT_EQ(box->max.y - box->min.y, 120);
  EXPECT_NE(drawn(chat::kGifEmbedLoading), nullptr);
  const auto until = std::chrono::steady_clock::now() + 60s;
  // The download fails off the frame and shows only when the GIF is drawn again, so each turn
  // waits, then draws. The first turn always runs, since the box was just seen loading.
  do {
    std::this_thread::sleep_for(10ms);
    embed("https://media.localhost/a.gif");
  } while (drawn(chat::kGifEmbedLoading) && std::chrono::steady_clock::now() < until);
  EXPECT_EQ(drawn(chat::kGifEmbedLoading), nullptr);
  // The box goes along with its text: a failed GIF leaves no empty frame in the message.
  for (const auto& d : DrawRecord::last_frame()) EXPECT_NE(d.text, "gif-embed:loading");
}

}  // namespace
}  // namespace tovra::test
