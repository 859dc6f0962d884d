#pragma once
// A private dbus-daemon with a scripted file-chooser portal on it: each
// OpenFile or SaveFile call is recorded and answered at once with the next
// scripted response (cancel when the script is empty).
#include <sys/types.h>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <deque>
#include <string>
#include <vector>

namespace sdbus {
class IConnection;
class IObject;
}  // namespace sdbus

namespace tovra::images::test {

// A dbus-daemon of its own, ended when the object goes.
class PrivateBus {
 public:
  PrivateBus();
  ~PrivateBus();
  const std::string& address() const { return address_; }

 private:
  pid_t pid_ = -1;
  std::string dir_;
  std::string address_;
};

struct PortalCall {
  std::string method;  // "OpenFile" or "SaveFile"
  std::string title;
  bool multiple = false;
  bool directory = false;
  std::vector<std::string> filter_globs;  // of the first filter
  std::string filter_name;
  std::string current_name;
};

class FakePortal {
 public:
  explicit FakePortal(const std::string& bus_address);
  ~FakePortal();

  // 0 with URIs: chosen; 1: cancelled.
  void script(std::uint32_t response, std::vector<std::string> uris = {});
  std::vector<PortalCall> calls() const;

 private:
  mutable std::mutex mu_;  // guards script_ and calls_
  std::deque<std::pair<std::uint32_t, std::vector<std::string>>> script_;
  std::vector<PortalCall> calls_;
  std::unique_ptr<sdbus::IConnection> conn_;
  std::unique_ptr<sdbus::IObject> object_;
};

}  // namespace tovra::images::test
