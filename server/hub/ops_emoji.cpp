/*
 * Adds, removes and renames the server's custom emoji. An emoji's id is the id of its uploaded
 * picture file, which ties each entry to one picture and lets removal release the file by the same
 * id. Names are checked for form and then against the current list, ignoring ASCII case, before
 * anything is written. Successful changes end in broadcast_server_updated.
 */
#include "server/hub/ops_emoji.h"

#include <algorithm>
#include <fmt/format.h>

#include "server/hub/ops_channels.h"
#include "server/hub/permissions.h"
#include "server/rules/name_rules.h"

namespace tovra::conn {
namespace {

constexpr const char* kBadEmojiName = "Emoji names are 2–32 letters, numbers or underscores.";

// The size test comes first because this form of std::equal reads as many characters from `b` as
// `a` has. "Party" matches "pARTY"; bytes outside A to Z must be identical.
bool same_ascii_ignoring_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
           return lower(x) == lower(y);
         });
}

// The clash refusal when an emoji other than `self` has `name` in any case.
Check name_clash(const std::vector<CustomEmoji>& emojis, std::string_view name, std::string_view self) {
  // Skipping `self` lets an emoji change only the case of its own name, such as "cat" to "Cat".
  for (const auto& e : emojis)
    if (e.id != self && same_ascii_ignoring_case(e.name, name))
      return Refusal{ErrorCode::BadRequest, fmt::format("There's already an emoji called :{}:.", name)};
  return std::nullopt;
}

}  // namespace

// Returns a copy, so the result stays usable after the list is gone.
std::optional<CustomEmoji> find_emoji(const std::vector<CustomEmoji>& emojis, std::string_view id) {
  auto it = std::find_if(emojis.begin(), emojis.end(), [&](const CustomEmoji& e) { return e.id == id; });
  if (it == emojis.end()) return std::nullopt;
  return *it;
}

Outcome handle(ConnContext& ctx, req::AddEmoji& r) {
  if (auto e = require_permission(ctx, Permissions::MANAGE_EMOJI, "add emoji")) return *e;
  if (!control::valid_emoji_name(r.name)) return bad_request(kBadEmojiName);
  db::Db& db = ctx.hub->db();
  auto f = db.get_file(r.file_id);
  if (!f || f->owner != ctx.user_id || f->kind != FileKind::Avatar) return bad_request("upload the picture first");
  const auto emojis = db.list_emojis();
  if (emojis.size() >= kMaxCustomEmoji)
    return bad_request(fmt::format("This server already has {} emoji, the most it can have.", kMaxCustomEmoji));
  // An empty self id: every existing emoji counts.
  if (auto e = name_clash(emojis, r.name, {})) return *e;
  // The file id becomes the emoji's id, so adding the same picture twice yields false rather than
  // a second entry.
  auto added = db.add_emoji(CustomEmoji{r.file_id, r.name, r.animated, ctx.user_id});
  if (!added) return store_error(added.error());
  if (!*added) return bad_request("That picture is already one of this server's emoji.");
  broadcast_server_updated(*ctx.hub);
  return Event{ev::Ok{}};
}

Outcome handle(ConnContext& ctx, req::RemoveEmoji& r) {
  if (auto e = require_permission(ctx, Permissions::MANAGE_EMOJI, "remove emoji")) return *e;
  auto gone = ctx.hub->db().delete_emoji(r.id);
  if (!gone) return store_error(gone.error());
  // An id that matches no emoji is still answered with Ok, but nothing is released or broadcast.
  // The picture is dropped after the emoji's row, which would otherwise still refer to it.
  if (*gone) {
    drop_picture(*ctx.hub, r.id);
    broadcast_server_updated(*ctx.hub);
  }
  return Event{ev::Ok{}};
}

Outcome handle(ConnContext& ctx, req::RenameEmoji& r) {
  if (auto e = require_permission(ctx, Permissions::MANAGE_EMOJI, "rename emoji")) return *e;
  if (!control::valid_emoji_name(r.name)) return bad_request(kBadEmojiName);
  db::Db& db = ctx.hub->db();
  if (auto e = name_clash(db.list_emojis(), r.name, r.id)) return *e;
  if (auto st = db.rename_emoji(r.id, r.name); !st) return store_error(st.error());
  broadcast_server_updated(*ctx.hub);
  return Event{ev::Ok{}};
}

}  // namespace tovra::conn
