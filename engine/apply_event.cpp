// Server events folded into the shared state: the change under the write
// lock (apply_event_locked) and the work after it (apply_event).
#include <fmt/format.h>

#include <algorithm>

#include "engine/engine.h"
#include "engine/event_effects.h"
#include "engine/id_math.h"
#include "proto/text.h"

namespace tovra::server {
namespace {

using state::ServerState;
using state::SharedState;

// At most `count` characters (code points) of the text's start; bytes that
// are not valid UTF-8 count one each.
std::string first_chars(std::string_view s, std::size_t count) {
  // Moves in whole characters, so the cut never splits one. Stepping over a byte that fails to
  // decode keeps the loop going.
  std::size_t pos = 0;
  for (std::size_t n = 0; n < count && pos < s.size(); ++n)
    if (!text::decode_utf8(s, pos)) ++pos;
  return std::string(s.substr(0, pos));
}

// A message's start for a notice: the whole text when it has at most
// `count` characters, else its first `count` cut back to the end of a word
// (unless that loses more than a quarter of them) with "…" after it.
std::string notice_snippet(std::string_view s, std::size_t count) {
  std::string start = first_chars(s, count);
  // start is a prefix of s, so equal sizes mean that nothing was cut.
  if (start.size() == s.size()) return start;
  // word_end is a byte offset, needed for the resize, while word_chars counts characters, needed
  // for the quarter rule. Both describe the last space seen.
  std::size_t chars = 0, word_end = 0, word_chars = 0;
  for (std::size_t pos = 0; pos < start.size();) {
    if (start[pos] == ' ') word_end = pos, word_chars = chars;
    if (!text::decode_utf8(start, pos)) ++pos;
    ++chars;
  }
  // With a count of 80 the last space needs at least 60 characters before it: 60 * 4 = 240 reaches
  // 80 * 3 = 240. At 59 it doesn't, and the text is cut inside the word instead.
  if (word_end > 0 && word_chars * 4 >= count * 3) start.resize(word_end);
  while (!start.empty() && (start.back() == ' ' || start.back() == ',' || start.back() == ':')) start.pop_back();
  return start + "\xE2\x80\xA6";
}

bool is_dm(const ServerState& s, std::int64_t channel_id) {
  return std::any_of(s.dms.begin(), s.dms.end(), [&](const Dm& d) { return d.id == channel_id; });
}

// What every handler reads besides the server itself.
struct Scope {
  // References into data guarded by the state's write lock, so a Scope must not outlive the
  // apply_event_locked call that builds it.
  SharedState& st;
  ServerState& s;
  const std::string& key;
  const EventContext& context;
  // Work that has to wait until the lock is released is noted here instead of being done by the
  // handler.
  EventEffects& fx;
};

void relation_updated(Scope& sc, ev::RelationUpdated& e) {
  auto& relations = sc.s.relations;
  // Taken before the map changes, because the notices depend on the step from the old relation to
  // the new one. A repeated incoming request therefore stays quiet.
  RelationState old;
  if (auto it = relations.find(e.user_id); it != relations.end()) old = it->second;
  if (e.kind)
    relations.insert_or_assign(e.user_id, *e.kind);
  else if (auto it = relations.find(e.user_id); it != relations.end())
    relations.erase(it);
  const std::string name = sc.s.display_name(e.user_id);
  // A blocked user's request is still recorded above; only its notice is held back.
  if (e.kind == RelationKind::Incoming && old != RelationKind::Incoming && !sc.st.blocked.contains(e.user_id))
    sc.st.push_notice(fmt::format("{} sent you a friend request.", name), true);
  else if (e.kind == RelationKind::Friend && old == RelationKind::Outgoing)
    sc.st.push_notice(fmt::format("{} accepted your friend request.", name), true);
}

// The order of the steps matters: whatever is needed from the message is read before step 5 moves
// it into the view, and the marks, notice and sound all rest on the flags worked out before them.
void message_created(Scope& sc, ev::MessageCreated& e) {
  SharedState& st = sc.st;
  ServerState& s = sc.s;
  Message& m = e.message;
  const std::int64_t ch = m.channel_id;
  // Copied, as are the channel and the author, because m is moved from further down.
  const std::int64_t id = m.id;
  const std::string author = m.author;

  // A message ends its author's typing there.
  if (auto t = s.typing.find(ch); t != s.typing.end())
    if (auto u = t->second.find(author); u != t->second.end()) t->second.erase(u);

  // 1: a blocked author's message is kept only by a live view, silently.
  if (st.blocked.contains(author)) {
    if (auto v = s.views.find(ch); v != s.views.end() && v->second.live) v->second.messages.upsert(std::move(m));
    // Leaves the effects empty: no unread mark, no count, no notice and no sound.
    return;
  }
  const bool own = author == st.own_id;
  // Needs the content, so it has to come before the move in step 5.
  const bool mention = !own && s.mentions_me(author, m.content);  // 2
  auto& view = s.view(ch);                                        // 3
  // The sender's placeholder goes and the real message arrives under the same write lock, so a
  // reader never sees both.
  if (e.nonce && !e.nonce->empty())                               // 4
    std::erase_if(view.pending, [&](const state::PendingMessage& p) { return p.nonce == *e.nonce; });
  view.messages.upsert(std::move(m));  // 5
  // All three must hold: this server, this channel and an active window. A message in the open
  // channel of an inactive window counts as unseen.
  const bool seen = sc.context.viewed && sc.context.viewed->first == sc.key && sc.context.viewed->second == ch &&
                    sc.context.window_active;  // 6
  // 7: a DM's last message follows the newest one held.
  const bool dm = is_dm(s, ch);
  if (dm) {
    auto d = std::find_if(s.dms.begin(), s.dms.end(), [&](const Dm& x) { return x.id == ch; });
    Dm updated = *d;
    updated.last_message = view.messages.newest_id();
    s.upsert_dm(std::move(updated));
  }
  // 8: last read.
  if (own) {
    s.first_unread.erase(ch);
    // The dm flag reaches set_last_read as its save_now argument.
    sc.fx.last_read = EventEffects::LastRead{ch, id, dm};
  } else if (seen) {
    sc.fx.last_read = EventEffects::LastRead{ch, id, dm};
  }
  // 9: the effective mute; a muted server silences all but DMs and mentions.
  const bool server_muted = st.muted_servers.contains(sc.key);
  // A DM or mention gets past the server's mute but not past the channel's own. In a muted server,
  // a mention in an unmuted channel gives false and an ordinary message gives true.
  const bool muted = (!server_muted || dm || mention)
                         ? st.muted_channels.contains(std::pair<std::string, std::int64_t>(sc.key, ch))
                         : true;
  // 10-13: marks, count and notice.
  if (!seen && !own) {
    // A mention marks even a muted channel. A muted DM without one gets no mark, yet is still
    // counted and given a notice below.
    const bool mark = !(muted && !mention);  // 11
    if (mark) {                              // 12
      // True only when the channel was read until now. Then this message starts the unread run and
      // replaces any older start; otherwise the start already held is kept.
      if (s.unread.insert(ch).second) {
        s.first_unread[ch] = id;
        if (!dm) sc.fx.first_unread = EventEffects::FirstUnread{ch, id};
      } else {
        s.first_unread.try_emplace(ch, id);
      }
    }
    if (dm || mention) {  // 13
      ++s.mentions[ch];
      // m was moved into the view in step 5, so the text is taken from there.
      const Message& newest = view.messages.messages().back();
      const std::string who = s.display_name(newest.author);
      if (dm) {
        st.push_notice(fmt::format("{}: {}", who,
                                   newest.content.empty() ? std::string("sent a picture")
                                                          : notice_snippet(newest.content, 80)),
                       false);
      } else {
        auto c = std::find_if(s.channels.begin(), s.channels.end(), [&](const Channel& x) { return x.id == ch; });
        st.push_notice(fmt::format("{} mentioned you in #{}: {}", who, c != s.channels.end() ? c->name : "",
                                   notice_snippet(newest.content, 80)),
                       false);
      }
    }
  }
  // Muting affects the sound separately from the notice: a mention in a muted channel shows its
  // notice without a ping.
  sc.fx.ping = !seen && !own && !muted;  // 14
}

void message_deleted(Scope& sc, const ev::MessageDeleted& e) {
  auto v = sc.s.views.find(e.channel_id);
  if (v == sc.s.views.end()) return;
  // The attachment ids must be collected before the removal, since m points into the view.
  // apply_event uses them to drop the cached files.
  if (const Message* m = v->second.messages.find(e.message_id))
    for (const auto& a : m->attachments) sc.fx.dropped_files.push_back(a.id);
  v->second.messages.remove(e.message_id);
}

// Replaces the record with the same id or appends it, then restores the
// list's order.
template <class T, class Sort>
void upsert_by_id(std::vector<T>& list, T item, Sort sort) {
  auto it = std::find_if(list.begin(), list.end(), [&](const T& x) { return x.id == item.id; });
  if (it != list.end())
    *it = std::move(item);
  else
    list.push_back(std::move(item));
  // Needed after a replacement too, because the new record may sort differently from the old one.
  sort(list);
}

// A deleted channel takes everything the client held of it.
void channel_deleted(ServerState& s, std::int64_t id) {
  // Erasing a key that isn't there does nothing, so the channel need not have been opened, unread
  // or typed in.
  std::erase_if(s.channels, [&](const Channel& c) { return c.id == id; });
  s.views.erase(id);
  s.unread.erase(id);
  s.mentions.erase(id);
  s.first_unread.erase(id);
  s.typing.erase(id);
}

void role_deleted(ServerState& s, std::int64_t id) {
  std::erase_if(s.roles, [&](const RoleDef& r) { return r.id == id; });
  for (auto& [user, m] : s.members) std::erase(m.roles, id);
  // me is a separate copy of the own member entry, so clearing the role from members alone would
  // leave it here.
  if (s.me) std::erase(s.me->roles, id);
}

}  // namespace

// The caller must hold the state's write lock. An empty result means that the server isn't known;
// a known server gives effects, even if none of them is set.
std::optional<EventEffects> apply_event_locked(SharedState& st, const std::string& key, const EventContext& context,
                                               Event event) {
  ServerState* server = st.find_server(key);
  if (!server) return std::nullopt;
  ServerState& s = *server;
  EventEffects fx;
  Scope sc{st, s, key, context, fx};
  std::visit(
      [&](auto& e) {
        using T = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<T, ev::Error>) {
          st.push_notice(e.message, true);
        } else if constexpr (std::is_same_v<T, ev::MessageCreated>) {
          message_created(sc, e);
        } else if constexpr (std::is_same_v<T, ev::MessageUpdated>) {
          // An edit of a message that isn't held is dropped, not inserted, so it can't put a lone
          // old message into the view.
          if (auto v = s.views.find(e.message.channel_id); v != s.views.end())
            if (Message* held = v->second.messages.find(e.message.id)) *held = std::move(e.message);
        } else if constexpr (std::is_same_v<T, ev::MessageDeleted>) {
          message_deleted(sc, e);
        } else if constexpr (std::is_same_v<T, ev::Typing>) {
          if (e.user_id != st.own_id) s.typing[e.channel_id][e.user_id] = std::chrono::steady_clock::now();
        } else if constexpr (std::is_same_v<T, ev::ChannelUpserted>) {
          upsert_by_id(s.channels, std::move(e.channel), state::sort_channels);
        } else if constexpr (std::is_same_v<T, ev::ChannelDeleted>) {
          channel_deleted(s, e.channel_id);
        } else if constexpr (std::is_same_v<T, ev::MemberUpserted>) {
          // Copied before the move below, which empties e.member. The id is taken out first for
          // the same reason: key and value would otherwise come from one object while it is being
          // moved.
          if (e.member.user_id == st.own_id) s.me = e.member;
          auto id = e.member.user_id;
          s.members.insert_or_assign(std::move(id), std::move(e.member));
        } else if constexpr (std::is_same_v<T, ev::MemberRemoved>) {
          if (auto it = s.members.find(e.user_id); it != s.members.end()) s.members.erase(it);
        } else if constexpr (std::is_same_v<T, ev::ServerUpdated>) {
          // The name is copied first, because the next line moves the whole record away.
          s.name = e.server.name;
          s.info = std::move(e.server);
        } else if constexpr (std::is_same_v<T, ev::RelationUpdated>) {
          relation_updated(sc, e);
        } else if constexpr (std::is_same_v<T, ev::VoiceUpserted>) {
          // Copies the participant, since the event itself is then moved on to the call.
          s.voice.insert_or_assign(e.participant.session, e.participant);
          fx.voice = VoiceUpdate{std::move(e)};
        } else if constexpr (std::is_same_v<T, ev::VoiceRemoved>) {
          s.voice.erase(e.session);
          fx.voice = VoiceUpdate{VoiceUpdate::Removed{e.session}};
        } else if constexpr (std::is_same_v<T, ev::KeyframeRequested> || std::is_same_v<T, ev::E2eeKey>) {
          // Concerns only the running call, so nothing in the shared state changes.
          fx.voice = VoiceUpdate{std::move(e)};
        } else if constexpr (std::is_same_v<T, ev::RoleUpserted>) {
          upsert_by_id(s.roles, std::move(e.role), state::sort_roles);
        } else if constexpr (std::is_same_v<T, ev::RoleDeleted>) {
          role_deleted(s, e.role_id);
        } else if constexpr (std::is_same_v<T, ev::DmOpened>) {
          s.upsert_dm(std::move(e.dm));
        }
        // hello, ready, ok, bugs, history, invite_created, voice_ready,
        // kicked, pong and unknown answer requests or are the session's own:
        // nothing to apply beyond the repaint.
      },
      event);
  return fx;
}

// Records the message just before this one as the last read, so that this one still counts as
// unread after a restart. An existing mark is left alone, and only a new one flags the config for
// saving.
void persist_first_unread(EngineShared& shared, const std::string& key, std::int64_t channel_id,
                          std::int64_t message_id) {
  auto cfg = shared.config.lock();
  auto& marks = cfg->last_read[key];
  if (marks.try_emplace(channel_id, state::previous_id(message_id)).second) shared.config_dirty.store(true);
}

// Reads what the user is looking at, changes the state under the write lock, then carries out the
// effects with the lock released.
void apply_event(EngineShared& shared, const std::string& key, Event event) {
  EventContext context;
  {
    // Copied in a scope of its own, so this lock is let go before the state's is taken.
    auto viewed = shared.viewed_channel.lock();
    context.viewed = *viewed;
  }
  context.window_active = shared.window_active();
  EventEffects fx;
  {
    auto st = shared.state.write();
    auto applied = apply_event_locked(*st, key, context, std::move(event));
    // Nothing changed for an unknown server, so even the repaint is skipped.
    if (!applied) return;
    fx = std::move(*applied);
    // The file cache's lock nests inside the shared state's.
    if (!fx.dropped_files.empty()) shared.forget_cached_files(key, fx.dropped_files);
  }
  // At most one of this and the next effect is set: the last read moves for own or seen messages,
  // the first unread for the others.
  if (fx.last_read) shared.set_last_read(key, fx.last_read->channel_id, fx.last_read->message_id, fx.last_read->save_now);
  if (fx.first_unread) persist_first_unread(shared, key, fx.first_unread->channel_id, fx.first_unread->message_id);
  if (fx.ping) shared.play_sound(sfx::SoundCue::NewMessage);
  if (fx.voice) shared.forward_to_call(key, std::move(*fx.voice));
  shared.repaint();
}

}  // namespace tovra::server
