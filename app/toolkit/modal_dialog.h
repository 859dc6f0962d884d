#pragma once
// The one modal dialog the window may show: a tagged union of 13 kinds (the
// index is the kind's number), each owning its texts. Views open a dialog by
// storing a value in the App; the modal window draws a copy each frame.
// The create-a-server wizard's state beside its dialog is create_wizard.h.
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "app/toolkit/create_wizard.h"
#include "proto/enums.h"

namespace tovra::app {

namespace modal {
struct JoinServer {  // 0: "Join a server"
  std::string link;
  std::optional<std::string> error;
  bool operator==(const JoinServer&) const = default;
};
struct OpenedLink {  // 1: an invite link handed to the program
  std::string link;
  bool operator==(const OpenedLink&) const = default;
};
struct AddServer {  // 2
  bool operator==(const AddServer&) const = default;
};
struct CreateServer {  // 3: its state is the App's CreateWizard
  bool operator==(const CreateServer&) const = default;
};
struct CreateChannel {  // 4
  std::string server;
  std::string name;
  ChannelKind kind = ChannelKind::Text;
  bool operator==(const CreateChannel&) const = default;
};
struct EditChannel {  // 5
  std::string server;
  std::string name;
  std::string topic;
  std::int64_t channel = 0;
  bool operator==(const EditChannel&) const = default;
};
struct Invite {  // 6
  std::string server;
  bool operator==(const Invite&) const = default;
};
struct ServerSettings {  // 7
  std::string server;
  std::string name;     // the edited server name
  std::uint8_t tab = 0;  // 0 Overview, 1 Roles, 2 Emoji, 3 Backups
  bool operator==(const ServerSettings&) const = default;
};
struct LeaveServer {  // 8
  std::string server;
  std::string name;
  bool operator==(const LeaveServer&) const = default;
};
struct Settings {  // 9
  std::uint32_t page = 0;
  bool operator==(const Settings&) const = default;
};
struct ShareScreen {  // 10
  std::optional<std::string> source;
  bool operator==(const ShareScreen&) const = default;
};
struct ReportBug {  // 11
  std::string title;
  std::string details;
  bool include_log = true;
  bool operator==(const ReportBug&) const = default;
};
struct BugReports {  // 12
  std::string server;
  std::uint8_t tab = 0;  // 0 New, 1 Approved, 2 Fixed, 3 Rejected
  bool operator==(const BugReports&) const = default;
};
}  // namespace modal

using ModalDialog =
    std::variant<modal::JoinServer, modal::OpenedLink, modal::AddServer, modal::CreateServer, modal::CreateChannel,
                 modal::EditChannel, modal::Invite, modal::ServerSettings, modal::LeaveServer, modal::Settings,
                 modal::ShareScreen, modal::ReportBug, modal::BugReports>;
static_assert(std::variant_size_v<ModalDialog> == 13);

}  // namespace tovra::app
