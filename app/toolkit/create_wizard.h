#pragma once
// The create-a-server wizard's state, held in the App beside its dialog
// while the wizard is open, and the one-shot cells its "tovra-setup"
// workers fill. Only the GUI thread touches a CreateWizard; a worker holds
// its own reference to its cell (or its Job) and writes only there, so one
// that finishes after the wizard went, or after its cell was replaced,
// writes into a cell nobody reads, freed with the worker's reference.
//
// The DigitalOcean token, the passwords and the key passphrase live only
// here and in the workers' copies, in fields that wipe their bytes when the
// record goes or is replaced; they are never logged or written.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "app/base/repaint.h"
#include "app/toolkit/platform.h"
#include "host/do_offer.h"
#include "host/job.h"
#include "proto/result.h"

namespace tovra::app {

enum class WizardPage : std::uint8_t { Choice = 0, DigitalOcean = 1, OwnServer = 2, ByHand = 3, Progress = 4 };

// A cell a worker stores one value in and the wizard's window takes out.
// Thread: any; the mutex guards the value and is held only to store or take.
template <class T>
class ResultSlot {
 public:
  void put(T value) {
    std::lock_guard lock(mu_);
    value_.emplace(std::move(value));
  }
  // The value, leaving the cell empty; none while nothing was stored.
  std::optional<T> take() {
    std::lock_guard lock(mu_);
    std::optional<T> out = std::move(value_);
    value_.reset();
    return out;
  }

 private:
  std::mutex mu_;
  std::optional<T> value_;
};

// The re-check's cell: one status byte, kProbePending until the probe
// answers (1 reachable, 0 not). Thread: any; the mutex guards the byte.
inline constexpr std::uint8_t kProbePending = 2;
class ProbeSlot {
 public:
  void put(std::uint8_t status) {
    std::lock_guard lock(mu_);
    status_ = status;
  }
  // The byte read, with kProbePending put in its place.
  std::uint8_t exchange_pending() {
    std::lock_guard lock(mu_);
    const std::uint8_t was = status_;
    status_ = kProbePending;
    return was;
  }

 private:
  std::mutex mu_;
  std::uint8_t status_ = kProbePending;
};

using TokenCheck = Result<host::digitalocean::DropletOffer, host::HostError>;
using Deletion = Result<std::monostate, host::HostError>;
using TokenCheckSlot = std::shared_ptr<ResultSlot<TokenCheck>>;
using DeleteSlot = std::shared_ptr<ResultSlot<Deletion>>;
using ProbeCell = std::shared_ptr<ProbeSlot>;

// What became of "Delete the server".
struct Deleted {};
struct DeleteFailed {
  host::HostError error;
};
using DeleteOutcome = std::variant<Deleted, DeleteFailed>;

// A text the user typed as a secret, bound to a masked field. Every buffer
// it held is overwritten with zeros when it ends or is moved from or over.
struct SecretField {
  // Room for a long token, so typing seldom moves the text to a new buffer
  // (a left-behind one would keep its bytes).
  SecretField() { text.reserve(255); }
  SecretField(const SecretField& other) : text(other.text) {}
  SecretField(SecretField&& other) noexcept : text(std::move(other.text)) { other.wipe(); }
  SecretField& operator=(const SecretField& other) {
    if (this != &other) {
      wipe();
      text = other.text;
    }
    return *this;
  }
  SecretField& operator=(SecretField&& other) noexcept {
    if (this != &other) {
      wipe();
      text = std::move(other.text);
      other.wipe();
    }
    return *this;
  }
  ~SecretField() { wipe(); }
  void wipe();

  std::string text;
};

// What the wizard shows of a backup's description (its server.json).
struct BackupSummary {
  std::string name;
  std::int64_t last_backup = 0;  // ms since the Unix epoch
  std::uint64_t files = 0;
};
// A backup folder to restore the new server from, with its description.
struct RestoreSource {
  std::filesystem::path folder;
  BackupSummary backup;
};

namespace create {
// What "Save the files" of the by-hand page came to.
struct Saved {
  std::filesystem::path folder;
};
struct SaveFailed {
  std::string message;
};
using SaveOutcome = std::variant<Saved, SaveFailed>;
}  // namespace create

struct CreateWizard {
  WizardPage page = WizardPage::Choice;
  bool own_server = false;  // the road taken: false rents a droplet
  std::string server_name;
  std::optional<RestoreSource> restore;
  std::optional<std::string> restore_error;  // the last refused backup folder

  // The own-server form and the by-hand page.
  std::string address;
  std::string ssh_port = "22";
  std::string user = "root";
  SecretField password;
  bool use_key_file = false;
  std::string key_file;
  SecretField key_passphrase;
  SecretField sudo_password;
  std::optional<std::string> form_error;
  std::optional<create::SaveOutcome> manual_outcome;

  // DigitalOcean: the pasted token, the running account check, its offer or
  // error, the chosen size and region slugs, and the price of the order.
  SecretField token;
  TokenCheckSlot token_check;
  std::optional<host::digitalocean::DropletOffer> offer;
  std::optional<host::HostError> offer_error;
  std::string size;
  std::string region;
  double price_monthly = 0;

  // Progress: the setup job (none before a setup starts), whether its
  // server was joined, why that join failed, the re-check and its status,
  // the deletion of a rented machine and its outcome. (`delete` is taken by
  // the language.)
  std::optional<host::Job> job;
  bool auto_joined = false;
  std::optional<std::string> join_error;
  bool copied = false;  // the invite link was copied
  ProbeCell probe;
  std::uint8_t probe_result = kProbePending;
  DeleteSlot delete_;
  std::optional<DeleteOutcome> delete_outcome;

  // Asks the window for a frame from any thread, and nothing once the
  // window is gone: what the pages hand their workers and jobs. Set by the
  // wizard's window.
  RepaintCallback repaint;
  // The desktop's services the pages use: the workers' thread starter, the
  // link and folder openers, the time zone. Set by the wizard's window each
  // frame from the App's; a test driving the pages puts its own.
  Platform platform;

  // Busy while the job has no result yet or a deletion is pending: the
  // modal window then closes only through the wizard's own buttons.
  bool busy() const;
};

namespace create {

// A fresh record for the user `display_name`: the server is "{name}'s
// Server" for the trimmed name, "My Tovra Server" for a blank name or
// exactly "Friend"; the key file is keys::default_key_path, else "".
CreateWizard new_ssh_form(std::string_view display_name);

}  // namespace create

}  // namespace tovra::app
