// The emoji picker's sections and frames, and the reaction popup, over the
// fixture index in a headless toolkit context.
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_stdlib.h>

#include "app/toolkit/draw.h"
#include "app/text/emoji_picker.h"
#include "app/ui/reaction_popup.h"
#include "app/testing/emoji_fixture.h"
#include "app/testing/headless.h"

namespace tovra::test {
namespace {

using emoji_picker::EmojiPicker;
using emoji_picker::PickerSection;
using emoji_picker::Requests;

std::vector<std::string> titles(const std::vector<PickerSection>& s) {
  std::vector<std::string> out;
  for (const auto& x : s) out.push_back(x.title);
  return out;
}
std::vector<std::string> texts(const PickerSection& s) {
  std::vector<std::string> out;
  for (const auto& e : s.entries) out.push_back(e.text);
  return out;
}

// The fixture's groups in index order, which the section and tab tests expect after the custom and
// recent sections.
const std::vector<std::string> kGroups{"Smileys & Emotion", "People & Body", "Animals & Nature",
                                       "Food & Drink",      "Activities",    "Travel & Places",
                                       "Objects",           "Symbols",       "Flags"};

TEST(EmojiPickerSections, BrowsingOrder) {
  const auto& ix = emoji_fixture();
  Settings settings;
  // Without custom or recent emoji those two sections are left out, not shown empty.
  auto plain = emoji_picker::sections(ix, "", {}, "Club", settings);
  EXPECT_EQ(titles(plain), kGroups);
  // Custom emoji under the server's name, then the recent ones that still resolve.
  const std::vector<emoji::PickerEntry> custom{
      {"<:party:12345678>", ":party:", emoji::CustomGlyph{"party", "12345678", false}}};
  settings.recent_emoji = {"<:gone:87654321>", "😄", "<:party:12345678>", "plain"};
  // A search of spaces alone counts as no search.
  auto all = emoji_picker::sections(ix, "  ", custom, "Club", settings);
  std::vector<std::string> want{"Club", "Frequently used"};
  want.insert(want.end(), kGroups.begin(), kGroups.end());
  EXPECT_EQ(titles(all), want);
  // The unknown custom id and the plain word drop out; the others keep their order from the
  // settings.
  EXPECT_EQ(texts(all[1]), (std::vector<std::string>{"😄", "<:party:12345678>"}));
  // Labels: the first shortcode, else the name.
  EXPECT_EQ(all[2].entries[0].label, ":smile:");
  // Section 9 is "Symbols", after the two extra sections and seven groups. Its last item has no
  // shortcode, so its name serves as the label.
  EXPECT_EQ(all[9].entries.back().label, "no shortcodes");
}

TEST(EmojiPickerSections, SearchRanksAndTitles) {
  const auto& ix = emoji_fixture();
  Settings settings;
  auto smile = emoji_picker::sections(ix, "smile", {}, "Club", settings);
  // A search replaces the browsing sections with a single one for the results.
  ASSERT_EQ(smile.size(), 1u);
  EXPECT_EQ(smile[0].title, "Results for \u201csmile\u201d");
  // 0: a shortcode is it; 1: one starts with it (index order); 2: a word of the name.
  EXPECT_EQ(texts(smile[0]), (std::vector<std::string>{"😄", "😃", "😸", "😺", "😼"}));

  const std::vector<emoji::PickerEntry> custom{
      {"<:catjam:12345678>", ":catJam:", emoji::CustomGlyph{"catJam", "12345678", false}},
      {"<:dog:22345678>", ":dog:", emoji::CustomGlyph{"dog", "22345678", false}}};
  auto cat = emoji_picker::sections(ix, " :Cat: ", custom, "Club", settings);
  ASSERT_EQ(cat.size(), 1u);
  // The title keeps the search as typed, apart from the outer spaces, while matching ignores case
  // and the colons.
  EXPECT_EQ(cat[0].title, "Results for \u201c:Cat:\u201d");
  // Custom matches first; then 0 (cat, cat), then 2 (a word of the name).
  EXPECT_EQ(texts(cat[0]),
            (std::vector<std::string>{"<:catjam:12345678>", "🐱", "🐈\uFE0F", "😸", "😹", "😺", "😼"}));
  // Every rank, against index order.
  EXPECT_EQ(texts(emoji_picker::sections(ix, "fire", {}, "Club", settings)[0]),
            (std::vector<std::string>{"🔥", "🎆", "🚒", "🧯", "🪔", "🌋"}));

  auto none = emoji_picker::sections(ix, "zzzz", custom, "Club", settings);
  // No match still gives one titled section with no entries, so the picker has somewhere to say
  // so.
  ASSERT_EQ(none.size(), 1u);
  EXPECT_EQ(none[0].title, "Results for \u201czzzz\u201d");
  EXPECT_TRUE(none[0].entries.empty());
  // Only "dog" contains "do".
  EXPECT_EQ(emoji_picker::filter_custom(custom, "do").size(), 1u);
}

TEST(EmojiPickerSections, ToneAppliesAndClamps) {
  const auto& ix = emoji_fixture();
  Settings settings;
  settings.emoji_tone = 9;  // shown and used as 5
  auto wave = emoji_picker::sections(ix, "wave", {}, "Club", settings);
  // Tones 1 to 5 are the modifiers U+1F3FB to U+1F3FF, so tone 5 appends U+1F3FF.
  EXPECT_EQ(texts(wave[0]), std::vector<std::string>{"👋\U0001F3FF"});
  // The picture has to follow the tone as well as the text.
  EXPECT_EQ(std::get<emoji::AtlasGlyph>(wave[0].entries[0].glyph).cell, ix.by_key.at("1f44b-1f3ff"));
  // Tone 0 adds no modifier.
  settings.emoji_tone = 0;
  EXPECT_EQ(texts(emoji_picker::sections(ix, "wave", {}, "Club", settings)[0]), std::vector<std::string>{"👋"});
  EXPECT_EQ(emoji_picker::tone_sample(4), "👏\U0001F3FE");
}

// Frames of the picker with a pointer the test moves.
class PickerFrames : public Headless {
 protected:
  // The tests share a state with one server, "key", which has one custom emoji, and a user whose
  // id is "me". The toolkit context has to exist first, since the double-click setting below
  // belongs to it.
  void SetUp() override {
    Headless::SetUp();
    state_.own_id = "me";
    state::ServerState s("key", "Club", "127.0.0.1:1");
    s.info.emojis.push_back(CustomEmoji{"12345678", "party", false, "u"});
    state_.servers.push_back(std::move(s));
    // `drawn` and the searches read this record of what each frame drew. It is switched on for the
    // whole process, so TearDown switches it off again.
    app::DrawRecord::set_enabled(true);
    // Frames here are 1/60 s apart: clicks in a row are separate clicks.
    ImGui::GetIO().MouseDoubleClickTime = 0;
  }
  void TearDown() override {
    app::DrawRecord::set_enabled(false);
    Headless::TearDown();
  }

  // One frame; what it chose and asked for.
  std::optional<std::string> frame(ImVec2 mouse = {-100, -100}, bool down = false,
                                   const std::function<void()>& before = {}, bool with_picker = true) {
    app::DrawRecord::begin_frame();
    begin(mouse, down);
    // Runs inside the frame but ahead of the picker, which lets a test place other widgets beside
    // it.
    if (before) before();
    // Cleared every frame, so afterwards `requests_` holds only what the latest frame asked for.
    requests_ = {};
    std::optional<std::string> chosen;
    if (with_picker) chosen = emoji_picker::show(picker_, state_, "key", requests_, {}, emoji_fixture());
    end();
    app::DrawRecord::end_frame();
    return chosen;
  }
  // Finds the first item of the last frame with exactly this text, or null when there is none.
  const app::DrawnItem* drawn(const std::string& text) {
    for (const auto& d : app::DrawRecord::last_frame())
      if (d.text == text) return &d;
    return nullptr;
  }
  // Where the footer names `label` under the pointer, searching down the grid.
  std::optional<ImVec2> find_entry(const std::string& label) {
    // This first frame is needed to learn where the grid's heading is, either the search title or
    // the first group.
    frame();
    const app::DrawnItem* title = nullptr;
    for (const auto& d : app::DrawRecord::last_frame())
      if (d.text.starts_with("Results for") || d.text == "Smileys & Emotion") title = &d;
    if (!title) return std::nullopt;
    const float top = title->max.y;
    // Steps of 20 across and 8 down are smaller than the 40-point cells, so no emoji in the
    // searched area is stepped over. The 120 points cover about three rows.
    for (float y = top; y < top + 120; y += 8)
      for (float x = title->min.x + 4; x < title->min.x + 400; x += 20) {
        frame(ImVec2(x, y));
        if (drawn(label)) return ImVec2(x, y);
      }
    return std::nullopt;
  }
  // The pointer rests a moment before pressing, as a hand would.
  std::optional<std::string> click(ImVec2 at) {
    frame(at);
    frame(at);
    frame(at, true);
    return frame(at, false);
  }

  state::SharedState state_;
  EmojiPicker picker_;
  Requests requests_;
};

TEST_F(PickerFrames, FooterAndTexts) {
  // The pointer is off the window, so no emoji is under it and the footer shows its prompt.
  frame();
  EXPECT_TRUE(drawn("Pick an emoji"));
  EXPECT_TRUE(drawn("Club"));
  EXPECT_TRUE(drawn("Smileys & Emotion"));
  picker_.tone_row_open = true;
  frame();
  EXPECT_TRUE(drawn("Skin tone"));
  EXPECT_TRUE(drawn("tone-selected"));
  // Showing the tone row is not a change of settings.
  EXPECT_FALSE(requests_.apply_settings);
}

TEST_F(PickerFrames, ChoosingMovesTheEmojiToTheFrontOfRecent) {
  // The chosen emoji starts third. It has to move to the front without being repeated, and the
  // others keep their order.
  state_.settings.recent_emoji = {"😃", "😏", "😄", "😈"};
  picker_.search = "smile";
  const auto at = find_entry(":smile:");
  ASSERT_TRUE(at);
  EXPECT_EQ(click(*at), "😄");
  ASSERT_TRUE(requests_.apply_settings);
  EXPECT_EQ(requests_.apply_settings->recent_emoji, (std::vector<std::string>{"😄", "😃", "😏", "😈"}));
  // Choosing clears the search, which is why the test sets it again before each click.
  EXPECT_EQ(picker_.search, "");

  // Already first, tone unchanged: the settings stay equal, nothing is asked.
  state_.settings = *requests_.apply_settings;
  picker_.search = "smile";
  // The same search gives the same layout, so the position found earlier still points at the
  // emoji.
  EXPECT_EQ(click(*at), "😄");
  EXPECT_FALSE(requests_.apply_settings);
  EXPECT_EQ(picker_.search, "");

  // Never more than 27.
  state_.settings.recent_emoji.clear();
  // Fills the list to its limit. The chosen emoji makes 28, so the oldest, x26, falls off and x25
  // becomes the last.
  for (int i = 0; i < 27; ++i) state_.settings.recent_emoji.push_back("x" + std::to_string(i));
  picker_.search = "smile";
  EXPECT_EQ(click(*at), "😄");
  ASSERT_TRUE(requests_.apply_settings);
  ASSERT_EQ(requests_.apply_settings->recent_emoji.size(), 27u);
  EXPECT_EQ(requests_.apply_settings->recent_emoji.front(), "😄");
  EXPECT_EQ(requests_.apply_settings->recent_emoji.back(), "x25");
}

TEST_F(PickerFrames, ToneButtonOpensTheRowAndAToneClosesIt) {
  picker_.tone_row_open = true;
  frame();
  const app::DrawnItem* current = drawn("tone-selected");
  ASSERT_TRUE(current);
  // Tone buttons are 32 wide, plus the style's gap between items.
  const float step = 32 + ImGui::GetStyle().ItemSpacing.x;
  // Tone 0 is the selected one, so four steps right of its centre is tone 4.
  const ImVec2 fourth((current->min.x + current->max.x) / 2 + 4 * step, (current->min.y + current->max.y) / 2);
  click(fourth);
  EXPECT_FALSE(picker_.tone_row_open);
  ASSERT_TRUE(requests_.apply_settings);
  EXPECT_EQ(requests_.apply_settings->emoji_tone, 4);
}

TEST_F(PickerFrames, SearchTakesTheFocusFromAnotherField) {
  std::string other;
  auto other_field = [&](bool focus) {
    // `focus` is copied because the returned function runs after this call has ended; the text is
    // captured by reference so that typing reaches it.
    return [&, focus] {
      if (focus) ImGui::SetKeyboardFocusHere();
      ImGui::InputText("##other", &other);
    };
  };
  // The focus asked for in one frame arrives in the next, so the other field gets two frames alone
  // before the picker appears.
  frame({-100, -100}, false, other_field(true), false);
  frame({-100, -100}, false, other_field(false), false);
  // A queued character goes to whichever field has the focus in the next frame, which is how the
  // test tells where the focus is.
  ImGui::GetIO().AddInputCharacter('x');
  frame({-100, -100}, false, other_field(false));
  EXPECT_EQ(other, "x");  // the other field has the focus, and keeps it while the picker shows
  EXPECT_EQ(picker_.search, "");
  picker_.focus_search = true;
  frame({-100, -100}, false, other_field(false));
  // The request is used up by the frame that acts on it, so the picker does not keep pulling the
  // focus back.
  EXPECT_FALSE(picker_.focus_search);
  // One more frame for the focus to arrive before the next character is typed.
  frame({-100, -100}, false, other_field(false));
  ImGui::GetIO().AddInputCharacter('c');
  frame({-100, -100}, false, other_field(false));
  EXPECT_EQ(picker_.search, "c");
  EXPECT_EQ(other, "x");
}

TEST_F(PickerFrames, TabsStandInAColumnBesideANineWideGrid) {
  auto& emojis = state_.servers.front().info.emojis;
  emojis.clear();
  // Ten emoji, one more than a row holds, named e0 to e9 so that a label tells the position.
  for (int i = 0; i < 10; ++i) emojis.push_back(CustomEmoji{std::to_string(10000000 + i), "e" + std::to_string(i), false, "u"});
  state_.settings.recent_emoji = {"😄"};
  frame();
  const app::DrawnItem* grid = drawn("emoji-grid");
  ASSERT_TRUE(grid);
  // Nine columns of 40.
  EXPECT_FLOAT_EQ(grid->max.x - grid->min.x, 360);
  // One tab per section, top to bottom from the grid's top, all left of it.
  std::vector<std::string> names{"Club", "Frequently used"};
  names.insert(names.end(), kGroups.begin(), kGroups.end());
  float y = grid->min.y;
  for (const auto& name : names) {
    const app::DrawnItem* tab = drawn("tab:" + name);
    ASSERT_TRUE(tab) << name;
    EXPECT_FLOAT_EQ(tab->min.y, y) << name;
    EXPECT_FLOAT_EQ(tab->max.x - tab->min.x, 32) << name;
    EXPECT_LT(tab->max.x, grid->min.x) << name;
    // The next tab is expected 2 points below this one.
    y = tab->max.y + 2;
  }
  // "Frequently used" shows the clock.
  const app::DrawnItem* clock = drawn("tab-clock");
  const app::DrawnItem* recent = drawn("tab:Frequently used");
  ASSERT_TRUE(clock && recent);
  EXPECT_FLOAT_EQ(clock->min.x, recent->min.x + 8);
  EXPECT_FLOAT_EQ(clock->min.y, recent->min.y + 8);

  // Nine to a row: the tenth emoji starts the second row.
  const app::DrawnItem* title = drawn("Club");
  ASSERT_TRUE(title);
  // Puts the pointer at a place and reads the label the footer then shows, or nothing when no
  // emoji is there.
  auto label_at = [&](ImVec2 p) -> std::string {
    frame(p);
    for (const auto& d : app::DrawRecord::last_frame())
      if (d.kind == app::DrawnItem::Kind::Text && d.text.starts_with(":e")) return d.text;
    return {};
  };
  float first_row = -1;
  // Looks for the first row in steps of 4 below the title, so the test does not depend on the
  // heading's exact height.
  for (float fy = title->max.y; fy < title->max.y + 40 && first_row < 0; fy += 4)
    if (!label_at(ImVec2(grid->min.x + 20, fy)).empty()) first_row = fy;
  ASSERT_GT(first_row, 0);
  // 8 * 40 + 20 = 340 is the middle of the ninth cell, which holds e8. The row below starts with
  // e9 and has nothing in its second cell.
  EXPECT_EQ(label_at(ImVec2(grid->min.x + 8 * 40 + 20, first_row)), ":e8:");
  EXPECT_EQ(label_at(ImVec2(grid->min.x + 20, first_row + 40)), ":e9:");
  EXPECT_EQ(label_at(ImVec2(grid->min.x + 40 + 20, first_row + 40)), "");
}

TEST_F(PickerFrames, ATabScrollsItsSectionToTheTop) {
  frame();
  const app::DrawnItem* tab = drawn("tab:Animals & Nature");
  const app::DrawnItem* header = drawn("Animals & Nature");
  ASSERT_TRUE(tab && header);
  // Copied now, to compare with the position after scrolling.
  const float before = header->min.y;
  click(ImVec2((tab->min.x + tab->max.x) / 2, (tab->min.y + tab->max.y) / 2));
  // Gives the scroll the frames it needs to take effect before the positions are read again.
  frame();
  frame();
  const app::DrawnItem* grid = drawn("emoji-grid");
  const app::DrawnItem* flags = drawn("Animals & Nature");
  ASSERT_TRUE(grid && flags);
  // The heading began well below the top of the grid, so finding it there now shows that the tab
  // moved it.
  EXPECT_GT(before, grid->min.y + 40);
  EXPECT_GE(flags->min.y, grid->min.y);
  EXPECT_LE(flags->min.y, grid->min.y + 8);  // the header's own 4 points above its text
  // The jump is asked for once and then cleared, which leaves the user free to scroll on.
  EXPECT_FALSE(picker_.jump);
}

TEST_F(PickerFrames, AnEmptySearchSaysSoAndEnterTakesTheFirstResult) {
  picker_.search = "zzzz";
  frame();
  EXPECT_TRUE(drawn("Results for \u201czzzz\u201d"));
  EXPECT_TRUE(drawn("No emoji match that."));
  // A search shows no tabs, as its results are a single section.
  for (const auto& d : app::DrawRecord::last_frame()) EXPECT_FALSE(d.text.starts_with("tab:")) << d.text;

  ImGuiIO& io = ImGui::GetIO();
  constexpr int kEnter = 257;
  // `KeysDown` is indexed by the platform's key codes, so the toolkit has to be told which one
  // means Enter before a press is noticed.
  io.KeyMap[ImGuiKey_Enter] = kEnter;
  picker_.search = "smile";
  frame();
  frame();  // the search field has the keyboard
  io.KeysDown[kEnter] = true;
  const auto chosen = frame();
  // Released again, and a frame is drawn before the next press, so that one counts as new and not
  // as a held key.
  io.KeysDown[kEnter] = false;
  EXPECT_EQ(chosen, "😄");
  EXPECT_EQ(picker_.search, "");
  // Without a search Enter takes nothing.
  frame();
  io.KeysDown[kEnter] = true;
  EXPECT_EQ(frame(), std::nullopt);
  io.KeysDown[kEnter] = false;
}

TEST_F(PickerFrames, ReactionAddsOrTakesBack) {
  Message m;
  m.id = 42;
  // `add` is decided by whether the own user, "me", is among those who already used this very
  // emoji.
  struct Case {
    std::vector<Reaction> reactions;
    bool add;
  } cases[] = {
      {{}, true},
      {{Reaction{"😄", {"other"}}}, true},          // others used it, the own user did not
      {{Reaction{"😄", {"other", "me"}}}, false},   // the own user did: take it back
      {{Reaction{"😃", {"me"}}}, true},             // another emoji
  };
  picker_.search = "smile";
  // Found in the plain picker and reused for the popup, whose body lays out the same search in the
  // same place.
  const auto at = find_entry(":smile:");
  ASSERT_TRUE(at);
  for (const auto& c : cases) {
    m.reactions = c.reactions;
    // A fresh record for each case, since a choice clears both the search and the message it was
    // opened for.
    app::ReactionPicker record{EmojiPicker{{}, "smile", false, false}, 42};
    // The counterpart of `frame` for the popup, with the same bracketing of the record and the
    // same clearing of requests.
    auto body = [&](ImVec2 mouse, bool down) {
      app::DrawRecord::begin_frame();
      begin(mouse, down);
      requests_ = {};
      app::reaction_popup_body(record, state_, "key", m, requests_, {}, emoji_fixture());
      end();
      app::DrawRecord::end_frame();
    };
    body(*at, false);  // hovering only: still open
    body(*at, false);
    // A record that still names its message is an open popup.
    EXPECT_TRUE(record.message);
    EXPECT_FALSE(requests_.react);
    // Press, then release: the request is expected in the frame of the release.
    body(*at, true);
    body(*at, false);
    ASSERT_TRUE(requests_.react) << c.reactions.size() << " " << record.picker.search;
    EXPECT_EQ(*requests_.react, (emoji_picker::ReactRequest{"key", "😄", 42, c.add}));
    // The choice closes the popup.
    EXPECT_FALSE(record.message);
  }
}

}  // namespace
}  // namespace tovra::test
