// The create-a-server wizard's window: the region preference by time zone,
// the size and region preselection, the scroll area's height and the
// identity folder as tables; then the App over the fake engine with the
// wizard open, its job and cells filled by the test, frame by frame.
#include "app/create/create_window.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/testing/dialog_harness.h"

namespace tovra::test {
namespace {

using namespace app;
using host::digitalocean::DropletOffer;
using host::digitalocean::Region;
using host::digitalocean::Size;

// Each list is compared whole, so the order of preference counts as well as the members. The rows
// sit on both sides of most borders: -780 is other and -779 west, -420 west and -419 east_us, -180
// east_us and -179 europe_west, 59 europe_west and 60 europe, 239 europe and 240 india, 539 asia
// and 540 other. The change from india to asia is only bracketed, between 330 and 480.
TEST(CreateWindowRules, RegionPreferenceByOffset) {
  using List = std::vector<std::string_view>;
  const List west{"sfo3", "sfo2", "tor1", "nyc3"}, east_us{"nyc3", "nyc1", "tor1", "sfo3"},
      europe_west{"lon1", "ams3", "fra1", "nyc3"}, europe{"fra1", "ams3", "lon1"}, india{"blr1", "fra1", "sgp1"},
      asia{"sgp1", "syd1", "blr1"}, other{"syd1", "sgp1", "sfo3"};
  const struct {
    std::int32_t minutes;
    List want;
  } cases[] = {
      {60, europe},  {0, europe_west}, {-300, east_us}, {-480, west},       {330, india},
      {480, asia},   {600, other},     {-780, other},   {-779, west},       {-420, west},
      {-419, east_us}, {-180, east_us}, {-179, europe_west}, {59, europe_west}, {239, europe},
      {240, india},  {539, asia},      {540, other},    {840, other},
  };
  for (const auto& c : cases) EXPECT_EQ(create::preferred_regions(c.minutes), c.want) << c.minutes;
}

// The sizes are always available. An empty region list matters only to the region tests:
// DefaultSize leaves it empty and still expects a pick.
Size size(std::string slug, std::vector<std::string> regions = {}) {
  Size s;
  s.slug = std::move(slug);
  s.regions = std::move(regions);
  s.available = true;
  return s;
}
// `sizes` is the region's own list of what it takes, separate from the region list a Size carries;
// RegionFallbacks needs both to agree.
Region region(std::string slug, std::vector<std::string> sizes, bool available = true) {
  return Region{slug, slug + " name", available, std::move(sizes)};
}

// The first row puts the 1 GB slug second, so picking it shows a preference by slug and not by
// position. Without that slug, the second row falls back to the first size in the offer.
TEST(CreateWindowRules, DefaultSize) {
  const struct {
    std::vector<Size> sizes;
    std::string want;
  } cases[] = {
      {{size("s-1vcpu-512mb"), size("s-1vcpu-1gb"), size("s-1vcpu-2gb")}, "s-1vcpu-1gb"},  // offered
      {{size("s-1vcpu-2gb"), size("s-2vcpu-2gb")}, "s-1vcpu-2gb"},                          // not offered
      {{}, ""},                                                                            // none
  };
  for (const auto& c : cases) EXPECT_EQ(create::default_size(DropletOffer{c.sizes, {}, {}}), c.want);
}

// All rows but the last use offset 60, whose preference is fra1, ams3, lon1. In the "none
// preferred" row fra1 lacks the size, and tor1 and nyc1 are not in that preference, so tor1 wins
// by coming first in the offer.
TEST(CreateWindowRules, RegionFallbacks) {
  const std::vector<std::string> one{"s-1vcpu-1gb"};
  const struct {
    const char* what;
    std::vector<Region> regions;
    std::int32_t minutes;
    std::string want;
  } cases[] = {
      {"the first preferred that takes the size", {region("nyc1", one), region("ams3", one), region("fra1", one)}, 60,
       "fra1"},
      {"a later preference when the first can't take it",
       {region("fra1", {"s-2vcpu-2gb"}), region("lon1", one), region("ams3", one)}, 60, "ams3"},
      {"an unavailable region is skipped", {region("fra1", one, false), region("lon1", one)}, 60, "lon1"},
      {"none preferred takes it: the first that does",
       {region("fra1", {"s-2vcpu-2gb"}), region("tor1", one), region("nyc1", one)}, 60, "tor1"},
      {"none takes it", {region("fra1", {"s-2vcpu-2gb"}), region("lon1", one, false)}, 60, ""},
      {"no regions", {}, 0, ""},
  };
  // The size is listed in every region of the row, so only a region's availability and its own
  // size list can rule it out here.
  for (const auto& c : cases) {
    std::vector<std::string> everywhere;
    for (const Region& r : c.regions) everywhere.push_back(r.slug);
    const DropletOffer offer{{size("s-1vcpu-1gb", everywhere)}, c.regions, {}};
    EXPECT_EQ(create::default_region(offer, "s-1vcpu-1gb", c.minutes), c.want) << c.what;
  }
  // The size's own region list counts too.
  const DropletOffer listed{{size("s-1vcpu-1gb", {"nyc1"})}, {region("fra1", one), region("nyc1", one)}, {}};
  // At offset 60 fra1 comes first and takes the size by its own list, but the size names only
  // nyc1, so nyc1 is chosen.
  EXPECT_EQ(create::default_region(listed, "s-1vcpu-1gb", 60), "nyc1");
}

// Heights of 100 and 300 both give 300, the floor, even where that is taller than the display.
// Above it the margin isn't constant: 172 at 800, 200 at 1000 and 220 at 2000.
TEST(CreateWindowRules, ScrollHeight) {
  const struct {
    float h, want;
  } cases[] = {{300, 300}, {800, 628}, {2000, 1780}, {1000, 800}, {100, 300}};
  for (const auto& c : cases) EXPECT_FLOAT_EQ(dialogs::wizard_scroll_height(c.h), c.want) << c.h;
}

// The folder comes back unchanged, so a data folder under profiles/work keeps its identities there
// and not in the parent Tovra folder.
TEST(CreateWindowRules, IdentityFolder) {
  const struct {
    const char* data, *want;
  } cases[] = {{"/home/ana/.local/share/Tovra", "/home/ana/.local/share/Tovra"},
               {"/home/ana/.local/share/Tovra/profiles/work", "/home/ana/.local/share/Tovra/profiles/work"},
               {"Tovra", "Tovra"},
               {"/", "/"},
               {"", ""}};
  for (const auto& c : cases) EXPECT_EQ(dialogs::identity_folder(c.data), std::filesystem::path(c.want)) << c.data;
}

// tm_gmtoff is in seconds east of UTC and includes any daylight saving in force now, so 19800
// becomes 330.
TEST(CreateWindowRules, LocalOffsetIsWholeMinutesOfTheTimeZone) {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  ASSERT_NE(localtime_r(&now, &local), nullptr);
  EXPECT_EQ(create::local_utc_offset(), local.tm_gmtoff / 60);
}

// Only the owner link varies, so a test can tell whose server was joined. The invite link has the
// same scheme, so joining it by mistake would raise joins() without matching the owner link.
host::SetupDone done(std::string owner_link) {
  host::SetupDone d;
  d.name = "Ana's Server";
  d.host = "203.0.113.9";
  d.owner_link = std::move(owner_link);
  d.invite_link = "tovra://203.0.113.9/invite/AAAAAAAAAAAA";
  d.reachable = true;
  return d;
}

// Every test starts with the wizard open and two frames drawn, at an offset of 60 minutes, which
// is what makes fra1 the preselected region below.
class CreateWindow : public DialogHarness {
 protected:
  void SetUp() override {
    DialogHarness::SetUp();
    // Set before start() so the App never runs with the real time zone. The lambda reads offset_
    // at each call, so a test can change it later.
    platform_.utc_offset = [this] { return offset_; };
    start();
    app_->dialog_state().open_wizard(CreateWizard{});
    frames(2);
  }
  // Valid only while the wizard is open; after wizard.reset() this would dereference an empty
  // optional.
  CreateWizard& wizard() { return *app_->dialog_state().wizard; }
  std::size_t joins() { return count_calls("join tovra://"); }

  std::int32_t offset_ = 60;
};

TEST_F(CreateWindow, ASucceededJobJoinsOncePerJob) {
  host::Job first([] {});
  // The wizard gets a copy of the Job, yet finishing the local one below is seen through it:
  // copies share one state.
  wizard().job = first;
  frames(5);
  EXPECT_EQ(joins(), 0u) << "still running";
  first.finish(done("tovra://203.0.113.9/owner1/AAAAAAAAAAAA"));
  // The finished result stays in the job for all 100 frames, so a join made per frame, not per
  // job, would show in the count.
  frames(100);
  EXPECT_EQ(joins(), 1u);
  EXPECT_EQ(count_calls("join tovra://203.0.113.9/owner1/AAAAAAAAAAAA"), 1u);
  EXPECT_TRUE(wizard().auto_joined);

  // A second job, reset as starting a job does: its success joins once more.
  host::Job second([] {});
  // auto_joined is still true from the first job, so it must be cleared along with the swap. The
  // counts below are totals over both jobs.
  wizard().job = second;
  wizard().auto_joined = false;
  frames(3);
  second.finish(done("tovra://203.0.113.9/owner2/AAAAAAAAAAAA"));
  frames(100);
  EXPECT_EQ(joins(), 2u);
  EXPECT_EQ(count_calls("join tovra://203.0.113.9/owner2/AAAAAAAAAAAA"), 1u);
}

// A failure is a result too, so the job counts as finished; only a successful result may lead to a
// join.
TEST_F(CreateWindow, AFailedJobNeverJoins) {
  host::Job job([] {});
  wizard().job = job;
  job.step("Connecting to the server");
  job.finish(host::HostError("The server didn't answer."));
  frames(100);
  EXPECT_EQ(joins(), 0u);
  EXPECT_FALSE(wizard().auto_joined);
}

TEST_F(CreateWindow, NoWizardClosesTheDialogInTheSameFrame) {
  // SetUp opened a wizard, so its state is dropped first and the dialog is then opened alone, a
  // state in which no page could be drawn.
  app_->dialog_state().wizard.reset();
  app_->dialog_state().open_dialog(modal::CreateServer{});
  ASSERT_TRUE(dialog<modal::CreateServer>());
  frame();
  EXPECT_FALSE(app_->dialog_state().dialog);
}

TEST_F(CreateWindow, TheTokenCheckPreselectsAndAReplacedCheckIsIgnored) {
  const std::vector<std::string> one{"s-1vcpu-1gb"};
  auto older = std::make_shared<ResultSlot<TokenCheck>>();
  auto newer = std::make_shared<ResultSlot<TokenCheck>>();
  wizard().token_check = older;
  wizard().token_check = newer;  // checked again before the first answered
  // Only the test still holds this cell. Its offer would have set other slugs, so a read of it
  // would show.
  older->put(TokenCheck(DropletOffer{{size("s-2vcpu-2gb")}, {region("lon1", {"s-2vcpu-2gb"})}, {}}));
  frames(3);
  EXPECT_FALSE(wizard().offer);
  EXPECT_EQ(wizard().token_check, newer);

  // An old error is planted to show that a successful check clears it.
  wizard().offer_error = host::HostError("That token didn't work.");
  // The wanted size and region both come second in the offer, so taking the first of each would
  // fail.
  newer->put(TokenCheck(
      DropletOffer{{size("s-1vcpu-512mb", {"nyc1", "fra1"}), size("s-1vcpu-1gb", {"nyc1", "fra1"})},
                   {region("nyc1", one), region("fra1", one)},
                   {}}));
  frame();
  EXPECT_FALSE(wizard().token_check);
  ASSERT_TRUE(wizard().offer);
  EXPECT_EQ(wizard().size, "s-1vcpu-1gb");
  EXPECT_EQ(wizard().region, "fra1");
  EXPECT_FALSE(wizard().offer_error);

  // A failed check keeps the choice and shows its error.
  auto failing = std::make_shared<ResultSlot<TokenCheck>>();
  wizard().token_check = failing;
  failing->put(TokenCheck(host::HostError("DigitalOcean didn't accept that token.")));
  frame();
  ASSERT_TRUE(wizard().offer_error);
  EXPECT_EQ(wizard().offer_error->message, "DigitalOcean didn't accept that token.");
  EXPECT_EQ(wizard().size, "s-1vcpu-1gb");
  EXPECT_EQ(wizard().region, "fra1");
  EXPECT_FALSE(wizard().token_check);
}

// Reading the cell leaves kProbePending in it, so a 2 means no answer yet, and the window must
// keep the cell. Another value is stored as the result and the cell is dropped.
TEST_F(CreateWindow, TheProbeByteStaysPendingAtTwo) {
  auto probe = std::make_shared<ProbeSlot>();
  wizard().probe = probe;
  frames(3);
  EXPECT_EQ(wizard().probe, probe);
  probe->put(kProbePending);
  frame();
  EXPECT_EQ(wizard().probe, probe);
  EXPECT_EQ(wizard().probe_result, kProbePending);
  probe->put(1);
  frame();
  EXPECT_FALSE(wizard().probe);
  EXPECT_EQ(wizard().probe_result, 1);
}

TEST_F(CreateWindow, ADeletionOutcomeReplacesTheStoredOneAndEndsTheBusyState) {
  auto deletion = std::make_shared<ResultSlot<Deletion>>();
  wizard().delete_ = deletion;
  frame();
  // No job is set, so the deletion cell alone makes the wizard busy.
  EXPECT_TRUE(wizard().busy());
  deletion->put(Deletion(host::HostError("DigitalOcean refused to delete it.")));
  frame();
  EXPECT_FALSE(wizard().delete_);
  EXPECT_FALSE(wizard().busy());
  ASSERT_TRUE(wizard().delete_outcome);
  EXPECT_EQ(std::get<DeleteFailed>(*wizard().delete_outcome).error.message, "DigitalOcean refused to delete it.");

  auto again = std::make_shared<ResultSlot<Deletion>>();
  wizard().delete_ = again;
  // The failure from the first deletion is still stored here, and the success must replace it.
  again->put(Deletion(std::monostate{}));
  frame();
  ASSERT_TRUE(wizard().delete_outcome);
  EXPECT_TRUE(std::holds_alternative<Deleted>(*wizard().delete_outcome));
}

TEST_F(CreateWindow, PagesInAScrollAreaAtMostVTall) {
  const struct {
    WizardPage page;
    const char* title;
  } pages[] = {{WizardPage::Choice, "Create a server"},
               {WizardPage::DigitalOcean, "Rent a server from DigitalOcean"},
               {WizardPage::OwnServer, "Use a server you already have"},
               {WizardPage::ByHand, "Set up a server by hand"},
               {WizardPage::Progress, "Creating your server"}};
  // The job never finishes, so the Progress page has a running job to show and nothing is joined.
  wizard().job = host::Job([] {});
  for (const auto& p : pages) {
    wizard().page = p.page;
    frames(2);
    EXPECT_TRUE(text(p.title)) << p.title;
  }
  // The loop ends on Progress, so this measures that page's area. Shorter content may leave it
  // below the limit, hence the upper bound for the height but a near match for the width.
  const DrawnItem* area = rect("wizard-scroll");
  ASSERT_TRUE(area);
  const float v = dialogs::wizard_scroll_height(ImGui::GetIO().DisplaySize.y);
  EXPECT_LE(area->max.y - area->min.y, v);
  EXPECT_NEAR(area->max.x - area->min.x, dialogs::kWizardWidth, 1);
}

}  // namespace
}  // namespace tovra::test
