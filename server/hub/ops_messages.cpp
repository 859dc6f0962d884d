/*
 * Checks, stores and announces chat messages, their reactions and typing notices. The writing arms
 * look up a MessageTarget for the channel, check the caller, write to the database and then
 * broadcast to that same target, so an event goes out only after its write succeeded. Sends and
 * edits draw on one token bucket, reactions on another, and deletes take no token. Typing writes
 * nothing to the database: its times sit in the hub's live session state and are touched only
 * under the live lock.
 */
#include "server/hub/ops_messages.h"

#include <algorithm>
#include <chrono>
#include <fmt/format.h>

#include "proto/text.h"
#include "proto/text_clean.h"
#include "server/hub/permissions.h"

namespace tovra::conn {
namespace {

using namespace std::chrono_literals;

constexpr auto kTypingInterval = 1500ms;
constexpr std::size_t kMaxCustomReactionBytes = 120;
constexpr std::size_t kMaxEmojiBytes = 32;

// Counts DEL (0x7F) together with the range 0x80 to 0x9F, so one test covers both.
bool is_c1(char32_t cp) { return cp >= 0x7F && cp <= 0x9F; }

Outcome ok() { return Event{ev::Ok{}}; }

// Whether the emoji text may carry this invisible character anyway: joiners,
// the emoji presentation selector and the tags of subdivision flags.
bool emoji_invisible_allowed(char32_t cp) { return cp == 0x200D || cp == 0xFE0F || (cp >= 0xE0020 && cp <= 0xE007F); }

}  // namespace

std::string strip_control_chars(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t start = pos;
    auto cp = text::decode_utf8(text, pos);
    // Stepping over exactly one byte keeps the loop moving and lets decoding pick up again at the
    // next byte.
    if (!cp) {  // not UTF-8: keep the byte as it was
      out += text[pos++];
      continue;
    }
    if ((*cp < 0x20 && *cp != '\t' && *cp != '\n') || is_c1(*cp)) continue;
    // Copies the original bytes from start to pos instead of encoding the character again.
    out.append(text.substr(start, pos - start));
  }
  return out;
}

std::optional<std::string> clean_message_text(std::string_view text) {
  const std::string_view trimmed = text::trim_white_space(text);
  // The limit counts code points, not bytes, and is tested before stripping, so removed control
  // characters still count towards the 4000.
  const std::size_t chars = text::count_code_points(trimmed);
  if (chars == 0 || chars > kMaxMessageChars) return std::nullopt;
  return strip_control_chars(trimmed);
}

std::optional<std::int64_t> valid_reply_to(hub::Hub& hub, std::optional<std::int64_t> reply_to,
                                           std::int64_t channel_id) {
  // A bad link is dropped, not refused: a reply to a message that was deleted meanwhile still goes
  // out, as a plain message.
  if (!reply_to) return std::nullopt;
  auto m = hub.db().get_message(*reply_to);
  if (!m || m->channel_id != channel_id) return std::nullopt;
  return reply_to;
}

// Works by exclusion, with no table of emoji: ASCII, control characters, white space and most
// invisible characters are turned away and the rest passes. The size limit is in bytes, since
// joined emoji run to several code points.
bool is_standard_emoji(std::string_view text) {
  if (text.empty() || text.size() > kMaxEmojiBytes) return false;
  // Digits, * and # pass only when the combining keycap U+20E3 is somewhere in the text. So "1"
  // followed by U+FE0F and U+20E3 gets past the ASCII test, while a bare "1" is refused.
  const bool keycap = text.find("\u20E3") != std::string_view::npos;
  std::size_t pos = 0;
  while (pos < text.size()) {
    auto cp = text::decode_utf8(text, pos);
    if (!cp) return false;
    if (*cp < 0x80) {
      const bool keycap_char = (*cp >= '0' && *cp <= '9') || *cp == '*' || *cp == '#';
      if (!(keycap && keycap_char)) return false;
      continue;
    }
    if (is_c1(*cp) || text::is_white_space(*cp)) return false;
    if (control::is_invisible(*cp) && !emoji_invisible_allowed(*cp)) return false;
  }
  return true;
}

// Adds fixed allowances for the fields around the text. 100 bytes of content with one 4-byte
// reaction from two users of 43 bytes each gives 400 + 100 + 28 + 2 * 46 = 620.
std::uint64_t history_estimate(const Message& m) {
  std::uint64_t n = 400 + m.content.size();
  for (const auto& a : m.attachments) n += a.name.size() + 160;
  for (const auto& r : m.reactions) {
    n += r.emoji.size() + 24;
    for (const auto& u : r.users) n += u.size() + 3;
  }
  return n;
}

// Expects the oldest message first. With a budget of 1000 and estimates of 600, 500 and 400, the
// total of 1500 drops to 900 after one message and the loop stops. A single message over the
// budget is kept, so a page that had messages is never emptied.
void cap_history_page(std::vector<Message>& messages, bool& complete, std::uint64_t budget) {
  std::uint64_t total = 0;
  for (const auto& m : messages) total += history_estimate(m);
  std::size_t drop = 0;
  while (total > budget && messages.size() - drop >= 2) total -= history_estimate(messages[drop++]);
  if (drop == 0) return;
  // Erasing once, after the count is known, moves the remaining messages a single time.
  messages.erase(messages.begin(), messages.begin() + static_cast<std::ptrdiff_t>(drop));
  complete = false;
}

// The check and the recording happen in one with_live call, so two notices of the same session
// can't both pass on one old time. With the last notice at 10.0 s, 11.4 s is refused and 11.5 s
// passes. A refusal leaves the recorded time alone, so steady typing still gets a notice through
// once per interval.
bool typing_allowed(hub::Hub& hub, std::uint64_t session, std::int64_t channel_id) {
  const hub::MonoTime now = hub.now();
  return hub.with_live([&](hub::LiveState& live) {
    auto it = live.sessions.find(session);
    if (it == live.sessions.end()) return false;
    auto& typing = it->second.typing;
    if (auto last = typing.find(channel_id); last != typing.end())
      if (now <= last->second || now - last->second < kTypingInterval) return false;
    typing[channel_id] = now;
    return true;
  });
}

Outcome handle(ConnContext& ctx, req::SendMessage& r) {
  // The token is spent before anything is validated, so refused requests count against the rate
  // too.
  if (auto e = take_message_token(ctx)) return *e;
  if (r.nonce.size() > kMaxNonceBytes) return bad_request("bad message nonce");
  if (r.attachments.size() > kMaxAttachments) return bad_request("too many attachments");
  db::Db& db = ctx.hub->db();
  // Each file must exist, belong to the caller, be of the attachment kind and not be tied to a
  // message yet, so nobody can attach another member's upload or use one file in two messages.
  for (const auto& id : r.attachments) {
    auto f = db.get_file(id);
    if (!f || f->owner != ctx.user_id || f->message_id || f->kind != FileKind::Attachment)
      return bad_request("an attachment is missing; try sending it again");
  }
  std::string content;
  if (auto cleaned = clean_message_text(r.content)) {
    content = std::move(*cleaned);
  } else if (r.attachments.empty() || !text::trim_white_space(r.content).empty()) {
    return bad_request("message is empty or too long");
  }
  // One read answers both checks and the fan-out's choice of receivers.
  const db::MessageTarget target = db.message_target(r.channel_id);
  if (auto e = check_channel_access(ctx, target)) return *e;
  if (auto e = check_dm_allowed(ctx, target)) return *e;
  const auto reply_to = valid_reply_to(*ctx.hub, r.reply_to, r.channel_id);
  auto stored = db.insert_message(r.channel_id, ctx.user_id, content, reply_to, r.attachments);
  if (!stored) return store_error(stored.error());
  // The nonce goes back out in the event unchanged. No session is named here, whereas Typing
  // passes the caller's own.
  ctx.hub->broadcast_to_channel(target, std::nullopt,
                                Event{ev::MessageCreated{std::move(stored).value(), std::move(r.nonce)}});
  return ok();
}

Outcome handle(ConnContext& ctx, req::EditMessage& r) {
  if (auto e = take_message_token(ctx)) return *e;
  auto content = clean_message_text(r.content);
  if (!content) return bad_request("message is empty or too long");
  db::Db& db = ctx.hub->db();
  auto m = db.get_message(r.message_id);
  if (!m) return Refusal{ErrorCode::NotFound, "gone"};
  // Authorship is the only way in: MANAGE_MESSAGES lets a member delete another's message but not
  // edit it.
  if (m->author != ctx.user_id) return Refusal{ErrorCode::Forbidden, "You can only edit your own messages."};
  const db::MessageTarget target = db.message_target(m->channel_id);
  if (auto e = check_dm_allowed(ctx, target)) return *e;
  auto edited = db.edit_message(r.message_id, *content);
  // A failed write is reported rather than passed off as a stored edit; a
  // message deleted meanwhile simply sends nothing.
  if (!edited) return store_error(edited.error());
  // Two layers are unwrapped: the outer one tells whether the write worked, the inner one is empty
  // when the message no longer exists.
  if (*edited) ctx.hub->broadcast_to_channel(target, std::nullopt, Event{ev::MessageUpdated{std::move(**edited)}});
  return ok();
}

Outcome handle(ConnContext& ctx, req::DeleteMessage& r) {
  db::Db& db = ctx.hub->db();
  auto m = db.get_message(r.message_id);
  // Deleting a message that is already gone succeeds, so a repeated request does no harm. There is
  // no block check either: authors can still remove their own direct messages after a block.
  if (!m) return ok();
  const db::MessageTarget target = db.message_target(m->channel_id);
  if (m->author != ctx.user_id) {
    // Only a channel's messages are anyone else's to delete: not a direct
    // message's, nor one whose channel can't be read.
    if (!target.channel || !has(my_permissions(ctx), Permissions::MANAGE_MESSAGES))
      return Refusal{ErrorCode::Forbidden, "You can't delete that message."};
  }
  auto files = db.delete_message(r.message_id);
  if (!files) return store_error(files.error());
  // The files are shredded only once the delete has succeeded; a failed delete returns above and
  // leaves them in place.
  ctx.hub->shred_files(*files);
  ctx.hub->broadcast_to_channel(target, std::nullopt, Event{ev::MessageDeleted{m->channel_id, m->id}});
  return ok();
}

Outcome handle(ConnContext& ctx, req::React& r) {
  if (!ctx.reactions.take(1, ctx.hub->now())) return Refusal{ErrorCode::RateLimited, "You're reacting too fast."};
  db::Db& db = ctx.hub->db();
  const std::string_view trimmed = text::trim_white_space(r.emoji);
  std::string emoji;
  // A custom emoji arrives in angle brackets. Bracketed text over the byte limit goes to the other
  // branch, where its ASCII "<" is refused.
  if (trimmed.size() <= kMaxCustomReactionBytes && trimmed.size() >= 2 && trimmed.front() == '<' &&
      trimmed.back() == '>') {
    std::string_view body = trimmed;
    while (!body.empty() && body.back() == '>') body.remove_suffix(1);
    const std::size_t colon = body.rfind(':');
    // The id is what follows the last colon: "<:wave:17>" loses its closing bracket and yields
    // "17". The name the client sent is ignored.
    const std::string_view id = colon == std::string_view::npos ? body : body.substr(colon + 1);
    const auto emojis = db.list_emojis();
    auto found = std::find_if(emojis.begin(), emojis.end(), [&](const CustomEmoji& e) { return e.id == id; });
    if (found == emojis.end()) return bad_request("not an emoji on this server");
    // The text is rebuilt from the stored name and id, so one emoji sent under different names
    // still counts as one reaction.
    emoji = found->animated ? fmt::format("<a:{}:{}>", found->name, found->id)
                            : fmt::format("<:{}:{}>", found->name, found->id);
  } else {
    if (!is_standard_emoji(trimmed)) return bad_request("not an emoji");
    emoji = std::string(trimmed);
  }
  auto m = db.get_message(r.message_id);
  if (!m) return Refusal{ErrorCode::NotFound, "gone"};
  const db::MessageTarget target = db.message_target(m->channel_id);
  if (auto e = check_channel_access(ctx, target)) return *e;
  // The block check and the limit apply only when adding; a reaction can be taken back in either
  // case.
  if (r.add) {
    if (auto e = check_dm_allowed(ctx, target)) return *e;
    if (db.count_distinct_reactions(m->id) >= kMaxDistinctReactions) return bad_request("too many different reactions");
  }
  if (auto st = db.set_reaction(m->id, emoji, ctx.user_id, r.add); !st) return store_error(st.error());
  // The event carries the whole message, so it is read again after the write. If it was deleted in
  // between, no event goes out and the caller still gets ok.
  if (auto reloaded = db.get_message(m->id))
    ctx.hub->broadcast_to_channel(target, std::nullopt, Event{ev::MessageUpdated{std::move(*reloaded)}});
  return ok();
}

Outcome handle(ConnContext& ctx, req::FetchHistory& r) {
  if (auto e = check_channel_access(ctx, r.channel_id)) return *e;
  db::HistoryPage page = ctx.hub->db().fetch_history(r.channel_id, r.before, r.limit);
  // Must run before the reply is built, because it may shorten the list and clear the complete
  // flag that goes out with it.
  cap_history_page(page.messages, page.complete);
  return Event{ev::History{r.channel_id, std::move(page.messages), page.complete}};
}

Outcome handle(ConnContext& ctx, req::Typing& r) {
  const db::MessageTarget target = ctx.hub->db().message_target(r.channel_id);
  // Refusals are swallowed and answered with ok. Testing access first also means a refused notice
  // never records a time in the session.
  if (check_channel_access(ctx, target) || check_dm_allowed(ctx, target)) return ok();
  if (typing_allowed(*ctx.hub, ctx.session, r.channel_id))
    ctx.hub->broadcast_to_channel(target, ctx.session, Event{ev::Typing{r.channel_id, ctx.user_id}});
  return ok();
}

}  // namespace tovra::conn
