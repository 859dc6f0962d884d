// The frame's commands, performed after the drawing released the shared
// state's read lock: each becomes one engine call, one request sent through
// the engine, or a change of the App's own state.
#include <imgui.h>

#include <algorithm>
#include <exception>

#include <fmt/format.h>

#include "app/ui/app.h"
#include "app/toolkit/key_events.h"
#include "app/base/log.h"
#include "proto/base64.h"
#include "proto/invite_link.h"

namespace tovra::app {

// The second argument is the error flag, which ShowNotice fills from its command instead.
void App::error_notice(std::string text) { engine_->push_notice_locked(std::move(text), true); }

// Either selects the server the link names or opens the link's dialog. Text that does not parse
// leaves the match empty and so reaches the dialog too, with the original text in it.
void App::open_invite_link(const std::string& text) {
  // A saved server whose key begins with the link's fingerprint is the one
  // the link names; only the link's own fingerprint bytes count, so a short
  // fingerprint matches the start of the key.
  std::optional<std::string> match;
  if (auto link = invite::parse(text)) {
    // The read lock lives until the end of this block, so it is released before the navigation or
    // the dialog changes.
    auto s = engine_->shared().read();
    for (const auto& server : s->servers) {
      auto key = base64::decode_lenient(server.key);
      // The span has a fixed extent of 32, so the size must be checked before it is built; a key
      // that does not decode or has another length is skipped.
      if (key && key->size() == 32 && invite::fingerprint_matches(*link, std::span<const std::uint8_t, 32>(key->data(), 32))) {
        // Copies the key, since the server list may change once the lock is gone. The first match
        // in list order wins.
        match = server.key;
        break;
      }
    }
  }
  if (match)
    nav_.select_server(std::move(match));
  else
    dialog_state_.open_dialog(modal::OpenedLink{text});
}

// Performs the commands in the order they were pushed and leaves the list empty for reuse. Later
// commands see the effects of earlier ones on the App's state.
void App::dispatch(WindowControl& window, std::vector<UiAction>& actions) {
  for (UiAction& a : actions) {
    // Moved out so its payload goes as soon as it has been performed.
    UiAction current = std::move(a);
    // The try block sits inside the loop, so an exception costs just its own command: if the
    // second of three throws, the first and third are still performed. Steps the failed command
    // had already finished are not undone.
    try {
      perform(window, current);
    } catch (const std::exception& e) {
      // The index is the command's position among the variant's alternatives. It still holds after
      // an arm has moved the payload's members away, because that does not change which
      // alternative is held.
      logger("tovra::app")->warn("interface action {} failed: {}", current.index(), e.what());
    }
  }
  actions.clear();
}

// Visits the variant with one generic lambda whose if constexpr chain is resolved per command
// type, so each instantiation keeps a single arm. The payload is passed by non-const reference so
// that arms can move strings and bytes out of it; a member needed twice must be read before its
// move. Failures returned as results are handled in the arms, while exceptions go up to dispatch.
void App::perform(WindowControl& window, UiAction& a) {
  EngineApi& e = *engine_;
  std::visit(
      [&](auto& act) {
        using T = std::decay_t<decltype(act)>;
        using namespace action;
        if constexpr (std::is_same_v<T, JoinServer>) {
          // The link is passed without a move because a failed join puts it back into the dialog
          // along with the error message.
          auto joined = e.join(act.link);
          if (joined) {
            nav_.select_server(std::move(joined).value());
            dialog_state_.dialog.reset();
          } else {
            // Goes through open_dialog, so while the create-a-server wizard is busy the failure
            // waits as the pending dialog.
            dialog_state_.open_dialog(modal::JoinServer{std::move(act.link), joined.message()});
          }
        } else if constexpr (std::is_same_v<T, OpenInviteLink>) {
          open_invite_link(act.link);
        } else if constexpr (std::is_same_v<T, JoinFromWizard>) {
          // Here the link can be moved, since a failure shows only the message. It is stored in
          // the wizard's record, provided that record still exists when the join returns.
          auto joined = e.join(std::move(act.link));
          if (joined) {
            nav_.select_server(std::move(joined).value());
            call_view_.stage_open = false;
          } else if (dialog_state_.wizard) {
            dialog_state_.wizard->join_error = joined.message();
          }
        } else if constexpr (std::is_same_v<T, OpenJoinDialog>) {
          dialog_state_.open_dialog(modal::JoinServer{});
        } else if constexpr (std::is_same_v<T, RemoveServer>) {
          // Compared before the key is moved into the engine call below. Clearing the selection
          // keeps it from naming a server that is being removed.
          if (nav_.selected_server == act.server) nav_.selected_server.reset();
          e.remove_server(std::move(act.server));
        } else if constexpr (std::is_same_v<T, Reconnect>) {
          e.reconnect(std::move(act.server));
        } else if constexpr (std::is_same_v<T, SendMessage>) {
          e.send_message(std::move(act.server), act.channel, std::move(act.text), act.reply_to,
                         std::move(act.attachments));
        } else if constexpr (std::is_same_v<T, EditMessage>) {
          // The key and the text are separate members, so moving both within one call is sound
          // whatever order the arguments are evaluated in.
          e.send(std::move(act.server), req::EditMessage{act.message, std::move(act.text)});
        } else if constexpr (std::is_same_v<T, DeleteMessage>) {
          e.send(std::move(act.server), req::DeleteMessage{act.message});
        } else if constexpr (std::is_same_v<T, React>) {
          e.react(std::move(act.server), act.message, std::move(act.emoji), act.add);
        } else if constexpr (std::is_same_v<T, FetchHistory>) {
          e.fetch_history(std::move(act.server), act.channel, act.older);
        } else if constexpr (std::is_same_v<T, ViewChannel>) {
          // The pair copies the server key, so this line has to come before the move on the next
          // one.
          nav_.viewed_channel = std::pair(act.server, act.channel);
          e.view_channel(std::move(act.server), act.channel);
        } else if constexpr (std::is_same_v<T, ClearView>) {
          e.clear_view();
          nav_.viewed_channel.reset();
        } else if constexpr (std::is_same_v<T, SetMuted>) {
          e.set_muted(std::move(act.server), act.channel, act.muted);
        } else if constexpr (std::is_same_v<T, SetServerIcon>) {
          // The image has two levels, and an empty one at either level means the icon is to be
          // removed, which the engine is told with nullopt.
          if (!act.image || !*act.image) {
            e.set_server_icon(std::move(act.server), std::nullopt);
          } else {
            // For a command made by crop::apply_action the last value is the kept part of the
            // shorter side, not the magnification: a crop at zoom 2 arrives as 0.5.
            auto png = pictures_.crop_avatar(**act.image, act.centre_x, act.centre_y, act.zoom);
            if (png)
              e.set_server_icon(std::move(act.server), std::move(png).value());
            else
              error_notice(png.message());
          }
        } else if constexpr (std::is_same_v<T, AddEmoji>) {
          // The picked bytes are prepared before anything is sent, so a picture that cannot be
          // prepared ends in an error notice and no request. Moving the prepared bytes out leaves
          // the animated flag beside them readable.
          auto prepared = pictures_.prepare_custom_emoji(act.bytes);
          if (prepared)
            e.add_emoji(std::move(act.server), std::move(act.name), std::move(prepared->bytes), prepared->animated);
          else
            error_notice(prepared.message());
        } else if constexpr (std::is_same_v<T, ListBugs>) {
          e.list_bugs(std::move(act.server));
        } else if constexpr (std::is_same_v<T, SetBugStatus>) {
          e.set_bug_status(std::move(act.server), act.report, act.status);
        } else if constexpr (std::is_same_v<T, SetBugReports>) {
          e.set_bug_reports(std::move(act.server), act.on);
        } else if constexpr (std::is_same_v<T, ReportBug>) {
          e.report_bug(std::move(act.title), std::move(act.description), act.include_log);
        } else if constexpr (std::is_same_v<T, SetGiphyKey>) {
          e.set_giphy_key(std::move(act.server), std::move(act.key));
        } else if constexpr (std::is_same_v<T, Quit>) {
          window.close();
        } else if constexpr (std::is_same_v<T, AddFriend>) {
          e.add_friend(std::move(act.user));
        } else if constexpr (std::is_same_v<T, AcceptFriend>) {
          e.accept_friend(std::move(act.user));
        } else if constexpr (std::is_same_v<T, RemoveFriend>) {
          e.remove_friend(std::move(act.user));
        } else if constexpr (std::is_same_v<T, Block>) {
          e.block_user(std::move(act.user));
        } else if constexpr (std::is_same_v<T, Unblock>) {
          e.unblock_user(std::move(act.user));
        } else if constexpr (std::is_same_v<T, RemoveEmoji>) {
          e.send(std::move(act.server), req::RemoveEmoji{std::move(act.emoji)});
        } else if constexpr (std::is_same_v<T, RenameEmoji>) {
          e.rename_emoji(std::move(act.server), std::move(act.emoji), std::move(act.name));
        } else if constexpr (std::is_same_v<T, SetAvatarFromCrop>) {
          // Leaves the lambda, so only this command ends and dispatch goes on with the next. A
          // missing picture changes nothing here, unlike in SetAvatar, where missing bytes remove
          // the avatar.
          if (!act.image) return;
          auto png = pictures_.crop_avatar(*act.image, act.centre_x, act.centre_y, act.zoom);
          if (png)
            e.set_avatar(std::move(png).value());
          else
            error_notice(png.message());
        } else if constexpr (std::is_same_v<T, PlayTestSound>) {
          e.play_test_sound(act.volume);
        } else if constexpr (std::is_same_v<T, OpenDm>) {
          e.open_dm(std::move(act.server), std::move(act.user));
        } else if constexpr (std::is_same_v<T, Typing>) {
          e.send_typing(std::move(act.server), act.channel);
        } else if constexpr (std::is_same_v<T, CreateChannel>) {
          // The command carries a flag, which is translated to the channel kind the request
          // expects.
          e.send(std::move(act.server),
                 req::CreateChannel{std::move(act.name), act.voice ? ChannelKind::Voice : ChannelKind::Text});
        } else if constexpr (std::is_same_v<T, UpdateChannel>) {
          e.send(std::move(act.server), req::UpdateChannel{act.channel, std::move(act.name), std::move(act.topic)});
        } else if constexpr (std::is_same_v<T, DeleteChannel>) {
          e.send(std::move(act.server), req::DeleteChannel{act.channel});
        } else if constexpr (std::is_same_v<T, CreateInvite>) {
          e.create_invite(std::move(act.server), std::nullopt, std::nullopt);
        } else if constexpr (std::is_same_v<T, KickMember>) {
          // One command covers both requests; the ban flag chooses between them.
          if (act.ban)
            e.send(std::move(act.server), req::Ban{std::move(act.user)});
          else
            e.send(std::move(act.server), req::Kick{std::move(act.user)});
        } else if constexpr (std::is_same_v<T, SetRole>) {
          e.send(std::move(act.server), req::SetRole{std::move(act.user), act.role});
        } else if constexpr (std::is_same_v<T, UpdateServer>) {
          // The second field stays unset, so the request carries a new name and nothing else.
          e.send(std::move(act.server), req::UpdateServer{std::move(act.name), std::nullopt});
        } else if constexpr (std::is_same_v<T, SetDisplayName>) {
          e.update_profile(std::move(act.name));
        } else if constexpr (std::is_same_v<T, JoinVoice>) {
          e.join_voice(std::move(act.server), act.channel);
          // Set after the engine call, so an exception from joining leaves the stage as it was.
          call_view_.stage_open = true;
        } else if constexpr (std::is_same_v<T, LeaveVoice>) {
          e.leave_voice();
          call_view_.stage_open = false;
          // The watched stream names a session of the call just left, so it is cleared together
          // with the stage.
          call_view_.watched_stream.reset();
        } else if constexpr (std::is_same_v<T, ToggleMute>) {
          // Unmuting also undeafens: a deafened user who speaks must hear.
          e.edit_self_voice([&](SelfVoice& v) {
            // The command carries the wanted state rather than a flip, so performing it twice
            // gives the same result. From muted and deafened, a false value clears both; a true
            // value sets muted and leaves deafened alone.
            v.muted = act.muted;
            if (!act.muted) v.deafened = false;
          });
        } else if constexpr (std::is_same_v<T, ToggleDeafen>) {
          // Changes the one flag; muted keeps its value in both directions.
          e.edit_self_voice([&](SelfVoice& v) { v.deafened = act.deafened; });
        } else if constexpr (std::is_same_v<T, ToggleCamera>) {
          if (act.on)
            e.start_camera();
          else
            e.stop_video(TrackKind::Camera);
        } else if constexpr (std::is_same_v<T, StartScreenShare>) {
          e.start_screen_share(std::move(act.source));
        } else if constexpr (std::is_same_v<T, StopVideo>) {
          // Stops the screen track alone; the camera is stopped through ToggleCamera.
          e.stop_video(TrackKind::Screen);
        } else if constexpr (std::is_same_v<T, SetTrackWanted>) {
          e.set_track_wanted(act.session, act.kind, act.wanted);
          // The track asked for last becomes the watched one and replaces any earlier pair.
          // Turning a track off does not touch the pair.
          if (act.wanted) call_view_.watched_stream = std::pair(act.session, act.kind);
        } else if constexpr (std::is_same_v<T, SetUserVolume>) {
          e.set_user_volume(std::move(act.user), act.volume);
        } else if constexpr (std::is_same_v<T, SetStreamVolume>) {
          e.set_stream_volume(std::move(act.user), act.volume);
        } else if constexpr (std::is_same_v<T, ApplySettings>) {
          e.apply_settings(std::move(act.settings));
        } else if constexpr (std::is_same_v<T, MicTest>) {
          if (act.on)
            e.start_mic_test();
          else
            e.stop_mic_test();
        } else if constexpr (std::is_same_v<T, RescanDevices>) {
          e.spawn_device_scan();
        } else if constexpr (std::is_same_v<T, DiscardPending>) {
          e.discard_pending(std::move(act.server), act.channel, std::move(act.nonce));
        } else if constexpr (std::is_same_v<T, CopyText>) {
          // ImGui takes a zero-terminated string here, so text with a zero byte inside is copied
          // up to that byte.
          ImGui::SetClipboardText(act.text.c_str());
        } else if constexpr (std::is_same_v<T, CreateRole>) {
          e.send(std::move(act.server), req::CreateRole{std::move(act.name), act.colour, act.permissions, act.hoist});
        } else if constexpr (std::is_same_v<T, UpdateRole>) {
          e.send(std::move(act.server), req::UpdateRole{act.role, std::move(act.name), act.colour, act.permissions,
                                                        act.hoist, act.shift});
        } else if constexpr (std::is_same_v<T, DeleteRole>) {
          e.send(std::move(act.server), req::DeleteRole{act.role});
        } else if constexpr (std::is_same_v<T, SetMemberRoles>) {
          e.send(std::move(act.server), req::SetMemberRoles{std::move(act.user), std::move(act.roles)});
        } else if constexpr (std::is_same_v<T, SetAvatar>) {
          // No bytes means the avatar is to be removed.
          if (!act.bytes) {
            e.set_avatar(std::nullopt);
          } else {
            // Centre 0.5, 0.5 with a kept part of 1 is what crop::apply gives for a job that was
            // just reset, so a picture set this way is placed like an untouched crop.
            auto png = pictures_.crop_avatar(*act.bytes, 0.5f, 0.5f, 1.0f);
            if (png)
              e.set_avatar(std::move(png).value());
            else
              error_notice(png.message());
          }
        } else if constexpr (std::is_same_v<T, SaveImage>) {
          // Without bytes no dialog opens, but the held keys are released all the same.
          if (act.bytes) {
            auto saved = pictures_.save_image_dialog(act.file_name, *act.bytes);
            if (!saved) error_notice(fmt::format("Couldn't save the image: {}", saved.message()));
          }
          // The dialog swallowed the release of any key held when it opened.
          release_held_keys();
        } else if constexpr (std::is_same_v<T, ShowNotice>) {
          engine_->push_notice_locked(std::move(act.text), act.error);
        } else {
          // The condition depends on T, so it is evaluated only when a type reaches this branch,
          // and no type has size 0. Adding a command to UiAction without an arm above therefore
          // stops the build instead of being ignored at run time.
          static_assert(sizeof(T) == 0, "every command has its row");
        }
      },
      a);
}

}  // namespace tovra::app
