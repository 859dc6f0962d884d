// The wizard's pages inside the App over the fake engine, frame by frame:
// every page in each of its states draws without a toolkit assertion and
// shows what it should, and the clicks that matter change the record (no
// worker starts here: the test's starter counts them and runs none).
#include <gtest/gtest.h>
#include <imgui.h>

#include "app/create/create_jobs.h"
#include "app/create/create_pages.h"
#include "app/create/create_widgets.h"
#include <fstream>

#include "app/create/create_window.h"
#include "app/toolkit/folder_open.h"
#include "app/testing/dialog_harness.h"

namespace tovra::test {
namespace {

using namespace app;
using host::digitalocean::DropletOffer;
using host::digitalocean::Region;
using host::digitalocean::Size;

// Fills the fields the two sizes share with fixed values, so slug, memory and price are what tells
// their rows apart on the page.
Size size(std::string slug, std::uint32_t memory, double price) {
  Size s;
  s.slug = std::move(slug);
  s.memory = memory;
  s.vcpus = 1;
  s.disk = 25;
  s.transfer = 1;
  s.price_monthly = price;
  s.available = true;
  return s;
}

// The order of the sizes matters: tests take sizes[0] as the 512 MB one at $4 and sizes[1] as the
// 1 GB one at $6. Both list the same two regions, so a change of size doesn't rule out a region.
DropletOffer offer(bool with_email) {
  host::digitalocean::Account a;
  if (with_email) a.email = "ana@example.com";
  Size half = size("s-1vcpu-512mb", 512, 4), one = size("s-1vcpu-1gb", 1024, 6);
  half.regions = one.regions = {"fra1", "nyc1"};
  return DropletOffer{{half, one},
                      {Region{"fra1", "Frankfurt 1", true, {}}, Region{"nyc1", "New York 1", true, {}}},
                      a};
}

// Without an address the failure page names the server but not where it is, and offers no retry of
// the setup.
host::CreatedDroplet droplet(bool with_address) {
  host::CreatedDroplet d;
  d.name = "tovra-anas-server";
  d.id = 3164494;
  if (with_address) d.address = "203.0.113.9";
  return d;
}

// The invite link spells out port 7766 while the owner link leaves it out. The page and the
// clipboard are expected to show the invite link without the port, so this difference is what
// tests the canonical form.
host::SetupDone done(bool reachable) {
  host::SetupDone d;
  d.name = "Ana's Server";
  d.host = "203.0.113.9";
  d.owner_link = "tovra://203.0.113.9/owner/AAAAAAAAAAAA";
  d.invite_link = "tovra://203.0.113.9:7766/invite/AAAAAAAAAAAA";
  d.port = 7766;
  d.reachable = reachable;
  return d;
}

// Tests write straight into the open wizard's record, run frames so that the pages draw it, and
// then look at the drawn items or at what a click changed in the record.
class CreatePages : public DialogHarness {
 protected:
  void SetUp() override {
    DialogHarness::SetUp();
    // The returned text is a refusal: the press is counted, the work is dropped, and the job or
    // slot behind it ends with "couldn't start: not in this test". That makes the path from a
    // press to its result run on this thread alone.
    platform_.start_setup_thread = [this](std::function<void()>) -> std::optional<std::string> {
      ++starts_;
      return "not in this test";
    };
    platform_.open_folder = [this](const std::filesystem::path& f) {
      opened_folders_.push_back(f);
      return true;
    };
    start();
    // The two frames after this put the choice page on screen, so a test can look up its items at
    // once.
    app_->dialog_state().open_wizard(create::new_ssh_form("Ana"));
    frames(2);
  }
  // Needs an open wizard: the optional is dereferenced unchecked, so don't call this after a click
  // that closes it.
  CreateWizard& w() { return *app_->dialog_state().wizard; }
  // Wheels the page's scroll area down to its end.
  void scroll_to_the_end() {
    // The pointer has to be over the area because ImGui sends the wheel to the window under it. A
    // negative wheel scrolls down, and ImGui stops at the end, so five turns of 50 may safely
    // overshoot.
    const DrawnItem* area = rect("wizard-scroll");
    ASSERT_TRUE(area);
    Input in = pointer(centre(*area));
    in.wheel = -50;
    for (int i = 0; i < 5; ++i) frame(in);
    frames(2);
  }
  // A job that ended with `result` (steps before it as given).
  host::Job finished(host::JobResult result) {
    // The callback does nothing, since the tests run their frames themselves. The single step and
    // log line give the progress page something to list, and a later test counts that one step.
    host::Job job([] {});
    job.step("Connecting to 203.0.113.9");
    job.log("==> Checking the machine");
    job.finish(std::move(result));
    return job;
  }
  // The frames come first because a change to the record shows once the page has been drawn again.
  // `state` labels a failure, as one test walks through many states.
  void draws(const char* state, const std::vector<std::string>& shown) {
    frames(3);
    ASSERT_TRUE(app_->dialog_state().dialog) << state;
    for (const std::string& s : shown) EXPECT_TRUE(shows(s)) << state << ": " << s;
  }

  int starts_ = 0;
  std::vector<std::filesystem::path> opened_folders_;  // what "Open the folder" handed over
};

// One record is carried through the whole walk, so a field set for one state stays set until it is
// reset or replaced. Moving a block can therefore change what a later one draws.
TEST_F(CreatePages, EveryPageDrawsInEachState) {
  // Choice, without and with a backup to restore.
  draws("choice", {"Create a server", "SERVER NAME", "Rent a server", "RECOMMENDED", "Use a server I already have",
                   "run tovra-server in a terminal"});
  // The restore source and the restore error are set together to show that the page draws both:
  // the backup chosen earlier stays while the folder refused after it is explained.
  w().restore = RestoreSource{"/backups/club", {"Club", 0, 12}};
  w().restore_error = std::string(create::kNotABackup);
  draws("choice with restore", {"RESTORING FROM A BACKUP", "Club \u2014 backed up", "Start a new server instead",
                                "That folder isn't a Tovra server backup"});

  // The form, by password and by key, with a sudo user and an error.
  w().page = WizardPage::OwnServer;
  draws("form by password", {"Use a server you already have", "SERVER ADDRESS", "Your provider's welcome email"});
  EXPECT_TRUE(rect("field:password"));
  EXPECT_FALSE(shows("PASSWORD FOR SUDO"));
  w().use_key_file = true;
  // Linux user names are case-sensitive, so " ROOT " is not the root account even without its
  // spaces, and the field for the sudo password appears.
  w().user = " ROOT ";
  w().form_error = "Type the server's address.";
  draws("form by key", {"OpenSSH, PEM or PKCS#8 keys", "PASSWORD FOR SUDO (IF NEEDED)", "Type the server's address."});
  EXPECT_FALSE(rect("field:password"));
  for (const char* f : {"field:key-file", "field:key-passphrase", "field:sudo-password"}) EXPECT_TRUE(rect(f)) << f;

  // By hand: saved, and failed.
  w().page = WizardPage::ByHand;
  // The outcome holds either a saved folder or a failure. The folder's name contains spaces, which
  // is why the scp line is expected with its path in quotes.
  w().manual_outcome = create::Saved{"/tmp/Tovra server files"};
  draws("by hand saved", {"Set up a server by hand", "Saved in /tmp/Tovra server files",
                          "scp \"/tmp/Tovra server files/tovra-server-linux-x86_64\"", "Run the setup on the server",
                          "Join with your owner link"});
  EXPECT_TRUE(rect("button:Open the folder"));
  // Replacing the outcome also drops the folder, and with it the button that would open it.
  w().manual_outcome = create::SaveFailed{"creating /nowhere: Permission denied"};
  draws("by hand failed", {"creating /nowhere: Permission denied"});
  EXPECT_FALSE(rect("button:Open the folder"));

  // DigitalOcean: the token steps, a running check, an error, the offer.
  w().page = WizardPage::DigitalOcean;
  draws("token steps", {"Rent a server from DigitalOcean", "Make a DigitalOcean account", "Paste the token here"});
  EXPECT_TRUE(rect("button:Continue"));
  // An empty slot is a check still under way. Nothing fills it here, so the intake leaves it in
  // place and the page stays in its checking state, without the button that would start a second
  // check.
  w().token_check = std::make_shared<ResultSlot<TokenCheck>>();
  draws("token checking", {"Paste the token here"});
  EXPECT_FALSE(rect("button:Continue"));
  w().token_check.reset();
  w().offer_error = host::HostError("DigitalOcean didn't accept that token.").with_advice("Copy it again.");
  draws("token error", {"DigitalOcean didn't accept that token.", "Copy it again."});
  EXPECT_TRUE(rect("panel:error"));
  w().offer_error.reset();
  // The offer is put in by hand and not through a finished check, so the intake doesn't preselect
  // anything; size and region have to be set here too.
  w().offer = offer(false);
  w().size = "s-1vcpu-1gb";
  w().region = "fra1";
  draws("offer", {"Connected to your DigitalOcean account", "Pick a size and a place"});
  // The labels come from size_label, so this test pins the price and the remark around them but
  // not their wording. Index 1 is the 1 GB size, the recommended one.
  const std::string one_gb = host::digitalocean::size_label(offer(false).sizes[1]);
  const std::string half_gb = host::digitalocean::size_label(offer(false).sizes[0]);
  EXPECT_TRUE(rect("radio:$6/month \u2014 " + one_gb + "  (recommended)"));
  EXPECT_TRUE(rect("radio:$4/month \u2014 " + half_gb + "  (fine for a few friends)"));
  // The open bracket is part of the text looked for: an account without an email must not leave an
  // empty pair of brackets.
  EXPECT_FALSE(shows("Connected to your DigitalOcean account ("));
  EXPECT_TRUE(rect("button:Create my server ($6.00/month)"));
  w().offer = offer(true);
  draws("offer with email", {"Connected to your DigitalOcean account (ana@example.com)"});

  // Progress: running, failed with a droplet, deleting, deletion failed,
  // deleted, succeeded reachable and not.
  w().page = WizardPage::Progress;
  // Copies of a Job share one state. The wizard gets a copy, and the stop requested below through
  // this handle shows up on the page.
  host::Job running([] {});
  running.step("Connecting to 203.0.113.9");
  w().job = running;
  draws("running", {"Creating your server", "Connecting to 203.0.113.9", "This takes a few minutes."});
  EXPECT_TRUE(rect("step:running"));
  running.request_stop();
  draws("stopping", {"Stopping\u2026"});

  host::HostError failure("The server didn't answer.");
  failure.advice = "Check the address.";
  // The droplet inside the error is what brings out the rented server's notice and its buttons; an
  // error without one has nothing to retry on or delete.
  failure.droplet = droplet(true);
  w().job = finished(failure);
  draws("failed with droplet", {"The setup didn't finish", "The server didn't answer.", "Check the address.",
                                "Your DigitalOcean server \"tovra-anas-server\" at 203.0.113.9 was created"});
  EXPECT_TRUE(rect("step:failed"));
  EXPECT_TRUE(rect("button:Try the setup again"));
  EXPECT_TRUE(rect("button:Delete the server"));
  // As with the token check, an empty slot means that the deletion is running, and the button goes
  // so that it can't be started twice.
  w().delete_ = std::make_shared<ResultSlot<Deletion>>();
  draws("deleting", {"The server didn't answer."});
  EXPECT_FALSE(rect("button:Delete the server"));
  w().delete_.reset();
  w().delete_outcome = DeleteFailed{host::HostError("DigitalOcean refused.")};
  draws("deletion failed", {"Deleting failed: DigitalOcean refused."});
  w().delete_outcome = Deleted{};
  draws("deleted", {"The server \"tovra-anas-server\" was deleted."});
  EXPECT_FALSE(rect("button:Delete the server"));
  failure.droplet = droplet(false);
  // The deletion's outcome is kept in the record and not in the job, so swapping the job by hand
  // would leave "was deleted" standing beside the new failure.
  w().delete_outcome.reset();
  w().job = finished(failure);
  draws("failed with a droplet without address", {"Your DigitalOcean server \"tovra-anas-server\" was created"});
  EXPECT_FALSE(rect("button:Try the setup again"));

  host::SetupDone ok = done(true);
  ok.warnings = {"ufw is not active"};
  ok.droplet = droplet(true);
  // The price is read from the record, where ordering puts it, and not from the finished job: 6 is
  // shown as "$6.00 a month".
  w().price_monthly = 6;
  w().auto_joined = true;  // the fake engine's join would fail and say so
  w().job = finished(ok);
  draws("succeeded", {"Ana's Server is ready", "It's running at 203.0.113.9.",
                      "tovra://203.0.113.9/invite/AAAAAAAAAAAA", "costs $6.00 a month", "Note: ufw is not active"});
  w().copied = true;
  w().join_error = "the server refused";
  draws("succeeded, join failed", {"Couldn't open it here: the server refused", "Copied. Paste it"});
  w().join_error.reset();
  // auto_joined is still true from the block above, so this second finished job doesn't ask to
  // join either.
  w().job = finished(done(false));
  draws("succeeded, not reachable", {"can't reach the server on UDP port 7766 yet", "where you'll be its owner"});
  EXPECT_TRUE(rect("button:Check again"));
  // 1 means that the re-check reached the server. It overrides the job's own reachable = false, so
  // the page returns to its "running at" text.
  w().probe_result = 1;
  draws("reachable after a re-check", {"Reachable now.", "It's running at 203.0.113.9."});
  // Drawing alone must not start work: after all these states no worker has been asked for.
  EXPECT_EQ(starts_, 0);
}

// The progress page has nothing to show without a job, so drawing it sends the wizard back to the
// first page.
TEST_F(CreatePages, ProgressWithoutAJobGoesBackToTheChoice) {
  w().page = WizardPage::Progress;
  frames(2);
  EXPECT_EQ(w().page, WizardPage::Choice);
}

// own_server records which card was taken. It is checked on both roads because Back on a failed
// setup uses it to find the form to return to.
TEST_F(CreatePages, TheRoadsAndTheirBackButtons) {
  ASSERT_TRUE(rect("card-outline:road-own"));
  click_at(centre(*rect("card-outline:road-own")));
  EXPECT_EQ(w().page, WizardPage::OwnServer);
  EXPECT_TRUE(w().own_server);
  ASSERT_TRUE(click("Back"));
  EXPECT_EQ(w().page, WizardPage::Choice);
  // The choice page has to be drawn again before its second card can be looked up and clicked.
  frames(2);
  click_at(centre(*rect("card-outline:road-rent")));
  EXPECT_EQ(w().page, WizardPage::DigitalOcean);
  EXPECT_FALSE(w().own_server);
}

// The first press finds both the address and the password empty and reports the address, so the
// form names one problem at a time. With both filled in, the error is cleared and one worker is
// asked for.
TEST_F(CreatePages, SetItUpShowsTheFirstProblemOrStartsTheSetup) {
  w().page = WizardPage::OwnServer;
  frames(2);
  ASSERT_TRUE(click("Set it up"));
  ASSERT_TRUE(w().form_error);
  EXPECT_EQ(*w().form_error, "Type the server's address.");
  frame();
  EXPECT_TRUE(shows("Type the server's address."));
  EXPECT_EQ(starts_, 0);

  w().address = "203.0.113.5";
  w().password.text = "pw";
  ASSERT_TRUE(click("Set it up"));
  EXPECT_FALSE(w().form_error);
  EXPECT_EQ(starts_, 1);
  // The page changes even though the thread was refused, because the refusal is reported through
  // the job, which the progress page shows.
  EXPECT_EQ(w().page, WizardPage::Progress);
  ASSERT_TRUE(w().job);
  // The thread was refused here: the job says so, and the page shows it.
  frames(2);
  EXPECT_TRUE(shows("couldn't start: not in this test"));
}

TEST_F(CreatePages, CopyInviteLinkCopiesTheCanonicalLink) {
  host::SetupDone ok = done(true);
  w().page = WizardPage::Progress;
  host::Job job([] {});
  job.finish(ok);
  w().job = job;
  frames(2);
  ASSERT_TRUE(click("Copy invite link"));
  EXPECT_TRUE(w().copied);
  // The link went in with ":7766" and comes out without it: parsing and writing it again leaves
  // out the default port.
  EXPECT_STREQ(ImGui::GetClipboardText(), "tovra://203.0.113.9/invite/AAAAAAAAAAAA");
  // A link that doesn't parse is copied as it is.
  ok.invite_link = "not a link";
  host::Job other([] {});
  other.finish(ok);
  w().job = other;
  ASSERT_TRUE(click("Copy invite link"));
  EXPECT_STREQ(ImGui::GetClipboardText(), "not a link");
}

TEST_F(CreatePages, JoinAServerClosesTheWizardForTheJoinDialog) {
  w().page = WizardPage::ByHand;
  frames(2);
  // The button stands at the end of a page longer than its scroll area, so it must be wheeled into
  // view before it can be clicked.
  scroll_to_the_end();
  ASSERT_TRUE(click("Join a server"));
  frames(2);
  ASSERT_TRUE(dialog<modal::JoinServer>());
  // The join dialog opens empty: the wizard hands it no link of its own, and the user types the
  // owner link in.
  EXPECT_TRUE(dialog<modal::JoinServer>()->link.empty());
}

TEST_F(CreatePages, ContinueChecksTheTokenAndUseAnotherTokenForgetsIt) {
  w().page = WizardPage::DigitalOcean;
  w().token.text = " dop_v1_abc ";
  frames(2);
  ASSERT_TRUE(click("Continue"));
  // The refused check still answers through its slot, and the intake of a following frame turns
  // that answer into offer_error.
  EXPECT_EQ(starts_, 1);
  frames(2);
  ASSERT_TRUE(w().offer_error);  // the refused thread's answer
  EXPECT_EQ(w().offer_error->message, "couldn't start: not in this test");

  // From here the record is set as a successful check would leave it. Giving up the token must
  // clear both the offer and the typed text, which brings the token steps back.
  w().offer_error.reset();
  w().offer = offer(true);
  w().size = "s-1vcpu-1gb";
  w().region = "fra1";
  ASSERT_TRUE(click("Use another token"));
  EXPECT_FALSE(w().offer);
  EXPECT_TRUE(w().token.text.empty());
  EXPECT_TRUE(shows("Paste the token here"));
}

TEST_F(CreatePages, CreateMyServerStartsTheOrderWithThePrice) {
  w().page = WizardPage::DigitalOcean;
  w().offer = offer(true);
  // The cheaper size is chosen so that a price taken from the default size would show: the button
  // must say $4.00 and the record must keep 4, not 6.
  w().size = "s-1vcpu-512mb";
  w().region = "fra1";
  frames(2);
  ASSERT_TRUE(click("Create my server ($4.00/month)"));
  EXPECT_EQ(starts_, 1);
  EXPECT_EQ(w().page, WizardPage::Progress);
  EXPECT_EQ(w().price_monthly, 4);

  // No name: the button stays dimmed and starts nothing.
  w().page = WizardPage::DigitalOcean;
  // A lone space counts as no name. starts_ stays at 1 from the order above, and the page doesn't
  // move on.
  w().server_name = " ";
  ASSERT_TRUE(click("Create my server ($4.00/month)"));
  EXPECT_EQ(starts_, 1);
  EXPECT_EQ(w().page, WizardPage::DigitalOcean);
}

// Both passes use the same wizard. Going back must also drop the failed job, so that the form is
// left with no finished result behind it.
TEST_F(CreatePages, BackAfterAFailureDropsTheJob) {
  for (bool own : {true, false}) {
    w().own_server = own;
    w().page = WizardPage::Progress;
    w().job = finished(host::HostError("The server didn't answer."));
    frames(2);
    ASSERT_TRUE(click("Back"));
    EXPECT_EQ(w().page, own ? WizardPage::OwnServer : WizardPage::DigitalOcean);
    EXPECT_FALSE(w().job);
  }
}

}  // namespace
}  // namespace tovra::test

namespace tovra::test {
namespace {

// "Save the files" copies real files: the programs from TOVRA_VPS_DIR and
// the built-in install script into the download folder.
TEST_F(CreatePages, SaveTheFilesWritesIntoTheDownloadFolder) {
  TempDir programs, downloads;
  {
    // The stream is a temporary that closes at the end of this statement, so the bytes are on disk
    // before the permissions are set and the program is copied.
    std::ofstream(programs.path() / "tovra-server-linux-x86_64", std::ios::binary) << "program bytes";
  }
  std::filesystem::permissions(programs.path() / "tovra-server-linux-x86_64", std::filesystem::perms(0755));
  // The variables are set before the page is drawn because it already names the target folder
  // before anything has been saved.
  ASSERT_EQ(setenv("TOVRA_VPS_DIR", programs.path().c_str(), 1), 0);
  ASSERT_EQ(setenv("XDG_DOWNLOAD_DIR", downloads.path().c_str(), 1), 0);
  const std::filesystem::path folder = downloads.path() / "Tovra server files";

  w().page = WizardPage::ByHand;
  frames(2);
  EXPECT_TRUE(shows("They go into " + folder.generic_string()));
  for (int round = 0; round < 2; ++round) {  // the second press writes the same files again
    ASSERT_TRUE(click("Save the files"));
    frames(2);
    ASSERT_TRUE(w().manual_outcome);
    // The std::get in the message is evaluated when the assertion fails, which is when the outcome
    // does hold a SaveFailed.
    ASSERT_TRUE(std::holds_alternative<create::Saved>(*w().manual_outcome))
        << std::get<create::SaveFailed>(*w().manual_outcome).message;
    EXPECT_TRUE(shows("Saved in " + folder.generic_string()));
    EXPECT_EQ(read_file(folder / "tovra-server-linux-x86_64"), "program bytes");
    // rfind from position 0 asks whether the text begins with the shebang. The programs folder
    // holds no script, so this one must come from the app itself.
    EXPECT_EQ(read_file(folder / "install-tovra-server.sh").rfind("#!/bin/sh", 0), 0u);
  }
  EXPECT_TRUE(shows("scp \"" + folder.generic_string() + "/tovra-server-linux-x86_64\""));
  ASSERT_TRUE(click("Open the folder"));
  // One press hands over one path, the saved folder itself and not the download folder around it.
  EXPECT_EQ(opened_folders_, std::vector<std::filesystem::path>{folder});

  // A failed save forgets the saved folder and shows the whole failure.
  ASSERT_EQ(setenv("TOVRA_VPS_DIR", (programs.path() / "missing").c_str(), 1), 0);
  ASSERT_TRUE(click("Save the files"));
  frames(2);
  ASSERT_TRUE(std::holds_alternative<create::SaveFailed>(*w().manual_outcome));
  EXPECT_TRUE(shows("The Linux server programs are missing"));
  EXPECT_FALSE(rect("button:Open the folder"));

  // Environment variables belong to the whole process, so they are cleared for the tests that run
  // after this one.
  unsetenv("TOVRA_VPS_DIR");
  unsetenv("XDG_DOWNLOAD_DIR");
}

}  // namespace
}  // namespace tovra::test

namespace tovra::test {
namespace {

TEST_F(CreatePages, StopTryAgainAndDeleteStartWhatTheySay) {
  w().page = WizardPage::Progress;
  host::Job running([] {});
  running.step("Connecting to 203.0.113.9");
  w().job = running;
  ASSERT_TRUE(click("Stop"));
  // The press went to the wizard's copy of the job and is seen here through the shared state. The
  // button then gives way to the "Stopping" text.
  EXPECT_TRUE(running.stop_requested());
  frames(2);
  EXPECT_TRUE(shows("Stopping\u2026"));
  EXPECT_FALSE(rect("button:Stop"));

  host::HostError failure("The server didn't answer.");
  failure.droplet = droplet(true);
  // Deleting and trying again both go to DigitalOcean with the token from the record, so one is
  // put in before the presses.
  w().token.text = " dop_v1_tok ";
  w().job = finished(failure);
  ASSERT_TRUE(click("Delete the server"));
  EXPECT_EQ(starts_, 1);
  frames(2);  // the refused thread's error is taken in
  ASSERT_TRUE(w().delete_outcome);
  EXPECT_TRUE(shows("Deleting failed: couldn't start: not in this test"));

  // This copy keeps the failed job's state reachable after the retry puts a new Job in the record.
  // The count of one step below shows that the retry didn't write into it.
  const host::Job failed_job = *w().job;
  ASSERT_TRUE(click("Try the setup again"));
  EXPECT_EQ(starts_, 2);
  ASSERT_TRUE(w().job);
  EXPECT_FALSE(w().delete_outcome) << "a new job starts without the old follow-ups";
  const auto snap = w().job->snapshot();
  ASSERT_TRUE(snap.result);
  // The new job has already ended: the refusal becomes its result, just as for a first setup.
  EXPECT_EQ(std::get<host::HostError>(*snap.result).message, "couldn't start: not in this test");
  EXPECT_TRUE(failed_job.snapshot().steps.size() == 1) << "the old job is left as it was";
}

}  // namespace
}  // namespace tovra::test
