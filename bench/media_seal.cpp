// Media sealing and opening: packets per second through CallKeys (key cache
// lookup, nonce, output buffer) beside the raw ChaCha20-Poly1305 calls on the
// same sizes, and their ratio.
#include <sodium.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <vector>

#include "proto/crypto/call_keys.h"

using namespace tovra::crypto;
using Clock = std::chrono::steady_clock;

namespace {

// One number serves as the key in the receiver's peer table, as the peer's session and as the
// argument when opening, and the three must agree. run() hands the sender's key straight to the
// receiver, then rate() times each path on the same payload.
constexpr std::uint32_t kPeer = 5;

// Runs `step` in rounds until half a second has passed; packets per second.
double rate(const std::function<void(std::uint32_t)>& step) {
  // The sequence number goes on from the warm-up into the timed part, while n counts only timed
  // steps.
  std::uint32_t seq = 0;
  for (int i = 0; i < 1000; ++i) step(seq++);  // warm up
  auto start = Clock::now();
  std::uint64_t n = 0;
  double elapsed = 0;
  do {
    // The clock is read once per 2,000 steps, so its cost hardly weighs on a step; the run may
    // pass half a second by up to one batch.
    for (int i = 0; i < 2000; ++i) step(seq++);
    n += 2000;
    elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  } while (elapsed < 0.5);
  return static_cast<double>(n) / elapsed;
}

// Writes to a volatile must take place, so the compiler cannot drop the result of a step.
volatile std::uint8_t sink;

void run(const char* name, std::size_t size) {
  CallKeys sender(new_identity(), 1);
  CallKeys receiver(new_identity(), 1);
  auto& peer = receiver.peers[kPeer];
  peer.session = kPeer;
  peer.verified = true;
  // The receiver gets the sender's current key and epoch directly, so no key exchange is needed
  // before opening.
  peer.call_keys.push_back(PeerCallKey{sender.call_key(), sender.epoch(), std::nullopt});

  std::vector<std::uint8_t> payload(size, 0x42);
  std::uint8_t header[10] = {0xA1, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  // Sealed once with sequence number 1; both open loops reuse this packet and therefore pass 1
  // again.
  auto sealed = seal_media(sender, 0, 1, header, payload);
  SecretKey raw_key = media_key(sender.call_key(), 0);
  // ChaCha20-Poly1305 adds a 16-byte tag, so 160 bytes of payload need 176 bytes of output.
  std::vector<std::uint8_t> raw_out(size + 16), raw_back(size);

  double seal = rate([&](std::uint32_t seq) {
    auto out = seal_media(sender, 0, seq, header, payload);
    sink = out[0];
  });
  Bytes packet;
  double seal_append = rate([&](std::uint32_t seq) {
    // Resets the packet to its 10-byte header, so that it does not grow from step to step; index
    // 10 is then the first byte appended.
    packet.assign(header, header + 10);
    seal_media_append(sender, 0, seq, header, payload, packet);
    sink = packet[10];
  });
  double raw_seal = rate([&](std::uint32_t seq) {
    Nonce n = media_nonce(seq);
    unsigned long long len = 0;
    crypto_aead_chacha20poly1305_ietf_encrypt(raw_out.data(), &len, payload.data(), payload.size(), header, 10,
                                              nullptr, n.data(), raw_key.data());
    sink = raw_out[0];
  });
  double open = rate([&](std::uint32_t) {
    auto out = track_key(receiver, kPeer, 0, 0, 1, header, sealed);
    sink = out ? (*out)[0] : 0;
  });
  double raw_open = rate([&](std::uint32_t) {
    // The nonce is built anew in each step, so its cost is part of the raw figure too.
    Nonce n = media_nonce(1);
    unsigned long long len = 0;
    int rc = crypto_aead_chacha20poly1305_ietf_decrypt(raw_back.data(), &len, nullptr, sealed.data(), sealed.size(),
                                                       header, 10, n.data(), raw_key.data());
    sink = rc == 0 ? raw_back[0] : 0;
  });

  std::printf("%-6s %5zu B  seal %10.0f/s  seal_append %10.0f/s  raw %10.0f/s  ratio %.2f (append %.2f)\n", name,
              size, seal, seal_append, raw_seal, seal / raw_seal, seal_append / raw_seal);
  std::printf("%-6s %5zu B  open %10.0f/s                          raw %10.0f/s  ratio %.2f\n", name, size, open,
              raw_open, open / raw_open);
}

}  // namespace

int main() {
  // libsodium has to be initialised before its other calls; a negative result means failure, while
  // 1 only means it was done already.
  if (sodium_init() < 0) return 1;
  run("audio", 160);
  run("video", 1200);
  return 0;
}
