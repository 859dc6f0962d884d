// These programs install stand-ins in /usr/local/sbin, add users, bind files
// over system programs and post keys to root's authorized_keys: run anywhere
// but inside tests/e2e/sandbox they would change the machine itself. The
// sandbox leaves a mark on its own fresh /run; without it no case runs.
// Listing the cases (test discovery) runs no case and needs no mark.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

namespace {

class SandboxGuard : public ::testing::Environment {
 public:
  void SetUp() override {
    std::error_code ec;
    if (std::filesystem::exists("/run/tovra-e2e-sandbox", ec)) return;
    std::fprintf(stderr,
                 "These tests change the machine they run on; run them through ctest or "
                 "host/tests/e2e/sandbox, never directly.\n");
    std::fflush(stderr);
    std::_Exit(2);
  }
};

[[maybe_unused]] const auto* const registered = ::testing::AddGlobalTestEnvironment(new SandboxGuard);

}  // namespace
