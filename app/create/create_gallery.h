#pragma once
// The wizard page of tovra-fixture (--wizard): the create-a-server wizard's
// widgets on one page in the wizard's own frame: the three step states, log
// lines, the buttons under a failed DigitalOcean setup (idle, and with a
// deletion under way), the re-check idle and checking, and the region list
// with a chosen region. Each piece is named in the draw record
// ("wizard:NAME" rectangles); the widgets note their own parts. It replaces
// the widgets' thread starter: a click there starts no deletion or probe
// (the program shows nothing else).
//
// Thread: the GUI thread.
#include <string>
#include <vector>

#include "app/create/create_widgets.h"
#include "app/ui/window.h"

namespace tovra::app {

class CreateGallery final : public WindowApp {
 public:
  CreateGallery();
  void update(WindowControl& window) override;
  ImVec4 clear_color() const override;

 private:
  host::CreatedDroplet droplet_;
  std::vector<std::string> log_;
  std::vector<create::RegionEntry> regions_;
  std::string region_ = "fra1";
  bool retry_ = false;
  DeleteSlot idle_deletion_, deleting_;
  ProbeCell idle_check_, checking_;
  Platform platform_;  // its thread starter refuses, so a click starts no work
  WizardPage page_ = WizardPage::OwnServer;
};

}  // namespace tovra::app
