// The message rows' and the conversation header's rules as tables: hover
// buttons and bar widths, reply excerpts, name colours, the GIF-only rule,
// the edit keys, attachment boxes and sizes, mentions, retries and the
// header's record, button and width rule.
#include <gtest/gtest.h>

#include <variant>

#include "app/chat/channel_view_rules.h"
#include "app/call/conversation_header.h"
#include "app/chat/gif_picker.h"
#include "app/chat/message_rules.h"

namespace tovra::chat {
namespace {

// Calls the rules behind the message rows, the conversation header and the channel view as plain
// functions, with no frame drawn. Small builders make members, messages and a server with one
// direct conversation, and the tests compare the rules' results with expected values, often from a
// table of cases. Many rules only return a value, but a retry appends to the caller's action list
// and the first-page rule changes the set it is given. The calls in that last test therefore build
// on each other and can't be reordered.
Member member(std::string id, std::string name, MemberRole role = MemberRole::Member,
              std::vector<std::int64_t> roles = {}) {
  Member m;
  m.user_id = std::move(id);
  m.name = std::move(name);
  m.role = role;
  m.roles = std::move(roles);
  return m;
}

// A server where the own user "me" has `role` and, optionally, a role with `perms`.
state::ServerState server_as(MemberRole role, std::uint64_t perms = 0) {
  state::ServerState s("k", "Friends", "h:1");
  RoleDef r;
  r.id = 3;
  r.name = "Mods";
  r.perms = perms;
  s.roles.push_back(r);
  // Role 3 is defined in either case but given to the own member only when perms is not zero, so
  // perms 0 tests the rank alone.
  s.me = member("me", "Ada", role, perms ? std::vector<std::int64_t>{3} : std::vector<std::int64_t>{});
  // The own member is stored both as s.me and under its id, so a rule that reads either place
  // finds the same rights.
  s.members["me"] = *s.me;
  s.members["bob"] = member("bob", "Bob");
  Dm d;
  // 900 is the one direct conversation; the tests use 5 as an ordinary channel.
  d.id = 900;
  d.with = "bob";
  s.dms.push_back(d);
  return s;
}

// The expected widths follow 8 + 30 per button: two buttons give 68, three 98 and four 128. A new
// button changes both columns of the table.
TEST(HoverBar, ButtonsAndWidthsByRightsAndPlace) {
  using B = BarButton;
  // Vectors compare element by element, so the order of the buttons is checked along with their
  // presence.
  const std::vector<B> two{B::AddReaction, B::Reply}, others_deletable{B::AddReaction, B::Reply, B::Delete},
      own{B::AddReaction, B::Reply, B::Edit, B::Delete};
  struct Case {
    const char* name;
    MemberRole role;
    std::uint64_t perms;
    bool own, direct;
    std::vector<B> buttons;
    float width;
  };
  // Delete on another's message needs a rank of admin or owner, or the 0x08 bit, and a channel: in
  // a direct conversation even the owner gets two buttons. 0xf7 is the low eight bits without
  // 0x08, which shows that no other bit among them grants it.
  const Case cases[] = {
      {"member, other's, channel", MemberRole::Member, 0, false, false, two, 68},
      {"member, own, channel", MemberRole::Member, 0, true, false, own, 128},
      {"member, other's, direct", MemberRole::Member, 0, false, true, two, 68},
      {"member, own, direct", MemberRole::Member, 0, true, true, own, 128},
      {"admin, other's, channel", MemberRole::Admin, 0, false, false, others_deletable, 98},
      {"admin, own, channel", MemberRole::Admin, 0, true, false, own, 128},
      {"admin, other's, direct", MemberRole::Admin, 0, false, true, two, 68},
      {"owner, other's, channel", MemberRole::Owner, 0, false, false, others_deletable, 98},
      {"owner, own, channel", MemberRole::Owner, 0, true, false, own, 128},
      {"owner, other's, direct", MemberRole::Owner, 0, false, true, two, 68},
      {"owner, own, direct", MemberRole::Owner, 0, true, true, own, 128},
      {"0x08 role, other's, channel", MemberRole::Member, 0x08, false, false, others_deletable, 98},
      {"0x08 role, other's, direct", MemberRole::Member, 0x08, false, true, two, 68},
      {"0x08 role, own, channel", MemberRole::Member, 0x08, true, false, own, 128},
      {"other bits only, other's, channel", MemberRole::Member, 0xf7, false, false, two, 68},
  };
  for (const Case& c : cases) {
    const HoverBar bar = hover_bar(c.own, c.direct, server_as(c.role, c.perms));
    EXPECT_EQ(bar.buttons, c.buttons) << c.name;
    EXPECT_EQ(bar.width, c.width) << c.name;
  }
  // Without an own membership nobody else's message can be deleted.
  state::ServerState stranger("k", "n", "a");
  EXPECT_EQ(hover_bar(false, false, stranger).buttons, two);
}

TEST(HoverBar, DirectConversationsAreTheServersDms) {
  const state::ServerState s = server_as(MemberRole::Owner);
  EXPECT_TRUE(is_direct_message(s, 900));
  EXPECT_FALSE(is_direct_message(s, 5));
}

Message message(std::int64_t id, std::string author, std::string content) {
  Message m;
  m.id = id;
  m.channel_id = 5;
  m.author = std::move(author);
  m.content = std::move(content);
  return m;
}

// A reply line is the author's name, two spaces and at most 80 characters of the message, with
// line breaks turned into spaces. The second value is the author's id, empty when the message
// isn't in the loaded list.
TEST(ReplyText, ExcerptsAndMissingMessages) {
  const state::ServerState s = server_as(MemberRole::Member);
  const std::string eighty(80, 'a');
  const std::string line_breaks = "one\ntwo\r\nthree";
  state::MessageList loaded;
  // Exactly at the limit, so it is shown whole; the next message has one character more and is cut
  // to 80 with an ellipsis.
  loaded.upsert(message(10, "bob", eighty));
  loaded.upsert(message(11, "bob", eighty + "b"));
  // This author is no member, so the name falls back to "user-" and the first six characters of
  // the id, here "ghost-".
  loaded.upsert(message(12, "ghost-user-id", "one\ntwo"));
  loaded.upsert(message(13, "bob", std::string(79, 'x') + "\u00e9\u00e9"));
  struct Case {
    std::int64_t id;
    ReplyText want;
  };
  const Case cases[] = {
      {10, {"Bob  " + eighty, "bob"}},
      {11, {"Bob  " + eighty + "\u2026", "bob"}},
      {12, {"user-ghost-  one two", "ghost-user-id"}},
      // Characters, not bytes: 81 characters of which two take two bytes.
      {13, {"Bob  " + std::string(79, 'x') + "\u00e9\u2026", "bob"}},
      {99, {"Original message was deleted or is older", std::nullopt}},
  };
  for (const Case& c : cases) EXPECT_EQ(reply_text(s, loaded, c.id), c.want) << c.id;
}

// The coloured role with the highest position wins, then the rank's colour; someone who has left
// gets the plain member's colour.
TEST(AuthorColour, RoleColourThenRankThenStranger) {
  state::ServerState s("k", "n", "a");
  RoleDef plain, red, blue;
  plain.id = 1, plain.position = 9;
  red.id = 2, red.color = 0xff0000, red.position = 5;
  blue.id = 3, blue.color = 0x0000ff, blue.position = 1;
  s.roles = {plain, red, blue};
  s.members["m"] = member("m", "M");
  s.members["a"] = member("a", "A", MemberRole::Admin);
  s.members["o"] = member("o", "O", MemberRole::Owner);
  // The roles are listed out of order on purpose: plain at position 9 has no colour and is passed
  // over, then red at 5 beats blue at 1, though blue comes first in the list.
  s.members["c"] = member("c", "C", MemberRole::Owner, {1, 3, 2});
  // The only role has no colour, so the admin's rank colour applies.
  s.members["p"] = member("p", "P", MemberRole::Admin, {1});
  const std::pair<const char*, std::uint32_t> cases[] = {
      {"m", 0xeee6df}, {"a", 0xec8f63}, {"o", 0xf5b041}, {"c", 0xff0000}, {"p", 0xec8f63}, {"gone", 0xeee6df}};
  for (const auto& [who, colour] : cases) EXPECT_EQ(author_colour(s, who), colour) << who;
}

TEST(GifOnly, OneLinkAloneHidesTheText) {
  const giphy::ServiceSettings g;
  const std::string link = "https://media.giphy.com/media/abc/giphy.gif";
  struct Case {
    std::string content;
    std::size_t links;
    bool text;
  };
  // Spaces and line breaks around a lone link don't count as text, but a word or a second link
  // does. A link with plain http or an explicit port isn't recognised, so it stays visible as
  // text.
  const Case cases[] = {
      {link, 1, false},
      {"  " + link + " \n", 1, false},
      {"look " + link, 1, true},
      {link + " " + link, 2, true},
      {"http://media.giphy.com/media/abc/giphy.gif", 0, true},
      {"https://media.giphy.com:8443/media/abc/giphy.gif", 0, true},
      {"plain words", 0, true},
      {"", 0, false},
  };
  for (const Case& c : cases) {
    const auto links = message_gif_links(c.content, g);
    EXPECT_EQ(links.size(), c.links) << c.content;
    // Text is drawn when there is content and it isn't just one link. Empty content stops at the
    // first test, so gif_only isn't called for it.
    EXPECT_EQ(!c.content.empty() && !gif_only(c.content, links), c.text) << c.content;
  }
}

TEST(EditKeys, EscapeWinsAndOnlyChangedTextIsSent) {
  struct Case {
    const char* name;
    bool escape, enter;
    const char* edit;
    EditOutcome want;
  };
  // The first value of the outcome tells whether the edit ends, the second is the text to send, if
  // there is one. Enter on nothing but spaces ends the edit without sending an empty message.
  const Case cases[] = {
      {"no key", false, false, "new", {false, std::nullopt}},
      {"escape", true, false, "new", {true, std::nullopt}},
      {"escape and enter", true, true, "new", {true, std::nullopt}},
      {"enter, changed", false, true, "  new text ", {true, "new text"}},
      {"enter, unchanged", false, true, "old text", {true, std::nullopt}},
      {"enter, unchanged but spaced", false, true, " old text\n", {true, std::nullopt}},
      {"enter, only spaces", false, true, "   ", {true, std::nullopt}},
  };
  // The stored text has a leading space, so the unchanged cases pass only if both sides are
  // trimmed before they are compared.
  for (const Case& c : cases) EXPECT_EQ(edit_keys(c.escape, c.enter, c.edit, " old text"), c.want) << c.name;
}

TEST(Attachments, BoxesFitsAndSizes) {
  struct Box {
    std::uint32_t w, h;
    float avail;
    ImVec2 want;
  };
  // An unknown size gives a box 320 wide, or as wide as the list down to 120, with a height of 5/8
  // of the width: 200 gives 125. A known size is scaled to fit 400 x 300, so 800 x 1200 takes the
  // scale 0.25 and becomes 200 x 300.
  const Box boxes[] = {
      {0, 0, 600, {320, 200}},      // no stored size
      {0, 50, 600, {320, 200}},     // one side unknown
      {0, 0, 200, {200, 125}},      // narrower list
      {0, 0, 60, {120, 75}},        // never below the 120 clamp
      {4000, 100, 600, {400, 48}},  // scale 0.1, height raised to 48
      {100, 80, 600, {100, 80}},    // never enlarged
      {800, 1200, 600, {200, 300}},
  };
  for (const Box& b : boxes) {
    const ImVec2 got = attachment_box(b.w, b.h, b.avail);
    EXPECT_FLOAT_EQ(got.x, b.want.x) << b.w << "x" << b.h << " in " << b.avail;
    EXPECT_FLOAT_EQ(got.y, b.want.y) << b.w << "x" << b.h << " in " << b.avail;
  }
  // The picture inside the 400 x 48 box keeps its proportions.
  const ImVec2 fitted = fit_inside(ImVec2(1600, 40), ImVec2(400, 48));
  // The width decides: 400 / 1600 is 0.25, and 40 * 0.25 gives 10, well within the 48.
  EXPECT_FLOAT_EQ(fitted.x, 400);
  EXPECT_FLOAT_EQ(fitted.y, 10);

  // Below 1,048,576 bytes the size is in whole KB, rounded down but at least 1: 2047 bytes show 1
  // KB and 10 bytes do too. From there on it is in MB with one decimal.
  const std::pair<std::uint64_t, const char*> sizes[] = {
      {1023, "pic.png  \u00b7  1 KB"},    {2047, "pic.png  \u00b7  1 KB"},    {10, "pic.png  \u00b7  1 KB"},
      {1'048'575, "pic.png  \u00b7  1023 KB"}, {1'048'576, "pic.png  \u00b7  1.0 MB"},
      {1'572'864, "pic.png  \u00b7  1.5 MB"}};
  for (const auto& [bytes, text] : sizes) {
    Attachment a;
    a.name = "pic.png";
    a.size = bytes;
    EXPECT_EQ(attachment_tooltip(a), text) << bytes;
  }
}

TEST(Mentions, TheEnginesQueryAndNeverTheOwnMessages) {
  state::ServerState s = server_as(MemberRole::Member);
  RoleDef loud;
  loud.id = 4;
  loud.name = "Loud";
  // The 0x40 bit is what makes an @everyone or @here count; Lou holds it through role 4, while Bob
  // has no role.
  loud.perms = 0x40;
  s.roles.push_back(loud);
  s.members["lou"] = member("lou", "Lou", MemberRole::Member, {4});
  struct Case {
    const char* author;
    const char* text;
    bool want;
  };
  // Names match in either case, and a message by the own user never counts, even when it names
  // that user.
  const Case cases[] = {
      {"bob", "hi @Ada", true},           {"bob", "hi @ada", true},     {"me", "hi @Ada", false},
      {"me", "@everyone look", false},    {"bob", "@everyone", false},  {"lou", "@everyone", true},
      {"lou", "@here", true},             {"bob", "hello", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(mentions_user(s, "me", message(1, c.author, c.text)), c.want) << c.author << ": " << c.text;
}

TEST(Reactions, HoverTextAndOwnMark) {
  const state::ServerState s = server_as(MemberRole::Member);
  Reaction r;
  r.emoji = "\U0001F44D";
  r.users = {"bob", "me", "zed-unknown"};
  // Names follow the order of the users list, with the own user named like the others and an
  // unknown id shortened to six characters.
  EXPECT_EQ(reaction_hover_text(s, r), "Bob, Ada, user-zed-un reacted with \U0001F44D");
  EXPECT_TRUE(reacted(r, "me"));
  EXPECT_FALSE(reacted(r, "lou"));
}

TEST(Retry, DiscardsThenSendsTheSameMessage) {
  state::PendingMessage p;
  p.nonce = "n1";
  p.text = "again";
  p.reply_to = 7;
  p.failure = "boom";
  // The pending message holds its bytes through a shared pointer, so the check on the sent
  // attachment compares the contents.
  p.attachments.push_back({"a.png", std::make_shared<const Bytes>(Bytes{1, 2, 3})});
  std::vector<app::UiAction> actions;
  retry_pending("k", 5, p, actions);
  // The order matters as well as the number: the failed entry is discarded first, then the same
  // text goes out as a new message.
  ASSERT_EQ(actions.size(), 2u);
  // get_if gives null when the variant holds another action, so each pointer is asserted before it
  // is read.
  const auto* discard = std::get_if<app::action::DiscardPending>(&actions[0]);
  ASSERT_NE(discard, nullptr);
  EXPECT_EQ(discard->server, "k");
  EXPECT_EQ(discard->channel, 5);
  EXPECT_EQ(discard->nonce, "n1");
  const auto* send = std::get_if<app::action::SendMessage>(&actions[1]);
  ASSERT_NE(send, nullptr);
  EXPECT_EQ(send->server, "k");
  EXPECT_EQ(send->channel, 5);
  EXPECT_EQ(send->text, "again");
  EXPECT_EQ(send->reply_to, std::optional<std::int64_t>(7));
  ASSERT_EQ(send->attachments.size(), 1u);
  EXPECT_EQ(send->attachments[0].name, "a.png");
  EXPECT_EQ(send->attachments[0].bytes, (std::vector<std::uint8_t>{1, 2, 3}));
}

TEST(Header, RecordsButtonsAndTheWideRule) {
  state::ServerState s = server_as(MemberRole::Member);
  Channel general;
  general.id = 5;
  general.name = "general";
  general.topic = "talk here";
  // The record comes from the channel if there is one, otherwise from the other person's id, with
  // "@" before the name and no topic.
  EXPECT_EQ(header_record(s, &general, std::nullopt).name, "general");
  EXPECT_EQ(header_record(s, nullptr, std::string("bob")).name, "@Bob");
  EXPECT_EQ(header_record(s, nullptr, std::string("q1w2e3r4t5")).name, "@user-q1w2e3");
  EXPECT_TRUE(header_record(s, nullptr, std::string("bob")).topic.empty());

  struct Case {
    bool beside, direct, shown;
    HeaderButtonChoice want;
  };
  // A chat beside something else gets the close button whatever the other two flags are. Otherwise
  // a direct conversation has no button, and in a channel the label depends on whether the member
  // list is shown.
  const Case cases[] = {
      {true, false, true, {HeaderButton::CloseChat, "Close chat"}},
      {true, true, false, {HeaderButton::CloseChat, "Close chat"}},
      {false, false, true, {HeaderButton::MemberList, "Hide member list"}},
      {false, false, false, {HeaderButton::MemberList, "Show member list"}},
      {false, true, true, {HeaderButton::None, ""}},
  };
  for (const Case& c : cases) EXPECT_EQ(header_button(c.beside, c.direct, c.shown), c.want);
  EXPECT_TRUE(header_shows_topic(general, false));
  EXPECT_FALSE(header_shows_topic(general, true));
  general.topic.clear();
  // An empty topic isn't shown even with the flag that allowed it above.
  EXPECT_FALSE(header_shows_topic(general, false));

  // The limit is exclusive: 820 itself is still narrow.
  EXPECT_FALSE(stage::header_is_wide(820));
  EXPECT_TRUE(stage::header_is_wide(820.5f));
  EXPECT_FALSE(stage::header_is_wide(400));
}

}  // namespace
}  // namespace tovra::chat

namespace tovra::chat {
namespace {

// The first page: once per connection, again after a drop, never while one
// is loading or once it has arrived.
TEST(ChannelViewRules, FirstPageOncePerConnection) {
  state::ServerState s("k", "n", "a");
  // The rule keeps its memory here: a call that returns true adds the server and channel, and
  // later calls read and remove them.
  std::set<ChatKey> asked;
  s.status = state::ConnStatus::connecting();
  EXPECT_FALSE(wants_first_page(asked, s, 5));  // not connected: nothing
  s.status = state::ConnStatus::connected();
  EXPECT_TRUE(wants_first_page(asked, s, 5));   // the first frame connected
  EXPECT_FALSE(wants_first_page(asked, s, 5));  // asked already
  s.view(5).loading = true;
  EXPECT_FALSE(wants_first_page(asked, s, 5));
  // The connection drops before the page arrives; once back it is asked again.
  s.view(5).loading = false;
  s.status = state::ConnStatus::reconnecting("lost", 1);
  // This call is needed for its effect too: while not connected, the rule drops the server's
  // pairs, which is why the next connected call asks again.
  EXPECT_FALSE(wants_first_page(asked, s, 5));
  s.status = state::ConnStatus::connected();
  EXPECT_TRUE(wants_first_page(asked, s, 5));
  EXPECT_FALSE(wants_first_page(asked, s, 5));
  // Loaded: the pair goes, and nothing is asked again (A -> B -> A).
  s.view(5).live = true;
  EXPECT_FALSE(wants_first_page(asked, s, 5));
  EXPECT_TRUE(asked.empty());
  // Channel 6 has no page yet, so it is asked for and its pair stored; channel 5 stays loaded and
  // is not asked for again.
  EXPECT_TRUE(wants_first_page(asked, s, 6));
  EXPECT_FALSE(wants_first_page(asked, s, 5));
  // Another server's pairs stay when this one drops.
  asked.insert({"other", 1});
  s.status = state::ConnStatus::failed("gone");
  // Called only for its effect on the set: the pair for channel 6 goes, and the other server's
  // pair must remain.
  wants_first_page(asked, s, 6);
  EXPECT_EQ(asked, (std::set<ChatKey>{{"other", 1}}));
}

TEST(ChannelViewRules, ViewMarkWhileUnreadOrWhenAnotherWasShown) {
  state::ServerState s("k", "n", "a");
  using Viewed = std::optional<std::pair<std::string, std::int64_t>>;
  // Nothing was shown before, so the view is marked even without unread messages.
  EXPECT_TRUE(wants_view_mark(std::nullopt, s, 5));
  EXPECT_FALSE(wants_view_mark(Viewed({"k", 5}), s, 5));
  EXPECT_TRUE(wants_view_mark(Viewed({"k", 6}), s, 5));
  // Channel ids can repeat between servers, so the server key has to match as well as the id.
  EXPECT_TRUE(wants_view_mark(Viewed({"j", 5}), s, 5));
  s.unread.insert(5);  // a new message arrived while shown
  EXPECT_TRUE(wants_view_mark(Viewed({"k", 5}), s, 5));
  // Cleared so that the mention count alone has to bring the mark.
  s.unread.clear();
  s.mentions[5] = 1;
  EXPECT_TRUE(wants_view_mark(Viewed({"k", 5}), s, 5));
}

}  // namespace
}  // namespace tovra::chat
