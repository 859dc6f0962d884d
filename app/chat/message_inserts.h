#pragma once
// The small pieces of the message list besides the messages: the collapsed
// row of a run of blocked authors, the opening of a channel's or a direct
// conversation's history, the loading line, the reply line above a message
// that answers another one, and the empty server record text falls back to.
//
// Thread: the GUI thread, under the shared state's read lock.
#include <imgui.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string>

#include "engine/state/server_state.h"

namespace tovra::app {
struct FrameContext;
}

namespace tovra::chat {

// "{n} blocked message{s}" with "Show" / "Hide"; a click on the switch adds
// or removes the run's first id in `revealed`.
void blocked_run_row(std::size_t run, bool expanded, std::int64_t first_id, std::set<std::int64_t>& revealed);
std::string blocked_run_text(std::size_t run);

// 16 points of space, then the channel's introduction.
void channel_start_block(const Channel& channel);
// A 64-point circle with the channel's glyph, the title, the topic when it
// has one, and the line below.
void channel_opening(const Channel& channel);
std::string channel_intro_title(const Channel& channel);
std::string channel_intro_line(const Channel& channel);
// The opening of a direct conversation with `name`.
void dm_opening(const app::FrameContext& ctx, const state::ServerState& server, const std::string& user,
                const std::string& name);
// "Loading older messages…".
void loading_older_line();

// The connector, the author's avatar when the author is known, and the text.
struct ReplyPreview {
  std::string text;
  std::optional<std::string> author;  // user id
};
void reply_preview_line(const app::FrameContext& ctx, const state::ServerState& server, const ReplyPreview& preview);

// An empty server record, made once, for text whose server is not known.
const state::ServerState& fallback_server();

}  // namespace tovra::chat
