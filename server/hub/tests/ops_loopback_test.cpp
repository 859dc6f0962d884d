// Message arms end to end: three logged-in clients over QUIC on loopback.
#include "server/hub/tests/harness.h"

namespace tovra::hubtest {
namespace {

// One coroutine plays all three clients, so later checks depend on which frames earlier steps left
// unread. Ben and Cat read nothing until Ann has sent, edited, reacted and deleted.
TEST(OpsLoopback, ThreeClientsSeeMessagesEditsReactionsAndDeletesInOrder) {
  Community c;
  auto ch = c.hub->db().create_channel("general", 0);
  ASSERT_TRUE(ch.ok());
  const std::int64_t general = ch->id;
  auto ka = crypto::new_identity();
  auto kb = crypto::new_identity();
  auto kc = crypto::new_identity();
  c.run([&]() -> asio::awaitable<void> {
    auto a = co_await TestClient::connect(c);
    EXPECT_TRUE(is_ready(co_await a.login(ka, kOwnerCode, "Ann")));
    auto b = co_await TestClient::connect(c);
    EXPECT_TRUE(is_ready(co_await b.login(kb, kMemberCode, "Ben")));
    auto cc = co_await TestClient::connect(c);
    EXPECT_TRUE(is_ready(co_await cc.login(kc, kMemberCode, "Cat")));

    // Send: the sender's own event comes before its ok.
    req::SendMessage m;
    m.channel_id = general;
    m.content = "hello";
    m.nonce = "n1";
    auto sent = co_await call(a, 10, m);
    EXPECT_EQ(sent.size(), 2u);
    auto* created = std::get_if<ev::MessageCreated>(&sent.front().ev);
    EXPECT_NE(created, nullptr);
    // The ASSERT macros leave through a plain return, which a coroutine can't contain, so a failed
    // precondition in here is an EXPECT followed by co_return.
    if (!created) co_return;
    EXPECT_EQ(created->nonce, "n1");
    EXPECT_TRUE(std::holds_alternative<ev::Ok>(sent.back().ev));
    const std::int64_t id = created->message.id;

    // (Requests are named locals: g++ 12 mishandles aggregate temporaries
    // inside co_await expressions.)
    Request edit = req::EditMessage{id, "hello, all"};
    Request react = req::React{id, "\U0001F44D", true};
    Request del = req::DeleteMessage{id};
    // Only the first element names std::pair; the other braces convert to its type. The order
    // matters: once the delete has run there is no message left to edit or react to.
    for (auto [n, r] : {std::pair{11, &edit}, {12, &react}, {13, &del}}) {
      auto got = co_await call(a, n, *r);
      EXPECT_TRUE(std::holds_alternative<ev::Ok>(got.back().ev));
    }

    for (TestClient* t : {&b, &cc}) {
      auto f1 = co_await next_relevant(*t);
      auto* c1 = std::get_if<ev::MessageCreated>(&f1.ev);
      // The content is still "hello" although the message has been edited and deleted by now: an
      // event carries the message as it was when the event was made.
      EXPECT_TRUE(c1 && c1->message.content == "hello" && c1->message.author == ka.user_id());
      auto f2 = co_await next_relevant(*t);
      auto* e2 = std::get_if<ev::MessageUpdated>(&f2.ev);
      EXPECT_TRUE(e2 && e2->message.content == "hello, all" && e2->message.edited_at);
      auto f3 = co_await next_relevant(*t);
      auto* r3 = std::get_if<ev::MessageUpdated>(&f3.ev);
      EXPECT_TRUE(r3 && r3->message.reactions.size() == 1 && r3->message.reactions[0].emoji == "\U0001F44D");
      auto f4 = co_await next_relevant(*t);
      auto* d4 = std::get_if<ev::MessageDeleted>(&f4.ev);
      EXPECT_TRUE(d4 && d4->message_id == id && d4->channel_id == general);
    }
    // The sender saw the three later events before their replies too.

    // A member without the bit is refused.
    req::CreateChannel nc;
    nc.name = "new";
    auto refused = co_await call(b, 20, nc);
    auto err = error_of(refused.back());
    EXPECT_TRUE(err && err->code == ErrorCode::Forbidden &&
                err->message == "You don't have permission to manage channels.");

    // Typing twice: one notice, not to the typer; it lands before Ben's next message.
    Request typing = req::Typing{general};
    co_await call(b, 21, typing);
    co_await call(b, 22, typing);
    req::SendMessage after;
    after.channel_id = general;
    after.content = "typed";
    co_await call(b, 23, after);
    // Ben's message marks the end of the typing step. A second typing notice would arrive as t2,
    // where only MessageCreated passes.
    for (TestClient* t : {&a, &cc}) {
      auto t1 = co_await next_relevant(*t);
      auto* typing = std::get_if<ev::Typing>(&t1.ev);
      EXPECT_TRUE(typing && typing->user_id == kb.user_id() && typing->channel_id == general);
      auto t2 = co_await next_relevant(*t);
      EXPECT_TRUE(std::holds_alternative<ev::MessageCreated>(t2.ev));
    }

    // History back to the first message, two at a time.
    for (int i = 0; i < 4; ++i) {
      req::SendMessage more;
      more.channel_id = general;
      more.content = fmt::format("m{}", i);
      co_await call(a, 30 + i, more);
    }
    std::vector<std::string> seen;
    std::optional<std::int64_t> before;
    bool complete = false;
    // Five messages are left, so the pages hold m2 and m3, then m0 and m1, then "typed". The bound
    // of 10 ends the loop if complete never comes.
    for (int page = 0; page < 10 && !complete; ++page) {
      Request fetch = req::FetchHistory{general, before, 2};
      auto got = co_await call(cc, 40 + page, fetch);
      // Cat hasn't read the events for m0 to m3 yet, so they can come ahead of the first answer;
      // the history is the last frame.
      auto* h = std::get_if<ev::History>(&got.back().ev);
      EXPECT_NE(h, nullptr);
      // An empty page leaves before complete is read, so the last page with messages must itself
      // say it is complete.
      if (!h || h->messages.empty()) break;
      // A page runs from oldest to newest. Reading it backwards keeps seen newest first across
      // pages, and the front message becomes the cursor for the next older page.
      for (auto it = h->messages.rbegin(); it != h->messages.rend(); ++it) seen.push_back(it->content);
      before = h->messages.front().id;
      complete = h->complete;
    }
    EXPECT_TRUE(complete);
    EXPECT_EQ(seen, (std::vector<std::string>{"m3", "m2", "m1", "m0", "typed"}));
  });
}

}  // namespace
}  // namespace tovra::hubtest
