// The wizard's widgets in a toolkit context without a window, frames driven
// by hand with the pointer: what each draws, what a click changes, and how
// many "tovra-setup" threads the clicks start (the test's own starter counts
// them and runs none).
#include "app/create/create_widgets.h"

#include <gtest/gtest.h>
#include <imgui.h>

#include <functional>
#include <string>
#include <vector>

#include "app/toolkit/draw.h"
#include "app/toolkit/open_url.h"
#include "app/testing/widget_frames.h"

namespace tovra::test {
namespace {

using namespace app;

// A click that should start work goes through platform_, whose starter only counts. As the work
// never runs, the slot it would fill stays empty, just as it would while a real thread is busy.
class CreateWidgets : public WidgetFrames {
 protected:
  void SetUp() override {
    WidgetFrames::SetUp();
    platform_.start_setup_thread = [this](std::function<void()>) -> std::optional<std::string> {
      ++starts_;
      return refusal_;
    };
  }

  Platform platform_;
  int starts_ = 0;
  // Empty means the thread started. A test that sets a text makes later starts fail with that
  // reason.
  std::optional<std::string> refusal_;
};

// The address is the part that matters to the widgets: without one there is no server to connect
// to and so no retry to offer.
host::CreatedDroplet droplet(std::optional<std::string> address) {
  host::CreatedDroplet d;
  d.name = "tovra-anas-server";
  d.id = 3164494;
  d.address = std::move(address);
  return d;
}

// The icon cell is 18 by 18 in all three states, so the text doesn't shift when a step ends. Done
// and failed share the dimmer text colour; only the icon tells them apart.
TEST_F(CreateWidgets, StepRowsInTheirThreeStates) {
  const struct {
    host::StepState state;
    const char* role;
    std::uint32_t icon, text;
  } cases[] = {{host::StepState::Running, "step:running", 0xffb347, 0xeee6df},
               {host::StepState::Done, "step:done", 0x6cc070, 0xa8998c},
               {host::StepState::Failed, "step:failed", 0xe5484d, 0xa8998c}};
  for (const auto& c : cases) {
    frame([&] { create::step_row(c.state, "Installing the server"); });
    const DrawnItem* cell = rect(c.role);
    ASSERT_TRUE(cell) << c.role;
    EXPECT_EQ(cell->colour, c.icon);
    EXPECT_FLOAT_EQ(cell->max.x - cell->min.x, 18);
    EXPECT_FLOAT_EQ(cell->max.y - cell->min.y, 18);
    const DrawnItem* t = text("Installing the server");
    ASSERT_TRUE(t);
    EXPECT_EQ(t->colour, c.text);
    EXPECT_GT(t->min.x, cell->max.x);
  }
}

TEST_F(CreateWidgets, LogLinesAreWrappedMonospaceAndCanBeMarkedAndCopied) {
  const std::vector<std::string> lines = {"==> Installing tovra-server",
                                          std::string(300, 'x') + " the end of a long line"};
  auto draw = [&] { create::log_lines(lines); };
  frame(draw);
  const DrawnItem* first = text(lines[0]);
  const DrawnItem* second = text(lines[1]);
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->font, "monospace");
  EXPECT_FLOAT_EQ(first->size, 11.5f);
  EXPECT_EQ(first->colour, 0xa8998cu);
  EXPECT_LT(first->max.y, second->min.y + 1);  // in order
  // The run of 300 letters has no space in it, so the wrapping must also break inside a word. The
  // line has to be at least about two rows tall, with one pixel allowed for rounding.
  EXPECT_GT(second->max.y - second->min.y, 2 * (first->max.y - first->min.y) - 1) << "the long line wraps";
  EXPECT_LE(second->max.x, 1280);

  // Marking the whole first line and Ctrl+C.
  const float y = (first->min.y + first->max.y) / 2;
  // Marking takes a sequence of frames: the pointer arrives, presses, moves while held, lets go,
  // and only then comes the copy. The drag ends 40 pixels past the text so that the last letter is
  // surely included.
  frame(draw, ImVec2(first->min.x + 0.5f, y));
  frame(draw, ImVec2(first->min.x + 0.5f, y), true);
  frame(draw, ImVec2(first->max.x + 40, y), true);
  frame(draw, ImVec2(first->max.x + 40, y));
  frame(draw, ImVec2(first->max.x + 40, y), false, true);
  EXPECT_STREQ(ImGui::GetClipboardText(), lines[0].c_str());

  // Part of it.
  const float middle = (first->min.x + first->max.x) / 2;
  // Where the middle falls among the letters depends on the font, so the checks ask only for a
  // text that isn't empty, is shorter than the line and starts it.
  frame(draw, ImVec2(first->min.x + 0.5f, y));
  frame(draw, ImVec2(first->min.x + 0.5f, y), true);
  frame(draw, ImVec2(middle, y), true);
  frame(draw, ImVec2(middle, y));
  frame(draw, ImVec2(middle, y), false, true);
  const std::string part = ImGui::GetClipboardText();
  EXPECT_FALSE(part.empty());
  EXPECT_LT(part.size(), lines[0].size());
  EXPECT_EQ(lines[0].rfind(part, 0), 0u);
}

// Deleting and opening the console are offered either way, since neither needs the server's
// address.
TEST_F(CreateWidgets, NoAddressNoRetryButton) {
  bool retry = false;
  DeleteSlot deletion;
  const host::CreatedDroplet no_address = droplet(std::nullopt);
  auto draw = [&] {
    create::droplet_failure_actions(no_address, " tok ", retry, deletion, "/data", nullptr, platform_);
  };
  frame(draw);
  EXPECT_FALSE(rect("button:Try the setup again"));
  EXPECT_TRUE(rect("button:Delete the server"));
  EXPECT_TRUE(text("Open DigitalOcean  \u2197"));

  const host::CreatedDroplet addressed = droplet("203.0.113.9");
  auto with_address = [&] {
    create::droplet_failure_actions(addressed, " tok ", retry, deletion, "/data", nullptr, platform_);
  };
  frame(with_address);
  const DrawnItem* again = rect("button:Try the setup again");
  ASSERT_TRUE(again);
  click(with_address, centre(*again));
  EXPECT_TRUE(retry);
  // The button only sets the flag. Starting the new setup is left to the caller, so no thread may
  // have been asked for here.
  EXPECT_EQ(starts_, 0);
}

TEST_F(CreateWidgets, ASecondDeleteClickStartsNothing) {
  bool retry = false;
  DeleteSlot deletion;
  const host::CreatedDroplet d = droplet("203.0.113.9");
  auto draw = [&] { create::droplet_failure_actions(d, "tok", retry, deletion, "/data", nullptr, platform_); };
  frame(draw);
  const DrawnItem* del = rect("button:Delete the server");
  ASSERT_TRUE(del);
  // The position is kept because the button is gone after the click, and the later clicks have to
  // land on the same spot.
  const ImVec2 at = centre(*del);
  click(draw, at);
  EXPECT_EQ(starts_, 1);
  ASSERT_TRUE(deletion);
  frame(draw);
  EXPECT_FALSE(rect("button:Delete the server")) << "from the next frame on the spinner stands in its place";
  click(draw, at);
  click(draw, at);
  EXPECT_EQ(starts_, 1);
  // The click created the slot, which is what marks a deletion as running. An empty slot therefore
  // means "not finished" and not "never asked".
  EXPECT_FALSE(deletion->take()) << "nothing stored while the thread runs";
}

// The error must be in the slot straight after the click. An empty one would keep the spinner up
// with no thread left to end it.
TEST_F(CreateWidgets, AThreadThatCannotStartFillsItsCellAtOnce) {
  refusal_ = "Resource temporarily unavailable";
  bool retry = false;
  DeleteSlot deletion;
  const host::CreatedDroplet d = droplet(std::nullopt);
  auto draw = [&] { create::droplet_failure_actions(d, "tok", retry, deletion, "/data", nullptr, platform_); };
  frame(draw);
  click(draw, centre(*rect("button:Delete the server")));
  ASSERT_TRUE(deletion);
  auto outcome = deletion->take();
  ASSERT_TRUE(outcome);
  ASSERT_FALSE(outcome->ok());
  EXPECT_EQ(outcome->error().message, "couldn't start: Resource temporarily unavailable");

  ProbeCell check;
  auto recheck = [&] { create::recheck_button("tovra://203.0.113.9/owner/AAAAAAAAAAAA", check, nullptr, platform_); };
  frame(recheck);
  click(recheck, centre(*rect("button:Check again")));
  ASSERT_TRUE(check);
  // A refused check has to read as a finished result, here 0. kProbePending would look like a
  // check that is still running.
  EXPECT_EQ(check->exchange_pending(), 0);
}

TEST_F(CreateWidgets, RecheckShowsCheckingWhileItRuns) {
  ProbeCell check;
  auto draw = [&] { create::recheck_button("tovra://203.0.113.9/owner/AAAAAAAAAAAA", check, nullptr, platform_); };
  frame(draw);
  EXPECT_FALSE(text("Checking…"));
  const DrawnItem* button = rect("button:Check again");
  ASSERT_TRUE(button);
  const ImVec2 at = centre(*button);
  click(draw, at);
  EXPECT_EQ(starts_, 1);
  ASSERT_TRUE(check);
  // The cell exists but still answers pending, and that is the state in which the text replaces
  // the button.
  EXPECT_EQ(check->exchange_pending(), kProbePending);
  frame(draw);
  EXPECT_TRUE(text("Checking…"));
  EXPECT_FALSE(rect("button:Check again"));
  click(draw, at);
  EXPECT_EQ(starts_, 1);
  // The page let go of the cell: the button is back.
  check.reset();
  frame(draw);
  EXPECT_TRUE(rect("button:Check again"));
}

// Clicking the region already chosen must not report a change, so a caller that reacts to changes
// isn't set off for nothing.
TEST_F(CreateWidgets, RegionListChangesOnlyOnAnotherRegion) {
  const std::vector<create::RegionEntry> entries = {{"fra1", "Frankfurt"}, {"ams3", "Amsterdam"}, {"lon1", "London"}};
  std::string chosen = "fra1";
  bool changed = false;
  // The return value holds for one frame only, so it is gathered with |=; a plain assignment would
  // let a later frame overwrite the true one.
  auto draw = [&] { changed |= create::region_list(entries, chosen); };
  frame(draw);
  const DrawnItem* frankfurt = rect("selectable:Frankfurt");
  const DrawnItem* london = rect("selectable:London");
  ASSERT_TRUE(frankfurt && london);
  EXPECT_LT(frankfurt->max.y, london->max.y);  // in the order given
  click(draw, centre(*frankfurt));
  EXPECT_FALSE(changed);
  EXPECT_EQ(chosen, "fra1");
  click(draw, centre(*london));
  EXPECT_TRUE(changed);
  EXPECT_EQ(chosen, "lon1");

  const std::vector<create::RegionEntry> none;
  std::string kept = "fra1";
  frame([&] { EXPECT_FALSE(create::region_list(none, kept)); });
  // Searching backwards from position 0 can match only at the very start, so this says that no
  // drawn item is a selectable row.
  for (const auto& d : DrawRecord::last_frame()) EXPECT_NE(d.text.rfind("selectable:", 0), 0u) << d.text;
}

TEST_F(CreateWidgets, ManualSetupLinkAndTheLinkButton) {
  WizardPage page = WizardPage::OwnServer;
  auto draw = [&] { create::manual_setup_link(page); };
  frame(draw);
  const DrawnItem* link = text("Set it up by hand instead");
  ASSERT_TRUE(link);
  EXPECT_EQ(link->colour, 0xffad7au);
  click(draw, centre(*link));
  EXPECT_EQ(page, WizardPage::ByHand);

  std::vector<std::string> opened;
  // The opener is replaced so that no browser starts. Collecting the links in a list also shows
  // that one click opens exactly one page.
  platform_.open_url = [&](const std::string& url) {
    opened.push_back(url);
    return true;
  };
  bool retry = false;
  DeleteSlot deletion;
  const host::CreatedDroplet d = droplet(std::nullopt);
  auto actions = [&] { create::droplet_failure_actions(d, "tok", retry, deletion, "/data", nullptr, platform_); };
  frame(actions);
  const DrawnItem* console = text("Open DigitalOcean  \u2197");
  ASSERT_TRUE(console);
  EXPECT_EQ(console->colour, 0xffad7au);
  click(actions, centre(*console));
  EXPECT_EQ(opened, std::vector<std::string>{"https://cloud.digitalocean.com/droplets"});
}

}  // namespace
}  // namespace tovra::test
