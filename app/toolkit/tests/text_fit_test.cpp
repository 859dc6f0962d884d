// Cut texts end in "…" and keep whole words where there is room; status
// lines wrap into a few lines with the last one cut; reconnect reasons read
// as sentences.
#include <gtest/gtest.h>

#include "app/toolkit/connection_reason.h"
#include "app/toolkit/draw.h"
#include "app/testing/app_driver.h"
#include "app/testing/headless.h"
#include "app/toolkit/text_fit.h"
#include "app/toolkit/widgets.h"

namespace tovra::test {
namespace {

using app::TextStyle;

constexpr TextStyle kStyle{12.5f, app::Family::Proportional};
const std::string kEllipsis = "\xE2\x80\xA6";

class TextFit : public Headless {
 protected:
  float w(const std::string& s) const { return app::measure_text(kStyle, s).x; }
};

TEST_F(TextFit, CutsAtWordsWhereThereIsRoomElseCharacters) {
  const std::string sentence = "The server didn't answer (is it running, and is UDP port 7766 open?)";
  // Room for "The server didn't answer" and a little: the cut is after "answer".
  const float room = w("The server didn't answer (i") + w(kEllipsis);
  EXPECT_EQ(app::fit_text(kStyle, sentence, room), "The server didn't answer" + kEllipsis);
  // Fits: unchanged.
  EXPECT_EQ(app::fit_text(kStyle, sentence, w(sentence) + 1), sentence);
  // One long word: cut by characters, and the result fits.
  const std::string word(60, 'w');
  const std::string cut = app::fit_text(kStyle, word, w(std::string(20, 'w')));
  EXPECT_TRUE(cut.ends_with(kEllipsis)) << cut;
  EXPECT_GT(cut.size(), 10u);
  EXPECT_LE(w(cut), w(std::string(20, 'w')));
  // A short first word followed by a long one: characters, not "a…".
  const std::string odd = "a " + word;
  EXPECT_GT(app::fit_text(kStyle, odd, w(std::string(20, 'w'))).size(), 10u);
  // No cut ends on a space or a comma.
  const std::string commas = "one, two, three, four, five, six, seven";
  const std::string c = app::fit_text(kStyle, commas, w("one, two, three,") + w(kEllipsis));
  EXPECT_EQ(c, "one, two, three" + kEllipsis);
}

TEST_F(TextFit, LinesWrapAndTheLastIsCut) {
  const std::string text = "Reconnecting (try 3): The server didn't answer (is it running, and is UDP port 7766 open?)";
  const float width = w("Reconnecting (try 3): The");
  bool cut = false;
  const auto three = app::fit_lines(kStyle, text, width, 3, &cut);
  ASSERT_EQ(three.size(), 3u);
  EXPECT_TRUE(cut);
  EXPECT_TRUE(three[2].ends_with(kEllipsis)) << three[2];
  for (const auto& line : three) EXPECT_LE(w(line), width + 0.5f) << line;
  EXPECT_TRUE(three[0].starts_with("Reconnecting (try 3):")) << three[0];
  const auto all = app::fit_lines(kStyle, text, width, 10, &cut);
  EXPECT_FALSE(cut);
  std::string joined;
  for (const auto& line : all) joined += (joined.empty() ? "" : " ") + line;
  EXPECT_EQ(joined, text);
}

TEST(ConnectionReason, ReadsAsASentence) {
  struct Case {
    std::string error, want;
  } cases[] = {
      {"closed by peer (code 0)", "The server closed the connection."},
      {"closed by peer: server shutting down (code 0)", "The server closed the connection: server shutting down."},
      {"closed by peer: no reason (transport error 0xa)", "The server closed the connection."},
      {"timed out", "The connection timed out."},
      {"connection failed (transport error 0x1)", "The connection failed."},
      {"the server didn't answer (is it running, and is UDP port 7766 open?)",
       "The server didn't answer (is it running, and is UDP port 7766 open?)"},
      {"stream ended early", "Stream ended early."},
      {"Already a sentence.", "Already a sentence."},
      {"", "The connection was lost."},
  };
  for (const auto& c : cases) EXPECT_EQ(app::connection_reason(c.error), c.want) << c.error;
  state::ConnStatus s = state::ConnStatus::reconnecting("closed by peer (code 0)", 2);
  EXPECT_EQ(app::connection_status_text(s)->first, "Reconnecting (try 2): The server closed the connection.");
}

// The status box of a reconnecting server in the App: the reason in three
// lines at most, inside the box, the last cut with "…", the whole text
// under the pointer.
class StatusBox : public AppDriver {};

TEST_F(StatusBox, ALongReasonIsCutWithAnEllipsisInsideTheBox) {
  start(R"({"own_id": "me", "servers": [{"key": "k1", "name": "One", "status": "connected",
    "channels": [{"id": 5, "kind": "text", "name": "general"}]}]})");
  const std::string error =
      "the server didn't answer (is it running, and is UDP port 7766 open?) after several tries over the last "
      "few minutes from this computer";
  engine_->shared().write()->find_server("k1")->status = state::ConnStatus::reconnecting(error, 3);
  frame();
  frame();
  const app::DrawnItem* box = nullptr;
  for (const auto& d : app::DrawRecord::last_frame())
    if (d.kind == app::DrawnItem::Kind::Rect && d.text == "connection-box") box = &d;
  ASSERT_NE(box, nullptr);
  std::vector<app::DrawnItem> lines;
  for (const auto& d : app::DrawRecord::last_frame())
    if (d.kind == app::DrawnItem::Kind::Text && d.min.y >= box->min.y && d.max.y <= box->max.y &&
        d.min.x >= box->min.x && d.text != "Retry now")
      lines.push_back(d);
  ASSERT_EQ(lines.size(), 3u) << ::testing::PrintToString([&] {
    std::vector<std::string> t;
    for (const auto& l : lines) t.push_back(l.text);
    return t;
  }());
  EXPECT_TRUE(lines[0].text.starts_with("Reconnecting (try 3): The server")) << lines[0].text;
  EXPECT_TRUE(lines[2].text.ends_with(kEllipsis)) << lines[2].text;
  for (const auto& l : lines) EXPECT_LE(l.max.x, box->max.x - 8) << l.text;
  // The whole text on hover.
  const ImVec2 over((lines[1].min.x + lines[1].max.x) / 2, (lines[1].min.y + lines[1].max.y) / 2);
  frame(over);
  frame(over);
  bool whole = false;
  for (const auto& d : app::DrawRecord::last_frame())
    whole |= d.kind == app::DrawnItem::Kind::Tooltip && d.text.ends_with("from this computer.");
  EXPECT_TRUE(whole);
}

}  // namespace
}  // namespace tovra::test
