#pragma once
// The create-a-server wizard's state, held in the App beside its dialog
// while the wizard is open, and the one-shot cells its "tovra-setup"
// workers fill. Only the GUI thread touches a CreateWizard; a worker holds
// its own reference to its cell (or its Job) and writes only there, so one
// that finishes after the wizard went, or after its cell was replaced,
// writes into a cell nobody reads, freed with the worker's reference.
//
// The DigitalOcean token lives only here and in the workers' copies; it is
// never logged or written.
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

#include "app/repaint.h"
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

struct CreateWizard {
  WizardPage page = WizardPage::Choice;

  // DigitalOcean: the pasted token, the running account check, its offer or
  // error, and the chosen size and region slugs.
  std::string token;
  TokenCheckSlot token_check;
  std::optional<host::digitalocean::DropletOffer> offer;
  std::optional<host::HostError> offer_error;
  std::string size;
  std::string region;

  // Progress: the setup job (none before a setup starts), whether its
  // server was joined, why that join failed, the re-check and its status,
  // the deletion of a rented machine and its outcome. (`delete` is taken by
  // the language.)
  std::optional<host::Job> job;
  bool auto_joined = false;
  std::optional<std::string> join_error;
  ProbeCell probe;
  std::uint8_t probe_result = kProbePending;
  DeleteSlot delete_;
  std::optional<DeleteOutcome> delete_outcome;

  // Asks the window for a frame from any thread, and nothing once the
  // window is gone: what the pages hand their workers and jobs. Set by the
  // wizard's window.
  RepaintCallback repaint;

  // Busy while the job has no result yet or a deletion is pending: the
  // modal window then closes only through the wizard's own buttons.
  bool busy() const;
};

}  // namespace tovra::app
