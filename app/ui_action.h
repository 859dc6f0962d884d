#pragma once
// The interface's commands: views push them while the frame draws; the frame
// performs them in order after releasing the shared state's read lock.
#include <cstdint>
#include <memory>
#include <string>
#include <variant>
#include <vector>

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
struct CopyText {
  std::string text;
};
struct SetUserVolume {
  std::string user;
  float volume = 1;
};
struct SetStreamVolume {
  std::string user;
  float volume = 1;
};
struct MicTest {
  bool on = false;
};
struct SetTrackWanted {
  std::uint32_t session = 0;
  std::uint8_t kind = 0;
  bool wanted = false;
};
struct SaveImage {
  std::string file_name;
  std::shared_ptr<const std::vector<std::uint8_t>> bytes;
};
}  // namespace action

using UiAction = std::variant<action::OpenInviteLink, action::ClearView, action::Quit, action::ShowNotice,
                              action::CopyText, action::SetUserVolume, action::SetStreamVolume,
                              action::SetTrackWanted, action::MicTest, action::SaveImage>;

}  // namespace tovra::app
