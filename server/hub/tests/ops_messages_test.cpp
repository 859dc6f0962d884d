// Message arms over a real store: sending with its checks, edits, deletes,
// reactions, history pages and typing notices.
#include "server/hub/ops_messages.h"

#include <fmt/format.h>

#include <fstream>

#include <sqlite3.h>

#include "proto/text.h"

#include "server/hub/permissions.h"
#include "server/hub/tests/ops_fixture.h"

namespace tovra::opstest {
namespace {

// Drives message requests through the hub against a real store and checks both sides of the
// outcome: the reply that run returns and the events queued for people's sessions. A test makes
// people with add, acts through run and reads a queue with events, which also empties it, so an
// earlier read or drain_all decides where the next expectation starts. State lives in the
// database, in the token buckets of a person's ctx and in clock_now, which tests push forward by
// hand. Where rate limits are not the subject, tests may refill tokens first so that a refusal
// comes from the check they mean to reach.
req::SendMessage say(std::int64_t channel, std::string text, std::string nonce = "n") {
  req::SendMessage m;
  m.channel_id = channel;
  m.content = std::move(text);
  m.nonce = std::move(nonce);
  return m;
}

class Messages : public Ops {
 protected:
  // The base SetUp has to run first, because creating the channel needs the hub it provides.
  void SetUp() override {
    Ops::SetUp();
    auto ch = hub->db().create_channel("general", 0);
    ASSERT_TRUE(ch.ok());
    general = ch->id;
  }

  // Inserts the store row alone and writes no bytes to disk, which is enough for the checks on
  // owner, kind and links. The id is n as 32 hex digits, so n = 7 gives 31 zeros and a 7; use a
  // different n for each file within a test.
  std::string attachment(const Person& owner, int n, FileKind kind = FileKind::Attachment) {
    db::StoredFile f;
    f.id = fmt::format("{:032x}", n);
    f.owner = owner.id;
    f.kind = kind;
    f.name = "file.png";
    f.mime = "image/png";
    f.size = 10;
    EXPECT_TRUE(hub->db().insert_file(f).ok());
    return f.id;
  }

  // Sends through run like a real request, so it spends a message token and queues events that
  // later expectations may have to drain. The reply is not used for the new id; it is read back as
  // the newest message of the channel. Channel 0 stands for general, and the result is 0 if the
  // channel has no messages.
  std::int64_t post(Person& p, std::string text, std::int64_t channel = 0) {
    auto o = run(p, say(channel ? channel : general, std::move(text)));
    EXPECT_TRUE(is_ok(o)) << refusal_text(o);
    auto page = hub->db().fetch_history(channel ? channel : general, std::nullopt, 1);
    return page.messages.empty() ? 0 : page.messages.back().id;
  }

  std::int64_t general = 0;
};

TEST(MessageText, CleaningCountsCharactersBeforeStrippingControls) {
  EXPECT_EQ(conn::clean_message_text("  hi \n"), "hi");
  // Tab and newline survive, while carriage return, delete and U+0085 are dropped. The literal is
  // split after \x7f because a hex escape takes as many hex digits as follow, and the e would
  // become part of it.
  EXPECT_EQ(conn::clean_message_text("a\tb\nc\rd\x7f" "e\u0085f"), "a\tb\ncdef");
  // Blank text gives no value at all, unlike the control-only text at the end, which gives an
  // empty string. Callers have to tell the two apart.
  EXPECT_FALSE(conn::clean_message_text(" \n\t "));
  std::string max;
  for (int i = 0; i < 4000; ++i) max += "\u00e9";  // 2 bytes each: characters count, not bytes
  EXPECT_TRUE(conn::clean_message_text(max));
  // One character more makes 4001 and fails, though the 4000 before it already took 8000 bytes.
  EXPECT_FALSE(conn::clean_message_text(max + "x"));
  // Only control characters: passes the count, comes out empty.
  EXPECT_EQ(conn::clean_message_text("\x01\x02"), "");
}

// A bare digit is refused but passes once the keycap marks follow, and a letter with the same mark
// still fails. Length matters too: the flag is seven code points of 4 bytes, 28 in all, and
// passes, while nine faces make 36 bytes and fail.
TEST(MessageText, StandardEmoji) {
  struct Case {
    const char* text;
    bool ok;
  } cases[] = {
      {"\U0001F600", true},
      {"1", false},
      {"1\uFE0F\u20E3", true},                                               // keycap one
      {"#\uFE0F\u20E3", true},
      {"a\u20E3", false},                                                    // only digits, * and # with a keycap
      {"\U0001F3F4\U000E0067\U000E0062\U000E0073\U000E0063\U000E0074\U000E007F", true},  // subdivision flag
      {"\U0001F468\u200D\U0001F469", true},                                  // joined
      {"\U0001F600\u200B", false},                                           // zero-width space
      {"\U0001F600 \U0001F600", false},
      {"\u0085", false},
      {"\uFE0E\U0001F600", false},
      {"", false},
      {"\U0001F600\U0001F600\U0001F600\U0001F600\U0001F600\U0001F600\U0001F600\U0001F600\U0001F600", false},  // 36 bytes
  };
  for (const auto& c : cases) EXPECT_EQ(conn::is_standard_emoji(c.text), c.ok) << c.text;
}

TEST_F(Messages, SendQueuesTheEventOnEverySessionWithTheNonceBeforeTheReply) {
  Person& a = add("a");
  Person& b = add("b");
  req::SendMessage m = say(general, "  hello  ", "nonce-1");
  auto o = run(a, m);
  ASSERT_TRUE(is_ok(o)) << refusal_text(o);
  // The sender is checked along with the other member: both get exactly one event, with trimmed
  // text and the same nonce, so a sending client can match the event to what it sent.
  for (Person* p : {&a, &b}) {
    auto got = of_type<ev::MessageCreated>(events(*p));
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].message.content, "hello");
    EXPECT_EQ(got[0].message.author, a.id);
    EXPECT_EQ(got[0].nonce, "nonce-1");
  }
}

// Some cases break more than one rule, so the expected text also fixes which check answers first.
// Eleven malformed ids with empty text must be refused for their number, not for the ids or the
// text.
TEST_F(Messages, SendRefusalsInOrder) {
  Person& a = add("a");
  Person& other = add("other");
  const std::string mine = attachment(a, 1);
  const std::string theirs = attachment(other, 2);
  const std::string picture = attachment(a, 3, FileKind::Avatar);
  struct Case {
    std::string name;
    req::SendMessage m;
    ErrorCode code;
    std::string text;
  };
  // Takes the message by value, so each case gets its own copy with its own files.
  auto with = [&](req::SendMessage m, std::vector<std::string> files) {
    m.attachments = std::move(files);
    return m;
  };
  const std::vector<Case> cases{
      {"nonce 65", say(general, "x", std::string(65, 'n')), ErrorCode::BadRequest, "bad message nonce"},
      {"11 attachments, unknown ids never looked at", with(say(general, ""), std::vector<std::string>(11, "zz")),
       ErrorCode::BadRequest, "too many attachments"},
      {"someone else's file", with(say(general, "x"), {theirs}), ErrorCode::BadRequest,
       "an attachment is missing; try sending it again"},
      {"a picture is no attachment", with(say(general, "x"), {picture}), ErrorCode::BadRequest,
       "an attachment is missing; try sending it again"},
      {"missing file", with(say(general, "x"), {std::string(32, 'f')}), ErrorCode::BadRequest,
       "an attachment is missing; try sending it again"},
      {"empty", say(general, "   "), ErrorCode::BadRequest, "message is empty or too long"},
      {"too long even with a file", with(say(general, std::string(4001, 'x')), {mine}), ErrorCode::BadRequest,
       "message is empty or too long"},
      {"unknown channel", say(9999, "x"), ErrorCode::NotFound, "No such channel."},
  };
  for (const auto& c : cases) {
    // Refused sends may cost tokens too; a full bucket before each case keeps the rate limit from
    // answering in place of the check under test.
    a.ctx->messages.tokens = 10;
    auto o = run(a, c.m);
    EXPECT_EQ(refusal_text(o), c.text) << c.name;
    EXPECT_EQ(refusal_code(o), c.code) << c.name;
  }
  // None of the refused sends may leave a row behind, whichever check stopped it.
  EXPECT_TRUE(hub->db().fetch_history(general, std::nullopt, 100).messages.empty());
  // A nonce of exactly 64 bytes and ten files with blank text are fine.
  std::vector<std::string> ten;
  // Numbers from 100 up keep these ids apart from files 1 to 3 above, which are already in the
  // store.
  for (int i = 0; i < 10; ++i) ten.push_back(attachment(a, 100 + i));
  a.ctx->messages.tokens = 10;
  auto o = run(a, with(say(general, "  ", std::string(64, 'n')), ten));
  ASSERT_TRUE(is_ok(o)) << refusal_text(o);
  auto page = hub->db().fetch_history(general, std::nullopt, 100);
  ASSERT_EQ(page.messages.size(), 1u);
  // Blank text is accepted here because files come with it, and it is stored as an empty string
  // rather than as the two spaces.
  EXPECT_EQ(page.messages[0].content, "");
  EXPECT_EQ(page.messages[0].attachments.size(), 10u);
  // Linked now: the same file can't go out twice.
  auto again = run(a, with(say(general, "again"), {ten[0]}));
  EXPECT_EQ(refusal_text(again), "an attachment is missing; try sending it again");
}

TEST_F(Messages, MessageBucketRefusesTheEleventhAndRefills) {
  Person& a = add("a");
  // The clock stands still through this loop, so nothing refills and the ten sends use up the
  // whole bucket.
  for (int i = 0; i < 10; ++i) ASSERT_TRUE(is_ok(run(a, say(general, "x")))) << i;
  auto o = run(a, say(general, "x"));
  EXPECT_EQ(refusal_code(o), ErrorCode::RateLimited);
  EXPECT_EQ(refusal_text(o), "You're sending messages too fast.");
  // A full token takes about 667 ms at this rate, so 700 ms is just enough for one send; 600 ms
  // would give only 0.9.
  clock_now += std::chrono::milliseconds(700);  // 1.05 tokens at 1.5 per second
  EXPECT_TRUE(is_ok(run(a, say(general, "x"))));
}

TEST_F(Messages, ReplyLinksAcrossChannelsOrToDeletedMessagesAreDropped) {
  Person& a = add("a", MemberRole::Admin);
  auto other = hub->db().create_channel("other", 0);
  ASSERT_TRUE(other.ok());
  const std::int64_t here = post(a, "first");
  const std::int64_t there = post(a, "elsewhere", other->id);
  const std::int64_t gone = post(a, "gone");
  // The delete has to come before the replies, so that the third target existed once but is gone
  // when it is linked to.
  ASSERT_TRUE(is_ok(run(a, req::DeleteMessage{gone})));
  for (auto [target, kept] : {std::pair{here, true}, {there, false}, {gone, false}}) {
    req::SendMessage m = say(general, "reply");
    m.reply_to = target;
    a.ctx->messages.tokens = 10;
    // A bad link doesn't fail the send. The reply is stored as an ordinary message and just loses
    // its target.
    ASSERT_TRUE(is_ok(run(a, m)));
    auto page = hub->db().fetch_history(general, std::nullopt, 1);
    EXPECT_EQ(page.messages.back().reply_to, kept ? std::optional<std::int64_t>(target) : std::nullopt);
  }
}

TEST_F(Messages, DirectMessagesReachOnlyTheirTwoMembersAndStopAtABlock) {
  Person& a = add("a");
  Person& b = add("b");
  Person& c = add("c");
  auto dm = hub->db().open_dm(a.id, b.id);
  ASSERT_TRUE(dm.ok());
  ASSERT_TRUE(is_ok(run(a, say(dm->channel_id, "psst"))));
  EXPECT_EQ(of_type<ev::MessageCreated>(events(a)).size(), 1u);
  EXPECT_EQ(of_type<ev::MessageCreated>(events(b)).size(), 1u);
  EXPECT_TRUE(events(c).empty());
  // Outsiders can't see or post into it.
  EXPECT_EQ(refusal_text(run(c, say(dm->channel_id, "hi"))), "No such channel.");
  // Outsiders get the same text as for a channel that doesn't exist, so the refusal doesn't reveal
  // that the conversation is there.
  EXPECT_EQ(refusal_text(run(c, req::FetchHistory{dm->channel_id, std::nullopt, 50})), "No such channel.");
  // The block is stored from b towards a, and it is a's next send that it stops. As a is a member
  // and knows the channel, the answer is Forbidden rather than not found.
  ASSERT_TRUE(hub->db().add_relation(b.id, a.id, db::StoredRelation::Blocked).ok());
  auto o = run(a, say(dm->channel_id, "hello?"));
  EXPECT_EQ(refusal_code(o), ErrorCode::Forbidden);
  EXPECT_EQ(refusal_text(o), "You can't message this person.");
}

TEST_F(Messages, WhenTheStoreCantPlaceAChannelItsEventsReachNobody) {
  Person& a = add("a");
  Person& b = add("b");
  Person& c = add("c");
  auto dm = hub->db().open_dm(a.id, b.id);
  ASSERT_TRUE(dm.ok());
  const std::int64_t id = post(a, "psst", dm->channel_id);
  // Clears the event of the post itself, which went out while the store still worked; otherwise
  // b's queue would not be empty at the end.
  drain_all();
  // From here on every read of the direct-message pairs fails.
  sqlite3* raw = nullptr;
  ASSERT_EQ(sqlite3_open((dir.path() / "tovra.db").c_str(), &raw), SQLITE_OK);
  // A second connection renames the table under the running hub. Queries that name dms now fail,
  // while messages can still be read and deleted, which is what separates the two outcomes below.
  EXPECT_EQ(sqlite3_exec(raw, "ALTER TABLE dms RENAME TO dms_away", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(raw);
  // An edit can no longer rule out a block: refused, and nothing goes out.
  EXPECT_EQ(refusal_text(run(a, req::EditMessage{id, "edited"})), "No such channel.");
  // The author's own delete still works, but its event can't be known to
  // be for the two of them alone, so it reaches nobody rather than everyone.
  EXPECT_TRUE(is_ok(run(a, req::DeleteMessage{id})));
  // c is the outsider who would see the event if a failed lookup were taken to mean a public
  // channel.
  EXPECT_TRUE(events(c).empty());
  EXPECT_TRUE(events(b).empty());
}

TEST_F(Messages, EditChecksAndEvent) {
  Person& a = add("a");
  Person& b = add("b", MemberRole::Admin);
  const std::int64_t id = post(a, "first");
  drain_all();
  EXPECT_EQ(refusal_text(run(a, req::EditMessage{id, " "})), "message is empty or too long");
  // An id that was never used gets the same answer as a deleted message.
  EXPECT_EQ(refusal_text(run(a, req::EditMessage{id + 100, "x"})), "gone");
  auto o = run(b, req::EditMessage{id, "admins can't either"});
  EXPECT_EQ(refusal_code(o), ErrorCode::Forbidden);
  EXPECT_EQ(refusal_text(o), "You can only edit your own messages.");
  ASSERT_TRUE(is_ok(run(a, req::EditMessage{id, "second"})));
  auto got = of_type<ev::MessageUpdated>(events(b));
  // Exactly one update shows that the three refused edits before it sent nothing.
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].message.content, "second");
  EXPECT_TRUE(got[0].message.edited_at.has_value());
}

TEST_F(Messages, DeleteRights) {
  Person& author = add("author");
  Person& plain = add("plain");
  Person& mod = add("mod");
  Person& admin = add("admin", MemberRole::Admin);
  auto role = hub->db().create_role("mods", 0, 0x08, false);
  ASSERT_TRUE(role.ok());
  // mod differs from plain by this role alone, so a delete that works for mod and not for plain is
  // owed to the role.
  ASSERT_TRUE(hub->db().set_member_roles(mod.id, {role->id}).ok());

  const std::int64_t m1 = post(author, "one");
  auto o = run(plain, req::DeleteMessage{m1});
  EXPECT_EQ(refusal_code(o), ErrorCode::Forbidden);
  EXPECT_EQ(refusal_text(o), "You can't delete that message.");
  drain_all();
  EXPECT_TRUE(is_ok(run(mod, req::DeleteMessage{m1})));
  auto got = of_type<ev::MessageDeleted>(events(plain));
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].message_id, m1);
  EXPECT_EQ(got[0].channel_id, general);
  // Deleting what is gone is fine and quiet.
  EXPECT_TRUE(is_ok(run(mod, req::DeleteMessage{m1})));
  EXPECT_TRUE(events(plain).empty());

  // In a direct message even an admin may delete only their own.
  auto dm = hub->db().open_dm(author.id, admin.id);
  ASSERT_TRUE(dm.ok());
  const std::int64_t m2 = post(author, "private", dm->channel_id);
  // admin is one of the two members here and can see the message, so the refusal is about rights,
  // not visibility.
  EXPECT_EQ(refusal_text(run(admin, req::DeleteMessage{m2})), "You can't delete that message.");
  EXPECT_TRUE(is_ok(run(author, req::DeleteMessage{m2})));
}

TEST_F(Messages, DeleteShredsTheAttachmentFiles) {
  Person& a = add("a");
  const std::string id = attachment(a, 7);
  // attachment() made only the row, so the file is put on disk by hand under its id. The stream
  // closes at the end of its own block, before the delete needs the file.
  std::filesystem::create_directories(hub->files_dir());
  { std::ofstream(hub->files_dir() / id) << "data"; }
  req::SendMessage m = say(general, "file");
  m.attachments = {id};
  ASSERT_TRUE(is_ok(run(a, m)));
  const std::int64_t msg = hub->db().fetch_history(general, std::nullopt, 1).messages.back().id;
  ASSERT_TRUE(is_ok(run(a, req::DeleteMessage{msg})));
  EXPECT_FALSE(std::filesystem::exists(hub->files_dir() / id));
}

TEST_F(Messages, Reactions) {
  Person& a = add("a");
  Person& b = add("b");
  const std::int64_t id = post(a, "react to me");
  CustomEmoji party{std::string(31, '0') + "1", "party", false, a.id};
  ASSERT_TRUE(hub->db().add_emoji(party).ok());
  drain_all();

  // Refills the reaction bucket on each call, since this test reacts far more than 15 times
  // without moving the clock. Message 0 stands for the one posted above.
  auto react = [&](Person& p, std::string emoji, bool add = true, std::int64_t msg = 0) {
    p.ctx->reactions.tokens = 15;
    return run(p, req::React{msg ? msg : id, std::move(emoji), add});
  };
  EXPECT_EQ(refusal_text(react(a, "x")), "not an emoji");
  // This one has the shape of a custom emoji, so it passes as a tag and fails on the lookup of its
  // id instead.
  EXPECT_EQ(refusal_text(react(a, "<:nope:123>")), "not an emoji on this server");
  EXPECT_EQ(refusal_text(react(a, "\U0001F600", true, id + 50)), "gone");
  // The animated form with a wrong name is stored in the still form, stored name.
  ASSERT_TRUE(is_ok(react(b, " <a:wrong:" + party.id + ">> ")));
  ASSERT_TRUE(is_ok(react(a, " \U0001F600 ")));
  ASSERT_TRUE(is_ok(react(a, "\U0001F600")));  // again: no second entry
  auto got = of_type<ev::MessageUpdated>(events(b));
  // The repeated reaction adds no entry but still sends an update, hence three events for two
  // entries.
  ASSERT_EQ(got.size(), 3u);
  const auto& reactions = got.back().message.reactions;
  ASSERT_EQ(reactions.size(), 2u);
  EXPECT_EQ(reactions[0].emoji, "<:party:" + party.id + ">");
  EXPECT_EQ(reactions[1].emoji, "\U0001F600");
  EXPECT_EQ(reactions[1].users, std::vector<std::string>{a.id});
  ASSERT_TRUE(is_ok(react(a, "\U0001F600", false)));
  // Taking away the last user removes the whole entry, leaving just the custom emoji.
  EXPECT_EQ(hub->db().get_message(id)->reactions.size(), 1u);

  // Twenty different emoji at most; removing is always allowed.
  for (char32_t cp = 0x1F601; hub->db().count_distinct_reactions(id) < 20; ++cp) {
    std::string e;
    // One distinct emoji is left at this point, so the loop adds nineteen, U+1F601 to U+1F613, to
    // reach twenty.
    text::append_utf8(e, cp);
    ASSERT_TRUE(is_ok(react(a, e)));
  }
  EXPECT_EQ(refusal_text(react(b, "\U0001F9E1")), "too many different reactions");
  // The limit looks at how many different emoji the message has, not at whether this one is new:
  // U+1F601 is already there from a, and b is still refused.
  EXPECT_EQ(refusal_text(react(b, "\U0001F601")), "too many different reactions");
  EXPECT_TRUE(is_ok(react(a, "\U0001F601", false)));
}

TEST_F(Messages, ReactionBucketChargesRefusedReactionsToo) {
  Person& a = add("a");
  // Message 1 doesn't exist, yet the answer is about the emoji, so that check comes before the
  // message lookup. The sixteenth identical request is answered by the bucket, which shows that it
  // is charged before either.
  for (int i = 0; i < 15; ++i) EXPECT_EQ(refusal_text(run(a, req::React{1, "x", true})), "not an emoji");
  auto o = run(a, req::React{1, "x", true});
  EXPECT_EQ(refusal_code(o), ErrorCode::RateLimited);
  EXPECT_EQ(refusal_text(o), "You're reacting too fast.");
}

TEST_F(Messages, HistoryPagesAndTheSizeCap) {
  Person& a = add("a");
  for (int i = 0; i < 5; ++i) {
    a.ctx->messages.tokens = 10;
    post(a, fmt::format("m{}", i));
  }
  auto o = run(a, req::FetchHistory{general, std::nullopt, 3});
  ASSERT_TRUE(o.ok());
  auto h = std::get<ev::History>(o.value());
  ASSERT_EQ(h.messages.size(), 3u);
  // Of m0 to m4 the newest three are picked but listed oldest first, so the page starts at m2. It
  // is not complete because m0 and m1 are still older.
  EXPECT_EQ(h.messages[0].content, "m2");
  EXPECT_FALSE(h.complete);
  // The id of the oldest message seen is the cursor for the next page, and that message itself is
  // not repeated.
  o = run(a, req::FetchHistory{general, h.messages[0].id, 3});
  h = std::get<ev::History>(o.value());
  ASSERT_EQ(h.messages.size(), 2u);
  EXPECT_EQ(h.messages[0].content, "m0");
  EXPECT_TRUE(h.complete);
  EXPECT_EQ(refusal_text(run(a, req::FetchHistory{777, std::nullopt, 3})), "No such channel.");

  // The cap: oldest messages go first, one message always stays.
  std::vector<Message> page(3);
  page[0].content = std::string(300'000, 'a');
  page[1].content = std::string(300'000, 'b');
  page[2].content = std::string(300'000, 'c');
  bool complete = true;
  conn::cap_history_page(page, complete);
  // By the estimate at the end of this test each message counts 300,400, so three make 901,200 and
  // are cut to two at 600,800.
  ASSERT_EQ(page.size(), 2u);
  EXPECT_EQ(page[0].content[0], 'b');
  EXPECT_FALSE(complete);
  std::vector<Message> huge(2);
  huge[1].content = std::string(800'000, 'z');
  complete = true;
  conn::cap_history_page(huge, complete);
  // The dropped message was the small one: age decides, not size. What stays is over the limit by
  // itself, but a page is never cut to nothing.
  EXPECT_EQ(huge.size(), 1u);
  EXPECT_FALSE(complete);
  complete = true;
  conn::cap_history_page(huge, complete);
  EXPECT_EQ(huge.size(), 1u);
  // Nothing was dropped this time, so the flag keeps the value it came in with; the function
  // clears it only when it cuts.
  EXPECT_TRUE(complete);
  // The estimate counts attachments, reactions and their users.
  Message m;
  m.content = "abc";
  m.attachments.push_back(Attachment{"id", "name.png", "image/png"});
  m.reactions.push_back(Reaction{"e", {"u1", "u22"}});
  // Adds up to 607. An attachment counts its name plus a fixed 160, whatever the length of its id
  // and type; a reaction counts its text plus 24, and each user id 3 more than its length.
  EXPECT_EQ(conn::history_estimate(m), 400u + 3 + (8 + 160) + (1 + 24 + (2 + 3) + (3 + 3)));
}

TEST_F(Messages, TypingIsThrottledPerChannelAndSkipsTheSendersSession) {
  Person& a = add("a");
  Person& b = add("b");
  auto other = hub->db().create_channel("other", 0);
  ASSERT_TRUE(other.ok());
  EXPECT_TRUE(is_ok(run(a, req::Typing{general})));
  EXPECT_TRUE(is_ok(run(a, req::Typing{general})));
  EXPECT_TRUE(is_ok(run(a, req::Typing{other->id})));
  EXPECT_TRUE(is_ok(run(a, req::Typing{12345})));  // never an error
  auto got = of_type<ev::Typing>(events(b));
  // Four requests give two events: the repeat in general is swallowed, the other channel has its
  // own throttle, and the unknown channel is accepted in silence.
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].channel_id, general);
  EXPECT_EQ(got[0].user_id, a.id);
  EXPECT_EQ(got[1].channel_id, other->id);
  EXPECT_TRUE(events(a).empty());
  clock_now += std::chrono::milliseconds(1499);
  EXPECT_TRUE(is_ok(run(a, req::Typing{general})));
  EXPECT_TRUE(events(b).empty());
  // Now 1500 ms have passed since the notice that went out. The throttled try a millisecond ago
  // didn't restart the wait, or this one would be held back too.
  clock_now += std::chrono::milliseconds(1);
  EXPECT_TRUE(is_ok(run(a, req::Typing{general})));
  EXPECT_EQ(of_type<ev::Typing>(events(b)).size(), 1u);
}

}  // namespace
}  // namespace tovra::opstest
