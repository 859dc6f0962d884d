// The frame's commands against the call-logging fake engine: every command's
// exact engine call or App change, the order kept, failures that stop
// nothing, payloads released as they are performed, invite links matched by
// their fingerprint bytes only, and the own mute and deafen flags.
#include <gtest/gtest.h>
#include <imgui.h>

#include <functional>
#include <memory>
#include <set>
#include <stdexcept>

#include <fmt/format.h>

#include "app/ui/app.h"
#include "app/fixture/fake_engine.h"
#include "app/testing/headless.h"
#include "app/testing/test_util.h"
#include "proto/base64.h"
#include "app/testing/fake_window.h"

namespace tovra::test {
namespace {

using namespace app;

// 32 bytes 0..31: the saved server's key.
const std::string kKey = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8";

// The bytes are 0 to 30 followed by `last`, so passing 31 would give the bytes of kKey again.
// Another value gives a full-length key that differs from kKey in its final byte alone, which is
// what a prefix match must still tell apart.
std::string key_with_last_byte(std::uint8_t last) {
  std::vector<std::uint8_t> b(32);
  for (int i = 0; i < 32; ++i) b[i] = static_cast<std::uint8_t>(i);
  b[31] = last;
  return base64::encode(std::span<const std::uint8_t>(b));
}

// Holds a real App over the fake engine. Engine calls are read from the engine's own log through
// run(), while picture work goes through lambdas that write to seam_calls_, so a test can check
// both what was prepared and what was then sent.
class Dispatch : public Headless {
 protected:
  void SetUp() override {
    Headless::SetUp();
    // Key C decodes to nine bytes, 0 to 8, which are also the first nine of key B. The invite link
    // test relies on this overlap: a link carrying just those nine bytes is expected to select B.
    const std::string fixture = R"({"servers": [{"key": "k1", "name": "A"}, {"key": ")" + kKey +
                                R"(", "name": "B"}, {"key": "AAECAwQFBgcI", "name": "C"}]})";
    engine_ = FakeEngine::from_json(fixture, dir_.path()).value();
    PictureSeams pictures;
    // The result is ten bytes longer than the input, so the engine log shows whether the cropped
    // picture was sent or the original: 5 bytes in gives "set_server_icon k1 15". Empty input
    // stands for a file that can't be read.
    pictures.crop_avatar = [this](const std::vector<std::uint8_t>& in, float x, float y,
                                  float zoom) -> Result<std::vector<std::uint8_t>> {
      seam_calls_.push_back(fmt::format("crop {} {} {} {}", in.size(), x, y, zoom));
      // Runs after the call is logged and before the input is judged, so a hook can count the
      // current crop in seam_calls_ and may throw in place of a result.
      if (on_crop_) on_crop_();
      if (in.empty()) return make_error("That file isn't an image Tovra can read.");
      return std::vector<std::uint8_t>(in.size() + 10, 0x89);  // "PNG"
    };
    // The seven bytes and the flag are fixed whatever the input, so "add_emoji k1 party 7 true"
    // proves that the prepared emoji was sent and not the three bytes given.
    pictures.prepare_custom_emoji = [this](const std::vector<std::uint8_t>& in) -> Result<PreparedEmoji> {
      seam_calls_.push_back(fmt::format("prepare {}", in.size()));
      if (in.empty()) return make_error("That GIF is too large.");
      return PreparedEmoji{std::vector<std::uint8_t>(7), true};
    };
    // The file name picks the outcome: "fail.png" fails, "cancel.png" acts as a user who backs
    // out, and other names are saved. No file is written.
    pictures.save_image_dialog = [this](const std::string& name,
                                        const std::vector<std::uint8_t>& bytes) -> Result<SaveOutcome> {
      seam_calls_.push_back(fmt::format("save {} {}", name, bytes.size()));
      if (name == "fail.png") return make_error("disk full");
      return name == "cancel.png" ? SaveOutcome::Cancelled : SaveOutcome::Saved;
    };
    app_ = std::make_unique<App>(engine_, AppStart{dir_.path(), std::chrono::steady_clock::now(), std::nullopt,
                                                   "Tovra", {}, std::move(pictures)});
    // Gives each test a known selection, so a command that selects a server can be told from one
    // that leaves the selection alone.
    app_->nav().select_server("k1");
  }

  // Performs the commands; returns the engine calls they made.
  std::vector<std::string> run(std::vector<UiAction> actions) {
    // The log grows for the whole test, so its length is noted first and only the calls after that
    // point are returned. Calls made while a test was setting up therefore don't count.
    const std::size_t before = engine_->calls().size();
    app_->dispatch(window_, actions);
    // dispatch takes the list by reference and must leave it empty; commands left behind would be
    // there to perform again on the next dispatch.
    EXPECT_TRUE(actions.empty());
    auto calls = engine_->calls();
    return {calls.begin() + static_cast<std::ptrdiff_t>(before), calls.end()};
  }
  std::vector<std::string> run(UiAction a) {
    std::vector<UiAction> list;
    // An initializer list would copy its element, so the one-command list is filled with
    // push_back, which moves the command and adds no second owner of its payload.
    list.push_back(std::move(a));
    return run(std::move(list));
  }

  // Members are destroyed in reverse order, so the directory declared first outlives the engine
  // and the App that were given its path.
  TempDir dir_;
  std::shared_ptr<FakeEngine> engine_;
  std::unique_ptr<App> app_;
  FakeWindow window_;
  // One line for each picture seam call, kept apart from the engine log because a crop, an emoji
  // preparation or a save is not an engine call.
  std::vector<std::string> seam_calls_;
  // Empty unless a test sets it; the crop seam checks for that before calling.
  std::function<void()> on_crop_;
};

using Lines = std::vector<std::string>;
// The pointer is set even for n = 0, so bytes_of(0) means "a picture with no bytes", which the
// seams refuse, and differs from std::nullopt, which means no picture at all.
SharedBytes bytes_of(std::size_t n) { return std::make_shared<const std::vector<std::uint8_t>>(n, 1); }

TEST_F(Dispatch, EveryCommandMakesItsEngineCall) {
  // Each row stores a function and not the command itself, because run() consumes a command and
  // the vector's initializer list would copy a stored one.
  struct Row {
    std::function<UiAction()> make;
    Lines calls;
  };
  // The rows run in order on one App and one engine, so state carries over: the ToggleDeafen row
  // expects muted=true because the ToggleMute row before it set that flag. An empty list means the
  // command must make no engine call. Colours appear in decimal in the JSON, so 0x112233 becomes
  // 1122867, and an optional left unset is sent as null.
  const std::vector<Row> rows = {
      {[] { return action::JoinServer{"tovra://h/-/AAAAAAAAAAAA"}; }, {"join tovra://h/-/AAAAAAAAAAAA"}},
      {[] { return action::OpenInviteLink{"tovra://h/-/AAAAAAAAAAAA"}; }, {}},
      {[] { return action::JoinFromWizard{"tovra://h/c/AAAAAAAAAAAA"}; }, {"join tovra://h/c/AAAAAAAAAAAA"}},
      {[] { return action::OpenJoinDialog{}; }, {}},
      {[] { return action::RemoveServer{"k9"}; }, {"remove_server k9"}},
      {[] { return action::Reconnect{"k1"}; }, {"reconnect k1"}},
      {[] {
         action::SendMessage m{"k1", 7, "hello there", 3, {}};
         // Added after construction; the log shows attachments as a count, so this one file
         // appears as attachments=1.
         m.attachments.push_back(OutgoingFile{"a.png", {1, 2}});
         return m;
       },
       {"send_message k1 7 hello there reply=3 attachments=1"}},
      {[] { return action::EditMessage{"k1", 7, 12, "fixed"}; },
       {R"(send k1 {"op":"edit_message","message_id":12,"content":"fixed"})"}},
      {[] { return action::DeleteMessage{"k1", 12}; }, {R"(send k1 {"op":"delete_message","message_id":12})"}},
      {[] { return action::React{"k1", 12, "🎉", true}; }, {"react k1 12 🎉 true"}},
      {[] { return action::FetchHistory{"k1", 7, true}; }, {"fetch_history k1 7 true"}},
      {[] { return action::ViewChannel{"k1", 7}; }, {"view_channel k1 7"}},
      {[] { return action::ClearView{}; }, {"clear_view"}},
      {[] { return action::SetMuted{"k1", std::nullopt, true}; }, {"set_muted k1 none true"}},
      {[] { return action::SetServerIcon{"k1", bytes_of(5), 0.25f, 0.75f, 0.5f}; }, {"set_server_icon k1 15"}},
      {[] { return action::AddEmoji{"k1", "party", {1, 2, 3}}; }, {"add_emoji k1 party 7 true"}},
      {[] { return action::ListBugs{"k1"}; }, {"list_bugs k1"}},
      {[] { return action::SetBugStatus{"k1", 9, BugStatus::Fixed}; },
       {fmt::format("set_bug_status k1 9 {}", static_cast<int>(BugStatus::Fixed))}},
      {[] { return action::SetBugReports{"k1", true}; }, {"set_bug_reports k1 true"}},
      {[] { return action::ReportBug{"Crash", "details", true}; }, {"report_bug Crash true"}},
      {[] { return action::SetGiphyKey{"k1", "secret"}; }, {"set_giphy_key k1 6"}},
      {[] { return action::Quit{}; }, {}},
      {[] { return action::AddFriend{"u1"}; }, {"add_friend u1"}},
      {[] { return action::AcceptFriend{"u1"}; }, {"accept_friend u1"}},
      {[] { return action::RemoveFriend{"u1"}; }, {"remove_friend u1"}},
      {[] { return action::Block{"u1"}; }, {"block_user u1"}},
      {[] { return action::Unblock{"u1"}; }, {"unblock_user u1"}},
      {[] { return action::RemoveEmoji{"k1", "e1"}; }, {R"(send k1 {"op":"remove_emoji","id":"e1"})"}},
      {[] { return action::RenameEmoji{"k1", "e1", "yay"}; }, {"rename_emoji k1 e1 yay"}},
      {[] { return action::SetAvatarFromCrop{bytes_of(20), 0.5f, 0.5f, 0.8f}; }, {"set_avatar 30"}},
      {[] { return action::PlayTestSound{0.5f}; }, {"play_test_sound 0.5"}},
      {[] { return action::OpenDm{"k1", "u1"}; }, {"open_dm k1 u1"}},
      {[] { return action::Typing{"k1", 7}; }, {"send_typing k1 7"}},
      {[] { return action::CreateChannel{"k1", "talk", true}; },
       {R"(send k1 {"op":"create_channel","name":"talk","kind":"voice"})"}},
      {[] { return action::UpdateChannel{"k1", 7, "news", std::nullopt}; },
       {R"(send k1 {"op":"update_channel","channel_id":7,"name":"news","topic":null})"}},
      {[] { return action::DeleteChannel{"k1", 7}; }, {R"(send k1 {"op":"delete_channel","channel_id":7})"}},
      {[] { return action::CreateInvite{"k1"}; }, {"create_invite k1 none none"}},
      {[] { return action::KickMember{"k1", "u1", true}; }, {R"(send k1 {"op":"ban","user_id":"u1"})"}},
      {[] { return action::SetRole{"k1", "u1", MemberRole::Admin}; },
       {R"(send k1 {"op":"set_role","user_id":"u1","role":"admin"})"}},
      {[] { return action::UpdateServer{"k1", "New name"}; },
       {R"(send k1 {"op":"update_server","name":"New name","description":null})"}},
      {[] { return action::SetDisplayName{"Ada"}; }, {"update_profile Ada"}},
      {[] { return action::JoinVoice{"k1", 3}; }, {"join_voice k1 3"}},
      {[] { return action::LeaveVoice{}; }, {"leave_voice"}},
      {[] { return action::ToggleMute{true}; }, {"self_voice muted=true deafened=false"}},
      {[] { return action::ToggleDeafen{true}; }, {"self_voice muted=true deafened=true"}},
      {[] { return action::ToggleCamera{true}; }, {"start_camera"}},
      {[] { return action::StartScreenShare{"screen:0"}; }, {"start_screen_share screen:0"}},
      {[] { return action::StopVideo{}; }, {"stop_video 2"}},
      {[] { return action::SetTrackWanted{4, TrackKind::Screen, true}; }, {"set_track_wanted 4 2 true"}},
      {[] { return action::SetUserVolume{"u1", 1.5f}; }, {"set_user_volume u1 1.5"}},
      {[] { return action::SetStreamVolume{"u1", 0.25f}; }, {"set_stream_volume u1 0.25"}},
      {[] { return action::ApplySettings{}; }, {"apply_settings"}},
      {[] { return action::MicTest{true}; }, {"start_mic_test"}},
      {[] { return action::RescanDevices{}; }, {"spawn_device_scan"}},
      {[] { return action::DiscardPending{"k1", 7, "n1"}; }, {"discard_pending k1 7 n1"}},
      {[] { return action::CopyText{"copied words"}; }, {}},
      {[] { return action::CreateRole{"k1", "Mods", 0xff7a3d, 6, true}; },
       {R"(send k1 {"op":"create_role","name":"Mods","color":16742973,"perms":6,"hoist":true})"}},
      {[] { return action::UpdateRole{"k1", 4, std::nullopt, 0x112233, std::nullopt, false, -1}; },
       {R"(send k1 {"op":"update_role","role_id":4,"name":null,"color":1122867,"perms":null,"hoist":false,"shift":-1})"}},
      {[] { return action::DeleteRole{"k1", 4}; }, {R"(send k1 {"op":"delete_role","role_id":4})"}},
      {[] { return action::SetMemberRoles{"k1", "u1", {4, 5}}; },
       {R"(send k1 {"op":"set_member_roles","user_id":"u1","roles":[4,5]})"}},
      {[] { return action::SetAvatar{std::nullopt}; }, {"set_avatar none"}},
      {[] { return action::SaveImage{"pic.png", bytes_of(3)}; }, {}},
      {[] { return action::ShowNotice{"Hello", false}; }, {"push_notice false Hello"}},
  };
  // Collects the variant index of each command performed. Two rows for the same command type would
  // add one entry, so the size counts types and not rows.
  std::set<std::size_t> covered;
  for (const Row& row : rows) {
    UiAction a = row.make();
    // Taken before the command is moved into run(), and used again in the failure message to name
    // the row.
    const std::size_t index = a.index();
    covered.insert(index);
    EXPECT_EQ(run(std::move(a)), row.calls) << "command " << index;
  }
  // Equals the number of rows, each of a different type. A row added for a new command type means
  // raising this number too.
  EXPECT_EQ(covered.size(), 63u);
  // Just four rows reach the picture seams, in table order. SetAvatar with no picture goes
  // straight to the engine as "set_avatar none" without a crop.
  EXPECT_EQ(seam_calls_, (Lines{"crop 5 0.25 0.75 0.5", "prepare 3", "crop 20 0.5 0.5 0.8", "save pic.png 3"}));
}

TEST_F(Dispatch, CommandsChangeTheApp) {
  // Joining: the new server is selected and the dialog closes.
  app_->dialog_state().open_dialog(modal::JoinServer{"x", std::nullopt});
  // The fake answers joins with this result until it is set again, so the failure set further down
  // also serves the first wizard join.
  engine_->set_join_result(std::string("k-new"));
  run(action::JoinServer{"tovra://h/-/AAAAAAAAAAAA"});
  EXPECT_EQ(app_->nav().selected_server, "k-new");
  EXPECT_FALSE(app_->dialog_state().dialog);

  // A failed join reopens the join dialog with the link and the error.
  engine_->set_join_result(make_error("Couldn't reach the server."));
  run(action::JoinServer{"tovra://h/-/AAAAAAAAAAAA"});
  // ASSERT and not EXPECT, since the next line dereferences the optional.
  ASSERT_TRUE(app_->dialog_state().dialog);
  EXPECT_EQ(std::get<modal::JoinServer>(*app_->dialog_state().dialog),
            (modal::JoinServer{"tovra://h/-/AAAAAAAAAAAA", "Couldn't reach the server."}));
  // The failed join must leave the selection made by the earlier successful one.
  EXPECT_EQ(app_->nav().selected_server, "k-new");

  // The wizard's join: its failure goes to the wizard, success closes the stage.
  app_->dialog_state().open_wizard(CreateWizard{});
  run(action::JoinFromWizard{"tovra://h/c/AAAAAAAAAAAA"});
  // The error lands in the wizard's own state, so the user stays in the wizard and is not sent to
  // the join dialog.
  EXPECT_EQ(app_->dialog_state().wizard->join_error, "Couldn't reach the server.");
  // Opened by hand so that the wizard's successful join has something to close; the flag would
  // otherwise be false before and after.
  app_->call_view().stage_open = true;
  engine_->set_join_result(std::string("k-owned"));
  run(action::JoinFromWizard{"tovra://h/c/AAAAAAAAAAAA"});
  EXPECT_EQ(app_->nav().selected_server, "k-owned");
  EXPECT_FALSE(app_->call_view().stage_open);

  run(action::OpenJoinDialog{});
  // Equal to a default JoinServer: the link and the error of the earlier failed join must not show
  // up again.
  EXPECT_EQ(std::get<modal::JoinServer>(*app_->dialog_state().dialog), modal::JoinServer{});

  // Removing the selected server leaves no selection; another one keeps it.
  run(action::RemoveServer{"k-other"});
  EXPECT_EQ(app_->nav().selected_server, "k-owned");
  // Removing the selected server must clear the selection, since it would otherwise name a server
  // that has been removed.
  run(action::RemoveServer{"k-owned"});
  EXPECT_EQ(app_->nav().selected_server, std::nullopt);

  run(action::ViewChannel{"k1", 7});
  // The view is kept as server key and channel id together, as a channel id alone doesn't say
  // which server it belongs to.
  EXPECT_EQ(app_->nav().viewed_channel, std::pair(std::string("k1"), std::int64_t{7}));
  run(action::ClearView{});
  EXPECT_EQ(app_->nav().viewed_channel, std::nullopt);

  run(action::JoinVoice{"k1", 3});
  EXPECT_TRUE(app_->call_view().stage_open);
  // Unwanting a track when nothing is watched must leave watched_stream empty; wanting the same
  // track just below then records its number and kind.
  run(action::SetTrackWanted{4, TrackKind::Screen, false});
  EXPECT_EQ(app_->call_view().watched_stream, std::nullopt);
  run(action::SetTrackWanted{4, TrackKind::Screen, true});
  EXPECT_EQ(app_->call_view().watched_stream, std::pair(std::uint32_t{4}, TrackKind::Screen));
  // Leaving has to undo both effects of the call, the open stage and the watched stream, or the
  // next call would start with a stale stream.
  run(action::LeaveVoice{});
  EXPECT_FALSE(app_->call_view().stage_open);
  EXPECT_EQ(app_->call_view().watched_stream, std::nullopt);

  // The text goes to ImGui's clipboard, which is why the table above expects no engine call for
  // this command.
  run(action::CopyText{"copied words"});
  EXPECT_STREQ(ImGui::GetClipboardText(), "copied words");

  // Checked just before Quit, so the closed window can be put down to that command and not to an
  // earlier one.
  EXPECT_FALSE(window_.closed);
  run(action::Quit{});
  EXPECT_TRUE(window_.closed);
}

// Five commands go in and four log lines come out. The empty avatar is refused and becomes an
// error notice; the crop that throws leaves no line at all; Reconnect after both must still run.
TEST_F(Dispatch, OrderIsKeptAndAFailureStopsNothing) {
  std::vector<UiAction> list;
  list.push_back(action::LeaveVoice{});
  list.push_back(action::JoinVoice{"k2", 5});
  list.push_back(action::SetAvatar{std::vector<std::uint8_t>{}});  // not a picture
  list.push_back(action::SetAvatarFromCrop{bytes_of(2)});           // its preparation throws
  list.push_back(action::Reconnect{"k1"});
  on_crop_ = [this] {
    // The seam logs before calling the hook, so the size is 1 during the SetAvatar crop and 2
    // during the SetAvatarFromCrop one. Only the second throws, which leaves the first to fail by
    // returning an error.
    if (seam_calls_.size() == 2) throw std::runtime_error("out of memory");
  };
  EXPECT_EQ(run(std::move(list)), (Lines{"leave_voice", "join_voice k2 5",
                                         "push_notice true That file isn't an image Tovra can read.", "reconnect k1"}));
  // LeaveVoice closes the stage and JoinVoice opens it, so an open stage at the end shows they ran
  // in the order given.
  EXPECT_TRUE(app_->call_view().stage_open);
}

TEST_F(Dispatch, PayloadsAreReleasedRowByRow) {
  SharedBytes first = bytes_of(4);
  // A weak pointer watches the bytes without keeping them alive.
  std::weak_ptr<const std::vector<std::uint8_t>> watch = first;
  std::vector<UiAction> list;
  // Moved, so the command in the list is the sole owner. A copy left in `first` would keep the
  // bytes alive to the end of the test and the watch would never expire.
  list.push_back(action::SetServerIcon{"k1", std::move(first)});
  list.push_back(action::SetServerIcon{"k1", bytes_of(6)});
  std::vector<bool> released_when_cropping;
  // Sampled during each crop, because after run() both payloads are gone and the moment of release
  // can't be seen. The first crop still needs its bytes, giving false; by the second crop the
  // first command's bytes must be freed, giving true.
  on_crop_ = [&] { released_when_cropping.push_back(watch.expired()); };
  run(std::move(list));
  EXPECT_EQ(released_when_cropping, (std::vector<bool>{false, true}));
}

TEST_F(Dispatch, PictureFailuresBecomeErrorNotices) {
  // No picture is a valid request that reaches the engine as "none"; the empty picture below is an
  // error and must not reach set_server_icon.
  EXPECT_EQ(run(action::SetServerIcon{"k1", std::nullopt}), Lines{"set_server_icon k1 none"});
  EXPECT_EQ(run(action::SetServerIcon{"k1", bytes_of(0)}),
            Lines{"push_notice true That file isn't an image Tovra can read."});
  EXPECT_EQ(run(action::AddEmoji{"k1", "big", {}}), Lines{"push_notice true That GIF is too large."});
  EXPECT_EQ(run(action::SetAvatar{std::vector<std::uint8_t>(3, 1)}), Lines{"set_avatar 13"});
  // SetAvatar carries no crop values, so the App supplies the centre, 0.5 and 0.5, at zoom 1. The
  // 3 bytes become 13 in the seam.
  EXPECT_EQ(seam_calls_.back(), "crop 3 0.5 0.5 1");
  EXPECT_EQ(run(action::SaveImage{"fail.png", bytes_of(3)}),
            Lines{"push_notice true Couldn't save the image: disk full"});
  // Backing out of the dialog is not an error, so no notice may appear.
  EXPECT_EQ(run(action::SaveImage{"cancel.png", bytes_of(3)}), Lines{});
  // The save dialog swallowed the release of a held key.
  ImGui::GetIO().KeysDown[65] = true;
  run(action::SaveImage{"pic.png", bytes_of(3)});
  EXPECT_FALSE(ImGui::GetIO().KeysDown[65]);
  // The error list shows what was pushed.
  auto s = engine_->shared().read();
  ASSERT_FALSE(s->notices.empty());
  // The last notice is the one from "fail.png", as neither the cancelled nor the successful save
  // pushes one.
  EXPECT_TRUE(s->notices.back().error);
}

TEST_F(Dispatch, InviteLinksMatchBySavedKeyPrefix) {
  // A case with a key expects that server to be selected and no dialog; a case without one expects
  // the selection untouched and a dialog holding the link. The short code AAECAwQFBgcI decodes to
  // bytes 0 to 8 and matches the start of kKey, while a code with all 32 bytes must agree in all
  // 32.
  struct Case {
    std::string link;
    std::optional<std::string> selects;  // none: the opened-link dialog
  } cases[] = {
      {"tovra://example.org:7000/code/AAECAwQFBgcI", kKey},           // 9 bytes
      {"tovra://example.org/code/" + kKey, kKey},                    // all 32
      {"  https://example.org/-/AAECAwQFBgcI=  ", kKey},             // lenient form
      {"tovra://example.org/code/" + key_with_last_byte(0xff), {}},  // 31 bytes agree, the last not
      {"tovra://example.org/code/BBBBBBBBBBBB", {}},                 // no saved server
      {"not a link at all", {}},                                     // unparsable
  };
  for (const Case& c : cases) {
    // Set back for each case, since an earlier match has left kKey selected and the next case
    // would otherwise pass or fail because of it.
    app_->nav().select_server("k1");
    run(action::OpenInviteLink{c.link});
    if (c.selects) {
      EXPECT_EQ(app_->nav().selected_server, c.selects) << c.link;
      EXPECT_FALSE(app_->dialog_state().dialog) << c.link;
    } else {
      EXPECT_EQ(app_->nav().selected_server, "k1") << c.link;
      // opened_link() gives a null pointer when no such dialog is open, so this must stop the test
      // before the dereference below.
      ASSERT_NE(app_->dialog_state().opened_link(), nullptr) << c.link;
      // The dialog keeps the link exactly as it was given, even one that can't be parsed.
      EXPECT_EQ(app_->dialog_state().opened_link()->link, c.link);
    }
    // Closes what this case opened, so that the next case's check for "no dialog" looks at its own
    // result.
    app_->dialog_state().close_dialog();
  }
}

TEST_F(Dispatch, MuteAndDeafenTable) {
  // Each row gives both flags before, one command, and both flags after. The two commands are not
  // symmetric: unmuting also clears deafen, but undeafening leaves mute as it was.
  struct Case {
    bool muted, deafened;  // before
    std::function<UiAction()> act;
    bool want_muted, want_deafened;
  } cases[] = {
      {false, false, [] { return action::ToggleMute{true}; }, true, false},
      {true, true, [] { return action::ToggleMute{false}; }, false, false},  // unmuting undeafens
      {true, false, [] { return action::ToggleMute{false}; }, false, false},
      {false, true, [] { return action::ToggleMute{true}; }, true, true},
      {false, false, [] { return action::ToggleDeafen{true}; }, false, true},
      {true, true, [] { return action::ToggleDeafen{false}; }, true, false},  // mute stays
      {false, true, [] { return action::ToggleDeafen{false}; }, false, false},
  };
  for (const Case& c : cases) {
    // Writes the flags straight into the engine, so a row doesn't depend on how the one before it
    // ended.
    engine_->edit_self_voice([&](SelfVoice& v) { v = SelfVoice{c.muted, c.deafened}; });
    // Both flags travel in a single engine call, and comparing the whole list also proves there
    // was no second one.
    EXPECT_EQ(run(c.act()),
              Lines{fmt::format("self_voice muted={} deafened={}", c.want_muted, c.want_deafened)});
    EXPECT_EQ(engine_->self_voice(), (SelfVoice{c.want_muted, c.want_deafened}));
  }
  // Turning the camera off stops video kind 1, whereas the StopVideo command in the table above
  // logs kind 2, the number that table also shows for TrackKind::Screen.
  EXPECT_EQ(run(action::ToggleCamera{false}), Lines{"stop_video 1"});
  EXPECT_EQ(run(action::MicTest{false}), Lines{"stop_mic_test"});
}

TEST_F(Dispatch, DialogsWaitWhileTheWizardIsBusy) {
  CreateWizard setting_up;
  // While this job has no result the wizard counts as busy, and dialogs asked for in that time
  // must wait.
  setting_up.job = host::Job([] {});  // no result yet
  app_->dialog_state().open_wizard(std::move(setting_up));
  // Asked for first and then overtaken: there is one waiting place, and the link opened next takes
  // it, so the pending dialog checked below is OpenedLink and not JoinServer.
  run(action::OpenJoinDialog{});
  run(action::OpenInviteLink{"tovra://example.org/code/BBBBBBBBBBBB"});
  // The wizard's own dialog must stay in front, as replacing it would hide a setup that is still
  // running.
  EXPECT_TRUE(std::holds_alternative<modal::CreateServer>(*app_->dialog_state().dialog));
  ASSERT_TRUE(app_->dialog_state().pending_dialog);
  EXPECT_EQ(std::get<modal::OpenedLink>(*app_->dialog_state().pending_dialog).link, "tovra://example.org/code/BBBBBBBBBBBB");
  // A link of a saved server still selects it: nothing replaces the wizard.
  run(action::OpenInviteLink{"tovra://example.org/code/AAECAwQFBgcI"});
  EXPECT_EQ(app_->nav().selected_server, kKey);
  EXPECT_TRUE(std::holds_alternative<modal::CreateServer>(*app_->dialog_state().dialog));
}

}  // namespace
}  // namespace tovra::test
