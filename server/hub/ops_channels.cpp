/*
 * Carries out changes to channels, invites and server settings. A handler first checks permission,
 * role or quota, then cleans or validates the input, writes to the database, and only then
 * broadcasts, so clients never hear of a write that failed. Store errors come back to the caller
 * as refusals. Channel changes send their own event, settings changes share
 * broadcast_server_updated, and a new invite goes back to its maker alone. Replaced icons pass
 * through old_picture_if_changed and drop_picture once the new value is stored.
 */
#include "server/hub/ops_channels.h"

#include <fmt/format.h>

#include "proto/text.h"
#include "server/hub/permissions.h"
#include "server/hub/voice_rooms.h"
#include "server/rules/hub_utils.h"
#include "server/rules/keys.h"
#include "server/rules/name_rules.h"

namespace tovra::conn {
namespace {

Outcome ok() { return Event{ev::Ok{}}; }

constexpr const char* kManageChannels = "manage channels";
constexpr const char* kGifDeveloperSite = "https://developers.giphy.com";

}  // namespace

std::string clean_topic(std::string_view text) { return control::strip_controls(text, kMaxTopicChars); }

std::optional<std::string> clean_server_name(std::string_view text) {
  return control::clean_text(text, kMaxServerNameChars);
}

// With old "a", a new "b" or none returns "a", while a new "a" returns none, so setting the same
// picture again doesn't release it. Without an old picture the result is none.
std::optional<std::string> old_picture_if_changed(const std::optional<std::string>& old,
                                                  const std::optional<std::string>& now) {
  if (old && (!now || *now != *old)) return old;
  return std::nullopt;
}

// The file is shredded only when the database reports that it dropped the row, so a picture still
// in use elsewhere keeps its file.
void drop_picture(hub::Hub& hub, const std::string& id) {
  if (hub.db().drop_picture_if_unused(id)) hub.shred_files({id});
}

Outcome handle(ConnContext& ctx, req::CreateChannel& r) {
  if (auto e = require_permission(ctx, Permissions::MANAGE_CHANNELS, kManageChannels)) return *e;
  auto name = control::clean_channel_name(r.name, r.kind == ChannelKind::Voice);
  if (!name) return bad_request("channel name is empty");
  auto ch = ctx.hub->db().create_channel(*name, static_cast<std::uint8_t>(r.kind));
  if (!ch) return store_error(ch.error());
  ctx.hub->broadcast(Event{ev::ChannelUpserted{std::move(ch).value()}});
  return ok();
}

Outcome handle(ConnContext& ctx, req::UpdateChannel& r) {
  if (auto e = require_permission(ctx, Permissions::MANAGE_CHANNELS, kManageChannels)) return *e;
  db::Db& db = ctx.hub->db();
  auto ch = db.get_channel(r.channel_id);
  if (!ch) return Refusal{ErrorCode::NotFound, "No such channel."};
  std::optional<std::string> name;
  if (r.name) {
    // The request carries no kind, so the stored channel decides which name rules apply; that is
    // why it is read first.
    name = control::clean_channel_name(*r.name, ch->kind == ChannelKind::Voice);
    if (!name) return bad_request("empty name");
  }
  std::optional<std::string> topic;
  if (r.topic) topic = clean_topic(*r.topic);
  // Fields left out go in as nullopt. An empty topic is still a present value, so clearing a topic
  // differs from not mentioning it. The views point into the local strings, which outlive the
  // call.
  auto updated = db.update_channel(r.channel_id, name ? std::optional<std::string_view>(*name) : std::nullopt,
                                   topic ? std::optional<std::string_view>(*topic) : std::nullopt);
  // A failed write is reported; a channel deleted meanwhile sends nothing.
  if (!updated) return store_error(updated.error());
  if (*updated) ctx.hub->broadcast(Event{ev::ChannelUpserted{std::move(**updated)}});
  return ok();
}

Outcome handle(ConnContext& ctx, req::DeleteChannel& r) {
  if (auto e = require_permission(ctx, Permissions::MANAGE_CHANNELS, kManageChannels)) return *e;
  // Voice members are taken out while the channel's row still exists.
  hub::leave_voice_channel(*ctx.hub, r.channel_id);
  auto deleted = ctx.hub->db().delete_channel(r.channel_id);
  if (!deleted) return store_error(deleted.error());
  // The file ids come from the delete's own result, so nothing is shredded until the delete has
  // succeeded.
  ctx.hub->shred_files(deleted->file_ids);
  if (deleted->deleted) ctx.hub->broadcast(Event{ev::ChannelDeleted{r.channel_id}});
  return ok();
}

Outcome handle(ConnContext& ctx, req::CreateInvite& r) {
  db::Db& db = ctx.hub->db();
  // A member with 25 live invites is refused the next one.
  if (db.count_live_invites_by(ctx.user_id) >= kMaxLiveInvites)
    return bad_request("You've made a lot of invite links already. Use one of those.");
  const auto bytes = crypto::random_32();
  std::string code = hub::code_from_bytes(bytes, hub::kInviteCodeLength);
  std::optional<std::int64_t> expires_at;
  // Clamping comes before the cast and the multiplication: at most 31,536,000 s becomes
  // 31,536,000,000 ms, which fits easily, so a huge request can't overflow. Without expires_secs
  // the invite is stored with no expiry.
  if (r.expires_secs)
    expires_at = db::system_now_ms() + static_cast<std::int64_t>(std::min(*r.expires_secs, kMaxInviteSecs)) * 1000;
  if (auto st = db.create_invite(code, ctx.user_id, r.max_uses, expires_at, MemberRole::Member); !st)
    return store_error(st.error());
  // Built before the return below moves `code` away.
  std::string link = ctx.hub->invite_link(code);
  return Event{ev::InviteCreated{std::move(code), std::move(link)}};
}

Outcome handle(ConnContext& ctx, req::UpdateServer& r) {
  if (auto e = require_permission(ctx, Permissions::MANAGE_SERVER, "change the server's settings")) return *e;
  db::Db& db = ctx.hub->db();
  if (r.name) {
    // A name that cleans to nothing is skipped and the old one stays, whereas an empty description
    // is stored as such.
    if (auto name = clean_server_name(*r.name))
      if (auto st = db.set_meta("name", *name); !st) return store_error(st.error());
  }
  if (r.description)
    if (auto st = db.set_meta("description", clean_topic(*r.description)); !st) return store_error(st.error());
  broadcast_server_updated(*ctx.hub);
  return ok();
}

Outcome handle(ConnContext& ctx, req::SetServerIcon& r) {
  if (auto e = require_permission(ctx, Permissions::MANAGE_SERVER, "change the server's icon")) return *e;
  db::Db& db = ctx.hub->db();
  if (r.file_id) {
    auto f = db.get_file(*r.file_id);
    // A missing file, someone else's file and a file of another kind all get the same answer.
    if (!f || f->owner != ctx.user_id || f->kind != FileKind::Avatar) return bad_request("upload the picture first");
  }
  // Read before the write below replaces it. An empty string is how a cleared icon is stored, so
  // it counts as no old picture.
  std::optional<std::string> old = db.get_meta("icon");
  if (old && old->empty()) old.reset();
  if (auto st = db.set_meta("icon", r.file_id.value_or("")); !st) return store_error(st.error());
  if (auto gone = old_picture_if_changed(old, r.file_id)) drop_picture(*ctx.hub, *gone);
  broadcast_server_updated(*ctx.hub);
  return ok();
}

Outcome handle(ConnContext& ctx, req::SetGiphyKey& r) {
  if (my_role(ctx) != MemberRole::Owner)
    return Refusal{ErrorCode::Forbidden, "Only the server's owner can set up GIF search."};
  const std::string_view key = text::trim_white_space(r.key);
  // all_of is true for an empty range, so a key that is blank after trimming passes both checks
  // and is stored empty.
  const bool alnum = std::all_of(key.begin(), key.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  });
  if (key.size() > kMaxGiphyKeyBytes || !alnum)
    return bad_request(fmt::format(
        "that doesn't look like a GIPHY API key (letters and numbers, from {})", kGifDeveloperSite));
  if (auto st = ctx.hub->db().set_meta("giphy_key", key); !st) return store_error(st.error());
  broadcast_server_updated(*ctx.hub);
  return ok();
}

}  // namespace tovra::conn
