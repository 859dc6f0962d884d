// The wizard's rules as tables: the fresh record, the own-server form's
// checks and what it builds, backup folders and their dates, the regions by
// time zone, the DigitalOcean order, the by-hand commands, and the frame's
// intake of what the workers finished.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <fstream>

#include "app/create/create_jobs.h"
#include "app/create/create_pages.h"
#include "app/create/create_widgets.h"
#include "app/create/create_window.h"
#include "app/testing/test_util.h"
#include "engine/tests/scoped_env.h"

namespace tovra::test {
namespace {

using namespace app;
namespace fs = std::filesystem;
using host::digitalocean::DropletOffer;
using host::digitalocean::Region;
using host::digitalocean::Size;

using Env = ScopedEnv;

// Missing parent folders are made first, so a test can write a nested path into an empty temporary
// folder in one call. Opening the stream truncates, so a second call on the same path replaces the
// earlier text; the user-dirs.dirs cases below count on that.
void spit(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

// The exact text "Friend" gives the general name, while " Friend" with a leading space gives
// "Friend's Server". The comparison with "Friend" is therefore made on the untrimmed text, and
// trimming comes after it. A name that is blank once trimmed falls back to the general one.
TEST(CreateRules, NewFormNamesTheServerAfterTheUser) {
  const struct {
    const char* display, *want;
  } cases[] = {{"Friend", "My Tovra Server"},
               {" Ana ", "Ana's Server"},
               {" Friend", "Friend's Server"},
               {"", "My Tovra Server"},
               {"   ", "My Tovra Server"}};
  for (const auto& c : cases) {
    const CreateWizard w = create::new_ssh_form(c.display);
    EXPECT_EQ(w.server_name, c.want) << '"' << c.display << '"';
    EXPECT_EQ(w.page, WizardPage::Choice);
    EXPECT_EQ(w.ssh_port, "22");
    EXPECT_EQ(w.user, "root");
    EXPECT_FALSE(w.use_key_file);
    EXPECT_EQ(w.probe_result, kProbePending);
  }
}

TEST(CreateRules, NewFormTakesTheUsualKeyFile) {
  // The two key files have different names and sit in different folders, so the expected path
  // shows which variable was used as well as which key was found.
  TempDir home, profile, empty;
  spit(home.path() / ".ssh" / "id_ed25519", "key");
  spit(profile.path() / ".ssh" / "id_rsa", "key");
  {
    Env h("HOME", home.path().string());
    EXPECT_EQ(create::new_ssh_form("Ana").key_file, (home.path() / ".ssh" / "id_ed25519").string());
  }
  {
    Env h("HOME", std::nullopt);
    Env u("USERPROFILE", profile.path().string());
    EXPECT_EQ(create::new_ssh_form("Ana").key_file, (profile.path() / ".ssh" / "id_rsa").string());
  }
  {
    // A home without a key leaves the field empty instead of naming a file that doesn't exist.
    Env h("HOME", empty.path().string());
    EXPECT_EQ(create::new_ssh_form("Ana").key_file, "");
  }
}

// A form that form_setup accepts, so a case fails only through what it changes itself. Port 22,
// the user root and the server name come from new_ssh_form. The spaces around the password are
// deliberate: a test below checks that they survive.
CreateWizard valid_form() {
  CreateWizard w = create::new_ssh_form("Ana");
  w.address = "203.0.113.5";
  w.password.text = " pw with spaces ";
  return w;
}

// The order is address, port, user, then the password or the key path. The first three rows also
// spoil the fields checked later, so a check moved out of its place would show up as another row's
// message.
TEST(CreateRules, TheFormIsCheckedInOrder) {
  const struct {
    const char* what;
    // None of the lambdas captures anything, so each converts to a plain function pointer and can
    // sit in the table.
    void (*change)(CreateWizard&);
    const char* message;
  } cases[] = {
      {"everything missing",
       [](CreateWizard& w) {
         w.address = " ";
         w.ssh_port = "x";
         w.user = "";
         w.password.text = "";
       },
       "Type the server's address."},
      {"a bad port before a missing user",
       [](CreateWizard& w) {
         w.ssh_port = "22a";
         w.user = " ";
         w.password.text = "";
       },
       "The SSH port must be a number (usually 22)."},
      {"no user before no password",
       [](CreateWizard& w) {
         w.user = "  ";
         w.password.text = "";
       },
       "Type the user to log in as (often root)."},
      {"a key path of quotes and spaces",
       [](CreateWizard& w) {
         // The password from valid_form is still there, so this row also shows that a typed
         // password doesn't stand in for a key path. Inside the quotes there are only spaces, so
         // the path has to count as blank after the quotes are gone too.
         w.use_key_file = true;
         w.key_file = " \"  \" ";
       },
       "Type the path to your key file."},
      {"no password", [](CreateWizard& w) { w.password.text = ""; }, "Type the server's password."},
  };
  for (const auto& c : cases) {
    CreateWizard w = valid_form();
    c.change(w);
    const auto r = create::form_setup(w, "/programs");
    ASSERT_FALSE(r.ok()) << c.what;
    EXPECT_EQ(r.message(), c.message) << c.what;
  }
}

// Spaces around the number and a single leading plus are accepted; a second sign, a minus, an
// inner space or a trailing letter is not. 65535 is the largest value that fits, and 65536 is
// refused instead of wrapping around to 0.
TEST(CreateRules, SshPorts) {
  const struct {
    const char* typed;
    std::optional<std::uint16_t> want;
  } cases[] = {{" 22 ", 22}, {"+22", 22}, {"0", 0},   {"65535", 65535}, {"", std::nullopt},
               {"+", std::nullopt}, {"-22", std::nullopt}, {"22a", std::nullopt}, {"65536", std::nullopt},
               {"++22", std::nullopt}, {"2 2", std::nullopt}, {"-1", std::nullopt}};
  for (const auto& c : cases) {
    EXPECT_EQ(create::parse_ssh_port(c.typed), c.want) << '"' << c.typed << '"';
    // The same text goes through the whole form, so the parser and the form can't come to disagree
    // about which ports are accepted.
    CreateWizard w = valid_form();
    w.ssh_port = c.typed;
    EXPECT_EQ(create::form_setup(w, "/programs").ok(), c.want.has_value()) << '"' << c.typed << '"';
  }
}

TEST(CreateRules, TheFormBuildsTheTargetAndOptions) {
  CreateWizard w = valid_form();
  // Only the host is taken from a pasted address: the scheme, user, brackets, port and slash go.
  // The port field wins over the address, so 2222 is expected and not 2200.
  w.address = "ssh://ana@[fd00::5]:2200/";
  w.ssh_port = " 2222 ";
  w.user = "  ana ";
  w.server_name = "  Ana's Server ";
  // Only the folder reaches the options, as restore_from. The backup's own name "Club" doesn't
  // replace the name typed in the form at this point; that happens earlier, in
  // accept_backup_folder.
  w.restore = RestoreSource{"/backups/club", {"Club", 0, 3}};
  auto r = create::form_setup(w, "/programs");
  ASSERT_TRUE(r.ok()) << r.message();
  const auto& t = r->target;
  EXPECT_EQ(t.host, "fd00::5");
  EXPECT_EQ(t.port, 2222);
  EXPECT_EQ(t.user, "ana");
  ASSERT_TRUE(t.auth.is_password());
  // The password is passed on exactly as typed, unlike the address, port, user and name, because
  // spaces can be part of it.
  EXPECT_EQ(std::get<host::ssh::SshAuth::Password>(t.auth.method).password.reveal(), " pw with spaces ");
  // An empty sudo field becomes no sudo password at all, not an empty one, even though ana is a
  // user for whom the form asks.
  EXPECT_FALSE(t.sudo_password);
  EXPECT_FALSE(t.host_key);
  const auto& o = r->options;
  EXPECT_EQ(o.name, "Ana's Server");
  EXPECT_EQ(o.public_host, "fd00::5");
  EXPECT_EQ(o.programs_dir, fs::path("/programs"));
  EXPECT_EQ(o.restore_from, fs::path("/backups/club"));
  EXPECT_FALSE(o.retry_window);
  // This is a different port from the SSH one: the 2222 typed in the form goes to the target, and
  // the options keep 7766.
  EXPECT_EQ(o.port, 7766);

  // A key file: quotes taken off, the passphrase only when typed.
  w.use_key_file = true;
  // The spaces outside the quotes have to go first, otherwise the quotes aren't at the ends of the
  // text. The login password is still filled in from above; std::get would throw if form_setup
  // chose it over the key file.
  w.key_file = "  \"/home/ana/.ssh/id_ed25519\" ";
  w.sudo_password.text = "sudo pw";
  for (const char* passphrase : {"", "secret"}) {
    w.key_passphrase.text = passphrase;
    auto k = create::form_setup(w, "/programs");
    ASSERT_TRUE(k.ok()) << k.message();
    const auto& file = std::get<host::ssh::SshAuth::KeyFile>(k->target.auth.method);
    EXPECT_EQ(file.path, fs::path("/home/ana/.ssh/id_ed25519"));
    // The first character is zero only for the empty string, so "" expects no passphrase and
    // "secret" expects one. An empty passphrase must not be handed on as if the user had typed it.
    EXPECT_EQ(file.passphrase.has_value(), *passphrase != 0);
    if (file.passphrase) EXPECT_EQ(file.passphrase->reveal(), passphrase);
    ASSERT_TRUE(k->target.sudo_password);
    EXPECT_EQ(k->target.sudo_password->reveal(), "sudo pw");
  }
}

// The user is trimmed but compared with its case kept: " root " doesn't ask, " ROOT " does, as
// Linux user names are case-sensitive. An empty field doesn't ask either.
TEST(CreateRules, TheSudoSectionShowsForOtherUsers) {
  const struct {
    const char* user;
    bool asks;
  } cases[] = {{"root", false}, {" root ", false}, {"", false}, {" ROOT ", true}, {"ana", true}};
  for (const auto& c : cases) EXPECT_EQ(create::asks_sudo(c.user), c.asks) << c.user;
}

// A folder is accepted when it has a readable server.json and database/latest.db is a file. Each
// bad folder misses one of these: "bare" has no manifest, "odd" has a folder where the database
// file belongs, and "missing" doesn't exist.
TEST(CreateRules, BackupFolders) {
  TempDir dir;
  const fs::path good = dir.path() / "good", no_manifest = dir.path() / "bare", db_folder = dir.path() / "odd";
  // Shared by the good folder and the odd one, so the only difference between those two is what
  // latest.db is.
  const std::string manifest = R"({"key":"k","name":"Club","host":"h","port":7766,"last_backup":0,"files":1234,)"
                               R"("bytes":1,"server_version":"0.6.4"})";
  spit(good / "server.json", manifest);
  spit(good / "database" / "latest.db", "db");
  spit(no_manifest / "database" / "latest.db", "db");
  spit(db_folder / "server.json", manifest);
  fs::create_directories(db_folder / "database" / "latest.db");

  CreateWizard w = create::new_ssh_form("Ana");
  w.server_name = "Typed Name";
  // One record goes through all the refusals, so the typed name and the empty restore source must
  // hold up through several bad picks in a row.
  for (const fs::path& bad : {no_manifest, db_folder, dir.path() / "missing"}) {
    create::accept_backup_folder(w, bad);
    EXPECT_FALSE(w.restore) << bad;
    EXPECT_EQ(w.server_name, "Typed Name");
    ASSERT_TRUE(w.restore_error);
    EXPECT_EQ(*w.restore_error, create::kNotABackup);
  }
  // Accepting does three things together: it sets the source, replaces the typed name with the
  // manifest's, and clears the error left by the last refusal.
  create::accept_backup_folder(w, good);
  ASSERT_TRUE(w.restore);
  EXPECT_EQ(w.restore->folder, good);
  EXPECT_EQ(w.server_name, "Club");
  EXPECT_FALSE(w.restore_error);
  // A refusal afterwards keeps the accepted one.
  create::accept_backup_folder(w, db_folder);
  ASSERT_TRUE(w.restore);
  EXPECT_EQ(w.restore->folder, good);
  // The source and the error can thus both be set. The error speaks of the latest pick, the source
  // of the last one accepted, so an error alone doesn't mean that nothing will be restored.
  EXPECT_TRUE(w.restore_error);
}

TEST(CreateRules, BackedUpTimes) {
  // The date is shown in local time, so the zone is fixed to make the expected text the same on
  // every machine. 1772723220 seconds is 54420 seconds into Mar 5, 2026 in UTC, which is 15 hours
  // and 7 minutes, hence 3:07 PM; midnight reads 12:00 AM.
  Env tz("TZ", "UTC0");
  const struct {
    std::int64_t ms;
    const char* date;
  } cases[] = {{0, "Jan 1, 1970 at 12:00 AM"}, {1772723220000, "Mar 5, 2026 at 3:07 PM"}};
  for (const auto& c : cases) {
    const std::string line = create::restore_line({"Club", c.ms, 1234});
    // Only the part before ". It comes" is compared, which leaves the rest of the sentence free to
    // change. Without that marker find gives npos, substr keeps the whole line and the comparison
    // is made on all of it.
    EXPECT_EQ(line.substr(0, line.find(". It comes")),
              std::string("Club \u2014 backed up ") + c.date + ", 1234 files")
        << c.ms;
  }
}

// POSIX TZ strings count hours west of UTC as positive, the reverse of the usual notation: "PST8"
// is UTC-8, "JST-9" is UTC+9 and "IST-5:30" is UTC+5:30. Names with digits or signs need the angle
// brackets. The order of each list matters, and "<-13>13" gets the same list as UTC+9.
TEST(CreateRules, RegionsByTheTimeZone) {
  const struct {
    const char* tz;
    std::vector<std::string_view> want;
  } cases[] = {
      {"<-03>3", {"nyc3", "nyc1", "tor1", "sfo3"}},
      {"IST-5:30", {"blr1", "fra1", "sgp1"}},
      {"JST-9", {"syd1", "sgp1", "sfo3"}},
      {"UTC0", {"lon1", "ams3", "fra1", "nyc3"}},
      {"CET-1", {"fra1", "ams3", "lon1"}},
      {"PST8", {"sfo3", "sfo2", "tor1", "nyc3"}},
      {"<+08>-8", {"sgp1", "syd1", "blr1"}},
      {"<-13>13", {"syd1", "sgp1", "sfo3"}},
  };
  for (const auto& c : cases) {
    Env tz("TZ", c.tz);
    EXPECT_EQ(create::preferred_regions(create::local_utc_offset()), c.want) << c.tz;
  }
}

// The region list stays empty here; a test that depends on where a size is offered fills it in
// itself.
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

// The 1 GB size is recommended whichever of the two slugs is passed second, and the 2 GB size gets
// no mark. Whole prices are written without decimals, so 4.0 becomes "$4".
TEST(CreateRules, SizeMarks) {
  const Size half = size("s-1vcpu-512mb", 512, 4), one = size("s-1vcpu-1gb", 1024, 6), two = size("s-1vcpu-2gb", 2048, 12);
  const auto label = [](const Size& s) { return host::digitalocean::size_label(s); };
  EXPECT_EQ(create::size_choice_text(half, "s-1vcpu-512mb"), "$4/month \u2014 " + label(half) + "  (fine for a few friends)");
  EXPECT_EQ(create::size_choice_text(one, "s-1vcpu-512mb"), "$6/month \u2014 " + label(one) + "  (recommended)");
  EXPECT_EQ(create::size_choice_text(one, "s-1vcpu-1gb"), "$6/month \u2014 " + label(one) + "  (recommended)");
  EXPECT_EQ(create::size_choice_text(two, "s-1vcpu-512mb"), "$12/month \u2014 " + label(two));
}

// The wizard stores only slugs; the readable texts and the price are looked up in the offer. For
// example "s-2vcpu-4gb" has 4096 MB, which becomes "4 GB". A slug the offer lacks still passes
// through, with an empty text and a price of 0.
TEST(CreateRules, TheDropletRequest) {
  CreateWizard w = create::new_ssh_form("Ana");
  w.token.text = "  dop_v1_abc \n";
  w.server_name = " Ana's Server ";
  w.offer = DropletOffer{{size("s-1vcpu-512mb", 512, 4), size("s-1vcpu-1gb", 1024, 6), size("s-2vcpu-4gb", 4096, 24)},
                         {Region{"fra1", "Frankfurt 1", true, {}}, Region{"nyc1", "New York 1", true, {}}},
                         {}};
  w.region = "fra1";
  w.restore = RestoreSource{"/backups/club", {"Club", 0, 1}};
  const struct {
    const char* size;
    const char* size_text;
    double price;
  } cases[] = {{"s-1vcpu-512mb", "512 MB", 4}, {"s-1vcpu-1gb", "1 GB", 6}, {"s-2vcpu-4gb", "4 GB", 24},
               {"s-gone", "", 0}};
  for (const auto& c : cases) {
    w.size = c.size;
    const auto r = create::droplet_request(w);
    EXPECT_EQ(r.token, "dop_v1_abc");
    EXPECT_EQ(r.server_name, "Ana's Server");
    EXPECT_EQ(r.size, c.size);
    EXPECT_EQ(r.size_text, c.size_text);
    EXPECT_EQ(r.region, "fra1");
    EXPECT_EQ(r.region_text, "Frankfurt 1");
    EXPECT_EQ(r.price_monthly, c.price);
    EXPECT_EQ(r.restore, fs::path("/backups/club"));
  }
  // An unknown region is treated like an unknown size: its text is empty and the request is still
  // built.
  w.region = "mars1";
  EXPECT_EQ(create::droplet_request(w).region_text, "");
}

// No offer and no token are set here, so can_order looks at the record's own fields and doesn't
// check the slugs against an offer. A name of spaces counts as missing.
TEST(CreateRules, CreateMyServerNeedsASizeARegionAndAName) {
  CreateWizard w = create::new_ssh_form("Ana");
  w.size = "s-1vcpu-1gb";
  w.region = "fra1";
  EXPECT_TRUE(create::can_order(w));
  // The unary plus turns each lambda into a function pointer. Without it the three would have
  // three different closure types, and the braced list could not be deduced.
  for (auto change : {+[](CreateWizard& x) { x.size.clear(); }, +[](CreateWizard& x) { x.region.clear(); },
                      +[](CreateWizard& x) { x.server_name = "  "; }}) {
    CreateWizard v = w;
    change(v);
    EXPECT_FALSE(create::can_order(v));
  }
}

// A region stays as long as the chosen size is offered there. With 1 GB, fra1 is fine; the 512 MB
// size lists only nyc1, so the choice moves there.
TEST(CreateRules, ChangingTheSizeMovesAnImpossibleRegion) {
  CreateWizard w = create::new_ssh_form("Ana");
  Size small = size("s-1vcpu-512mb", 512, 4), one = size("s-1vcpu-1gb", 1024, 6);
  small.regions = {"nyc1"};
  one.regions = {"fra1", "nyc1"};
  w.offer = DropletOffer{{small, one}, {Region{"fra1", "Frankfurt 1", true, {}}, Region{"nyc1", "New York 1", true, {}}}, {}};
  w.size = "s-1vcpu-1gb";
  w.region = "fra1";
  create::settle_region(w);
  EXPECT_EQ(w.region, "fra1");
  w.size = "s-1vcpu-512mb";
  create::settle_region(w);
  EXPECT_EQ(w.region, "nyc1");
  small.regions = {};
  // The offer holds its own copies of the sizes, so the change is made in it. sgp1 is listed by
  // the size but isn't among the offer's regions, so nothing is left to move to; the region
  // becomes empty and can_order then refuses.
  w.offer->sizes[0].regions = {"sgp1"};
  create::settle_region(w);
  EXPECT_EQ(w.region, "");
  EXPECT_FALSE(create::can_order(w));
}

// An empty address gives the placeholder YOUR-SERVER, and a blank user gives root. An IPv6 address
// keeps its brackets for scp, where a colon ends the host, but goes bare to ssh and --public-host.
// Paths are put in double quotes, or in single quotes when they hold $ or a backtick, which a
// shell would expand inside double quotes.
TEST(CreateRules, ManualCommands) {
  const struct {
    const char* address, *user;
    const char* folder;
    // The colon that ends the copy command puts the files into the login user's home folder. The
    // run command starts there too, which is why its ./ paths find them.
    const char* copy, *run;
  } cases[] = {
      {"", "root", "/home/ana/Downloads/Tovra server files",
       R"(scp "/home/ana/Downloads/Tovra server files/tovra-server-linux-x86_64" "/home/ana/Downloads/Tovra server files/install-tovra-server.sh" root@YOUR-SERVER:)",
       "ssh -t root@YOUR-SERVER sh ./install-tovra-server.sh --binary ./tovra-server-linux-x86_64 --public-host "
       "YOUR-SERVER"},
      {"203.0.113.5", "  ", "/tmp/f",
       R"(scp "/tmp/f/tovra-server-linux-x86_64" "/tmp/f/install-tovra-server.sh" root@203.0.113.5:)",
       "ssh -t root@203.0.113.5 sh ./install-tovra-server.sh --binary ./tovra-server-linux-x86_64 --public-host "
       "203.0.113.5"},
      {"[fd00::5]", " ana ", "/tmp/f",
       R"(scp "/tmp/f/tovra-server-linux-x86_64" "/tmp/f/install-tovra-server.sh" ana@[fd00::5]:)",
       "ssh -t ana@fd00::5 sh ./install-tovra-server.sh --binary ./tovra-server-linux-x86_64 --public-host fd00::5"},
      {"example.org", "root", "/tmp/$HOME`x`",
       R"(scp '/tmp/$HOME`x`/tovra-server-linux-x86_64' '/tmp/$HOME`x`/install-tovra-server.sh' root@example.org:)",
       "ssh -t root@example.org sh ./install-tovra-server.sh --binary ./tovra-server-linux-x86_64 --public-host "
       "example.org"},
      {"example.org", "a;b", "/tmp/it's",
       R"(scp "/tmp/it's/tovra-server-linux-x86_64" "/tmp/it's/install-tovra-server.sh" 'a;b'@example.org:)",
       "ssh -t 'a;b'@example.org sh ./install-tovra-server.sh --binary ./tovra-server-linux-x86_64 --public-host "
       "example.org"},
  };
  for (const auto& c : cases) {
    CreateWizard w = create::new_ssh_form("Ana");
    w.address = c.address;
    w.user = c.user;
    // manual_target reads the folder from the outcome of saving the files, so that outcome is set
    // by hand and nothing is written to disk.
    w.manual_outcome = create::Saved{c.folder};
    const auto t = create::manual_target(w);
    const auto commands = create::manual_commands(t.folder, t.user, t.host);
    EXPECT_EQ(commands.copy, c.copy);
    EXPECT_EQ(commands.run, c.run);
  }
}

// The environment variable comes first, then the download line of user-dirs.dirs, then Downloads
// in the home folder. The temporary folder is used when the download folder is the home itself or
// when there is no home.
TEST(CreateRules, TheDefaultFilesFolder) {
  TempDir home, config, tmp;
  Env h("HOME", home.path().string());
  Env c("XDG_CONFIG_HOME", config.path().string());
  Env t("TMPDIR", tmp.path().string());
  {
    Env d("XDG_DOWNLOAD_DIR", "/srv/downloads");
    EXPECT_EQ(create::default_files_folder(), fs::path("/srv/downloads/Tovra server files"));
  }
  Env d("XDG_DOWNLOAD_DIR", std::nullopt);
  // No user-dirs.dirs at all: the home's Downloads, never the temporary folder.
  EXPECT_EQ(create::default_files_folder(), home.path() / "Downloads" / "Tovra server files");
  // A file without a download line is treated like no file at all.
  spit(config.path() / "user-dirs.dirs", "XDG_DESKTOP_DIR=\"$HOME/Desktop\"\n");
  EXPECT_EQ(create::default_files_folder(), home.path() / "Downloads" / "Tovra server files");
  // $HOME inside the value is expanded, so "$HOME/Dl" becomes the Dl folder of the test's home.
  spit(config.path() / "user-dirs.dirs", "XDG_DESKTOP_DIR=\"$HOME/Desktop\"\nXDG_DOWNLOAD_DIR=\"$HOME/Dl\"\n");
  EXPECT_EQ(create::default_files_folder(), home.path() / "Dl" / "Tovra server files");
  // Set to the home folder itself: the desktop has no download folder.
  spit(config.path() / "user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"$HOME/\"\n");
  // The slash at the end of "$HOME/" must not hide that this is the home folder, otherwise the
  // files' folder would land directly in it.
  EXPECT_EQ(create::default_files_folder(), tmp.path() / "Tovra server files");
  Env no_home("HOME", std::nullopt);
  Env no_config("XDG_CONFIG_HOME", std::nullopt);
  EXPECT_EQ(create::default_files_folder(), tmp.path() / "Tovra server files");
}

// Only the owner link differs between results, so the link tells which job a join action came
// from.
host::SetupDone done(std::string owner_link) {
  host::SetupDone d;
  d.name = "Club";
  d.host = "203.0.113.9";
  d.owner_link = std::move(owner_link);
  return d;
}

// Each slot is shared between the record and a worker; the local pointers play the workers. All
// four results are waiting before the single call, so an intake that stopped after the first one
// would fail here.
TEST(CreateRules, TheIntakeTakesEverythingFinishedInOneFrame) {
  CreateWizard w = create::new_ssh_form("Ana");
  auto token = std::make_shared<ResultSlot<TokenCheck>>();
  auto deletion = std::make_shared<ResultSlot<Deletion>>();
  auto probe = std::make_shared<ProbeSlot>();
  w.token_check = token;
  w.delete_ = deletion;
  w.probe = probe;
  // start_job leaves one handle in the record and returns another for the worker. Finishing the
  // returned one is how the result reaches the record.
  host::Job job = create::start_job(w, nullptr);
  token->put(TokenCheck(host::HostError("That token didn't work.")));
  deletion->put(Deletion(std::monostate{}));
  probe->put(1);
  job.finish(done("tovra://203.0.113.9/owner/AAAAAAAAAAAA"));
  std::vector<UiAction> actions;
  dialogs::take_wizard_results(w, 0, actions);
  EXPECT_FALSE(w.token_check || w.delete_ || w.probe);
  ASSERT_TRUE(w.offer_error);
  EXPECT_TRUE(w.delete_outcome && std::holds_alternative<Deleted>(*w.delete_outcome));
  EXPECT_EQ(w.probe_result, 1);
  ASSERT_EQ(actions.size(), 1u);
  EXPECT_EQ(std::get<action::JoinFromWizard>(actions[0]).link, "tovra://203.0.113.9/owner/AAAAAAAAAAAA");
}

// A finished job's result stays in the record while frames go on, so the join must be sent once
// per job and not once per frame. Starting another job has to clear that mark, or the second
// server would never be joined.
TEST(CreateRules, StartingAJobResetsTheFollowUps) {
  CreateWizard w = create::new_ssh_form("Ana");
  std::vector<UiAction> actions;
  host::Job first = create::start_job(w, nullptr);
  first.finish(done("tovra://a/first/AAAAAAAAAAAA"));
  for (int i = 0; i < 100; ++i) dialogs::take_wizard_results(w, 0, actions);
  EXPECT_EQ(actions.size(), 1u);
  // Every follow-up is given a value other than its fresh one, so the checks after the retry can't
  // pass by chance.
  w.copied = true;
  w.join_error = "no";
  w.probe_result = 0;
  w.delete_outcome = Deleted{};
  w.page = WizardPage::Choice;
  auto running_probe = std::make_shared<ProbeSlot>();
  w.probe = running_probe;

  host::Job retry = create::start_job(w, nullptr);
  EXPECT_EQ(w.page, WizardPage::Progress);
  EXPECT_FALSE(w.auto_joined || w.copied || w.join_error || w.delete_outcome);
  EXPECT_EQ(w.probe_result, kProbePending);
  EXPECT_EQ(w.probe, running_probe) << "a running re-check goes on";
  // The old job's copy keeps running on its own.
  first.finish(done("tovra://a/late/AAAAAAAAAAAA"));
  // The first job finishes again after the retry has replaced it in the record. Its late link must
  // not become an action, so the list grows by one and the new entry holds the second link.
  retry.finish(done("tovra://a/second/AAAAAAAAAAAA"));
  for (int i = 0; i < 100; ++i) dialogs::take_wizard_results(w, 0, actions);
  ASSERT_EQ(actions.size(), 2u);
  EXPECT_EQ(std::get<action::JoinFromWizard>(actions[1]).link, "tovra://a/second/AAAAAAAAAAAA");

  // A re-check that answers after the page was left still lands.
  w.page = WizardPage::Choice;
  // The retry put the result back to pending, so a 1 can only have come from this slot.
  running_probe->put(1);
  dialogs::take_wizard_results(w, 0, actions);
  EXPECT_EQ(w.probe_result, 1);
  EXPECT_FALSE(w.probe);
}

// When no thread starts, nobody is left to deliver a result. The refusal itself must therefore be
// stored as the result, or the page would wait forever. Install, token check, delete and probe are
// each tried.
TEST(CreateRules, ARefusedThreadEndsItsWork) {
  CreateWizard w = valid_form();
  // Returning a text means refused, and the text is the reason shown to the user. The work passed
  // in is dropped, so nothing here reaches the network.
  w.platform.start_setup_thread = [](std::function<void()>) -> std::optional<std::string> {
    return "Resource temporarily unavailable";
  };
  auto setup = create::form_setup(w, "/programs");
  ASSERT_TRUE(setup.ok());
  create::start_install(w, std::move(setup->target), std::move(setup->options), "/data");
  ASSERT_TRUE(w.job);
  const auto snap = w.job->snapshot();
  ASSERT_TRUE(snap.result);
  EXPECT_EQ(std::get<host::HostError>(*snap.result).message, "couldn't start: Resource temporarily unavailable");

  create::start_token_check(w);
  std::vector<UiAction> actions;
  dialogs::take_wizard_results(w, 0, actions);
  ASSERT_TRUE(w.offer_error);
  EXPECT_EQ(w.offer_error->message, "couldn't start: Resource temporarily unavailable");

  create::start_delete("tok", 1, "/data", w.delete_, nullptr, w.platform);
  // A probe's result is a plain number with no room for the reason, so a refused start ends as 0
  // instead of staying at kProbePending.
  create::start_probe("tovra://a/-/AAAAAAAAAAAA", w.probe, nullptr, w.platform);
  dialogs::take_wizard_results(w, 0, actions);
  ASSERT_TRUE(w.delete_outcome);
  EXPECT_EQ(std::get<DeleteFailed>(*w.delete_outcome).error.message,
            "couldn't start: Resource temporarily unavailable");
  EXPECT_EQ(w.probe_result, 0);
}

TEST(CreateRules, SecretsAreWipedWhenTheRecordIsReplaced) {
  std::optional<CreateWizard> held = create::new_ssh_form("Ana");
  held->token.text = "dop_v1_0123456789abcdef0123456789abcdef";
  // A separate copy is needed for the comparison, because the field it came from is emptied by the
  // move.
  const std::string kept = held->token.text;
  // Moved away (as the App takes a new record): the old buffer is zeros.
  SecretField moved = std::move(held->token);
  EXPECT_EQ(moved.text, kept);
  // The standard leaves a moved-from string in an unspecified state, so this emptiness is
  // something SecretField has to provide.
  EXPECT_TRUE(held->token.text.empty());
  moved.wipe();
  EXPECT_TRUE(moved.text.empty());
}

}  // namespace
}  // namespace tovra::test
