// The composer's costs: one frame of the text editor (layout and drawing)
// over a 4,000-character draft holding 200 emoji, unchanged and right after
// a keystroke, beside laying the same text out alone, with emoji as plain
// wide characters and with the composer's own layout (emoji found through
// the index, as messages lay them out); and the mention
// candidates per keystroke on a server of 5,000 members, beside a bare walk
// that lower-cases every member's display name (the floor of any name
// match). Printed in microseconds.
#include <imgui.h>

#include <chrono>
#include <cstdio>
#include <random>
#include <string>

#include "app/toolkit/char_input.h"
#include "app/text/mentions.h"
#include "app/chat/message_list.h"
#include "app/base/text_case.h"
#include "app/text/text_editor.h"
#include "app/toolkit/theme.h"
#include "app/toolkit/toolkit_context.h"
#include "bench/random_user_id.h"
#include "bench/timing.h"
#include "proto/text.h"

using namespace tovra;

namespace {

// Emoji as blank boxes (each character past U+FFFF one box), as the
// composer lays them out.
std::vector<app::TextRun> runs_of(const std::string& utf8) {
  std::vector<app::TextRun> runs;
  std::size_t pos = 0;
  while (pos < utf8.size()) {
    const std::size_t start = pos;
    const char32_t c = *text::decode_utf8(utf8, pos);
    const bool emoji = c > 0xFFFF;
    app::TextFormat f;
    if (emoji) f = app::TextFormat{{19.9375f, app::Family::Proportional}, 0xeee6df, app::RunKind::EmojiBlank};
    if (!runs.empty() && runs.back().format.kind == f.kind && !emoji) runs.back().text.append(utf8, start, pos - start);
    else runs.push_back({utf8.substr(start, pos - start), f});
  }
  return runs;
}

}  // namespace

int main() {
  app::start_toolkit_without_window();

  // 3,800 plain characters in words and 200 emoji spread through them.
  std::mt19937 rng(3);
  std::string draft;
  int plain = 0, emoji = 0;
  while (plain + emoji < 4000) {
    if (emoji < 200 && rng() % 20 == 0) {
      text::append_utf8(draft, 0x1F600 + rng() % 64);
      ++emoji;
    } else {
      draft += rng() % 6 == 0 ? ' ' : static_cast<char>('a' + rng() % 26);
      ++plain;
    }
  }
  const std::size_t draft_chars = text::count_code_points(draft);
  app::TextEditorOptions o;
  o.width = 700;
  o.runs = runs_of;
  const ImGuiID id = 42;
  app::focus_text_editor(id);
  auto frame = [&](bool keystroke, ImGuiID which, std::string& text, const app::TextEditorOptions& options) {
    if (keystroke) app::char_input().push(U'x');
    ImGui::NewFrame();
    app::char_input().new_frame();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(1280, 800));
    ImGui::Begin("bench", nullptr, ImGuiWindowFlags_NoDecoration);
    app::text_editor(which, text, options);
    ImGui::End();
    ImGui::Render();
  };
  const std::string start = draft;
  for (int i = 0; i < 20; ++i) frame(false, id, draft, o);
  const double still = bench::micros_per_call(500, [&](int) { frame(false, id, draft, o); });
  const double typing = bench::micros_per_call(200, [&](int) { frame(true, id, draft, o); });
  const double layout_alone =
      bench::micros_per_call(200, [&](int) { (void)app::TextLayout::make(runs_of(draft), 700 - 10).size(); });
  std::printf("editor frame, %zu characters with %d emoji: %.1f us unchanged, %.1f us after a keystroke\n",
              draft_chars, emoji, still, typing);
  std::printf("  beside: laying the same text out alone: %.1f us\n", layout_alone);

  // The composer's text box: at least four rows, emoji matched against the
  // index and laid out as message text.
  std::string composer_draft = start;
  app::TextEditorOptions c = o;
  c.style = {chat::kEmojiTextSize, app::Family::Proportional};
  c.min_rows = 4;
  c.runs = [](const std::string& t) { return chat::emoji_text_runs(t); };
  const ImGuiID composer_id = 43;
  app::focus_text_editor(composer_id);
  for (int i = 0; i < 20; ++i) frame(false, composer_id, composer_draft, c);
  const double composer_still = bench::micros_per_call(500, [&](int) { frame(false, composer_id, composer_draft, c); });
  const double composer_typing = bench::micros_per_call(200, [&](int) { frame(true, composer_id, composer_draft, c); });
  const double job_alone = bench::micros_per_call(200, [&](int) { (void)chat::emoji_text_job(composer_draft, 690); });
  std::printf("composer text box, the same draft through the emoji index: %.1f us unchanged, %.1f us per keystroke\n",
              composer_still, composer_typing);
  std::printf("  beside: the message text layout of the same draft alone: %.1f us; plain wide characters: %.1f us\n",
              job_alone, typing);

  state::ServerState server("key", "Big server", "");
  for (int m = 0; m < 5000; ++m) {
    Member mem;
    mem.user_id = bench::random_user_id(rng);
    mem.name = "Member " + std::to_string(rng() % 100000);
    mem.online = rng() % 3 == 0;
    server.members.emplace(mem.user_id, mem);
  }
  server.roles = {RoleDef{1, "Moderators", 0xff0000, 2, 0x40, true}, RoleDef{2, "Members", 0, 1, 0, false}};
  server.me = server.members.begin()->second;
  const char* keystrokes[] = {"hi @", "hi @m", "hi @me", "hi @mem", "hi @memb", "hi @membe", "hi @member", "hi @member 1"};
  std::size_t rows = 0;
  const double per_key = bench::micros_per_call(400, [&](int i) {
    rows += chat::mention_suggestions(server, keystrokes[i % 8]).size();
  });
  const double walk = bench::micros_per_call(400, [&](int) {
    for (const auto& [uid, m] : server.members) rows += app::lower_case(server.display_name(uid)).size() & 1;
  });
  std::printf("mention_suggestions, 5,000 members: %.1f us per keystroke\n", per_key);
  std::printf("  beside: a walk lower-casing every display name: %.1f us (rows %zu)\n", walk, rows);
  ImGui::DestroyContext();
  return 0;
}
