#pragma once
// Admission of connection attempts on a server endpoint: a hook decides,
// per attempt and before any connection or TLS state exists, whether to
// accept it, ask it to prove its address (QUIC Retry) or refuse it.
#include <asio.hpp>

#include <cstdint>
#include <functional>
#include <memory>

namespace tovra::quic {

struct AdmissionDecision {
  enum class Kind {
    accept,  // the connection is created and queued for Endpoint::accept
    retry,   // a Retry with an address-validation token; no state is kept
    refuse,  // a stateless CONNECTION_CLOSE (CONNECTION_REFUSED); no handshake
  };
  Kind kind = Kind::accept;
  // Accept only: kept with the connection until the application takes it
  // (Connection::take_admission_ticket) or the connection is gone, so that
  // whatever it releases on destruction is released exactly once.
  std::shared_ptr<void> ticket;
};

// Called on the endpoint's strand with the attempt's remote IP address (no
// port) and whether the attempt proved that address (it carries a valid
// Retry token). Must not block. A retry asked for a validated attempt drops
// the attempt.
using AdmissionHook = std::function<AdmissionDecision(const asio::ip::address& remote, bool validated)>;

// What a server endpoint did with attempts so far. Thread: any.
struct AdmissionStats {
  std::uint64_t accepted = 0;  // connections created
  std::uint64_t retried = 0;   // Retry packets sent
  std::uint64_t refused = 0;   // stateless refusals sent
  std::uint64_t dropped = 0;   // malformed first packets and invalid tokens
};

}  // namespace tovra::quic
