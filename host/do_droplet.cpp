/*
 * Orders a droplet, waits for its public address, installs the server on it over SSH and keeps the
 * local record in step. create_server runs the whole path, and retry_setup repeats only the SSH
 * part for a droplet that already exists; both end in run_setup and report through the Job. The
 * host key is made before the order and placed in the droplet's user data, so its fingerprint is
 * known before the first login. The record is saved as soon as the droplet exists, then updated as
 * the address and the installation follow.
 */
#include "host/do_droplet.h"

#include <fmt/format.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <thread>

#include "host/hosted_servers.h"
#include "host/install.h"
#include "host/server_programs.h"
#include "proto/crypto/bytes.h"
#include "proto/pretty_json_writer.h"
#include "proto/text.h"

namespace tovra::host::digitalocean {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Counts the "tovra-" prefix, which leaves 34 characters for the server's own name.
constexpr std::size_t kNameLimit = 40;
constexpr std::uint16_t kServerPort = 7766;
constexpr const char* kKeyName = "Tovra";

bool ascii_alnum(char32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// The full lower-case mapping of one character (up to three characters).
std::u32string lower_one(char32_t c) {
  if (c < 0x80) return std::u32string(1, c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  icu::UnicodeString s(static_cast<UChar32>(c));
  s.toLower(icu::Locale::getRoot());
  std::u32string out;
  // Steps by code point, because a character above U+FFFF takes two UTF-16 units.
  for (std::int32_t i = 0; i < s.length(); i = s.moveIndex32(i, 1)) out.push_back(static_cast<char32_t>(s.char32At(i)));
  return out;
}

// The second white-space-separated field of a public-key line.
std::string key_material(std::string_view line) {
  std::size_t pos = 0;
  std::string fields[2];
  for (auto& f : fields) {
    while (pos < line.size() && (line[pos] == ' ' || line[pos] == '\t')) ++pos;
    const std::size_t start = pos;
    while (pos < line.size() && line[pos] != ' ' && line[pos] != '\t') ++pos;
    f = std::string(line.substr(start, pos - start));
  }
  return fields[1];
}

std::int64_t now_ms() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  // A clock set before 1970 gives 0 instead of a negative time.
  if (since.count() < 0) return 0;
  return std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
}

// Attaches the droplet to a failure, so whoever receives it still knows which server exists and
// can retry or delete it. In create_server each failure after the order passes through here.
HostError with_droplet(HostError e, const CreatedDroplet& d) {
  e.droplet = d;
  return e;
}

// A write of hosted-servers.json whose failure costs only the record.
void record(const fs::path& data_dir, const HostedServer& r) { (void)HostedServer::upsert(data_dir, r); }

// A text that is wiped when it ends: the order's user data and body hold the
// droplet's private host key.
struct WipedText {
  std::string text;
  // Wipes the capacity, not just the size, so bytes left behind the current end are overwritten
  // too.
  ~WipedText() { crypto::wipe(text.data(), text.capacity()); }
};

}  // namespace

// Keeps ASCII letters and digits in lower case and turns each run of anything else into one
// hyphen. "My Café" becomes "tovra-my-caf-", and trimming the end gives "tovra-my-caf".
std::string droplet_name(std::string_view server_name) {
  std::string name = "tovra-";
  std::size_t pos = 0;
  while (pos < server_name.size() && name.size() < kNameLimit) {
    auto cp = text::decode_utf8(server_name, pos);
    if (!cp) {
      ++pos;
      // An undecodable byte stands as the replacement character, which becomes a hyphen below.
      cp = U'\uFFFD';
    }
    for (char32_t c : lower_one(*cp)) {
      // Checked again here because one character can lower to several.
      if (name.size() >= kNameLimit) break;
      if (ascii_alnum(c)) {
        name.push_back(static_cast<char>(c));
      } else if (name.back() != '-') {
        // The name starts with the prefix, so back() has a character to look at, and a leading
        // symbol adds no second hyphen after "tovra-".
        name.push_back('-');
      }
    }
  }
  while (!name.empty() && name.back() == '-') name.pop_back();
  // A name without usable characters, such as "!!!", loses even the prefix's hyphen in the
  // trimming and arrives here as "tovra".
  return name == "tovra" ? "tovra-server" : name;
}

// Builds user data that gives the droplet a host key chosen in advance. The image's own keys are
// deleted and no others are generated, so the server presents the key whose fingerprint
// create_server recorded. The result contains the private key, so the caller has to wipe it.
std::string cloud_init(const keys::DropletHostKey& host_key) {
  std::string out =
      "#cloud-config\n"
      "ssh_deletekeys: true\n"
      "ssh_genkeytypes: []\n"
      "ssh_keys:\n"
      "  ed25519_private: |\n";
  std::string_view key = host_key.private_key.reveal();
  // Each key line is indented by four spaces, deeper than its field, as a YAML block text
  // requires. A final newline adds no empty line, and a last line without one is still written.
  while (!key.empty()) {
    std::size_t nl = key.find('\n');
    std::string_view line = key.substr(0, nl);
    if (line.ends_with('\r')) line.remove_suffix(1);
    out += "    ";
    out += line;
    out += '\n';
    if (nl == std::string_view::npos) break;
    key.remove_prefix(nl + 1);
  }
  out += "  ed25519_public: " + host_key.public_line + "\n";
  return out;
}

// The result repeats user_data and with it the private host key, so it needs wiping after use, as
// post_droplet does.
std::string order_body(std::string_view name, std::string_view region, std::string_view size, std::uint64_t key_id,
                       std::string_view user_data) {
  json::PrettyWriter w(512 + user_data.size());
  w.begin_object();
  w.key("backups");
  w.boolean(false);
  w.key("image");
  w.string("ubuntu-24-04-x64");
  w.key("ipv6");
  w.boolean(false);
  w.key("monitoring");
  w.boolean(false);
  w.key("name");
  w.string(name);
  w.key("region");
  w.string(region);
  w.key("size");
  w.string(size);
  w.key("ssh_keys");
  w.begin_array();
  // The one key allowed to log in: run_setup later connects as root with its private half.
  w.unsigned_integer(key_id);
  w.end_array();
  w.key("user_data");
  w.string(user_data);
  w.end_object();
  return w.take();
}

// Tries to add the key first and looks through the account's list only when that is refused, so a
// first use takes a single request.
ApiResult<std::uint64_t> ensure_account_key(Client& client, std::string_view public_line, std::string_view key_name) {
  json::PrettyWriter w;
  w.begin_object();
  w.key("name");
  w.string(key_name);
  w.key("public_key");
  w.string(public_line);
  w.end_object();
  auto added = post_json(client, "/v2/account/keys", w.text());
  if (added) {
    auto key = decode_single<SshKey>(*added, "ssh_key");
    if (!key) return key.error();
    return key->id;
  }
  // A 422 can mean that the key is already in the account, but also some other refusal. The list
  // decides which.
  if (added.error().status != 422) return added.error();
  auto listed = get_all_pages<SshKey>(client, "/v2/account/keys", "ssh_keys");
  if (!listed) return listed.error();
  // Compared by key data alone, since the entry in the account may carry another name or comment.
  const std::string mine = key_material(public_line);
  for (const auto& k : *listed) {
    if (key_material(k.public_key) == mine) return k.id;
  }
  // No match, so the 422 had another cause and its own message is the useful one.
  return added.error();
}

ApiResult<Droplet> post_droplet(Client& client, std::string_view name, std::string_view region,
                                std::string_view size, std::uint64_t key_id, std::string_view user_data) {
  // send reads this buffer without copying it, so it must outlive the request; it is wiped on
  // either return.
  WipedText body{order_body(name, region, size, key_id, user_data)};
  auto answer = post_json(client, "/v2/droplets", body.text);
  if (!answer) return answer.error();
  return decode_single<Droplet>(*answer, "droplet");
}

// Logs in to the droplet as root, installs the server and checks that it can be reached. Shared by
// the first setup and the retry. The address must already be known, as it serves both as the SSH
// host and as the public host of the installation.
Result<SetupDone, HostError> run_setup(const CreatedDroplet& droplet, std::string_view server_name,
                                       const keys::OwnKey& own_key, const std::optional<std::string>& host_key,
                                       const fs::path& programs_dir, Job& job,
                                       const std::optional<fs::path>& restore, const Timing& timing) {
  if (!droplet.address) return HostError("The server has no address yet.");
  ssh::SshTarget target;
  target.host = *droplet.address;
  target.port = 22;
  target.user = "root";
  target.auth = ssh::SshAuth{ssh::SshAuth::Key{own_key.key}};
  target.host_key = host_key;
  install::InstallOptions options;
  options.name = std::string(server_name);
  options.public_host = *droplet.address;
  options.programs_dir = programs_dir;
  options.restore_from = restore;
  options.port = kServerPort;
  // A droplet reported as active may not accept SSH logins yet, so the login is retried within
  // this window.
  options.retry_window = timing.droplet_login_window;
  options.timing = timing;
  auto report = install::connect_with_retry(target, options, job);
  if (!report) return report.error();
  return install::check_reachable(options, std::move(report).value(), droplet, job);
}

// Runs on the calling thread, sleeping between polls, until the job is finished. Each way out
// calls job.finish once, either through fail or with the result at the end.
void create_server(const DropletRequest& request, const fs::path& data_dir, const fs::path& programs_dir, Job job,
                   const Timing& timing) {
  auto fail = [&](HostError e) { job.finish(std::move(e)); };
  // Checked before anything else, so a missing server program is noticed before a key is added or
  // a paid droplet is ordered.
  if (auto program = install::server_binary_for_arch(programs_dir, "x86_64"); !program) {
    return fail(HostError(program.error().full()));
  }
  Client client(request.token);
  job.step_str("Adding Tovra's SSH key to your DigitalOcean account");
  auto own = keys::load_or_create_own_key(data_dir);
  if (!own) return fail(HostError(own.error().full()));
  auto key_id = ensure_account_key(client, own->public_line, kKeyName);
  if (!key_id) return fail(advice_for_error(key_id.error()));
  // The last stop check in this function before the order; up to here there is no droplet to clean
  // up.
  if (job.stop_requested()) return fail(HostError("Stopped before creating a server."));

  const std::string name = droplet_name(request.server_name);
  job.step(fmt::format("Creating a {} server in {} (${:.2f}/month)",
                       request.size_text.empty() ? request.size : request.size_text,
                       request.region_text.empty() ? request.region : request.region_text, request.price_monthly));
  auto host_key = keys::new_droplet_host_key();
  if (!host_key) return fail(HostError(host_key.error().full()));
  std::optional<Droplet> ordered;
  {
    // The inner block ends the life of the user data right after the order, so it is wiped before
    // the long wait.
    WipedText user_data{cloud_init(*host_key)};
    auto posted = post_droplet(client, name, request.region, request.size, *key_id, user_data.text);
    // Later steps need only the fingerprint. Done before the result is examined, so the private
    // key is dropped after a failed order too.
    host_key->private_key = SecretText();
    if (!posted) return fail(advice_for_error(posted.error()));
    ordered = std::move(posted).value();
  }

  CreatedDroplet droplet{name, request.region, request.size, std::nullopt, ordered->id};
  job.log(fmt::format("Droplet {} (id {}) created.", name, droplet.id));
  HostedServer rec;
  rec.name = request.server_name;
  rec.port = kServerPort;
  rec.provider = "digitalocean";
  rec.ssh_user = "root";
  rec.ssh_port = 22;
  rec.droplet_id = droplet.id;
  rec.region = request.region;
  rec.size = request.size;
  rec.host_key = host_key->fingerprint;
  rec.created_ms = now_ms();
  // Saved before the wait, so the droplet's id is on record even if the program ends before the
  // setup does. The address and the installed mark follow later.
  record(data_dir, rec);

  job.step_str("Waiting for the server to start");
  const auto started = Clock::now();
  std::optional<std::string> address;
  for (;;) {
    auto polled = get_droplet(client, droplet.id);
    if (!polled) {
      const ApiError& e = polled.error();
      // A 4xx such as 404 won't improve by waiting and ends the setup. No answer (status 0), 429
      // and 5xx may pass, so they are logged and polled again.
      if (e.status >= 1 && e.status <= 499 && e.status != 429) {
        return fail(with_droplet(advice_for_error(e), droplet));
      }
      job.log(fmt::format("({}; still waiting)", e.text()));
    } else if (polled->status == "active") {
      // An active droplet may not list a public IPv4 address yet; polling then goes on. Private
      // addresses are skipped because this computer can't reach them.
      for (const auto& a : polled->networks.v4) {
        if (a.type == "public" && !a.ip_address.empty()) {
          address = a.ip_address;
          break;
        }
      }
      if (address) break;
    }
    // Measured on the steady clock, so changes to the system time don't matter. The test follows a
    // poll, so at least one request is made, and the wait can pass the limit by one request and
    // one pause.
    if (Clock::now() - started > timing.droplet_start_limit) {
      return fail(with_droplet(HostError("The server took too long to start.")
                                   .with_advice("Try the setup again in a minute, or delete the server and create a "
                                                "new one."),
                               droplet));
    }
    std::this_thread::sleep_for(timing.droplet_poll);
  }

  droplet.address = address;
  rec.host = *address;
  record(data_dir, rec);
  job.log(fmt::format("The server's address is {}.", *address));

  auto done = run_setup(droplet, request.server_name, *own, host_key->fingerprint, programs_dir, job,
                        request.restore, timing);
  if (!done) return fail(with_droplet(done.error(), droplet));
  // The installation's own name and invite link replace what was requested, and the record is
  // written before the job reports success.
  rec.name = done->name;
  rec.invite_link = done->invite_link;
  rec.installed = true;
  record(data_dir, rec);
  job.finish(std::move(done).value());
}

// Repeats the setup over SSH without a token or any call to the provider. A failure leaves the
// saved record as it was.
void retry_setup(const CreatedDroplet& droplet, std::string_view server_name, const fs::path& data_dir,
                 const fs::path& programs_dir, Job job, const std::optional<fs::path>& restore,
                 const Timing& timing) {
  auto own = keys::load_or_create_own_key(data_dir);
  if (!own) {
    job.finish(HostError(own.error().full()));
    return;
  }
  HostedServer rec;
  // Used when no record of the droplet was saved; otherwise the stored one replaces it whole,
  // keeping its region, size and host key fingerprint.
  rec.provider = "digitalocean";
  rec.droplet_id = droplet.id;
  for (const auto& s : HostedServer::load_all(data_dir)) {
    if (s.droplet_id == droplet.id) {
      rec = s;
      break;
    }
  }
  auto done = run_setup(droplet, server_name, *own, rec.host_key, programs_dir, job, restore, timing);
  if (!done) {
    job.finish(with_droplet(done.error(), droplet));
    return;
  }
  // run_setup fails without an address, so the fallback isn't reached after a success.
  rec.host = droplet.address.value_or("");
  rec.port = kServerPort;
  rec.name = done->name;
  rec.installed = true;
  rec.invite_link = done->invite_link;
  record(data_dir, rec);
  job.finish(std::move(done).value());
}

Result<std::monostate, HostError> delete_server(std::string_view token, std::uint64_t droplet_id,
                                                const fs::path& data_dir) {
  Client client(token);
  auto deleted = delete_droplet(client, droplet_id);
  // Returning here keeps the local record, so a failed deletion can be tried again. An already
  // deleted droplet counts as success, and its record is then removed.
  if (!deleted) return advice_for_error(deleted.error());
  (void)HostedServer::remove_droplet(data_dir, droplet_id);
  return std::monostate{};
}

}  // namespace tovra::host::digitalocean
