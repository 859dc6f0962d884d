// The small dialogs, headless over the fake engine: Join with Enter and a
// failed join, the opened link, Add a server's cards, Create channel's
// trimming and hint, Edit channel as typed, Invite waiting for its link,
// Leave, and Report a bug's texts across frames.
#include <gtest/gtest.h>

#include "app/create/choice_card.h"
#include "app/ui/dialog_widgets.h"
#include "app/ui/dialogs.h"
#include "app/testing/dialog_harness.h"

namespace tovra::test {
namespace {

using namespace app;

// Drives the dialogs as a user would and checks the outcome from outside. After start() sets up
// the app, open() shows a modal, and typing, Enter and clicks either change that modal or reach
// the engine. The checks read the engine's call log, the modal still held in dialog_state(), or
// the last drawn frame, where rect() and text() give null for something not drawn. Scripted
// results and the fake clock must be set before the input that depends on them. The last test
// calls the text helpers directly, without an app.
class Dialogs : public DialogHarness {};

TEST_F(Dialogs, EnterInAnEmptyJoinSendsTheEmptyLinkAndAFailureReopensWithItsError) {
  start();
  engine_->set_join_result(make_error("the link is incomplete"));
  open(modal::JoinServer{});
  press_enter();
  EXPECT_EQ(count_calls("join "), 1u);
  // An entry is the word join, a space and the link, so the empty link leaves just the trailing
  // space.
  EXPECT_EQ(calls().back(), "join ");
  const auto* d = dialog<modal::JoinServer>();
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->error, "the link is incomplete");
  // The error is already in the dialog's state; its text, colour and size can be checked only once
  // a frame has drawn it.
  frame();
  ASSERT_NE(text("the link is incomplete"), nullptr);
  EXPECT_EQ(text("the link is incomplete")->colour, 0xe5484du);
  EXPECT_EQ(text("the link is incomplete")->size, 12.5f);
}

TEST_F(Dialogs, JoinTrimsTheTypedLinkKeepsItAndASuccessCloses) {
  start();
  engine_->set_join_result(std::string("k9"));
  open(modal::JoinServer{});
  type("  tovra://h/c/AAAAAAAAAAAA ");
  ASSERT_NE(dialog<modal::JoinServer>(), nullptr);
  // Trimming applies to what is sent, not to the box, so the spaces around the link are still here
  // before the click.
  EXPECT_EQ(dialog<modal::JoinServer>()->link, "  tovra://h/c/AAAAAAAAAAAA ");
  ASSERT_TRUE(click("Join"));
  EXPECT_EQ(calls().back(), "join tovra://h/c/AAAAAAAAAAAA");
  EXPECT_FALSE(app_->dialog_state().dialog);
  // The key the scripted join returned, k9, becomes the selected server.
  EXPECT_EQ(app_->nav().selected_server, "k9");
}

TEST_F(Dialogs, OpenedLinkThatDoesNotParseShowsOnlyTheErrorAndOk) {
  start();
  open(modal::OpenedLink{"tovra://"});
  EXPECT_TRUE(shows("That link doesn't work: "));
  EXPECT_NE(rect("button:OK"), nullptr);
  EXPECT_EQ(rect("button:Join"), nullptr);
  EXPECT_EQ(rect("button:Cancel"), nullptr);
  ASSERT_TRUE(click("OK"));
  EXPECT_FALSE(app_->dialog_state().dialog);
  EXPECT_EQ(count_calls("join"), 0u);

  // A good link shows the host and port, and joins as stored.
  open(modal::OpenedLink{"tovra://[::1]:9000/code/AAAAAAAAAAAA"});
  // The brackets of the IPv6 host stay, so the port's colon can be told from those in the address.
  EXPECT_NE(text("[::1]:9000"), nullptr);
  ASSERT_TRUE(click("Join"));
  EXPECT_EQ(calls().back(), "join tovra://[::1]:9000/code/AAAAAAAAAAAA");
}

TEST_F(Dialogs, AddServerCardsOpenTheWizardOrTheJoinDialog) {
  start();
  open(modal::AddServer{});
  const DrawnItem* join_card = rect("card:add-join");
  ASSERT_NE(join_card, nullptr);
  frame(pointer(centre(*join_card)));
  // The card is looked up again after the hover frame, because colours belong to the frame that
  // drew them; join_card was needed only for its position.
  EXPECT_EQ(rect("card:add-join")->colour, 0x3a312bu);
  EXPECT_EQ(rect("card-outline:add-join")->colour, 0xff7a3du);
  EXPECT_EQ(rect("card:add-create")->colour, 0x2f2823u);
  click_at(centre(*rect("card:add-join")));
  ASSERT_NE(dialog<modal::JoinServer>(), nullptr);
  // Equality with a default-constructed modal means the join dialog starts with no link and no
  // error.
  EXPECT_EQ(*dialog<modal::JoinServer>(), (modal::JoinServer{}));

  open(modal::AddServer{});
  click_at(centre(*rect("card:add-create")));
  EXPECT_NE(dialog<modal::CreateServer>(), nullptr);
  EXPECT_TRUE(app_->dialog_state().wizard);
}

TEST_F(Dialogs, CreateChannelSendsOnlyATrimmedNameAndTheKindChangesOnlyTheHint) {
  start();
  open(modal::CreateChannel{"k1", "", ChannelKind::Text});
  type("   ");
  press_enter();
  // Three spaces trim to an empty name, so Enter sends nothing and leaves the dialog open with the
  // box as typed.
  EXPECT_EQ(count_calls("send"), 0u);
  ASSERT_NE(dialog<modal::CreateChannel>(), nullptr);
  EXPECT_EQ(dialog<modal::CreateChannel>()->name, "   ");

  open(modal::CreateChannel{"k1", " a ", ChannelKind::Text});
  EXPECT_EQ(dialogs::channel_name_hint(ChannelKind::Text), std::string("new-channel"));
  // Switching to voice: the kind and its hint change, the name does not.
  const DrawnItem* voice = rect("selectable:Voice — talk, cameras and screen share (with its own chat)");
  ASSERT_NE(voice, nullptr);
  click_at(centre(*voice));
  ASSERT_NE(dialog<modal::CreateChannel>(), nullptr);
  EXPECT_EQ(dialog<modal::CreateChannel>()->kind, ChannelKind::Voice);
  EXPECT_EQ(dialog<modal::CreateChannel>()->name, " a ");
  EXPECT_EQ(dialogs::channel_name_hint(ChannelKind::Voice), std::string("Game Night"));
  press_enter();
  // " a " goes out as "a", with the kind picked by the click and not the one the dialog opened
  // with.
  EXPECT_EQ(calls().back(), R"(send k1 {"op":"create_channel","name":"a","kind":"voice"})");
  EXPECT_FALSE(app_->dialog_state().dialog);
}

TEST_F(Dialogs, EditChannelSendsNameAndTopicAsTyped) {
  start();
  open(modal::EditChannel{"k1", "", "", 7});
  press_enter();  // Enter does nothing here
  EXPECT_EQ(count_calls("send"), 0u);
  ASSERT_TRUE(click("Save"));
  // Unlike Create channel, an empty name is no obstacle: Save sends both empty strings for channel
  // 7 and closes.
  EXPECT_EQ(calls().back(), R"(send k1 {"op":"update_channel","channel_id":7,"name":"","topic":""})");
  EXPECT_FALSE(app_->dialog_state().dialog);
}

TEST_F(Dialogs, InviteSpinsUntilTheEngineStoresALink) {
  start(R"({"servers": [{"key": "k1", "name": "Friends", "status": "connected"}]})");
  open(modal::Invite{"k1"});
  EXPECT_NE(text("Invite friends to Friends"), nullptr);
  EXPECT_NE(text("Creating invite…"), nullptr);
  EXPECT_NE(rect("button:Close"), nullptr);
  frames(3);
  EXPECT_NE(text("Creating invite…"), nullptr);
  // Stands in for the link's arrival in the shared state. The object from write() is a temporary
  // that ends with this statement, so it is gone before the next frame runs.
  engine_->shared().write()->find_server("k1")->last_invite = "tovra://h/c/AAAAAAAAAAAA";
  frame();
  EXPECT_EQ(text("Creating invite…"), nullptr);
  ASSERT_NE(text("tovra://h/c/AAAAAAAAAAAA"), nullptr);
  EXPECT_EQ(text("tovra://h/c/AAAAAAAAAAAA")->font, "monospace");
  // Pins the clock before the click, so the two seconds are measured in steps the test makes: 1900
  // ms still shows Copied, and 200 ms more makes 2100 ms, which is past the limit.
  fake_now_ = app::AppClock::now();
  ASSERT_TRUE(click("Copy link"));
  EXPECT_NE(dialog<modal::Invite>(), nullptr) << "Copy link leaves the dialog open";
  EXPECT_STREQ(ImGui::GetClipboardText(), "tovra://h/c/AAAAAAAAAAAA");
  // The button says the link was copied, for two seconds.
  frame();
  EXPECT_NE(rect("button:Copied"), nullptr);
  EXPECT_EQ(rect("button:Copy link"), nullptr);
  *fake_now_ += std::chrono::milliseconds(1900);
  frame();
  EXPECT_NE(rect("button:Copied"), nullptr);
  *fake_now_ += std::chrono::milliseconds(200);
  frame();
  EXPECT_NE(rect("button:Copy link"), nullptr);
  ASSERT_TRUE(click("Done"));
  EXPECT_FALSE(app_->dialog_state().dialog);

  // A server that is gone: "this server", and still waiting.
  open(modal::Invite{"gone"});
  EXPECT_NE(text("Invite friends to this server"), nullptr);
  EXPECT_NE(text("Creating invite…"), nullptr);
}

TEST_F(Dialogs, LeaveRemovesTheServer) {
  start(R"({"servers": [{"key": "k1", "name": "Friends", "status": "connected"}]})");
  open(modal::LeaveServer{"k1", "Friends"});
  EXPECT_NE(text("Leave 'Friends'?"), nullptr);
  ASSERT_TRUE(click("Leave server"));
  EXPECT_EQ(calls().back(), "remove_server k1");
  EXPECT_FALSE(app_->dialog_state().dialog);
}

TEST_F(Dialogs, ReportTextsPersistAcrossFramesAndSendWhenNotBlank) {
  start();
  open(modal::ReportBug{});
  EXPECT_EQ(dialog<modal::ReportBug>()->include_log, true);
  // Blank: Send stays disabled.
  ASSERT_TRUE(click("Send"));
  // click() returns true for the disabled button too, so only the empty call log shows that
  // nothing was sent.
  EXPECT_EQ(count_calls("report_bug"), 0u);
  ASSERT_NE(dialog<modal::ReportBug>(), nullptr);

  // The title box takes the typing (clicked first).
  const DrawnItem* title = text("In a few words");
  ASSERT_EQ(title, nullptr) << "section labels are upper case";
  ASSERT_NE(text("IN A FEW WORDS"), nullptr);
  // The point is taken from the label: its centre across, and 20 below its lower edge, which lands
  // inside the title box.
  const ImVec2 box(centre(*text("IN A FEW WORDS")).x, text("IN A FEW WORDS")->max.y + 20);
  click_at(box);
  type("Voice drops");
  // The typed title must survive further frames, so it has to live in the dialog's state and not
  // in a single frame.
  frames(5);
  ASSERT_NE(dialog<modal::ReportBug>(), nullptr);
  EXPECT_EQ(dialog<modal::ReportBug>()->title, "Voice drops");
  ASSERT_TRUE(click("Send"));
  // The true at the end is include_log, left at its starting value.
  EXPECT_EQ(calls().back(), "report_bug Voice drops true");
  EXPECT_FALSE(app_->dialog_state().dialog);
}

TEST(DialogRules, TitleLimitsAndBlankReports) {
  std::string t(200, 'x');
  dialogs::keep_chars(t, dialogs::kBugTitleChars);
  EXPECT_EQ(t.size(), 140u);
  std::string multi;
  for (int i = 0; i < 8000; ++i) multi += "é";
  dialogs::keep_chars(multi, dialogs::kBugDetailsChars);
  // The limit counts characters, not bytes: "é" takes two bytes in UTF-8, so 16000 bytes are cut
  // to 7000 whole characters, or 14000 bytes.
  EXPECT_EQ(multi.size(), 14000u);
  EXPECT_FALSE(dialogs::report_sendable(modal::ReportBug{" \t", "\n ", true}));
  // One field with something other than white space is enough; the title may be empty.
  EXPECT_TRUE(dialogs::report_sendable(modal::ReportBug{"", " x", true}));
  // The no-break space and the ideographic space are trimmed like ordinary ones.
  EXPECT_EQ(dialogs::trimmed("\u00a0 a \u3000"), "a");
}

}  // namespace
}  // namespace tovra::test
