#pragma once
// Sets an environment variable for a scope (nullopt: unsets it), then puts
// back what was there, so one test's TMPDIR or TZ never reaches the next
// test run in the same process. TZ changes are applied at once (tzset).
#include <stdlib.h>
#include <time.h>

#include <optional>
#include <string>

namespace tovra {

class ScopedEnv {
 public:
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* was = std::getenv(name)) was_ = was;
    if (value)
      ::setenv(name, value->c_str(), 1);
    else
      ::unsetenv(name);
    tzset();
  }
  ~ScopedEnv() {
    if (was_)
      ::setenv(name_, was_->c_str(), 1);
    else
      ::unsetenv(name_);
    tzset();
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  std::optional<std::string> was_;
};

}  // namespace tovra
