#pragma once
// The interface's commands: views push them while the frame draws; the frame
// performs them in order after releasing the shared state's read lock.
#include <string>
#include <variant>

namespace tovra::app {

namespace action {
struct OpenInviteLink {
  std::string link;
};
struct ClearView {};
struct Quit {};
struct ShowNotice {
  std::string text;
  bool error = false;
};
}  // namespace action

using UiAction = std::variant<action::OpenInviteLink, action::ClearView, action::Quit, action::ShowNotice>;

}  // namespace tovra::app
