/*
 * Works out from its arguments alone what a message row shows and what its buttons and keys lead
 * to. The functions read the server's state, the loaded messages or one frame's input and hand
 * back a small result, and none of them keeps anything between calls. Only retry_pending writes
 * elsewhere: it appends to the caller's list of actions.
 */
#include "app/chat/message_rules.h"

#include <fmt/format.h>

#include <algorithm>

#include "app/ui/image_viewer.h"
#include "app/base/message_texts.h"
#include "proto/permissions.h"
#include "proto/text.h"

namespace tovra::chat {

bool mentions_user(const state::ServerState& server, std::string_view own_id, const Message& message) {
  return message.author != own_id && server.mentions_me(message.author, message.content);
}

bool is_direct_message(const state::ServerState& server, std::int64_t channel) {
  return std::any_of(server.dms.begin(), server.dms.end(), [&](const Dm& d) { return d.id == channel; });
}

HoverBar hover_bar(bool own, bool direct_message, const state::ServerState& server) {
  HoverBar bar;
  bar.buttons = {BarButton::AddReaction, BarButton::Reply};
  if (own) bar.buttons.push_back(BarButton::Edit);
  if (own || (!direct_message && server.has_permission(Permissions::MANAGE_MESSAGES)))
    bar.buttons.push_back(BarButton::Delete);
  // The first two buttons are there for every message, so size() - 2 cannot wrap below zero. An
  // own message has four buttons and gets 68 + 30 * 2 = 128 points.
  bar.width = 68 + 30 * static_cast<float>(bar.buttons.size() - 2);
  return bar;
}

ReplyText reply_text(const state::ServerState& server, const state::MessageList& loaded, std::int64_t reply_to) {
  if (const Message* replied = loaded.find(reply_to))
    return {server.display_name(replied->author) + "  " + one_line_snippet(replied->content, kReplyExcerpt),
            replied->author};
  return {"Original message was deleted or is older", std::nullopt};
}

std::uint32_t author_colour(const state::ServerState& server, std::string_view author) {
  const Member* m = server.member(author);
  // Has to come before the role is read below, since m is null for an author who is not a member.
  if (!m) return 0xeee6df;
  // The mask drops the top byte, so callers get plain 0xRRGGBB like the constants here.
  if (auto c = server.member_color(author)) return *c & 0xffffff;
  switch (m->role) {
    case MemberRole::Owner: return 0xf5b041;
    case MemberRole::Admin: return 0xec8f63;
    default: return 0xeee6df;
  }
}

EditOutcome edit_keys(bool escape, bool enter, std::string_view edit_text, std::string_view content) {
  if (escape) return {true, std::nullopt};
  if (!enter) return {};
  const std::string_view edited = text::trim_white_space(edit_text);
  // Both sides are trimmed, so "hi " over a stored "hi" counts as unchanged and nothing is sent.
  if (edited.empty() || edited == text::trim_white_space(content)) return {true, std::nullopt};
  return {true, std::string(edited)};
}

ImVec2 attachment_box(std::uint32_t width, std::uint32_t height, float available) {
  float w = static_cast<float>(width), h = static_cast<float>(height);
  // Replaces both sides even when only one is 0, and keeps the divisions below from dividing by
  // zero.
  if (width == 0 || height == 0) w = 320, h = 200;
  // For 1000 x 500 with 500 available: min(400 / 1000, 300 / 500, 1) = 0.4, so the box is 400 x
  // 200.
  const float scale = std::min({std::clamp(available, 120.0f, 400.0f) / w, 300.0f / h, 1.0f});
  return ImVec2(std::max(w * scale, 48.0f), std::max(h * scale, 48.0f));
}

ImVec2 fit_inside(ImVec2 picture, ImVec2 box) {
  if (picture.x <= 0 || picture.y <= 0) return ImVec2(0, 0);
  // There is no upper limit of 1 here, so a picture smaller than the box is enlarged.
  const float scale = std::min(box.x / picture.x, box.y / picture.y);
  return ImVec2(picture.x * scale, picture.y * scale);
}

std::string attachment_tooltip(const Attachment& a) {
  return fmt::format("{}  \u00b7  {}", a.name, app::viewer_size_text(a.size));
}

std::string reaction_hover_text(const state::ServerState& server, const Reaction& reaction) {
  std::string names;
  for (const std::string& u : reaction.users) {
    if (!names.empty()) names += ", ";
    names += server.display_name(u);
  }
  return fmt::format("{} reacted with {}", names, reaction.emoji);
}

bool reacted(const Reaction& reaction, std::string_view own_id) {
  return std::find(reaction.users.begin(), reaction.users.end(), own_id) != reaction.users.end();
}

void retry_pending(const std::string& server, std::int64_t channel, const state::PendingMessage& pending,
                   std::vector<app::UiAction>& actions) {
  std::vector<OutgoingFile> files;
  for (const state::PendingAttachment& a : pending.attachments)
    files.push_back({a.name, a.bytes ? std::vector<std::uint8_t>(a.bytes->begin(), a.bytes->end())
                                     : std::vector<std::uint8_t>{}});
  actions.push_back(app::action::DiscardPending{server, channel, pending.nonce});
  actions.push_back(app::action::SendMessage{server, channel, pending.text, pending.reply_to, std::move(files)});
}

}  // namespace tovra::chat
