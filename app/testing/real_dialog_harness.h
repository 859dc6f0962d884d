#pragma once
// The dialog harness over the real engine in this process (no microphone or
// speakers, reconnects after 100 ms), for dialogs checked against a real
// tovra-server.
#include <memory>

#include "app/testing/dialog_harness.h"
#include "app/testing/silent_engine.h"
#include "engine/engine.h"

namespace tovra::test {

class RealDialogHarness : public DialogHarness {
 protected:
  void SetUp() override {
    DialogHarness::SetUp();
    auto e = Engine::start_shared(silent(dir_.path()));
    ASSERT_TRUE(e.ok()) << e.message();
    real_ = e.value();
    start_over(real_);
  }
  void TearDown() override {
    DialogHarness::TearDown();
    real_.reset();
  }

  std::shared_ptr<Engine> real_;
};

}  // namespace tovra::test
