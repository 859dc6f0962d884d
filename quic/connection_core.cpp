// The state machine of one connection: ngtcp2 callbacks, packet output,
// stream buffers and flow-control credit, datagram queues and the close path.
#include <gnutls/crypto.h>

#include <algorithm>
#include <cstring>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "quic/core.h"

namespace tovra::quic::detail {

ngtcp2_tstamp now_ts() {
  return static_cast<ngtcp2_tstamp>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count());
}

namespace {

constexpr std::size_t CHUNK = 256 << 10;  // largest send-buffer chunk
constexpr std::size_t RX_FIRST_CHUNK = 2 << 10;  // receive buffer: first chunk of a stream
constexpr std::size_t RX_CHUNK = 64 << 10;       // receive buffer: largest chunk
constexpr std::size_t MAX_BURST = 64;     // packets per flush before yielding to the receive path
// Room a packet must have left for its write call to count as having taken
// everything ngtcp2 had waiting (more than any frame it could not split).
constexpr std::size_t SPARE_ROOM = 128;
constexpr std::uint8_t ALERT_NO_APPLICATION_PROTOCOL = 120;

ConnectionCore* self(void* ud) { return static_cast<ConnectionCore*>(ud); }

ngtcp2_conn* get_conn(ngtcp2_crypto_conn_ref* ref) { return self(ref->user_data)->conn(); }

void rand_cb(std::uint8_t* dest, std::size_t len, const ngtcp2_rand_ctx*) {
  gnutls_rnd(GNUTLS_RND_RANDOM, dest, len);
}

// Each stream's record rides along as ngtcp2's stream user data (set as the
// stream is made), so the per-packet callbacks need no lookup by id.
StreamState* stream_of(void* sud) { return static_cast<StreamState*>(sud); }

int recv_stream_data(ngtcp2_conn*, std::uint32_t flags, std::int64_t id, std::uint64_t, const std::uint8_t* data,
                     std::size_t len, void* ud, void* sud) {
  return self(ud)->cb_recv_stream_data(flags, id, stream_of(sud), data, len);
}
int acked_stream_data(ngtcp2_conn*, std::int64_t id, std::uint64_t offset, std::uint64_t len, void* ud, void* sud) {
  return self(ud)->cb_acked(id, stream_of(sud), offset, len);
}
int stream_open(ngtcp2_conn*, std::int64_t id, void* ud) { return self(ud)->cb_stream_open(id); }
int stream_close(ngtcp2_conn*, std::uint32_t flags, std::int64_t id, std::uint64_t code, void* ud, void*) {
  return self(ud)->cb_stream_close(flags, id, code);
}
int stream_reset(ngtcp2_conn*, std::int64_t id, std::uint64_t, std::uint64_t code, void* ud, void* sud) {
  return self(ud)->cb_stream_reset(id, stream_of(sud), code);
}
int extend_max_stream_data(ngtcp2_conn*, std::int64_t id, std::uint64_t, void* ud, void* sud) {
  return self(ud)->cb_extend_stream_data(id, stream_of(sud));
}
int extend_max_streams(ngtcp2_conn*, std::uint64_t, void* ud) {
  self(ud)->cb_extend_max_streams();
  return 0;
}
int recv_datagram(ngtcp2_conn*, std::uint32_t, const std::uint8_t* data, std::size_t len, void* ud) {
  return self(ud)->cb_recv_datagram(data, len);
}
int handshake_completed(ngtcp2_conn*, void* ud) { return self(ud)->cb_handshake_completed(); }
int get_new_cid(ngtcp2_conn*, ngtcp2_cid* cid, std::uint8_t* token, std::size_t len, void* ud) {
  return self(ud)->cb_new_cid(cid, token, len);
}
int remove_cid(ngtcp2_conn*, const ngtcp2_cid* cid, void* ud) { return self(ud)->cb_remove_cid(cid); }

ngtcp2_callbacks make_callbacks(bool server) {
  ngtcp2_callbacks cb{};
  if (server) {
    cb.recv_client_initial = ngtcp2_crypto_recv_client_initial_cb;
  } else {
    cb.client_initial = ngtcp2_crypto_client_initial_cb;
    cb.recv_retry = ngtcp2_crypto_recv_retry_cb;
  }
  cb.recv_crypto_data = ngtcp2_crypto_recv_crypto_data_cb;
  cb.encrypt = ngtcp2_crypto_encrypt_cb;
  cb.decrypt = ngtcp2_crypto_decrypt_cb;
  cb.hp_mask = ngtcp2_crypto_hp_mask_cb;
  cb.update_key = ngtcp2_crypto_update_key_cb;
  cb.delete_crypto_aead_ctx = ngtcp2_crypto_delete_crypto_aead_ctx_cb;
  cb.delete_crypto_cipher_ctx = ngtcp2_crypto_delete_crypto_cipher_ctx_cb;
  cb.get_path_challenge_data = ngtcp2_crypto_get_path_challenge_data_cb;
  cb.version_negotiation = ngtcp2_crypto_version_negotiation_cb;
  cb.rand = rand_cb;
  cb.get_new_connection_id = get_new_cid;
  cb.remove_connection_id = remove_cid;
  cb.handshake_completed = handshake_completed;
  cb.recv_stream_data = recv_stream_data;
  cb.acked_stream_data_offset = acked_stream_data;
  cb.stream_open = stream_open;
  cb.stream_close = stream_close;
  cb.stream_reset = stream_reset;
  cb.extend_max_stream_data = extend_max_stream_data;
  cb.extend_max_local_streams_bidi = extend_max_streams;
  cb.extend_max_local_streams_uni = extend_max_streams;
  cb.recv_datagram = recv_datagram;
  return cb;
}

void fill_sockaddr(const asio::ip::udp::endpoint& ep, ngtcp2_addr& addr) {
  addr.addr = const_cast<ngtcp2_sockaddr*>(reinterpret_cast<const ngtcp2_sockaddr*>(ep.data()));
  addr.addrlen = static_cast<ngtcp2_socklen>(ep.size());
}

asio::ip::udp::endpoint to_endpoint(const ngtcp2_addr& addr) {
  asio::ip::udp::endpoint ep;
  std::memcpy(ep.data(), addr.addr, std::min<std::size_t>(addr.addrlen, sizeof(sockaddr_in6)));
  return ep;
}

ngtcp2_cid random_cid() {
  ngtcp2_cid cid;
  cid.datalen = CID_LEN;
  gnutls_rnd(GNUTLS_RND_RANDOM, cid.data, CID_LEN);
  return cid;
}

std::uint64_t nanos(std::chrono::milliseconds ms) {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(ms).count());
}

std::size_t unread(const StreamState& s) {
  std::size_t n = 0;
  for (const auto& c : s.rx) n += c.size();
  return n - s.rx_head;
}

}  // namespace

ConnectionCore::ConnectionCore(std::shared_ptr<EndpointCore> endpoint, bool is_server, TransportConfig transport)
    : endpoint_(std::move(endpoint)), home_(endpoint_.get()), transport_(transport), cid_tag_(endpoint_->index()),
      is_server_(is_server) {
  conn_ref_.get_conn = get_conn;
  conn_ref_.user_data = this;
}

ConnectionCore::~ConnectionCore() {
  if (conn_) ngtcp2_conn_del(conn_);
  if (tls_) gnutls_deinit(tls_);
  if (client_cred_) gnutls_certificate_free_credentials(client_cred_);
}

Strand ConnectionCore::strand() const { return endpoint()->strand(); }

void ConnectionCore::setup_common(ngtcp2_settings& settings, ngtcp2_transport_params& params) {
  ngtcp2_settings_default(&settings);
  settings.initial_ts = now_ts();
  // The handshake is bounded by the idle timeout, like an idle connection.
  settings.handshake_timeout = nanos(transport_.idle_timeout);
  settings.min_ack_delay = static_cast<ngtcp2_duration>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(transport_.ack_delay_floor).count());
  settings.ack_thresh = transport_.ack_thresh;
  settings.ack_thresh_bytes = transport_.ack_thresh_bytes;
  // Path MTU discovery tries packets up to what the socket allows without
  // fragmenting (ngtcp2 starts every path at 1,200 bytes and raises it as
  // probes are acknowledged); the peer is told the largest we take in.
  settings.max_tx_udp_payload_size = endpoint_->max_payload();
  ngtcp2_transport_params_default(&params);
  params.max_udp_payload_size = udp::MAX_PAYLOAD;
  params.initial_max_stream_data_bidi_local = transport_.stream_window;
  params.initial_max_stream_data_bidi_remote = transport_.stream_window;
  params.initial_max_stream_data_uni = transport_.stream_window;
  params.initial_max_data = guarded_ ? transport_.guarded_connection_window : transport_.connection_window;
  params.initial_max_streams_bidi = transport_.max_streams_bidi;
  params.initial_max_streams_uni = transport_.max_streams_uni;
  params.max_idle_timeout = nanos(transport_.idle_timeout);
  params.max_ack_delay = nanos(transport_.max_ack_delay);
  // Must be non-zero for the peer to be allowed to send datagrams at all.
  params.max_datagram_frame_size = 65535;
}

Status ConnectionCore::init_client(const asio::ip::udp::endpoint& remote_addr, ClientConfig config) {
  remote = remote_addr;
  local_ = endpoint_->local;
  verifier_ = config.verifier;
  if (int rv = gnutls_certificate_allocate_credentials(&client_cred_); rv < 0)
    return make_error(fmt::format("TLS credentials: {}", gnutls_strerror(rv)));
  auto tls = make_tls_session(false, client_cred_, config.offer_alpn, &conn_ref_);
  if (!tls) return tls.error();
  tls_ = *tls;

  ngtcp2_settings settings;
  ngtcp2_transport_params params;
  setup_common(settings, params);
  ngtcp2_cid dcid = random_cid(), scid = random_cid();
  ngtcp2_path path{};
  fill_sockaddr(local_, path.local);
  fill_sockaddr(remote, path.remote);
  auto cb = make_callbacks(false);
  int rv = ngtcp2_conn_client_new(&conn_, &dcid, &scid, &path, NGTCP2_PROTO_VER_V1, &cb, &settings, &params,
                                  nullptr, this);
  if (rv != 0) return make_error(fmt::format("starting the connection: {}", ngtcp2_strerror(rv)));
  ngtcp2_conn_set_tls_native_handle(conn_, tls_);
  ngtcp2_conn_set_keep_alive_timeout(conn_, nanos(transport_.keep_alive));
  cids_.push_back(Cid(scid.data, scid.datalen));
  endpoint_->add_cid(cids_.back(), shared_from_this());
  return {};
}

Status ConnectionCore::init_server(const ngtcp2_pkt_hd& hd, const asio::ip::udp::endpoint& remote_addr,
                                   const asio::ip::udp::endpoint& local, gnutls_certificate_credentials_t cred,
                                   const ngtcp2_cid* original_dcid) {
  remote = remote_addr;
  local_ = local;
  if (endpoint_->reports_local_address()) source_ = local.address();
  guarded_ = transport_.guarded_connection_window > 0 &&
             transport_.guarded_connection_window < transport_.connection_window;
  auto tls = make_tls_session(true, cred, true, &conn_ref_);
  if (!tls) return tls.error();
  tls_ = *tls;

  ngtcp2_settings settings;
  ngtcp2_transport_params params;
  setup_common(settings, params);
  if (original_dcid) {
    // A retried attempt: both ids go into the transport parameters, and the
    // validated token lifts the anti-amplification limit.
    params.original_dcid = *original_dcid;
    params.retry_scid = hd.dcid;
    params.retry_scid_present = 1;
    settings.token = hd.token;
  } else {
    params.original_dcid = hd.dcid;  // the server must echo the client's first destination id
  }
  params.stateless_reset_token_present = 1;
  gnutls_rnd(GNUTLS_RND_RANDOM, params.stateless_reset_token, sizeof params.stateless_reset_token);
  ngtcp2_cid scid = random_cid();
  endpoint_->tag_cid(scid.data);
  ngtcp2_path path{};
  fill_sockaddr(local_, path.local);
  fill_sockaddr(remote, path.remote);
  auto cb = make_callbacks(true);
  int rv = ngtcp2_conn_server_new(&conn_, &hd.scid, &scid, &path, hd.version, &cb, &settings, &params, nullptr, this);
  if (rv != 0) return make_error(fmt::format("accepting the connection: {}", ngtcp2_strerror(rv)));
  ngtcp2_conn_set_tls_native_handle(conn_, tls_);
  ngtcp2_conn_set_keep_alive_timeout(conn_, nanos(transport_.keep_alive));
  cids_.push_back(Cid(hd.dcid.data, hd.dcid.datalen));
  endpoint_->add_cid(cids_.back(), shared_from_this());
  cids_.push_back(Cid(scid.data, scid.datalen));
  endpoint_->add_cid(cids_.back(), shared_from_this());
  return {};
}

// ---- events -----------------------------------------------------------------

void ConnectionCore::on_packet(std::span<const std::uint8_t> data, const asio::ip::udp::endpoint& from,
                               const asio::ip::udp::endpoint& local, std::uint8_t ecn) {
  if (!conn_ || forgotten_) return;
  if (phase_ == Phase::draining) return;
  if (phase_ == Phase::closing) {
    // Repeat our close for a peer that did not hear it.
    if (!close_packet_.empty()) endpoint_->send(close_packet_, remote, source_, 0);
    return;
  }
  ngtcp2_path path{};
  fill_sockaddr(is_server_ ? local : local_, path.local);
  fill_sockaddr(from, path.remote);
  ngtcp2_pkt_info pi{};
  pi.ecn = ecn;
  // The callbacks say what the packet changed for pending operations.
  rtt_due_ = true;
  int rv = ngtcp2_conn_read_pkt(conn_, &path, &pi, data.data(), data.size(), now_ts());
  if (rv != 0) {
    handle_error(rv);
    return;
  }
  if (!to_refuse_.empty()) refuse_pending_streams();
  if (alpn_missing_ && !ended()) close(ALERT_NO_APPLICATION_PROTOCOL, "no application protocol", false);
}

void ConnectionCore::schedule_flush() {
  if (flush_posted_ || forgotten_) return;
  flush_posted_ = true;
  endpoint_->want_flush(shared_from_this());
}

void ConnectionCore::after_event() {
  if (forgotten_) {
    ops_.poll_all();
    return;
  }
  EndpointCore::TxBatchScope batch(*endpoint_);  // the packets of one flush leave in one send
  if (!sunk_frames_.empty()) deliver_sunk_frames();
  if (!frames_waiting_.empty()) open_waiting_frames();
  // What a packet brought reaches its readers before this visit seals and
  // sends anything: a request handed to another thread is on its way (and
  // that thread waking) while this one writes.
  if (ops_changed_ & wants::receiving) {
    const std::uint8_t changed = ops_changed_;
    ops_changed_ = 0;
    ops_.poll_all(changed);
  }
  flush();
  if (rtt_due_) {
    update_rtt();
    note_packet_size();  // only an acknowledgement or a new path changes it
  }
  // A visit that only sent (the flush after a write, relayed datagrams)
  // changed nothing a pending operation waits for: operations are polled
  // only after changes that may concern them.
  if (ops_changed_) {
    const std::uint8_t changed = ops_changed_;
    ops_changed_ = 0;
    ops_.poll_all(changed);
  }
  arm_timer();
}

void ConnectionCore::note_packet_size() {
  if (!conn_) return;
  const std::size_t payload = ngtcp2_conn_get_path_max_tx_udp_payload_size(conn_);
  if (payload == packet_payload_) return;
  packet_payload_ = static_cast<std::uint16_t>(payload);
  packet_room->store(payload > PACKET_OVERHEAD ? payload - PACKET_OVERHEAD : 0, std::memory_order_relaxed);
}

void ConnectionCore::update_rtt() {
  rtt_due_ = false;
  if (!conn_) return;
  ngtcp2_conn_stat cs;
  ngtcp2_conn_get_conn_stat(conn_, &cs);
  rtt_ns.store(static_cast<std::int64_t>(cs.smoothed_rtt), std::memory_order_relaxed);
  note_loss(cs);
}

void ConnectionCore::note_loss(const ngtcp2_conn_stat& cs) {
  if (cs.lost_pkts != lost_seen_) {
    const std::uint64_t n = cs.lost_pkts - lost_seen_;
    lost_seen_ = cs.lost_pkts;
    EndpointCore::bump(lost_packets, n);
    EndpointCore::bump(endpoint_->lost_packets, n);
  }
  // Each congestion event starts a recovery period at its own time.
  if (cs.congestion_recovery_start_ts != recovery_seen_) {
    recovery_seen_ = cs.congestion_recovery_start_ts;
    if (recovery_seen_ != UINT64_MAX) {
      EndpointCore::bump(congestion_events);
      EndpointCore::bump(endpoint_->congestion_events);
    }
  }
}

void ConnectionCore::arm_timer() {
  if (!conn_ || forgotten_) return;
  ngtcp2_tstamp exp = phase_ == Phase::open && !ended()
                          ? std::min({ngtcp2_conn_get_expiry(conn_), next_frame_deadline(), next_sink_deadline()})
                          : linger_until_;
  if (exp == armed_for_) return;
  armed_for_ = exp;
  endpoint_->set_timer(*this, exp);
}

void ConnectionCore::on_timer(ngtcp2_tstamp now) {
  armed_for_ = UINT64_MAX;  // taken out of the endpoint's timers
  if (forgotten_) return;
  ops_changed_ = wants::any;  // expiries, resets and stops may end waits
  if (phase_ != Phase::open || ended()) {
    if (now >= linger_until_) {
      endpoint_->forget(*this);
      ops_.poll_all();
      return;
    }
    arm_timer();
    return;
  }
  if (now < ngtcp2_conn_get_expiry(conn_)) {
    const bool frames = expire_frames(now);
    const bool sunk = !ended() && expire_sink_streams(now);
    if (frames || sunk) {
      after_event();  // the resets and stops leave
    } else {
      arm_timer();
    }
    return;
  }
  expired_ = true;  // the flush after it makes every write call ngtcp2 may want
  ngtcp2_conn_stat before;
  ngtcp2_conn_get_conn_stat(conn_, &before);
  int rv = ngtcp2_conn_handle_expiry(conn_, now);
  if (rv != 0) handle_error(rv);
  if (conn_) {
    // A probe timeout raises the count; a loss timer may declare packets lost.
    ngtcp2_conn_stat after;
    ngtcp2_conn_get_conn_stat(conn_, &after);
    if (after.pto_count > before.pto_count) {
      EndpointCore::bump(probe_timeouts);
      EndpointCore::bump(endpoint_->probe_timeouts);
    }
    note_loss(after);
  }
  if (!ended()) expire_frames(now);
  if (!ended()) expire_sink_streams(now);
  after_event();
}

// ---- output -----------------------------------------------------------------

void ConnectionCore::send_packet(const std::uint8_t* data, std::size_t len, const ngtcp2_path& path,
                                 std::uint8_t ecn) {
  auto to = path.remote.addrlen ? to_endpoint(path.remote) : remote;
  endpoint_->send(std::span<const std::uint8_t>(data, len), to, source_, ecn, this);
}

void ConnectionCore::send_written(std::size_t len, const ngtcp2_path& path, std::uint8_t ecn) {
  auto to = path.remote.addrlen ? to_endpoint(path.remote) : remote;
  endpoint_->send_written(len, to, source_, ecn, this);
}

void ConnectionCore::mark_ready(StreamState& s) {
  bool has_output = s.tx_sent < s.tx_end || (s.fin_queued && !s.fin_sent);
  if (!s.in_ready && !s.blocked && !s.closed && !s.tx_reset && !s.tx_stopped_code && has_output) {
    s.in_ready = true;
    ready_.push_back(&s);
  }
  schedule_flush();
}

void ConnectionCore::flush() {
  if (!conn_ || phase_ != Phase::open || ended() || in_flush_) return;
  in_flush_ = true;
  // Each packet is written where it leaves from (the endpoint's send
  // batch), not copied there; see packet_room.
  std::uint8_t* buf = nullptr;
  std::size_t buflen = 0;
  ngtcp2_path_storage ps;
  ngtcp2_path_storage_zero(&ps);
  ngtcp2_pkt_info pi{};
  ngtcp2_tstamp ts = now_ts();
  std::size_t packets = 0;
  bool more = false;
  ngtcp2_vec vecs[16];

  while (!ended()) {
    if (packets >= MAX_BURST) {
      more = true;
      break;
    }
    ngtcp2_ssize n = 0;
    const auto room = endpoint_->packet_room(this);
    buf = room.data();
    buflen = room.size();
    if (handshake_done_ && !dgram_out_.empty()) {
      const auto& d = *dgram_out_.front();
      ngtcp2_vec v{const_cast<std::uint8_t*>(d.data()), d.size()};
      int accepted = 0;
      n = ngtcp2_conn_writev_datagram(conn_, &ps.path, &pi, buf, buflen, &accepted,
                                      NGTCP2_WRITE_DATAGRAM_FLAG_MORE, 0, &v, 1, ts);
      bool drop = n == NGTCP2_ERR_INVALID_ARGUMENT || n == NGTCP2_ERR_INVALID_STATE;
      if (accepted || drop) {
        dgram_out_bytes_ -= d.size();
        dgram_out_.pop_front();
      }
      if (n == NGTCP2_ERR_WRITE_MORE || drop) continue;
      if (n < 0) {
        handle_error(static_cast<int>(n));
        break;
      }
      if (n == 0) break;
      send_written(static_cast<std::size_t>(n), ps.path, pi.ecn);
      ++packets;
      continue;
    }

    StreamState* s = nullptr;
    while (!ready_.empty()) {
      StreamState* cand = ready_.front();
      if (!cand->closed && !cand->blocked && !cand->tx_reset && !cand->tx_stopped_code &&
          (cand->tx_sent < cand->tx_end || (cand->fin_queued && !cand->fin_sent))) {
        s = cand;
        break;
      }
      cand->in_ready = false;
      ready_.pop_front();
    }
    if (s) {
      std::size_t nv = 0;
      std::uint64_t off = s->tx_base;
      for (const auto& c : s->tx) {
        if (nv == std::size(vecs)) break;
        const auto bytes = c.bytes();
        std::uint64_t end = off + bytes.size();
        if (end > s->tx_sent) {
          std::size_t skip = static_cast<std::size_t>(s->tx_sent > off ? s->tx_sent - off : 0);
          // ngtcp2 only reads stream data; shared buffers are never written.
          vecs[nv++] = ngtcp2_vec{const_cast<std::uint8_t*>(bytes.data()) + skip, bytes.size() - skip};
        }
        off = end;
      }
      // Room left after this stream's bytes is kept for other streams only
      // when there are any: otherwise ngtcp2 finishes the packet in this
      // call rather than in one more.
      const bool whole = off == s->tx_end;
      std::uint32_t flags = whole && ready_.size() == 1 ? NGTCP2_WRITE_STREAM_FLAG_NONE : NGTCP2_WRITE_STREAM_FLAG_MORE;
      if (s->fin_queued && whole) flags |= NGTCP2_WRITE_STREAM_FLAG_FIN;
      ngtcp2_ssize ndatalen = -1;
      n = ngtcp2_conn_writev_stream(conn_, &ps.path, &pi, buf, buflen, &ndatalen, flags, s->id, vecs, nv, ts);
      auto account = [&] {
        if (ndatalen < 0) return;
        s->tx_sent += static_cast<std::uint64_t>(ndatalen);
        if (s->fin_queued && s->tx_sent == s->tx_end && (flags & NGTCP2_WRITE_STREAM_FLAG_FIN)) {
          s->fin_sent = true;
          ops_changed_ |= wants::sending;  // a wait for delivery may now end
        }
        // Round robin: a stream with more to send goes behind the others.
        ready_.pop_front();
        if (s->tx_sent < s->tx_end || (s->fin_queued && !s->fin_sent)) {
          ready_.push_back(s);
        } else {
          s->in_ready = false;
        }
      };
      if (n < 0) {
        if (n == NGTCP2_ERR_STREAM_DATA_BLOCKED) {
          s->blocked = true;
          s->in_ready = false;
          ready_.pop_front();
          continue;
        }
        if (n == NGTCP2_ERR_STREAM_SHUT_WR || n == NGTCP2_ERR_STREAM_NOT_FOUND) {
          // We did not reset it, so the peer's STOP_SENDING shut it (its
          // code is not reported here).
          if (!s->tx_reset && !s->tx_stopped_code) s->tx_stopped_code = 0;
          ops_changed_ |= wants::sending;  // its writers learn it
          s->in_ready = false;
          ready_.pop_front();
          continue;
        }
        if (n == NGTCP2_ERR_WRITE_MORE) {
          account();
          continue;
        }
        handle_error(static_cast<int>(n));
        break;
      }
      if (n == 0) break;  // congestion window full, or the connection window
      account();
      send_written(static_cast<std::size_t>(n), ps.path, pi.ecn);
      ++packets;
      // A finished packet that took this stream's last bytes with room to
      // spare also took every frame ngtcp2 had waiting (its control frames
      // and retransmissions go in ahead of new data), so with nothing else
      // queued here another write call would only find nothing to send.
      // Not after an expiry: a probe timeout may want a second packet.
      if (!(flags & NGTCP2_WRITE_STREAM_FLAG_MORE) && ndatalen >= 0 && ready_.empty() && dgram_out_.empty() &&
          handshake_done_ && !expired_ &&
          static_cast<std::size_t>(n) + SPARE_ROOM <= ngtcp2_conn_get_path_max_tx_udp_payload_size(conn_)) {
        ngtcp2_conn_mark_app_limited(conn_);  // what that call would have noted
        break;
      }
      continue;
    }

    n = ngtcp2_conn_writev_stream(conn_, &ps.path, &pi, buf, buflen, nullptr, NGTCP2_WRITE_STREAM_FLAG_NONE, -1,
                                  nullptr, 0, ts);
    if (n < 0) {
      handle_error(static_cast<int>(n));
      break;
    }
    if (n == 0) break;
    send_written(static_cast<std::size_t>(n), ps.path, pi.ecn);
    ++packets;
  }
  in_flush_ = false;
  expired_ = false;
  if (more) schedule_flush();
}

// ---- closing ----------------------------------------------------------------

Error ConnectionCore::closed_error() const {
  return make_error(close_ ? close_->text() : std::string("connection closed"));
}

void ConnectionCore::handle_error(int rv) {
  if (ended()) return;
  ngtcp2_connection_close_error cc;
  switch (rv) {
    case NGTCP2_ERR_DRAINING: {
      ngtcp2_conn_get_connection_close_error(conn_, &cc);
      CloseInfo info;
      info.by_peer = true;
      info.kind = cc.type == NGTCP2_CONNECTION_CLOSE_ERROR_CODE_TYPE_APPLICATION ? CloseInfo::Kind::application
                                                                                 : CloseInfo::Kind::transport;
      info.code = cc.error_code;
      if (cc.reason && cc.reasonlen) info.reason.assign(reinterpret_cast<const char*>(cc.reason), cc.reasonlen);
      phase_ = Phase::draining;
      finish_close(std::move(info), true);
      return;
    }
    case NGTCP2_ERR_CLOSING:
      return;
    case NGTCP2_ERR_IDLE_CLOSE:
      finish_close(CloseInfo{CloseInfo::Kind::timed_out, false, 0, ""}, false);
      return;
    case NGTCP2_ERR_HANDSHAKE_TIMEOUT:
      finish_close(CloseInfo{CloseInfo::Kind::timed_out, false, 0, "handshake timed out"}, false);
      return;
    case NGTCP2_ERR_DROP_CONN:
      finish_close(CloseInfo{CloseInfo::Kind::transport, false, 0, "connection dropped"}, false);
      return;
    default:
      break;
  }
  CloseInfo info{CloseInfo::Kind::transport, false, 0, ""};
  if (rv == NGTCP2_ERR_CRYPTO) {
    std::uint8_t alert = ngtcp2_conn_get_tls_alert(conn_);
    ngtcp2_connection_close_error_set_transport_error_tls_alert(&cc, alert, nullptr, 0);
    info.code = 0x100u + alert;
    info.reason = !tls_failure_.empty() ? tls_failure_ : fmt::format("TLS handshake failed (alert {})", alert);
    info.refused = tls_refusal_;
  } else {
    ngtcp2_connection_close_error_set_transport_error_liberr(&cc, rv, nullptr, 0);
    info.code = cc.error_code;
    info.reason = ngtcp2_strerror(rv);
  }
  std::uint8_t buf[MAX_PACKET];
  ngtcp2_path_storage ps;
  ngtcp2_path_storage_zero(&ps);
  ngtcp2_pkt_info pi{};
  ngtcp2_ssize n = ngtcp2_conn_write_connection_close(conn_, &ps.path, &pi, buf, sizeof buf, &cc, now_ts());
  if (n > 0) {
    close_packet_.assign(buf, buf + n);
    send_packet(buf, static_cast<std::size_t>(n), ps.path, pi.ecn);
  }
  phase_ = Phase::closing;
  finish_close(std::move(info), true);
}

void ConnectionCore::close(std::uint64_t code, const std::string& reason, bool application) {
  if (ended() || !conn_) return;
  ngtcp2_connection_close_error cc;
  auto* r = reinterpret_cast<const std::uint8_t*>(reason.data());
  if (application) {
    ngtcp2_connection_close_error_set_application_error(&cc, code, r, reason.size());
  } else {
    ngtcp2_connection_close_error_set_transport_error_tls_alert(&cc, static_cast<std::uint8_t>(code), r,
                                                                reason.size());
  }
  std::uint8_t buf[MAX_PACKET];
  ngtcp2_path_storage ps;
  ngtcp2_path_storage_zero(&ps);
  ngtcp2_pkt_info pi{};
  ngtcp2_ssize n = ngtcp2_conn_write_connection_close(conn_, &ps.path, &pi, buf, sizeof buf, &cc, now_ts());
  if (n > 0) {
    close_packet_.assign(buf, buf + n);
    send_packet(buf, static_cast<std::size_t>(n), ps.path, pi.ecn);
  }
  phase_ = Phase::closing;
  CloseInfo info{application ? CloseInfo::Kind::application : CloseInfo::Kind::transport, false,
                 application ? code : 0x100u + code, reason};
  finish_close(std::move(info), n > 0);
}

// Nothing is sent or resent once the connection ended, so the send buffers
// go now rather than with the last stream handle: a shared buffer is not
// kept alive by a connection that will never send it.
void ConnectionCore::drop_send_buffers() {
  for (auto& [id, s] : streams_) s->tx.clear();
  tx_buffered_ = 0;
}

void ConnectionCore::abandon(CloseInfo info) {
  if (!ended()) finish_close(std::move(info), false);
}

void ConnectionCore::finish_close(CloseInfo info, bool linger) {
  if (ended()) return;
  close_ = info;
  ended_ = true;
  {
    std::lock_guard lock(close_mutex);
    close_copy = info;
  }
  // An attempt that ended in its handshake does no more handshake work while
  // it lingers (it only repeats its close or absorbs packets), so it gives
  // its place among the half-open connections back now, not when forgotten.
  endpoint_->leave_half_open(*this);
  drop_send_buffers();
  fail_frames();
  fail_sink_streams();
  ops_.poll_all();  // waiters see the end and report it themselves
  ops_.fail_all(closed_error());
  incoming_bidi_.clear();
  incoming_uni_.clear();
  dgram_out_.clear();
  dgram_in_.clear();
  sink_ = nullptr;  // it may hold what holds this connection
  if (linger && conn_) {
    // Stay addressable for three probe timeouts so that late packets of the
    // peer are answered (closing) or absorbed (draining).
    linger_until_ = now_ts() + 3 * ngtcp2_conn_get_pto(conn_);
    if (phase_ == Phase::open) phase_ = Phase::closing;
    arm_timer();
  } else {
    endpoint_->forget(*this);
  }
}

// ---- callbacks --------------------------------------------------------------

StreamState* ConnectionCore::find(std::int64_t id) {
  auto it = streams_.find(id);
  return it == streams_.end() ? nullptr : it->second.get();
}

std::shared_ptr<StreamState> ConnectionCore::make_stream(std::int64_t id, bool local) {
  if (!spare_streams_.empty()) {
    auto node = std::move(spare_streams_.back());
    spare_streams_.pop_back();
    node.key() = id;
    auto s = node.mapped();
    s->reuse(id, local);
    s->bidi = ngtcp2_is_bidi_stream(id) != 0;
    if (auto r = streams_.insert(std::move(node)); !r.inserted) r.position->second = s;
    ngtcp2_conn_set_stream_user_data(conn_, id, s.get());
    return s;
  }
  auto s = std::make_shared<StreamState>();
  s->id = id;
  s->local = local;
  s->bidi = ngtcp2_is_bidi_stream(id) != 0;
  streams_[id] = s;
  // The record lives in streams_ until ngtcp2 closes the stream, so the
  // pointer ngtcp2 hands back in its callbacks stays good.
  ngtcp2_conn_set_stream_user_data(conn_, id, s.get());
  return s;
}

int ConnectionCore::cb_recv_stream_data(std::uint32_t flags, std::int64_t id, StreamState* known,
                                        const std::uint8_t* data, std::size_t len) {
  ops_changed_ |= wants::receiving;
  StreamState* s = known ? known : find(id);
  if (s && s->sunk) {
    sink_data(*s, (flags & NGTCP2_STREAM_DATA_FLAG_FIN) != 0, data, len);
    return 0;
  }
  if (!s || s->rx_stopped || s->retired || s->refused) {
    // Nobody will read it: hand the credit straight back.
    ngtcp2_conn_extend_max_stream_offset(conn_, id, len);
    ngtcp2_conn_extend_max_offset(conn_, len);
    return 0;
  }
  if (len) {
    // Small frames go into the tail chunk, so memory follows the bytes
    // rather than the number of frames. A chunk never grows past its
    // capacity, and a stream's chunks double up to RX_CHUNK.
    if (s->rx.empty() || s->rx.back().capacity() - s->rx.back().size() < len) {
      const std::size_t last = s->rx.empty() ? RX_FIRST_CHUNK / 2 : s->rx.back().capacity();
      std::vector<std::uint8_t> c;
      c.reserve(std::max(len, std::min(RX_CHUNK, 2 * last)));
      s->rx.push_back(std::move(c));
    }
    s->rx.back().insert(s->rx.back().end(), data, data + len);
  }
  if (flags & NGTCP2_STREAM_DATA_FLAG_FIN) s->rx_fin = true;
  return 0;
}

int ConnectionCore::cb_acked(std::int64_t id, StreamState* known, std::uint64_t offset, std::uint64_t len) {
  ops_changed_ |= wants::sending;
  StreamState* s = known ? known : find(id);
  if (!s) return 0;
  s->tx_acked = std::max(s->tx_acked, offset + len);
  while (!s->tx.empty() && s->tx_base + s->tx.front().size() <= s->tx_acked && s->tx_base + s->tx.front().size() <= s->tx_sent) {
    s->tx_base += s->tx.front().size();
    tx_buffered_ -= s->tx.front().size();
    if (!s->tx.front().shared) endpoint_->give_tx_chunk(std::move(s->tx.front().owned));
    s->tx.pop_front();
  }
  return 0;
}

int ConnectionCore::cb_stream_open(std::int64_t id) {
  if (ngtcp2_conn_is_local_stream(conn_, id)) return 0;
  ops_changed_ |= wants::receiving;
  peer_streams.fetch_add(1, std::memory_order_relaxed);
  auto s = make_stream(id, false);
  if (guarded_ && (!s->bidi || guard_took_bidi_)) {
    // Stopped once the packet is read; nothing may call into ngtcp2 here.
    s->refused = true;
    to_refuse_.push_back(std::move(s));
    return 0;
  }
  if (guarded_) guard_took_bidi_ = true;
  if (!s->bidi && frame_sink_) {
    s->sunk = true;
    if (!frame_sink_->stream_opened()) {
      to_refuse_.push_back(std::move(s));  // stopped once the packet is read
      return 0;
    }
    s->sink = frame_sink_;
    sink_deadlines_.push_back(SinkDeadline{id, now_ts() + frame_sink_time_});
    return 0;
  }
  (s->bidi ? incoming_bidi_ : incoming_uni_).push_back(std::move(s));
  return 0;
}

void ConnectionCore::refuse_pending_streams() {
  refusing_.swap(to_refuse_);  // both lists keep their room
  for (const auto& s : refusing_) {
    stop_sending(*s, 0);
    if (s->bidi) reset(*s, 0);
  }
  refusing_.clear();
}

void ConnectionCore::lift_guard() {
  if (!guarded_ || ended()) return;
  guarded_ = false;
  ngtcp2_conn_extend_max_offset(conn_, transport_.connection_window - transport_.guarded_connection_window);
  schedule_flush();  // the MAX_DATA frame
}

int ConnectionCore::cb_stream_close(std::uint32_t flags, std::int64_t id, std::uint64_t code) {
  ops_changed_ |= wants::receiving | wants::sending;
  auto it = streams_.find(id);
  if (it == streams_.end()) return 0;
  auto s = it->second;
  s->closed = true;
  // The ready list names records, not ids: a closed one leaves it now (its
  // record may be freed or serve the next stream).
  if (s->in_ready) {
    ready_.remove(s.get());
    s->in_ready = false;
  }
  if (s->sink) fail_sink_stream(*s);
  // ngtcp2 reports a peer's STOP_SENDING to nobody; a sending side that
  // closes undelivered and unreset was stopped by the peer.
  bool delivered = s->fin_sent && s->tx_acked >= s->tx_end;
  if (s->has_send() && !delivered && !s->tx_reset && !s->tx_stopped_code)
    s->tx_stopped_code = (flags & NGTCP2_STREAM_CLOSE_FLAG_APP_ERROR_CODE_SET) ? code : 0;
  for (auto& c : s->tx) tx_buffered_ -= c.size();
  s->tx.clear();
  if (s->frame_observer) {
    auto observer = std::move(s->frame_observer);
    observer->frame_done(s->frame_tag, delivered ? FrameOutcome::delivered : FrameOutcome::failed);
  }
  {
    // A frame's record that nobody else holds serves the next stream, map
    // node and all.
    auto node = streams_.extract(it);
    if ((s->frame || s->sunk) && node.mapped().use_count() == 2 && spare_streams_.size() < MAX_SPARE_STREAMS)
      spare_streams_.push_back(std::move(node));
  }
  if (!ngtcp2_conn_is_local_stream(conn_, id)) {
    peer_streams.fetch_sub(1, std::memory_order_relaxed);
    // Give the peer its stream credit back, or it stalls after the limit.
    // A unidirectional one only once the application is done with it too
    // (retire_peer_uni), so unread streams stay bounded by the limit.
    if (s->bidi) {
      ngtcp2_conn_extend_max_streams_bidi(conn_, 1);
    } else if (s->retired) {
      ngtcp2_conn_extend_max_streams_uni(conn_, 1);
    }
  }
  return 0;
}

int ConnectionCore::cb_stream_reset(std::int64_t id, StreamState* known, std::uint64_t code) {
  ops_changed_ |= wants::receiving;
  StreamState* s = known ? known : find(id);
  if (!s) return 0;
  s->rx_reset_code = code;
  if (s->sink) fail_sink_stream(*s);
  s->sink_wants_fin = false;
  ngtcp2_conn_extend_max_offset(conn_, unread(*s));
  s->rx.clear();
  s->rx_head = 0;
  if (!s->bidi && !s->local) retire_peer_uni(*s);  // may erase s
  return 0;
}

// A stream the peer opened for sending only is retired once nothing more
// can come of it for the application: the peer reset it, the application
// read its FIN, or the application stopped it or let it go. Its stream credit
// goes back when it is both retired and closed by the transport (which, with
// the project's ngtcp2 patch, happens once its FIN or reset arrived), so
// neither unread streams nor streams whose peer ignores STOP_SENDING pile up
// beyond the limit.
void ConnectionCore::retire_peer_uni(StreamState& s) {
  if (s.retired || s.bidi || s.local) return;
  s.retired = true;
  if (s.closed) {
    ngtcp2_conn_extend_max_streams_uni(conn_, 1);
    schedule_flush();  // the MAX_STREAMS frame
  }
}


int ConnectionCore::cb_extend_stream_data(std::int64_t id, StreamState* known) {
  ops_changed_ |= wants::sending;
  StreamState* s = known ? known : find(id);
  if (s && s->blocked) {
    s->blocked = false;
    mark_ready(*s);
  }
  return 0;
}

int ConnectionCore::cb_recv_datagram(const std::uint8_t* data, std::size_t len) {
  if (sink_) {
    // The sink only queues (on other connections, never into this one's
    // ngtcp2 state), so calling it from inside the packet read is safe.
    auto buffer = endpoint_->datagram_pool().take(len);
    std::copy_n(data, len, buffer->data());
    sink_(std::move(buffer));
    return 0;
  }
  ops_changed_ |= wants::receiving;
  dgram_in_.emplace_back(data, data + len);
  dgram_in_bytes_ += len;
  while (dgram_in_bytes_ > transport_.datagram_receive_buffer && dgram_in_.size() > 1) {
    dgram_in_bytes_ -= dgram_in_.front().size();
    dgram_in_.pop_front();
  }
  return 0;
}

int ConnectionCore::cb_handshake_completed() {
  handshake_done_ = true;
  ops_changed_ = wants::any;
  if (is_server_) {
    endpoint_->leave_half_open(*this);
    // A client that offered no ALPN at all completes the TLS handshake even
    // with ALPN mandatory; refuse it here.
    gnutls_datum_t alpn{};
    if (gnutls_alpn_get_selected_protocol(tls_, &alpn) != 0 ||
        std::string_view(reinterpret_cast<const char*>(alpn.data), alpn.size) != ALPN)
      alpn_missing_ = true;
  }
  return 0;
}

int ConnectionCore::cb_new_cid(ngtcp2_cid* cid, std::uint8_t* token, std::size_t len) {
  cid->datalen = len;
  gnutls_rnd(GNUTLS_RND_RANDOM, cid->data, len);
  if (is_server_ && len > 0) cid->data[0] = cid_tag_;
  gnutls_rnd(GNUTLS_RND_RANDOM, token, NGTCP2_STATELESS_RESET_TOKENLEN);
  cids_.push_back(Cid(cid->data, cid->datalen));
  // Ids issued for a move are registered by the shard that takes over.
  if (!moving_) endpoint_->add_cid(cids_.back(), shared_from_this());
  return 0;
}

int ConnectionCore::cb_remove_cid(const ngtcp2_cid* cid) {
  const Cid key(cid->data, cid->datalen);
  endpoint_->remove_cid(key);
  cids_.erase(std::remove(cids_.begin(), cids_.end(), key), cids_.end());
  if (moved_) endpoint_->group().forget_moved({key});
  return 0;
}

// ---- moving to another shard ------------------------------------------------

void ConnectionCore::move_to(const std::shared_ptr<EndpointCore>& target) {
  if (!target || target == endpoint_ || !is_server_ || !endpoint_->one_thread() || !target->one_thread()) return;
  if (forgotten_ || ended() || phase_ != Phase::open || !handshake_done_ || !conn_ || touched_ || !attached_) return;
  if (target->closed() || endpoint_->closed()) return;
  // Fresh ids that name the target; the peer retires the old ones, which
  // meanwhile reach the target through the group's moved ids.
  moving_ = true;
  cid_tag_ = target->index();
  const std::size_t before = cids_.size();
  const int issued = ngtcp2_conn_renew_scid(conn_);
  if (issued <= 0) {
    // Nothing changed on the wire; any id it did make stays unregistered
    // only if the call failed half-way, which ends the connection.
    moving_ = false;
    cid_tag_ = endpoint_->index();
    for (std::size_t i = before; i < cids_.size(); ++i) endpoint_->add_cid(cids_[i], shared_from_this());
    if (issued < 0 && issued != NGTCP2_ERR_INVALID_STATE) {
      handle_error(issued);
      after_event();
    }
    return;
  }
  // The target holds what reaches it for the connection from now on: the
  // fresh ids leave below, and a packet the peer sends with one may reach
  // the target before the arrival posted there has run.
  target->arrivals_.fetch_add(1, std::memory_order_acq_rel);
  {
    // Sent from here at once: the peer moves over the sooner.
    EndpointCore::TxBatchScope batch(*endpoint_);
    flush();
  }
  const std::vector<Cid> ids = cids_;  // the target owns cids_ once it runs
  endpoint_->release_moving(*this);
  flush_posted_ = false;  // a flush the old shard owed is done on arrival
  armed_for_ = UINT64_MAX;
  attached_ = false;
  moved_ = true;
  former_endpoints_.push_back(endpoint_);
  endpoint_ = target;
  // From here on handlers go to the target; it takes over once it runs
  // the posted arrival. Until then it keeps datagrams for the connection
  // (packets with its fresh ids, strays, relayed ones) for after it.
  home_.store(target.get(), std::memory_order_release);
  asio::post(target->strand(), [self = shared_from_this()] { self->arrive(); });
  // Other shards that meet an old id hand it to the target from now on.
  ShardGroup& group = target->group();
  std::lock_guard lock(group.moved_mutex);
  for (const auto& cid : ids) group.moved.put(cid, target->index());
  group.moved_count.store(group.moved.size(), std::memory_order_release);
}

void ConnectionCore::arrive() {
  moving_ = false;
  attached_ = true;
  ops_changed_ = wants::any;  // polled again on the new shard
  endpoint_->adopt(shared_from_this());
  after_event();
}

// ---- operations -------------------------------------------------------------

std::optional<Result<Stream>> ConnectionCore::try_open(bool bidi, const std::shared_ptr<ConnectionRef>& ref) {
  if (ended()) return Result<Stream>(closed_error());
  std::int64_t id = -1;
  int rv = bidi ? ngtcp2_conn_open_bidi_stream(conn_, &id, nullptr) : ngtcp2_conn_open_uni_stream(conn_, &id, nullptr);
  if (rv == NGTCP2_ERR_STREAM_ID_BLOCKED) return std::nullopt;  // wait for stream credit
  if (rv != 0) return Result<Stream>(make_error(fmt::format("opening a stream: {}", ngtcp2_strerror(rv))));
  return Result<Stream>(Stream(ref, make_stream(id, true)));
}

std::optional<Result<Stream>> ConnectionCore::try_accept(bool bidi, const std::shared_ptr<ConnectionRef>& ref) {
  if (ended()) return Result<Stream>(closed_error());
  auto& q = bidi ? incoming_bidi_ : incoming_uni_;
  if (q.empty()) return std::nullopt;
  auto s = std::move(q.front());
  q.pop_front();
  return Result<Stream>(Stream(ref, std::move(s)));
}

std::optional<Result<std::size_t>> ConnectionCore::try_read(StreamState& s, std::span<std::uint8_t> buf, bool& fin) {
  // What arrived before the connection ended is still the reader's: the peer
  // saw it acknowledged (a request sent right before a graceful close).
  if (ended() && (buf.empty() || s.rx.empty()) && !s.rx_fin) return Result<std::size_t>(closed_error());
  if (s.rx_reset_code) return Result<std::size_t>(make_error(fmt::format("stream reset by peer (code {})", *s.rx_reset_code)));
  if (s.rx_stopped) return Result<std::size_t>(make_error("stream stopped"));
  std::size_t n = 0;
  while (n < buf.size() && !s.rx.empty()) {
    auto& front = s.rx.front();
    std::size_t take = std::min(buf.size() - n, front.size() - s.rx_head);
    std::memcpy(buf.data() + n, front.data() + s.rx_head, take);
    n += take;
    s.rx_head += take;
    if (s.rx_head == front.size()) {
      s.rx.pop_front();
      s.rx_head = 0;
    }
  }
  if (n > 0) {
    // The receive window slides as the application consumes data.
    if (!ended()) {
      ngtcp2_conn_extend_max_stream_offset(conn_, s.id, n);
      ngtcp2_conn_extend_max_offset(conn_, n);
      schedule_flush();
    }
    return Result<std::size_t>(n);
  }
  if (s.rx_fin || buf.empty()) {
    fin = s.rx_fin;
    if (fin && !ended()) retire_peer_uni(s);
    return Result<std::size_t>(std::size_t{0});
  }
  return std::nullopt;
}

std::optional<Status> ConnectionCore::write_refused(const StreamState& s) const {
  if (ended()) return Status(closed_error());
  if (s.tx_stopped_code) return Status(make_error(fmt::format("stream stopped by peer (code {})", *s.tx_stopped_code)));
  if (s.tx_reset) return Status(make_error("stream was reset"));
  if (s.fin_queued) return Status(make_error("stream already finished"));
  if (s.closed) return Status(make_error("stream closed"));
  return std::nullopt;
}

std::size_t ConnectionCore::append(StreamState& s, std::span<const std::uint8_t> data) {
  std::size_t done = 0;
  while (done < data.size() && tx_buffered_ < transport_.send_window) {
    std::size_t n = std::min<std::size_t>({data.size() - done, transport_.send_window - tx_buffered_, CHUNK});
    // Append only without reallocation: ngtcp2 holds pointers into the chunk.
    if (s.tx.empty() || s.tx.back().shared || s.tx.back().owned.capacity() - s.tx.back().owned.size() < n) {
      const std::size_t want = std::clamp<std::size_t>(n, EndpointCore::SMALL_TX_CHUNK, CHUNK);
      TxChunk c;
      if (want == EndpointCore::SMALL_TX_CHUNK) {
        c.owned = endpoint_->take_tx_chunk();
      } else {
        c.owned.reserve(want);
      }
      s.tx.push_back(std::move(c));
    }
    auto& tail = s.tx.back().owned;
    tail.insert(tail.end(), data.begin() + static_cast<std::ptrdiff_t>(done),
                data.begin() + static_cast<std::ptrdiff_t>(done + n));
    s.tx_end += n;
    tx_buffered_ += n;
    done += n;
  }
  return done;
}

std::optional<Status> ConnectionCore::try_write(StreamState& s, std::span<const std::uint8_t> data, std::size_t& done) {
  if (auto refused = write_refused(s)) return refused;
  done += append(s, data.subspan(done));
  mark_ready(s);
  if (done == data.size()) return Status{};
  return std::nullopt;
}

std::optional<Status> ConnectionCore::try_write_shared(StreamState& s,
                                                       const std::shared_ptr<const std::vector<std::uint8_t>>& data,
                                                       std::size_t& done) {
  if (auto refused = write_refused(s)) return refused;
  // The window's room is taken as one range each time, so a buffer larger
  // than the window goes out in pieces as acknowledgements free it.
  const std::size_t total = data ? data->size() : 0;
  if (done < total && tx_buffered_ < transport_.send_window) {
    const std::size_t n = std::min<std::size_t>(total - done, transport_.send_window - tx_buffered_);
    TxChunk c;
    c.shared = data;
    c.shared_offset = done;
    c.shared_size = n;
    s.tx.push_back(std::move(c));
    s.tx_end += n;
    tx_buffered_ += n;
    done += n;
  }
  mark_ready(s);
  if (done == total) return Status{};
  return std::nullopt;
}

bool ConnectionCore::try_write_now(StreamState& s, std::span<const std::uint8_t> data) {
  // Called once per frame of a fan-out: no Status is built for an answer
  // nobody reads.
  if (write_refused(s) || tx_buffered_ + data.size() > transport_.send_window) return false;
  append(s, data);
  mark_ready(s);
  return true;
}

Status ConnectionCore::finish(StreamState& s) {
  if (ended()) return closed_error();
  if (s.tx_stopped_code) return make_error(fmt::format("stream stopped by peer (code {})", *s.tx_stopped_code));
  if (s.tx_reset) return make_error("stream was reset");
  if (s.fin_queued) return {};
  s.fin_queued = true;
  ops_changed_ |= wants::sending;  // a write still waiting on the stream now fails
  mark_ready(s);
  return {};
}

std::optional<Status> ConnectionCore::try_delivered(StreamState& s) {
  if (s.fin_sent && s.tx_acked >= s.tx_end && s.tx.empty()) return Status{};
  if (s.tx_stopped_code) return Status(make_error(fmt::format("stream stopped by peer (code {})", *s.tx_stopped_code)));
  if (s.tx_reset) return Status(make_error("stream was reset"));
  if (ended()) return Status(closed_error());
  return std::nullopt;
}

void ConnectionCore::stop_sending(StreamState& s, std::uint64_t code) {
  if (ended() || s.rx_stopped || s.rx_reset_code) return;
  s.rx_stopped = true;
  ops_changed_ |= wants::receiving;  // its readers learn it
  if (!s.closed && !s.rx_fin) ngtcp2_conn_shutdown_stream_read(conn_, s.id, code);
  ngtcp2_conn_extend_max_offset(conn_, unread(s));
  s.rx.clear();
  s.rx_head = 0;
  schedule_flush();
  retire_peer_uni(s);
}

void ConnectionCore::reset(StreamState& s, std::uint64_t code) {
  if (ended() || s.tx_reset || s.closed) return;
  s.tx_reset = true;
  ops_changed_ |= wants::sending;  // its writers learn it
  ngtcp2_conn_shutdown_stream_write(conn_, s.id, code);
  schedule_flush();
}

void ConnectionCore::release(StreamState& s) {
  if (ended()) return;
  ops_changed_ = wants::any;
  if (s.has_recv() && !s.rx_stopped && !s.rx_reset_code) {
    if (!s.rx_fin) {
      stop_sending(s, 0);
    } else if (!s.rx.empty()) {
      ngtcp2_conn_extend_max_offset(conn_, unread(s));
      s.rx.clear();
      s.rx_head = 0;
    }
  }
  if (s.has_send() && !s.fin_queued && !s.tx_reset && !s.tx_stopped_code && !s.closed) {
    s.fin_queued = true;
    mark_ready(s);
  }
  retire_peer_uni(s);
}

std::size_t ConnectionCore::max_datagram_size() const {
  if (!conn_ || !handshake_done_ || ended()) return 0;
  const ngtcp2_transport_params* rp = ngtcp2_conn_get_remote_transport_params(conn_);
  if (!rp || rp->max_datagram_frame_size == 0) return 0;
  std::size_t frame_limit = rp->max_datagram_frame_size > 3 ? rp->max_datagram_frame_size - 3 : 0;
  // Short header, packet number, AEAD tag and the frame's type and length.
  std::size_t overhead = 1 + ngtcp2_conn_get_dcid(conn_)->datalen + 4 + 16 + 3;
  // Datagrams keep the size every path carries, whatever packets this path
  // has grown to: the call media's packets are sized for that, and a peer
  // must not see datagrams grow or shrink with path MTU discovery.
  std::size_t payload = std::min(ngtcp2_conn_get_path_max_tx_udp_payload_size(conn_), udp::BASE_PAYLOAD);
  std::size_t path_limit = payload > overhead ? payload - overhead : 0;
  return std::min(frame_limit, path_limit);
}

Status ConnectionCore::send_datagram(std::span<const std::uint8_t> data) {
  Status st = queue_datagram(std::make_shared<const std::vector<std::uint8_t>>(data.begin(), data.end()));
  if (st) schedule_flush();
  return st;
}

Status ConnectionCore::queue_datagram(std::shared_ptr<const std::vector<std::uint8_t>> data) {
  if (ended()) return closed_error();
  std::size_t max = max_datagram_size();
  if (max == 0) return make_error("datagrams are not available");
  const std::size_t n = data->size();
  if (n > max) return make_error(fmt::format("datagram too large ({} bytes, at most {})", n, max));
  dgram_out_.push_back(std::move(data));
  dgram_out_bytes_ += n;
  while (dgram_out_bytes_ > transport_.datagram_send_buffer && dgram_out_.size() > 1) {
    dgram_out_bytes_ -= dgram_out_.front()->size();
    dgram_out_.pop_front();
  }
  return {};
}

std::optional<Result<std::vector<std::uint8_t>>> ConnectionCore::try_read_datagram() {
  if (ended()) return Result<std::vector<std::uint8_t>>(closed_error());
  if (dgram_in_.empty()) return std::nullopt;
  auto d = std::move(dgram_in_.front());
  dgram_in_.pop_front();
  dgram_in_bytes_ -= d.size();
  return Result<std::vector<std::uint8_t>>(std::move(d));
}

// ---- frames on streams of their own ----------------------------------------

void StreamState::reuse(std::int64_t id_, bool local_) {
  // Every field back to its first value; the buffers keep their room.
  id = id_;
  local = local_;
  bidi = true;
  rx.clear();
  rx_head = 0;
  rx_fin = false;
  rx_reset_code.reset();
  rx_stopped = false;
  tx.clear();
  tx_base = tx_end = tx_sent = tx_acked = 0;
  fin_queued = fin_sent = false;
  tx_stopped_code.reset();
  tx_reset = in_ready = blocked = false;
  refused = closed = retired = false;
  frame = false;
  frame_observer.reset();
  frame_tag = 0;
  sunk = false;
  sink.reset();
  sink_frame.reset();
  sink_got = 0;
  sink_wants_fin = false;
}

void ConnectionCore::take_relayed(RelayItem& item) {
  send_frame(std::move(item.data), item.deadline, std::move(item.observer), item.tag);
}

void ConnectionCore::send_frame(std::shared_ptr<const std::vector<std::uint8_t>> frame, ngtcp2_tstamp deadline,
                                std::shared_ptr<FrameObserver> observer, std::uint64_t tag) {
  if (ended() || !conn_ || phase_ != Phase::open || forgotten_) {
    observer->frame_done(tag, FrameOutcome::failed);
    return;
  }
  FrameSend f{-1, deadline, std::move(frame), std::move(observer), tag};
  // In order: nothing overtakes a frame waiting for credit.
  if (frames_waiting_.empty() && open_frame_stream(f)) {
    arm_timer();
    return;
  }
  if (frames_waiting_.size() >= MAX_WAITING_FRAMES) {
    f.observer->frame_done(f.tag, FrameOutcome::failed);
    return;
  }
  frames_waiting_.push_back(std::move(f));
  arm_timer();
}

// False while the peer grants no stream credit; otherwise the frame is on
// its stream or its observer was told it failed.
bool ConnectionCore::open_frame_stream(FrameSend& f) {
  std::int64_t id = -1;
  const int rv = ngtcp2_conn_open_uni_stream(conn_, &id, nullptr);
  if (rv == NGTCP2_ERR_STREAM_ID_BLOCKED) return false;
  if (rv != 0) {
    f.observer->frame_done(f.tag, FrameOutcome::failed);
    return true;
  }
  auto s = make_stream(id, true);
  s->frame = true;
  s->frame_observer = std::move(f.observer);
  s->frame_tag = f.tag;
  // Queued whole, past the send window: the bytes are shared, not held
  // for this connection alone, and the deadline bounds how long.
  if (const std::size_t n = f.frame ? f.frame->size() : 0; n > 0) {
    TxChunk c;
    c.shared = std::move(f.frame);
    c.shared_size = n;
    s->tx.push_back(std::move(c));
    s->tx_end += n;
    tx_buffered_ += n;
  }
  f.frame.reset();
  s->fin_queued = true;
  mark_ready(*s);
  frames_out_.push_back(FrameSend{id, f.deadline, nullptr, nullptr, 0});
  return true;
}

void ConnectionCore::open_waiting_frames() {
  while (!frames_waiting_.empty() && !ended()) {
    if (!open_frame_stream(frames_waiting_.front())) return;
    frames_waiting_.pop_front();
  }
}

// Resets the streams of frames past their deadline and tells their
// observers; true when there were any.
bool ConnectionCore::expire_frames(ngtcp2_tstamp now) {
  bool any = false;
  while (!frames_out_.empty()) {
    const FrameSend& f = frames_out_.front();
    StreamState* s = find(f.stream);
    if (s && s->frame_observer) {
      if (f.deadline > now) break;
      auto observer = std::move(s->frame_observer);
      const std::uint64_t tag = s->frame_tag;
      reset(*s, 0);  // may close the stream and recycle its record
      observer->frame_done(tag, FrameOutcome::expired);
      any = true;
    }
    frames_out_.pop_front();
  }
  while (!frames_waiting_.empty() && frames_waiting_.front().deadline <= now) {
    FrameSend& f = frames_waiting_.front();
    f.observer->frame_done(f.tag, FrameOutcome::expired);
    frames_waiting_.pop_front();
    any = true;
  }
  return any;
}

void ConnectionCore::fail_frames() {
  while (!frames_out_.empty()) {
    if (StreamState* s = find(frames_out_.front().stream); s && s->frame_observer) {
      auto observer = std::move(s->frame_observer);
      observer->frame_done(s->frame_tag, FrameOutcome::failed);
    }
    frames_out_.pop_front();
  }
  while (!frames_waiting_.empty()) {
    FrameSend& f = frames_waiting_.front();
    f.observer->frame_done(f.tag, FrameOutcome::failed);
    frames_waiting_.pop_front();
  }
}

ngtcp2_tstamp ConnectionCore::next_frame_deadline() {
  // Entries of frames already done go as they reach the front.
  while (!frames_out_.empty()) {
    StreamState* s = find(frames_out_.front().stream);
    if (s && s->frame_observer) break;
    frames_out_.pop_front();
  }
  ngtcp2_tstamp t = frames_out_.empty() ? UINT64_MAX : frames_out_.front().deadline;
  if (!frames_waiting_.empty()) t = std::min(t, frames_waiting_.front().deadline);
  return t;
}

// ---- streams taken by a frame-stream sink ----------------------------------

void ConnectionCore::set_frame_sink(std::shared_ptr<FrameStreamSink> sink, ngtcp2_duration frame_time) {
  if (ended()) return;
  frame_sink_ = std::move(sink);
  frame_sink_time_ = frame_time;
  if (!frame_sink_) return;
  // Streams waiting to be accepted have no reader any more.
  while (!incoming_uni_.empty()) {
    auto s = std::move(incoming_uni_.front());
    incoming_uni_.pop_front();
    stop_sending(*s, 0);
  }
}

// Inside ngtcp2's data callback: takes the bytes into the frame, asks the
// sink about the header, and queues a whole frame for after the packet.
void ConnectionCore::sink_data(StreamState& s, bool fin, const std::uint8_t* data, std::size_t len) {
  // The bytes are taken here and now: their credit goes straight back.
  if (len) {
    ngtcp2_conn_extend_max_stream_offset(conn_, s.id, len);
    ngtcp2_conn_extend_max_offset(conn_, len);
  }
  if (fin) s.rx_fin = true;
  if (s.sink_wants_fin) {
    // Whole already: the FIN retires it, anything more stops it.
    if (len || fin) s.sink_wants_fin = false;
    if (len) {
      if (auto it = streams_.find(s.id); it != streams_.end()) to_refuse_.push_back(it->second);
    } else if (fin) {
      retire_peer_uni(s);
    }
    return;
  }
  if (!s.sink) return;  // refused, failed or stopped: the rest is dropped
  const std::size_t header = std::min(s.sink->header_size(), FrameStreamSink::MAX_HEADER);
  std::size_t at = 0;
  if (!s.sink_frame) {
    at = std::min(header - s.sink_got, len);
    if (at) std::memcpy(s.sink_header.data() + s.sink_got, data, at);
    s.sink_got += at;
    if (s.sink_got < header) {
      if (fin) let_go_sunk(s, true);  // ended early
      return;
    }
    const auto body = s.sink->header_received(std::span<const std::uint8_t>(s.sink_header.data(), header));
    if (!body) {
      let_go_sunk(s, true);
      return;
    }
    s.sink_frame = endpoint_->frame_pool().take(header + *body);
    std::memcpy(s.sink_frame->data(), s.sink_header.data(), header);
  }
  std::vector<std::uint8_t>& frame = *s.sink_frame;
  const std::size_t n = std::min(frame.size() - s.sink_got, len - at);
  if (n) std::memcpy(frame.data() + s.sink_got, data + at, n);
  s.sink_got += n;
  if (s.sink_got == frame.size()) {
    sunk_frames_.push_back(SunkFrame{s.id, std::move(s.sink), std::move(s.sink_frame)});
    if (s.rx_fin || at + n < len) {
      let_go_sunk(s, false);
    } else {
      // The FIN may come in a packet of its own: waited for until the
      // frame's deadline, so the peer sees its stream delivered.
      s.sink_wants_fin = true;
    }
  } else if (fin) {
    let_go_sunk(s, true);  // ended early
  }
}

// A sunk stream done with, inside the data callback: its sink told it
// failed (unless its frame is already queued for it); then retired when its
// FIN is in, else stopped once the packet is read.
void ConnectionCore::let_go_sunk(StreamState& s, bool failed) {
  if (failed) fail_sink_stream(s);
  if (s.rx_fin) {
    retire_peer_uni(s);
  } else if (auto it = streams_.find(s.id); it != streams_.end()) {
    to_refuse_.push_back(it->second);
  }
}

void ConnectionCore::fail_sink_stream(StreamState& s) {
  auto sink = std::move(s.sink);
  s.sink_frame.reset();
  if (sink) sink->stream_failed();
}

void ConnectionCore::deliver_sunk_frames() {
  // A sink may send frames of its own (to this connection too), which can't
  // add to this list: it is only filled while a packet is read. Frames that
  // came whole in one batch go in the order their streams opened (a small
  // frame sent after a large one often ends first).
  delivering_.swap(sunk_frames_);
  std::sort(delivering_.begin(), delivering_.end(),
            [](const SunkFrame& a, const SunkFrame& b) { return a.stream < b.stream; });
  for (SunkFrame& f : delivering_) {
    if (ended()) {
      f.sink->stream_failed();
    } else {
      f.sink->frame_received(std::move(f.frame));
    }
  }
  delivering_.clear();
}

// Stops the sink's streams that are past their time; true when there were any.
bool ConnectionCore::expire_sink_streams(ngtcp2_tstamp now) {
  bool any = false;
  while (!sink_deadlines_.empty()) {
    const SinkDeadline d = sink_deadlines_.front();
    StreamState* s = find(d.stream);
    if (s && (s->sink || s->sink_wants_fin)) {
      if (d.at > now) break;
      fail_sink_stream(*s);
      s->sink_wants_fin = false;
      stop_sending(*s, 0);
      any = true;
    }
    sink_deadlines_.pop_front();
  }
  return any;
}

ngtcp2_tstamp ConnectionCore::next_sink_deadline() {
  // Entries of streams already done go as they reach the front.
  while (!sink_deadlines_.empty()) {
    StreamState* s = find(sink_deadlines_.front().stream);
    if (s && (s->sink || s->sink_wants_fin)) return sink_deadlines_.front().at;
    sink_deadlines_.pop_front();
  }
  return UINT64_MAX;
}

void ConnectionCore::fail_sink_streams() {
  while (!sink_deadlines_.empty()) {
    if (StreamState* s = find(sink_deadlines_.front().stream); s && s->sink) fail_sink_stream(*s);
    sink_deadlines_.pop_front();
  }
  for (SunkFrame& f : sunk_frames_) f.sink->stream_failed();
  sunk_frames_.clear();
  frame_sink_.reset();  // it may hold what holds this connection
}

}  // namespace tovra::quic::detail
