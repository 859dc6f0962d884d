// The GIF picker's rules: its title, what shows without a key, the
// selection's moves and the inline GIF's size.
#include "app/chat/gif_picker.h"

#include <gtest/gtest.h>

namespace tovra::test {
namespace {

TEST(GifPicker, Title) {
  const struct {
    const char* query;
    const char* title;
  } cases[] = {
      {"", "TRENDING GIFS"},
      {"cats", "GIFS FOR \u201cCATS\u201d"},
      {"happy cat", "GIFS FOR \u201cHAPPY CAT\u201d"},
      {"stra\u00dfe", "GIFS FOR \u201cSTRASSE\u201d"},  // full upper-casing, not letter by letter
      {"\u00e9t\u00e9 \ufb01sh", "GIFS FOR \u201c\u00c9T\u00c9 FISH\u201d"},  // the ligature becomes two letters
  };
  for (const auto& c : cases) EXPECT_EQ(chat::gif_title(c.query), c.title) << c.query;
}

TEST(GifPicker, KeyStates) {
  using chat::GifKeyState;
  const auto server = [](bool feature, std::optional<MemberRole> role) {
    state::ServerState s;
    s.features = {"files"};
    if (feature) s.features.push_back("giphy");
    if (role) {
      Member m;
      m.user_id = "me";
      m.role = *role;
      s.me = m;
    }
    return s;
  };
  const struct {
    const char* name;
    state::ServerState server;
    GifKeyState want;
  } cases[] = {
      {"no feature, even the owner", server(false, MemberRole::Owner), GifKeyState::NeedsUpdate},
      {"owner", server(true, MemberRole::Owner), GifKeyState::OwnerSetup},
      {"admin points to the owner", server(true, MemberRole::Admin), GifKeyState::AskOwner},
      {"member", server(true, MemberRole::Member), GifKeyState::AskOwner},
      {"no own record yet", server(true, std::nullopt), GifKeyState::AskOwner},
  };
  for (const auto& c : cases) EXPECT_EQ(chat::gif_key_state(c.server), c.want) << c.name;
}

TEST(GifPicker, SelectionMoves) {
  using chat::GifMoves;
  const struct {
    std::size_t stored, n;
    GifMoves moves;
    std::size_t want;
  } cases[] = {
      {0, 4, {}, 0},
      {9, 4, {}, 3},                    // limited to the last result
      {1, 4, {true, false, false}, 2},  // next
      {3, 4, {true, false, false}, 0},  // next wraps to the first
      {0, 4, {false, true, false}, 3},  // previous wraps to the last
      {2, 4, {true, true, false}, 2},   // both in one frame cancel out
      {0, 1, {true, false, false}, 0},
  };
  for (const auto& c : cases)
    EXPECT_EQ(chat::gif_step_selection(c.stored, c.n, c.moves), c.want) << c.stored << "/" << c.n;
}

TEST(GifPicker, InlineScale) {
  const struct {
    float w, h, want_w, want_h;
  } cases[] = {
      {640, 480, 320, 240},  // 320 / w
      {100, 50, 200, 100},   // twice at most
      {480, 100, 320, 66.666664f},
      {100, 480, 50, 240},   // 240 / h
      {160, 120, 320, 240},  // exactly twice
      {0, 100, 0, 0},
  };
  for (const auto& c : cases) {
    const ImVec2 size = chat::gif_embed_size(c.w, c.h);
    EXPECT_FLOAT_EQ(size.x, c.want_w) << c.w << "x" << c.h;
    EXPECT_FLOAT_EQ(size.y, c.want_h) << c.w << "x" << c.h;
  }
}


TEST(GifPicker, MessageGifLinks) {
  const giphy::ServiceSettings settings;
  const std::string a = "https://media.giphy.com/media/a/giphy.gif", b = "https://i.giphy.com/b.webp";
  const struct {
    std::string content;
    std::vector<std::string> links;
    bool only;
  } cases[] = {
      {a, {a}, true},
      {"  " + a + "\n", {a}, true},
      {"look " + a, {a}, false},
      {a + " " + b, {a, b}, false},
      {a + "\u00a0" + b, {a, b}, false},  // split at any white space
      {"<" + a + ">", {}, false},          // only whole words
      {"http://media.giphy.com/a.gif https://user@media.giphy.com/a.gif https://media.giphy.com:443/a.gif", {}, false},
      {"", {}, false},
  };
  for (const auto& c : cases) {
    const auto links = chat::message_gif_links(c.content, settings);
    EXPECT_EQ(links, c.links) << c.content;
    EXPECT_EQ(chat::gif_only(c.content, links), c.only) << c.content;
  }
}

}  // namespace
}  // namespace tovra::test
