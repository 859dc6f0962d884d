#pragma once
// The channel column of a server: the owner's bug-reports entry, the text
// and voice channels with their unread marks and mention badges, and under
// each voice channel the people in it with their marks. Choices that only
// change the view go straight into the state it is handed; the rest become actions.
//
// Thread: the GUI thread, under the shared state's read lock.
#include <cstdint>
#include <string>
#include <vector>

#include "app/ui/picture_lookups.h"
#include "app/toolkit/ui_action.h"
#include "engine/state/shared_state.h"

namespace tovra::app {

struct CallViewState;
struct DialogState;
struct ListState;
struct NavState;

// Choosing a channel changes `nav` and whether the stage shows; the
// bug-reports entry and a channel's menu open dialogs; a participant's row
// toggles the profile card.
void channel_sidebar(NavState& nav, CallViewState& call_view, DialogState& dialogs, ListState& lists,
                     const PictureSource& pictures, const state::ServerState& server, std::vector<UiAction>& actions,
                     const state::SharedState& s);
// "TEXT CHANNELS" or "VOICE CHANNELS", and the create button for managers.
void channel_section_header(DialogState& dialogs, const state::ServerState& server, ChannelKind kind, bool may_manage);

// The pure rules the column follows.
struct BadgeShape {
  std::string text;
  float half_width;  // points
};
// The bug-reports badge: the count up to 99, "99+" beyond.
BadgeShape bug_badge(std::uint64_t count);
// Whether a channel row is highlighted.
bool channel_active(ChannelKind kind, bool selected, bool in_call, bool stage_open);
// Own membership known, and admin, owner or a held role with bit 0.
bool may_manage_channels(const state::ServerState& server);
// A channel name's colour: bright when active, hovered or unread, else dim
// when muted, else normal.
std::uint32_t channel_name_colour(bool active, bool hovered, bool unread, bool muted);
// A participant's marks from the right: LIVE, camera, then deafened or muted.
enum class Mark : std::uint8_t { Live, Camera, Deafened, Muted };
std::vector<Mark> participant_marks(const VoiceParticipant& p);

}  // namespace tovra::app
