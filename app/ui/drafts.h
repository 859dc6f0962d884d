#pragma once
// Text and pictures the user is preparing outside the composer: the display
// name fields and the images queued per conversation. The App owns the one
// Drafts; the composer's own drafts are its ComposerState.
//
// Thread: the GUI thread only.
#include <string>

#include "app/ui/attachment_check.h"

namespace tovra::app {

struct Drafts {
  // The display-name field; it follows the current name while it still
  // holds the one it was last filled with (`display_name_shown`).
  std::string display_name;
  std::string display_name_shown;
  // The welcome screen's name field.
  std::string welcome_name;
  // Images queued per conversation by the built-in attachment check.
  chat::DraftAttachments attachments;
};

}  // namespace tovra::app
