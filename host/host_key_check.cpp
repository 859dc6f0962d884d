// The server host-key check: the pin, or the user's ~/.ssh/known_hosts read
// line by line (libssh's own lookup gives no line numbers and calls a host
// listed only under another key type "changed").
#include <fmt/format.h>
#include <sodium.h>

#include <cstdlib>
#include <fstream>

#include "host/ssh_connect.h"

namespace tovra::host::ssh {
namespace {

struct EntryDeleter {
  void operator()(ssh_knownhosts_entry* e) const { ssh_knownhosts_entry_free(e); }
};
using EntryPtr = std::unique_ptr<ssh_knownhosts_entry, EntryDeleter>;

// Changed means the host is listed with another key of the server's type. NotListed also covers a
// file that can't be opened and a host known only under other key types.
enum class Listing { Listed, Changed, NotListed };

struct Lookup {
  Listing listing = Listing::NotListed;
  int changed_line = 0;  // first line with another key of the same type
};

// OpenSSH names a host on another port than 22 as "[host]:port".
std::string known_hosts_name(const std::string& host, std::uint16_t port) {
  return port == 22 ? host : fmt::format("[{}]:{}", host, port);
}

Lookup look_up(const std::string& path, const std::string& name, ssh_key server_key) {
  Lookup result;
  std::ifstream in(path, std::ios::binary);
  if (!in) return result;
  const auto server_type = ssh_key_type(server_key);
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    // Blank lines and comments count too, so the number matches what an editor shows.
    ++number;
    // A file with Windows line ends would otherwise leave a carriage return at the end of the text
    // to be parsed.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const auto first = line.find_first_not_of(" \t");
    if (first == std::string::npos) continue;
    // Comments, and @cert-authority / @revoked lines, which say nothing
    // about this host's own key.
    if (line[first] == '#' || line[first] == '@') continue;
    ssh_knownhosts_entry* raw = nullptr;
    // libssh answers SSH_AGAIN for a line about another host, so a result other than SSH_OK means
    // skipping the line and is no failure of the lookup. The entry is wrapped at once so that each
    // `continue` below frees it.
    const int rc = ssh_known_hosts_parse_line(name.c_str(), line.c_str() + first, &raw);
    EntryPtr entry(raw);
    if (rc != SSH_OK || !entry || entry->publickey == nullptr) continue;
    if (ssh_key_type(entry->publickey) != server_type) continue;
    if (ssh_key_cmp(entry->publickey, server_key, SSH_KEY_CMP_PUBLIC) == 0) {
      result.listing = Listing::Listed;
      return result;
    }
    if (result.listing == Listing::NotListed) {
      result.listing = Listing::Changed;
      result.changed_line = number;
    }
  }
  return result;
}

}  // namespace

// Gives the form OpenSSH prints, "SHA256:" and unpadded base64, or an empty string when the key
// can't be hashed. Pins are compared with this text exactly.
std::string fingerprint(ssh_key key) {
  unsigned char* hash = nullptr;
  size_t len = 0;
  if (ssh_get_publickey_hash(key, SSH_PUBLICKEY_HASH_SHA256, &hash, &len) != SSH_OK || hash == nullptr) {
    return {};
  }
  // The encoded length includes the closing zero byte: a 32-byte hash needs 44, for 43 characters
  // and the zero, which the resize below cuts off again.
  std::string b64(sodium_base64_ENCODED_LEN(len, sodium_base64_VARIANT_ORIGINAL_NO_PADDING), '\0');
  sodium_bin2base64(b64.data(), b64.size(), hash, len, sodium_base64_VARIANT_ORIGINAL_NO_PADDING);
  ssh_clean_pubkey_hash(&hash);
  b64.resize(std::char_traits<char>::length(b64.c_str()));
  return "SHA256:" + b64;
}

// The fingerprint is stored before any decision, so the handler has it after a refusal too. A pin
// decides alone and known_hosts isn't opened then. Without one, only a Changed result refuses, and
// key_problem is set whenever the answer is false.
bool check_server_key(ServerKeyHandler& handler, ssh_key server_key) {
  const std::string seen = fingerprint(server_key);
  handler.seen_key = seen;

  if (handler.host_key) {
    if (seen == *handler.host_key) return true;
    handler.key_problem = fmt::format(
        "{} isn't the server Tovra expected: its identity key is {}, not {}. Someone may be intercepting the "
        "connection, so nothing was sent. (If you reinstalled or rebuilt the server, remove it from Tovra's list "
        "of servers you set up and try again.)",
        handler.host, seen, *handler.host_key);
    return false;
  }

  const char* home = std::getenv("HOME");
  if (home == nullptr) return true;
  const std::string path = std::string(home) + "/.ssh/known_hosts";
  const Lookup found = look_up(path, known_hosts_name(handler.host, handler.port), server_key);
  if (found.listing != Listing::Changed) return true;
  handler.key_problem = fmt::format(
      "{}'s identity key isn't the one your PC's SSH remembers (line {} of {}). Someone may be intercepting the "
      "connection, so nothing was sent. If the server was reinstalled, remove that line and try again.",
      handler.host, found.changed_line, path);
  return false;
}

}  // namespace tovra::host::ssh
