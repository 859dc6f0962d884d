// Server events on a SharedState of the test's own: the state they leave
// and the record of the work after the lock.
#include <gtest/gtest.h>

#include <limits>

#include "engine/event_effects.h"
#include "engine_fixture.h"

namespace tovra::enginetest {
namespace {

using server::EventContext;
using server::EventEffects;

const std::string kKey = "server-key";
const std::string kOwn = "own-user";
const std::string kAlice = "alice-id";
constexpr std::int64_t kGeneral = 1;
constexpr std::int64_t kDm = 50;

Member member(std::string id, std::string name) {
  Member m;
  m.user_id = std::move(id);
  m.name = std::move(name);
  return m;
}

state::SharedState make_state() {
  state::SharedState st;
  st.own_id = kOwn;
  auto& s = st.servers.emplace_back(kKey, "Club", "127.0.0.1:7766");
  s.me = member(kOwn, "Me");
  s.members.emplace(kOwn, member(kOwn, "Me"));
  s.members.emplace(kAlice, member(kAlice, "Alice"));
  s.channels.push_back(Channel{kGeneral, ChannelKind::Text, "general", "", 0, std::nullopt, std::nullopt});
  s.dms.push_back(Dm{kDm, kAlice, 3, kAlice});
  return st;
}

Event created(std::int64_t id, std::int64_t channel, std::string author, std::string content,
              std::optional<std::string> nonce = std::nullopt) {
  Message m;
  m.id = id;
  m.channel_id = channel;
  m.author = std::move(author);
  m.content = std::move(content);
  return ev::MessageCreated{std::move(m), std::move(nonce)};
}

EventEffects apply(state::SharedState& st, Event e, EventContext context = {}) {
  auto fx = server::apply_event_locked(st, kKey, context, std::move(e));
  EXPECT_TRUE(fx);
  return fx.value_or(EventEffects{});
}

std::vector<std::string> notice_texts(const state::SharedState& st) {
  std::vector<std::string> out;
  for (const auto& n : st.notices) out.push_back(n.text);
  return out;
}

TEST(ApplyEvent, NewMessageConsequences) {
  enum class Mute { None, Server, Channel };
  struct Row {
    const char* name;
    bool own, dm, mention, seen;
    Mute mute;
    bool unread;
    std::uint32_t count;
    std::optional<std::string> notice;
    bool ping;
    std::optional<EventEffects::LastRead> last_read;
    bool persist;  // first-unread persistence asked for
  };
  using LR = EventEffects::LastRead;
  const std::vector<Row> rows = {
      {"own, channel", true, false, false, false, Mute::Server, false, 0, {}, false, LR{kGeneral, 100, false}, false},
      {"own, DM", true, true, false, false, Mute::None, false, 0, {}, false, LR{kDm, 100, true}, false},
      {"other, channel, on screen", false, false, true, true, Mute::None, false, 0, {}, false, LR{kGeneral, 100, false},
       false},
      {"other, channel, no mention", false, false, false, false, Mute::None, true, 0, {}, true, {}, true},
      {"other, channel, no mention, server muted", false, false, false, false, Mute::Server, false, 0, {}, false, {},
       false},
      {"other, channel, no mention, channel muted", false, false, false, false, Mute::Channel, false, 0, {}, false, {},
       false},
      {"other, channel, mention, server muted", false, false, true, false, Mute::Server, true, 1,
       "Alice mentioned you in #general: hey @me look", true, {}, true},
      {"other, channel, mention, channel muted", false, false, true, false, Mute::Channel, true, 1,
       "Alice mentioned you in #general: hey @me look", false, {}, true},
      {"other, DM, on screen", false, true, false, true, Mute::None, false, 0, {}, false, LR{kDm, 100, true}, false},
      {"other, DM", false, true, false, false, Mute::None, true, 1, "Alice: hello", true, {}, false},
      {"other, DM, server muted", false, true, false, false, Mute::Server, true, 1, "Alice: hello", true, {}, false},
      {"other, DM, DM muted", false, true, false, false, Mute::Channel, false, 1, "Alice: hello", false, {}, false},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    auto st = make_state();
    const std::int64_t ch = r.dm ? kDm : kGeneral;
    if (r.mute == Mute::Server) st.muted_servers.insert(kKey);
    if (r.mute == Mute::Channel) st.muted_channels.emplace(kKey, ch);
    st.find_server(kKey)->first_unread[ch] = 7;  // an old mark: only the own message removes it
    EventContext context;
    context.viewed = std::pair(kKey, r.seen ? ch : 999);
    const std::string text = r.dm ? "hello" : (r.mention ? "hey @me look" : "hey");
    auto fx = apply(st, created(100, ch, r.own ? kOwn : kAlice, text), context);
    const auto& s = *st.find_server(kKey);
    EXPECT_EQ(s.unread.contains(ch), r.unread);
    EXPECT_EQ(s.mentions.contains(ch) ? s.mentions.at(ch) : 0u, r.count);
    if (r.own)
      EXPECT_FALSE(s.first_unread.contains(ch));
    else
      EXPECT_EQ(s.first_unread.at(ch), r.unread ? 100 : 7);  // newly unread: the message replaces an old entry
    if (r.notice) {
      EXPECT_EQ(notice_texts(st), std::vector<std::string>{*r.notice});
      EXPECT_FALSE(st.notices.back().error);
    } else {
      EXPECT_TRUE(st.notices.empty());
    }
    EXPECT_EQ(fx.ping, r.ping);
    EXPECT_EQ(fx.last_read, r.last_read);
    EXPECT_EQ(fx.first_unread.has_value(), r.persist);
    if (r.persist) EXPECT_EQ(fx.first_unread, (EventEffects::FirstUnread{ch, 100}));
    EXPECT_EQ(s.find_view(ch)->messages.size(), 1u);
  }
}

TEST(ApplyEvent, UnreadMarkTakesTheFirstMessageAndWindowInTheBackground) {
  auto st = make_state();
  EventContext background{std::pair(kKey, kGeneral), false};  // on screen, window not active
  auto fx = apply(st, created(10, kGeneral, kAlice, "a"), background);
  auto& s = *st.find_server(kKey);
  EXPECT_TRUE(s.unread.contains(kGeneral));
  EXPECT_EQ(s.first_unread.at(kGeneral), 10);
  EXPECT_TRUE(fx.ping);
  EXPECT_FALSE(fx.last_read);
  fx = apply(st, created(11, kGeneral, kAlice, "b"), background);
  EXPECT_EQ(s.first_unread.at(kGeneral), 10);  // already unread: kept
  EXPECT_FALSE(fx.first_unread);               // persisted once, when it became unread
  s.first_unread.erase(kGeneral);
  apply(st, created(12, kGeneral, kAlice, "c"), background);
  EXPECT_EQ(s.first_unread.at(kGeneral), 12);  // unread without an entry: the entry comes back
}

TEST(ApplyEvent, PendingEchoAndDuplicateIds) {
  auto st = make_state();
  auto& view = st.find_server(kKey)->view(kGeneral);
  view.pending.push_back(state::PendingMessage{std::nullopt, "nonce-aaaaaa", "hi", {}, {}, {}, 0});
  view.pending.push_back(state::PendingMessage{std::nullopt, "nonce-bbbbbb", "yo", {}, {}, {}, 0});
  apply(st, created(20, kGeneral, kOwn, "x"));
  apply(st, created(5, kGeneral, kOwn, "hi", "nonce-aaaaaa"));
  apply(st, created(20, kGeneral, kOwn, "later", std::string()));  // same id: replaced; empty nonce removes nothing
  ASSERT_EQ(view.pending.size(), 1u);
  EXPECT_EQ(view.pending[0].nonce, "nonce-bbbbbb");
  std::vector<std::pair<std::int64_t, std::string>> held;
  for (const auto& m : view.messages) held.emplace_back(m.id, m.content);
  EXPECT_EQ(held, (std::vector<std::pair<std::int64_t, std::string>>{{5, "hi"}, {20, "later"}}));
}

TEST(ApplyEvent, BlockedAuthorIsKeptOnlyByALiveView) {
  auto st = make_state();
  st.blocked.insert(kAlice);
  st.find_server(kKey)->view(kGeneral).pending.push_back(state::PendingMessage{{}, "n", "", {}, {}, {}, 0});
  auto fx = apply(st, created(30, kGeneral, kAlice, "@me hi", "n"));
  auto& s = *st.find_server(kKey);
  EXPECT_TRUE(s.find_view(kGeneral)->messages.empty());
  EXPECT_EQ(s.find_view(kGeneral)->pending.size(), 1u);
  EXPECT_EQ(fx, EventEffects{});
  s.view(kGeneral).live = true;
  fx = apply(st, created(31, kGeneral, kAlice, "@me hi"));
  EXPECT_EQ(s.find_view(kGeneral)->messages.size(), 1u);
  EXPECT_TRUE(s.unread.empty());
  EXPECT_TRUE(s.mentions.empty());
  EXPECT_TRUE(st.notices.empty());
  EXPECT_EQ(fx, EventEffects{});
}

TEST(ApplyEvent, NoticeTexts) {
  auto st = make_state();
  st.find_server(kKey)->dms.push_back(Dm{kDm + 1, "stranger-id-123", std::nullopt, std::nullopt});
  const std::string long_text = "@me " + std::string(76, 'x') + "ééé";  // 80 characters are "@me " + 76
  apply(st, created(1, 77, kAlice, long_text));                          // channel not in the list
  apply(st, created(2, kDm, kAlice, ""));                                // pictures only
  apply(st, created(3, kDm + 1, "stranger-id-123", std::string(79, 'y') + "éz"));
  // Cut texts end in "…"; a cut keeps whole words unless that loses more
  // than a quarter of the 80 characters.
  EXPECT_EQ(notice_texts(st), (std::vector<std::string>{"Alice mentioned you in #: @me " + std::string(76, 'x') + "…",
                                                        "Alice: sent a picture",
                                                        "user-strang: " + std::string(79, 'y') + "é…"}));
}

TEST(ApplyEvent, NoticeSnippetsEndOnAWordWhereThereIsRoom) {
  auto st = make_state();
  std::string words;
  while (words.size() < 120) words += "words ";
  apply(st, created(1, kDm, kAlice, words));
  apply(st, created(2, kDm, kAlice, std::string(80, 'z')));  // exactly 80: whole, no "…"
  // 80 characters reach into the 14th word; the cut goes back to the 13th.
  std::string thirteen;
  for (int i = 0; i < 13; ++i) thirteen += i ? " words" : "words";
  EXPECT_EQ(notice_texts(st), (std::vector<std::string>{"Alice: " + thirteen + "…", "Alice: " + std::string(80, 'z')}));
}

TEST(ApplyEvent, DmLastMessageFollowsTheNewestHeld) {
  auto st = make_state();
  auto& s = *st.find_server(kKey);
  s.dms.push_back(Dm{kDm + 1, "bob", 40, "bob"});
  apply(st, created(60, kDm, kAlice, "hi"));
  ASSERT_EQ(s.dms.front().id, kDm);  // newest first
  EXPECT_EQ(s.dms.front().last_message, 60);
  EXPECT_EQ(s.dms.front().last_from, kAlice);
  apply(st, created(55, kDm, kOwn, "older"));  // an older id keeps 60
  EXPECT_EQ(s.dms.front().last_message, 60);
}

TEST(ApplyEvent, TypingAndItsEnd) {
  auto st = make_state();
  auto& s = *st.find_server(kKey);
  apply(st, ev::Typing{kGeneral, kAlice});
  apply(st, ev::Typing{kGeneral, kOwn});  // the own typing is not shown
  ASSERT_EQ(s.typing[kGeneral].size(), 1u);
  apply(st, ev::Typing{kGeneral, "bob"});
  apply(st, created(1, kGeneral, kAlice, "done typing"));
  EXPECT_EQ(s.typing[kGeneral].size(), 1u);
  EXPECT_TRUE(s.typing[kGeneral].contains("bob"));
}

TEST(ApplyEvent, ChannelsAndTheirDeletion) {
  auto st = make_state();
  auto& s = *st.find_server(kKey);
  apply(st, ev::ChannelUpserted{Channel{9, ChannelKind::Voice, "talk", "", 0, {}, {}}});
  apply(st, ev::ChannelUpserted{Channel{3, ChannelKind::Text, "b", "", 2, {}, {}}});
  apply(st, ev::ChannelUpserted{Channel{2, ChannelKind::Text, "a", "", 2, {}, {}}});
  apply(st, ev::ChannelUpserted{Channel{kGeneral, ChannelKind::Text, "renamed", "", 5, {}, {}}});
  std::vector<std::int64_t> order;
  for (const auto& c : s.channels) order.push_back(c.id);
  EXPECT_EQ(order, (std::vector<std::int64_t>{2, 3, kGeneral, 9}));
  EXPECT_EQ(s.channels[2].name, "renamed");

  apply(st, created(5, 3, kAlice, "@me hi"));
  apply(st, ev::Typing{3, "bob"});
  s.view(3).pending.push_back(state::PendingMessage{});
  ASSERT_TRUE(s.unread.contains(3) && s.mentions.contains(3) && s.first_unread.contains(3));
  apply(st, ev::ChannelDeleted{3});
  EXPECT_FALSE(s.find_view(3));
  EXPECT_FALSE(s.unread.contains(3) || s.mentions.contains(3) || s.first_unread.contains(3) || s.typing.contains(3));
  EXPECT_EQ(s.channels.size(), 3u);
  apply(st, ev::ChannelDeleted{12345});  // unknown: nothing
  EXPECT_EQ(s.channels.size(), 3u);
}

TEST(ApplyEvent, MessagesUpdatedAndDeleted) {
  auto st = make_state();
  auto& s = *st.find_server(kKey);
  Message with_files;
  with_files.id = 8;
  with_files.channel_id = kGeneral;
  with_files.author = kAlice;
  with_files.attachments = {Attachment{"file-a", "a.png", "image/png", 1, 1, 1},
                            Attachment{"file-b", "b.png", "image/png", 1, 1, 1}};
  apply(st, ev::MessageCreated{with_files, std::nullopt});
  Message edited = with_files;
  edited.content = "edited";
  apply(st, ev::MessageUpdated{edited});
  EXPECT_EQ(s.find_view(kGeneral)->messages.find(8)->content, "edited");
  edited.id = 9;  // not held: nothing
  apply(st, ev::MessageUpdated{edited});
  EXPECT_EQ(s.find_view(kGeneral)->messages.size(), 1u);

  auto fx = apply(st, ev::MessageDeleted{kGeneral, 7});  // not held
  EXPECT_TRUE(fx.dropped_files.empty());
  fx = apply(st, ev::MessageDeleted{kGeneral, 8});
  EXPECT_EQ(fx.dropped_files, (std::vector<std::string>{"file-a", "file-b"}));
  EXPECT_TRUE(s.find_view(kGeneral)->messages.empty());
  fx = apply(st, ev::MessageDeleted{404, 8});  // no view
  EXPECT_EQ(fx, EventEffects{});
}

TEST(ApplyEvent, RelationNotices) {
  struct Row {
    const char* name;
    std::optional<RelationKind> before, after;
    bool blocked;
    std::vector<std::string> notices;
  };
  const std::vector<Row> rows = {
      {"new request", std::nullopt, RelationKind::Incoming, false, {"Alice sent you a friend request."}},
      {"request from a blocked user", std::nullopt, RelationKind::Incoming, true, {}},
      {"request again", RelationKind::Incoming, RelationKind::Incoming, false, {}},
      {"accepted", RelationKind::Outgoing, RelationKind::Friend, false, {"Alice accepted your friend request."}},
      {"accepted by me", RelationKind::Incoming, RelationKind::Friend, false, {}},
      {"blocked", RelationKind::Friend, RelationKind::Blocked, false, {}},
      {"own request", std::nullopt, RelationKind::Outgoing, false, {}},
      {"removed", RelationKind::Friend, std::nullopt, false, {}},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    auto st = make_state();
    auto& s = *st.find_server(kKey);
    if (r.blocked) st.blocked.insert(kAlice);
    if (r.before) s.relations[kAlice] = *r.before;
    auto fx = apply(st, ev::RelationUpdated{kAlice, r.after});
    EXPECT_EQ(s.relations.contains(kAlice) ? std::optional(s.relations.at(kAlice)) : std::nullopt, r.after);
    EXPECT_EQ(notice_texts(st), r.notices);
    for (const auto& n : st.notices) EXPECT_TRUE(n.error);
    EXPECT_FALSE(fx.ping);
  }
}

TEST(ApplyEvent, MembersRolesServerAndDms) {
  auto st = make_state();
  auto& s = *st.find_server(kKey);
  s.roles = {RoleDef{1, "one", 0, 1, 0, false}, RoleDef{2, "two", 0, 2, 0, false}};
  auto me = member(kOwn, "Me too");
  me.roles = {1, 2};
  apply(st, ev::MemberUpserted{me});
  auto bob = member("bob", "Bob");
  bob.roles = {2};
  apply(st, ev::MemberUpserted{bob});
  EXPECT_EQ(s.me->name, "Me too");
  apply(st, ev::RoleUpserted{RoleDef{3, "three", 0, 2, 0, false}});
  apply(st, ev::RoleUpserted{RoleDef{1, "first", 5, 9, 1, true}});
  std::vector<std::int64_t> order;
  for (const auto& r : s.roles) order.push_back(r.id);
  EXPECT_EQ(order, (std::vector<std::int64_t>{1, 2, 3}));
  EXPECT_EQ(s.roles[0].name, "first");
  apply(st, ev::RoleDeleted{2});
  EXPECT_EQ(s.me->roles, std::vector<std::int64_t>{1});
  EXPECT_EQ(s.members.at(kOwn).roles, std::vector<std::int64_t>{1});
  EXPECT_TRUE(s.members.at("bob").roles.empty());
  EXPECT_EQ(s.roles.size(), 2u);

  apply(st, ev::MemberRemoved{kOwn});
  EXPECT_FALSE(s.members.contains(kOwn));
  EXPECT_TRUE(s.me);  // the own membership stays

  ServerInfo info;
  info.name = "New name";
  info.description = "d";
  apply(st, ev::ServerUpdated{info});
  EXPECT_EQ(s.name, "New name");
  EXPECT_EQ(s.info, info);

  apply(st, ev::DmOpened{Dm{kDm + 5, "bob", 99, "bob"}});
  EXPECT_EQ(s.dms.front().id, kDm + 5);
}

TEST(ApplyEvent, VoiceEventsGoToTheCall) {
  auto st = make_state();
  auto& s = *st.find_server(kKey);
  VoiceParticipant p;
  p.session = 4;
  p.user_id = kAlice;
  auto fx = apply(st, ev::VoiceUpserted{p});
  EXPECT_EQ(fx.voice, (VoiceUpdate{ev::VoiceUpserted{p}}));
  EXPECT_TRUE(s.voice.contains(4));
  fx = apply(st, ev::VoiceRemoved{4, kAlice, 1});
  EXPECT_EQ(fx.voice, (VoiceUpdate{VoiceUpdate::Removed{4}}));
  EXPECT_TRUE(s.voice.empty());
  fx = apply(st, ev::KeyframeRequested{2});
  EXPECT_EQ(fx.voice, (VoiceUpdate{ev::KeyframeRequested{2}}));
  fx = apply(st, ev::E2eeKey{7, 3, {1, 2}, {3}});
  EXPECT_EQ(fx.voice, (VoiceUpdate{ev::E2eeKey{7, 3, {1, 2}, {3}}}));
}

TEST(ApplyEvent, RepliesAndUnknownChangeNothing) {
  const std::vector<Event> quiet = {ev::Hello{}, ev::Ready{}, ev::Ok{}, ev::Bugs{}, ev::History{},
                                    ev::InviteCreated{}, ev::VoiceReady{}, ev::Kicked{"x"}, ev::Pong{}, ev::Unknown{}};
  for (const auto& e : quiet) {
    auto st = make_state();
    auto before = *st.find_server(kKey);
    auto fx = apply(st, e);
    EXPECT_EQ(fx, EventEffects{}) << e.index();
    EXPECT_EQ(st.find_server(kKey)->channels, before.channels);
    EXPECT_TRUE(st.notices.empty());
  }
  auto st = make_state();
  apply(st, ev::Error{ErrorCode::RateLimited, "Slow down."});
  EXPECT_EQ(notice_texts(st), std::vector<std::string>{"Slow down."});
  EXPECT_TRUE(st.notices[0].error);
  EXPECT_FALSE(server::apply_event_locked(st, "other-key", {}, created(1, 1, kAlice, "x")));
}

// The whole handler on an engine record: the after-lock work reaches the
// config and the repaint.
struct Engineless {
  asio::io_context io;
  TempDir tmp;
  int repaints = 0;
  std::shared_ptr<EngineShared> shared;
  Engineless() {
    shared = std::make_shared<EngineShared>(io.get_executor(), tmp.path(), [this] { ++repaints; },
                                            crypto::new_identity(), Config{}, make_state(), SessionTiming{});
  }
};

TEST(ApplyEventOnEngine, ReadMarksPersistAndRepaint) {
  Engineless e;
  const auto max = std::numeric_limits<std::int64_t>::max();
  const auto min = std::numeric_limits<std::int64_t>::min();
  server::apply_event(*e.shared, kKey, created(min, kGeneral, kAlice, "first"));  // newly unread
  EXPECT_EQ(e.shared->config.lock()->last_read.at(kKey).at(kGeneral), min);             // id - 1 saturates
  EXPECT_TRUE(e.shared->config_dirty.exchange(false));
  e.shared->config.lock()->last_read[kKey][kGeneral] = 5;
  e.shared->state.write()->find_server(kKey)->unread.clear();
  server::apply_event(*e.shared, kKey, created(50, kGeneral, kAlice, "again"));
  EXPECT_EQ(e.shared->config.lock()->last_read.at(kKey).at(kGeneral), 5);  // an existing position stays
  EXPECT_FALSE(e.shared->config_dirty.load());
  server::apply_event(*e.shared, kKey, created(max, kDm, kOwn, "own DM"));
  EXPECT_EQ(e.shared->config.lock()->last_read.at(kKey).at(kDm), max);
  EXPECT_TRUE(std::filesystem::exists(e.tmp.path() / "config.json"));  // a DM's mark is saved at once
  EXPECT_EQ(e.repaints, 3);
  server::apply_event(*e.shared, "unknown", ev::Pong{});
  EXPECT_EQ(e.repaints, 3);
  server::apply_event(*e.shared, kKey, ev::Pong{});
  EXPECT_EQ(e.repaints, 4);
}

}  // namespace
}  // namespace tovra::enginetest
