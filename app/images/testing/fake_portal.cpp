/*
 * Runs a throwaway session bus and plays the desktop portal on it for tests. PrivateBus starts
 * dbus-daemon and learns its address through a pipe; FakePortal connects to that address, so the
 * bus must exist first. A test queues answers with script, runs a dialog and then reads calls. The
 * handlers run on the connection's event-loop thread, which is why the queue and the record are
 * used under a mutex.
 */
#include "app/images/testing/fake_portal.h"

#include <sdbus-c++/sdbus-c++.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

extern char** environ;

namespace tovra::images::test {

PrivateBus::PrivateBus() {
  char tmpl[] = "/tmp/tovra-bus-XXXXXX";
  // mkdtemp writes the unique name into tmpl itself, so that must be a writable array. A fresh
  // directory keeps parallel tests apart.
  if (!mkdtemp(tmpl)) throw std::runtime_error("mkdtemp");
  dir_ = tmpl;
  const std::string config = dir_ + "/bus.conf";
  FILE* f = std::fopen(config.c_str(), "w");
  // The socket lies in the same directory, and the policy lets a client own any name, which
  // FakePortal needs to claim the portal's.
  std::fprintf(f,
               "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\" "
               "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
               "<busconfig><type>session</type><listen>unix:path=%s/bus</listen>"
               "<auth>EXTERNAL</auth><policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
               "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n",
               dir_.c_str());
  std::fclose(f);
  int out[2];
  if (pipe(out) != 0) throw std::runtime_error("pipe");
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  // The daemon's standard output becomes the pipe, where --print-address writes.
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  posix_spawn_file_actions_addclose(&fa, out[0]);
  const std::string config_arg = "--config-file=" + config;
  // With --nofork the daemon stays the spawned process, so pid_ is the one to signal and wait for.
  const char* argv[] = {"dbus-daemon", config_arg.c_str(), "--nofork", "--print-address", nullptr};
  if (posix_spawnp(&pid_, "dbus-daemon", &fa, nullptr, const_cast<char**>(argv), environ) != 0)
    throw std::runtime_error("dbus-daemon did not start");
  posix_spawn_file_actions_destroy(&fa);
  // While this end stayed open, the read below would never see end of file if the daemon quit
  // without printing.
  close(out[1]);
  std::string line;
  char c;
  while (read(out[0], &c, 1) == 1 && c != '\n') line += c;
  close(out[0]);
  if (line.empty()) throw std::runtime_error("dbus-daemon gave no address");
  address_ = line;
}

PrivateBus::~PrivateBus() {
  if (pid_ > 0) {
    // Waiting reaps the child and ensures the daemon has ended before its directory is removed.
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
  }
  // The error_code form keeps a failed removal from throwing out of the destructor.
  std::error_code ec;
  std::filesystem::remove_all(dir_, ec);
}

namespace {
using Options = std::map<std::string, sdbus::Variant>;
using Filter = sdbus::Struct<std::string, std::vector<sdbus::Struct<std::uint32_t, std::string>>>;
constexpr const char* kChooser = "org.freedesktop.portal.FileChooser";
}  // namespace

FakePortal::FakePortal(const std::string& bus_address) {
  conn_ = sdbus::createSessionBusConnectionWithAddress(bus_address);
  object_ = sdbus::createObject(*conn_, "/org/freedesktop/portal/desktop");
  // Both methods share this handler; the captured name tells them apart in the record.
  auto handler = [this](const std::string& method) {
    return [this, method](const std::string&, const std::string& title, const Options& opts) -> sdbus::ObjectPath {
      PortalCall call{method, title};
      // An option that is absent or not a boolean reads as false.
      auto flag = [&](const char* name) {
        auto it = opts.find(name);
        return it != opts.end() && it->second.containsValueOfType<bool>() && it->second.get<bool>();
      };
      call.multiple = flag("multiple");
      call.directory = flag("directory");
      if (auto it = opts.find("current_name"); it != opts.end()) call.current_name = it->second.get<std::string>();
      if (auto it = opts.find("filters"); it != opts.end()) {
        auto filters = it->second.get<std::vector<Filter>>();
        if (!filters.empty()) {
          call.filter_name = filters[0].get<0>();
          for (const auto& g : filters[0].get<1>()) call.filter_globs.push_back(g.get<1>());
        }
      }
      std::string token = opts.at("handle_token").get<std::string>();
      std::string sender = object_->getCurrentlyProcessedMessage()->getSender();
      // Builds the path by the same rule as the client's request_path: sender ":1.7" becomes
      // "1_7". If the two differed, the client would listen on another object.
      sender.erase(0, 1);
      for (char& ch : sender)
        if (ch == '.') ch = '_';
      const std::string handle = "/org/freedesktop/portal/desktop/request/" + sender + "/" + token;
      // Response 1 with no URIs, used when nothing is scripted.
      std::pair<std::uint32_t, std::vector<std::string>> answer{1, {}};
      {
        std::lock_guard lock(mu_);
        calls_.push_back(call);
        if (!script_.empty()) {
          answer = script_.front();
          script_.pop_front();
        }
      }
      // Exists only to send the signal from the request's path. The signal goes out before the
      // method returns its handle, so a client that subscribes only after the call would miss it.
      auto request = sdbus::createObject(*conn_, handle);
      Options results;
      if (answer.first == 0) results["uris"] = sdbus::Variant(answer.second);
      request->emitSignal("Response")
          .onInterface("org.freedesktop.portal.Request")
          .withArguments(answer.first, results);
      return sdbus::ObjectPath(handle);
    };
  };
  object_->registerMethod("OpenFile").onInterface(kChooser).implementedAs(handler("OpenFile"));
  object_->registerMethod("SaveFile").onInterface(kChooser).implementedAs(handler("SaveFile"));
  // The methods are in place before the name is requested, so a client that finds the name owned
  // can call them at once.
  object_->finishRegistration();
  conn_->requestName("org.freedesktop.portal.Desktop");
  conn_->enterEventLoopAsync();
}

FakePortal::~FakePortal() {
  // Stopping the loop first means no handler is running while the object goes; the object goes
  // before the connection it is registered on.
  conn_->leaveEventLoop();
  object_.reset();
  conn_.reset();
}

void FakePortal::script(std::uint32_t response, std::vector<std::string> uris) {
  std::lock_guard lock(mu_);
  script_.emplace_back(response, std::move(uris));
}

std::vector<PortalCall> FakePortal::calls() const {
  // Copies under the lock, so the test can go through the result while more calls arrive.
  std::lock_guard lock(mu_);
  return calls_;
}

}  // namespace tovra::images::test
