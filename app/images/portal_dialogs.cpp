/*
 * Shows file choosers by calling the desktop portal over D-Bus and blocking until the request is
 * answered. The ask_ methods each fill an options map and hand it to ask_portal, then turn the
 * Answer into local paths through paths_of and path_from_file_uri. ask_portal checks that a portal
 * can be had, listens on the predicted request object, makes the call and then pumps the bus
 * itself. The plain methods wrap the ask_ ones. The only state shared between dialogs is the
 * counter and salt in next_token.
 */
#include "app/images/portal_dialogs.h"

#include <poll.h>
#include <sdbus-c++/sdbus-c++.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <random>

namespace tovra::images {
namespace {

constexpr const char* kPortal = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kChooser = "org.freedesktop.portal.FileChooser";
constexpr const char* kRequest = "org.freedesktop.portal.Request";

using Options = std::map<std::string, sdbus::Variant>;
using Filter = sdbus::Struct<std::string, std::vector<sdbus::Struct<std::uint32_t, std::string>>>;

// What a Response signal carried. The default response is nonzero, so an Answer nobody filled in
// reads as nothing chosen, since paths_of takes URIs from response 0 alone.
struct Answer {
  std::uint32_t response = 2;
  std::vector<std::string> uris;
};

// Request tokens must differ between calls on the bus. The salt is drawn once per process and the
// atomic counter rises with each call, even from several threads: salt 1234567 gives
// "tovra34567_1", then "tovra34567_2". Letters, digits and underscores are all an object path
// element may hold.
std::string next_token() {
  static std::atomic<unsigned> counter{0};
  static const unsigned salt = std::random_device{}();
  return "tovra" + std::to_string(salt % 100000) + "_" + std::to_string(++counter);
}

// The request object's path the portal will use for this sender and token.
std::string request_path(std::string sender, const std::string& token) {
  // A unique bus name has a leading colon and dots, which an object path can't contain. Sender
  // ":1.42" with token "tovra7_1" ends in "/request/1_42/tovra7_1".
  if (!sender.empty() && sender.front() == ':') sender.erase(0, 1);
  for (char& c : sender)
    if (c == '.') c = '_';
  return std::string(kPortalPath) + "/request/" + sender + "/" + token;
}

// Whether the portal runs or the bus would start it on the first call.
bool portal_present(sdbus::IConnection& conn) {
  // A bus error counts as no portal, so a connection lost during the wait in ask_portal also ends
  // up as Missing.
  try {
    auto bus = sdbus::createProxy(conn, "org.freedesktop.DBus", "/org/freedesktop/DBus");
    bool has = false;
    bus->callMethod("NameHasOwner").onInterface("org.freedesktop.DBus").withArguments(std::string(kPortal)).storeResultsTo(has);
    // A running portal settles it in one call; the second query covers one that is installed but
    // not started yet.
    if (has) return true;
    std::vector<std::string> names;
    bus->callMethod("ListActivatableNames").onInterface("org.freedesktop.DBus").storeResultsTo(names);
    return std::find(names.begin(), names.end(), kPortal) != names.end();
  } catch (const sdbus::Error&) {
    return false;
  }
}

// The portal's own answers that mean it can't show a chooser at all (none
// on the bus, or one without a file-chooser backend).
bool means_missing(const std::string& name) {
  // Names are compared whole. An error outside this list makes ask_portal report Failed instead,
  // which tells a caller that a portal was there.
  for (const char* missing :
       {"org.freedesktop.DBus.Error.ServiceUnknown", "org.freedesktop.DBus.Error.NameHasNoOwner",
        "org.freedesktop.DBus.Error.UnknownMethod", "org.freedesktop.DBus.Error.UnknownInterface",
        "org.freedesktop.DBus.Error.UnknownObject", "org.freedesktop.DBus.Error.NoServer",
        "org.freedesktop.DBus.Error.FileNotFound", "org.freedesktop.DBus.Error.Disconnected"})
    if (name == missing) return true;
  return false;
}

// Calls `method` with the options and waits for its Response; an error when
// the portal is missing or goes away before answering.
PortalError missing() { return PortalError{PortalFailure::Missing, std::string(kNoPortalText)}; }

// Has no overall time limit, since the user may leave the dialog open as long as they like. A
// cancelled dialog is a success holding a nonzero response; errors are kept for a portal that is
// missing or fails.
Result<Answer, PortalError> ask_portal(const std::optional<std::string>& address, const std::string& method,
                                       const std::string& title, Options options) {
  try {
    // Declared before the proxies below, so it is destroyed after them; they refer to this
    // connection.
    std::unique_ptr<sdbus::IConnection> conn;
    // A try of its own makes every failure to connect Missing, whatever the error's name; the
    // outer handler sorts by name.
    try {
      conn = address ? sdbus::createSessionBusConnectionWithAddress(*address) : sdbus::createSessionBusConnection();
    } catch (const sdbus::Error&) {
      return missing();  // no session bus at all
    }
    if (!portal_present(*conn)) return missing();
    const std::string token = next_token();
    // Choosing the token here is what lets the request path be worked out before the call is made.
    options["handle_token"] = sdbus::Variant(token);

    // Written by the signal handler through a reference, so it must outlive the proxy that holds
    // the handler. The handler runs on this thread while messages are processed below, so no lock
    // is needed.
    std::optional<Answer> answer;
    auto subscribe = [&](const std::string& path) {
      auto proxy = sdbus::createProxy(*conn, kPortal, path);
      proxy->uponSignal("Response").onInterface(kRequest).call(
          [&answer](std::uint32_t response, const Options& results) {
            Answer a;
            a.response = response;
            // A cancelled request need not carry "uris". An absent or differently typed entry
            // leaves the list empty rather than throwing inside the handler.
            if (auto it = results.find("uris"); it != results.end() && it->second.containsValueOfType<std::vector<std::string>>())
              a.uris = it->second.get<std::vector<std::string>>();
            answer = std::move(a);
          });
      proxy->finishRegistration();
      return proxy;
    };
    // Subscribed before the call, so an immediate answer is not missed.
    const std::string expected = request_path(conn->getUniqueName(), token);
    auto request = subscribe(expected);

    auto desktop = sdbus::createProxy(*conn, kPortal, kPortalPath);
    sdbus::ObjectPath handle;
    // The reply only names the request object; the user's choice comes later, as a signal from
    // that object.
    desktop->callMethod(method).onInterface(kChooser).withArguments(std::string(), title, options).storeResultsTo(handle);
    // If the portal names another object than predicted, the first proxy is replaced by one
    // listening there.
    if (std::string(handle) != expected) request = subscribe(handle);

    auto last_check = std::chrono::steady_clock::now();
    while (!answer) {
      // Drains what is already queued before sleeping: messages the library has read from the
      // socket would not wake poll again.
      while (conn->processPendingRequest() && !answer) {
      }
      if (answer) break;
      const auto poll_data = conn->getEventLoopPollData();
      pollfd p{poll_data.fd, short(poll_data.events), 0};
      // The timeout of one second lets the check below run even when the bus stays silent.
      poll(&p, 1, 1000);
      // Asks at most about once a second, so a busy bus does not cost an extra round trip per
      // message.
      if (std::chrono::steady_clock::now() - last_check > std::chrono::seconds(1)) {
        last_check = std::chrono::steady_clock::now();
        if (!answer && !portal_present(*conn)) return missing();
      }
    }
    return std::move(*answer);
  } catch (const sdbus::Error& e) {
    // The earlier presence check is no guarantee: the bus may fail to start the portal, or the
    // portal may lack the interface.
    if (means_missing(e.getName())) return missing();
    return PortalError{PortalFailure::Failed, "The file chooser failed: " + e.getMessage()};
  }
}

template <class T>
Result<T> message_only(PortalResult<T> r) {
  if (!r.ok()) return make_error(r.error().message);
  return std::move(r).value();
}

std::vector<std::filesystem::path> paths_of(const Answer& a) {
  std::vector<std::filesystem::path> out;
  // A cancel becomes an empty list, not an error. URIs that do not convert are left out, so the
  // list can be shorter than the selection.
  if (a.response != 0) return out;
  for (const auto& uri : a.uris)
    if (auto p = path_from_file_uri(uri)) out.push_back(std::move(*p));
  return out;
}

}  // namespace

std::optional<std::filesystem::path> path_from_file_uri(const std::string& uri) {
  constexpr std::string_view kScheme = "file://";
  if (uri.rfind(kScheme, 0) != 0) return std::nullopt;
  std::string rest = uri.substr(kScheme.size());
  // "file://host/path": only the local host is ours.
  const auto slash = rest.find('/');
  if (slash == std::string::npos) return std::nullopt;
  const std::string host = rest.substr(0, slash);
  if (!host.empty() && host != "localhost") return std::nullopt;
  // Removes the host but keeps the slash, so the path stays absolute.
  rest.erase(0, slash);
  std::string path;
  for (std::size_t i = 0; i < rest.size(); ++i) {
    if (rest[i] != '%') {
      path += rest[i];
      continue;
    }
    // Both digits are checked first because stoi would throw or stop early on bad text. In "/a%4"
    // the percent sign is at 2 and the size is 4, so the cut-off escape is refused.
    if (i + 2 >= rest.size() || !std::isxdigit(static_cast<unsigned char>(rest[i + 1])) ||
        !std::isxdigit(static_cast<unsigned char>(rest[i + 2])))
      return std::nullopt;
    // Decodes byte by byte: "%C3%A9" becomes the two bytes of one UTF-8 character.
    path += char(std::stoi(rest.substr(i + 1, 2), nullptr, 16));
    i += 2;
  }
  return std::filesystem::path(path);
}

PortalResult<std::vector<std::filesystem::path>> PortalDialogs::ask_open_files(const std::string& title,
                                                                               bool multiple, bool images_only) {
  Options o;
  o["multiple"] = sdbus::Variant(multiple);
  o["modal"] = sdbus::Variant(true);
  // The five patterns, "*.png" and so on, form one filter. Otherwise no filter is sent at all.
  if (images_only) {
    std::vector<sdbus::Struct<std::uint32_t, std::string>> globs;
    for (const char* ext : {"png", "jpg", "jpeg", "gif", "webp"})
      globs.emplace_back(std::uint32_t(0), std::string("*.") + ext);
    std::vector<Filter> filters{Filter(std::string("Images"), globs)};
    o["filters"] = sdbus::Variant(filters);
  }
  auto a = ask_portal(address_, "OpenFile", title, std::move(o));
  if (!a) return a.error();
  return paths_of(*a);
}

// Folders go through OpenFile too, told apart by the "directory" option. A cancel is a success
// holding an empty optional, so callers must check both levels.
PortalResult<std::optional<std::filesystem::path>> PortalDialogs::ask_pick_folder(const std::string& title) {
  Options o;
  o["directory"] = sdbus::Variant(true);
  o["modal"] = sdbus::Variant(true);
  auto a = ask_portal(address_, "OpenFile", title, std::move(o));
  if (!a) return a.error();
  auto paths = paths_of(*a);
  if (paths.empty()) return std::optional<std::filesystem::path>{};
  return std::optional<std::filesystem::path>(paths.front());
}

// Nothing is created or written here; the caller only learns the chosen path.
PortalResult<std::optional<std::filesystem::path>> PortalDialogs::ask_save_file(const std::string& title,
                                                                                const std::string& suggested_name) {
  Options o;
  o["current_name"] = sdbus::Variant(suggested_name);
  o["modal"] = sdbus::Variant(true);
  auto a = ask_portal(address_, "SaveFile", title, std::move(o));
  if (!a) return a.error();
  auto paths = paths_of(*a);
  if (paths.empty()) return std::optional<std::filesystem::path>{};
  return std::optional<std::filesystem::path>(paths.front());
}

// Through these three wrappers, a missing portal differs from a failed one only by its text,
// kNoPortalText.
Result<std::vector<std::filesystem::path>> PortalDialogs::open_files(const std::string& title, bool multiple,
                                                                     bool images_only) {
  return message_only(ask_open_files(title, multiple, images_only));
}

Result<std::optional<std::filesystem::path>> PortalDialogs::pick_folder(const std::string& title) {
  return message_only(ask_pick_folder(title));
}

Result<std::optional<std::filesystem::path>> PortalDialogs::save_file(const std::string& title,
                                                                      const std::string& suggested_name) {
  return message_only(ask_save_file(title, suggested_name));
}

}  // namespace tovra::images
