#pragma once
// Internal: the state behind Endpoint, Connection and Stream handles. Every
// member of EndpointCore, ConnectionCore and StreamState is touched only on
// the endpoint's strand, except the fields marked "any thread".
#include <asio.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <gnutls/gnutls.h>
#include <ngtcp2/ngtcp2.h>
#include <ngtcp2/ngtcp2_crypto.h>

#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "quic/admission.h"
#include "quic/block_cache.h"
#include "quic/config.h"
#include "quic/connection.h"
#include "quic/buffer_pool.h"
#include "quic/cid_map.h"
#include "quic/op_queue.h"
#include "quic/ring_queue.h"
#include "quic/stray_queue.h"
#include "quic/timer_heap.h"
#include "quic/udp_socket.h"

namespace tovra::quic::detail {

inline constexpr std::size_t CID_LEN = 18;
inline constexpr std::size_t MAX_PACKET = 1500;  // the close, Retry and refusal packets written here
// What a packet carrying stream data spends besides the data: the short
// header (a connection id of up to 20 bytes), packet number, AEAD tag, the
// STREAM frame's header and an acknowledgement riding along.
inline constexpr std::size_t PACKET_OVERHEAD = 72;

ngtcp2_tstamp now_ts();

class EndpointCore;

// What the shards of one endpoint share (one shard without sharding): the
// Retry token key, the half-open count with its limit, the admission hook,
// and the way to each other shard for stray datagrams and accepted
// connections.
struct ShardGroup {
  ShardGroup();
  std::vector<std::weak_ptr<EndpointCore>> cores;  // set once, before any shard starts
  std::array<std::uint8_t, 32> token_secret{};     // seals Retry tokens; random per endpoint
  std::atomic<std::size_t> half_open{0};           // server connections in their handshake, not ended
  std::mutex hook_mutex;                           // guards hook
  std::shared_ptr<const AdmissionHook> hook;
  // The socket program that steers datagrams to the shard their connection
  // id names is attached (any thread); steering_fd is a socket of the group.
  std::atomic<bool> steered{false};
  int steering_fd = -1;
  // Ids of connections that moved to another shard, with that shard: a
  // datagram still carrying one (sent before its peer took the new ids)
  // reaches its connection by a hand-off. Looked at only when a shard
  // finds no connection for an id; `moved_count` spares that the lock
  // while nothing moved.
  std::mutex moved_mutex;
  CidMap<std::uint8_t> moved;
  std::atomic<std::size_t> moved_count{0};
  std::optional<std::uint8_t> moved_to(const Cid& cid);
  void forget_moved(const std::vector<Cid>& cids);
};

// One piece of a stream's send buffer: bytes the stream owns (appended to
// while they fit its capacity) or a range of a shared buffer queued by
// reference, which many streams may hold at once and nobody writes.
struct TxChunk {
  std::vector<std::uint8_t> owned;
  std::shared_ptr<const std::vector<std::uint8_t>> shared;
  std::size_t shared_offset = 0, shared_size = 0;  // the range of *shared

  std::span<const std::uint8_t> bytes() const {
    if (shared) return std::span<const std::uint8_t>(*shared).subspan(shared_offset, shared_size);
    return owned;
  }
  std::size_t size() const { return shared ? shared_size : owned.size(); }
};

struct StreamState {
  std::int64_t id = 0;
  bool bidi = true;
  bool local = true;

  // Sending side (first: what a write and a flush touch): buffered bytes
  // from offset tx_base (the first unacknowledged) to tx_end; ngtcp2 holds
  // pointers into them until they are acknowledged.
  bool fin_queued = false;
  bool fin_sent = false;
  bool tx_reset = false;  // we reset it
  bool in_ready = false;
  bool blocked = false;  // stream flow control; cleared when the peer extends it
  bool closed = false;   // ngtcp2 forgot the stream
  std::uint64_t tx_base = 0;
  std::uint64_t tx_end = 0;
  std::uint64_t tx_sent = 0;
  std::uint64_t tx_acked = 0;
  std::optional<std::uint64_t> tx_stopped_code;  // the peer stopped it (STOP_SENDING)
  std::deque<TxChunk, BlockCache<TxChunk>> tx;  // blocks reused: a queue moves through many

  // Receiving side: data the peer sent and the application has not read.
  std::deque<std::vector<std::uint8_t>> rx;
  std::size_t rx_head = 0;  // bytes of rx.front() already read
  bool rx_fin = false;
  std::optional<std::uint64_t> rx_reset_code;  // the peer reset its sending side
  bool rx_stopped = false;                     // we sent STOP_SENDING

  bool refused = false;  // opened by the peer while the connection was guarded
  bool retired = false;  // a peer's unidirectional stream the application is done with
  // A frame of send_frame_stream: told when the stream closes or expires.
  bool frame = false;  // its record is kept for the next frame when it closes
  std::shared_ptr<FrameObserver> frame_observer;
  std::uint64_t frame_tag = 0;
  // A peer's unidirectional stream taken by a frame-stream sink (its
  // record is kept for the next stream when it closes): the sink while the
  // frame is coming, the header so far, then the frame's buffer.
  bool sunk = false;
  std::shared_ptr<FrameStreamSink> sink;
  std::array<std::uint8_t, FrameStreamSink::MAX_HEADER> sink_header{};
  std::shared_ptr<std::vector<std::uint8_t>> sink_frame;
  std::size_t sink_got = 0;  // bytes of header and body taken
  bool sink_wants_fin = false;  // its frame went whole to the sink; the FIN has not come yet

  // Back to a fresh record, keeping the buffers' room (a reused record).
  void reuse(std::int64_t id_, bool local_);
  bool has_send() const { return bidi || local; }
  bool has_recv() const { return bidi || !local; }
};

struct RelayItem;

// A frame of send_frame_stream: waiting for stream credit (frame set) or
// on its stream.
struct FrameSend {
  std::int64_t stream = -1;
  ngtcp2_tstamp deadline = 0;
  std::shared_ptr<const std::vector<std::uint8_t>> frame;
  std::shared_ptr<FrameObserver> observer;
  std::uint64_t tag = 0;
};

class ConnectionCore : public std::enable_shared_from_this<ConnectionCore> {
  // What a visit of its shard touches (a write, a flush, the timer's
  // re-arm, a relayed datagram) is declared first and together: a shard
  // visits its connections in turn, and each visit should read few cache
  // lines of one (the rest of it is cold by the time it comes round again).
  std::shared_ptr<EndpointCore> endpoint_;  // strand only; see home_
  std::atomic<EndpointCore*> home_{nullptr};
  ngtcp2_conn* conn_ = nullptr;

 public:
  // Its place among the endpoint's timers (strand).
  std::size_t timer_slot = TimerHeap<ConnectionCore>::NOT_QUEUED;

 private:
  enum class Phase { open, closing, draining };
  ngtcp2_tstamp armed_for_ = UINT64_MAX;  // the expiry queued in the endpoint's timers, UINT64_MAX: none
  std::uint64_t tx_buffered_ = 0;
  // Streams with output, round robin (a deque would take and free a block
  // every 64 entries). Records of open streams only: a stream leaves it as
  // it closes.
  RingQueue<StreamState*> ready_;
  Phase phase_ = Phase::open;
  bool handshake_done_ = false;
  bool flush_posted_ = false;
  bool in_flush_ = false;
  bool expired_ = false;  // ngtcp2's expiry ran since the last flush (a probe may be due)
  // What changed since the pending operations were last polled (wants
  // bits, op_queue.h; set by the callbacks of a packet, a timer, a FIN sent,
  // a stream shut or finished, an arrival): after_event polls the
  // operations that depend on it.
  std::uint8_t ops_changed_ = wants::any;
  bool rtt_due_ = true;     // a packet was read since rtt_ns was copied
  std::uint16_t packet_payload_ = 0;  // the packet size packet_room was last worked out for
  bool forgotten_ = false;  // removed from the endpoint; nothing more is sent
  bool touched_ = false;    // in the endpoint's list of connections the current batch touched
  bool attached_ = true;    // the owning endpoint has taken it over (false while moving)
  bool ended_ = false;      // close_ is set
  OpQueue ops_;
  // Outgoing datagrams are shared: one relayed datagram sits in many queues.
  RingQueue<std::shared_ptr<const std::vector<std::uint8_t>>> dgram_out_;
  std::size_t dgram_out_bytes_ = 0;
  std::optional<asio::ip::address> source_;  // local address to send from (wildcard-bound server)
  TransportConfig transport_;
  // Frames of send_frame_stream waiting for stream credit, and those on
  // their streams in deadline order (entries of delivered ones are passed
  // over when they reach the front).
  RingQueue<FrameSend> frames_waiting_;
  RingQueue<FrameSend> frames_out_;
  // The deadlines of the streams a frame-stream sink took, in opening
  // order (so in time order; entries of finished ones are passed over at
  // the front), and the frames that came whole during the current receive
  // batch, handed to their sinks at its end (after_event).
  struct SinkDeadline {
    std::int64_t stream = -1;
    ngtcp2_tstamp at = 0;
  };
  RingQueue<SinkDeadline> sink_deadlines_;
  struct SunkFrame {
    std::int64_t stream = -1;
    std::shared_ptr<FrameStreamSink> sink;
    std::shared_ptr<std::vector<std::uint8_t>> frame;
  };
  std::vector<SunkFrame> sunk_frames_;

 public:
  ConnectionCore(std::shared_ptr<EndpointCore> endpoint, bool is_server, TransportConfig transport);
  ~ConnectionCore();

  Strand strand() const;
  OpQueue& ops() { return ops_; }
  // Runs `f` on the connection's strand, following the connection when it
  // moves to another shard meanwhile. Thread: any.
  template <class F>
  void post_to_strand(F&& f);
  // The same, at once when the caller already runs there.
  template <class F>
  void dispatch_to_strand(F&& f);

  // Held while an application's operation starts here (strand): see
  // EndpointCore::ApplicationOp (`sends`: it queues bytes to send).
  auto application_op(bool sends);

  // Set-up (strand). Errors are texts of the QUIC or TLS layer.
  Status init_client(const asio::ip::udp::endpoint& remote, ClientConfig config);
  // `original_dcid`: the client's first destination id when this attempt
  // came back with a valid Retry token (hd.dcid is then our Retry's id).
  Status init_server(const ngtcp2_pkt_hd& hd, const asio::ip::udp::endpoint& remote,
                     const asio::ip::udp::endpoint& local, gnutls_certificate_credentials_t cred,
                     const ngtcp2_cid* original_dcid);

  // Events (strand).
  void on_packet(std::span<const std::uint8_t> data, const asio::ip::udp::endpoint& from,
                 const asio::ip::udp::endpoint& local, std::uint8_t ecn);
  void schedule_flush();
  void after_event();  // flush, poll operations, rearm the timer
  void close(std::uint64_t code, const std::string& reason, bool application = true);
  // Ends at once without sending anything (endpoint shut down).
  void abandon(CloseInfo info);

  // Operations used by the handles (strand).
  bool ended() const { return ended_; }
  bool draining_or_closing() const { return phase_ != Phase::open; }
  const std::optional<CloseInfo>& close_state() const { return close_; }
  Error closed_error() const;
  std::optional<Result<Stream>> try_open(bool bidi, const std::shared_ptr<ConnectionRef>& ref);
  std::optional<Result<Stream>> try_accept(bool bidi, const std::shared_ptr<ConnectionRef>& ref);
  std::optional<Result<std::size_t>> try_read(StreamState& s, std::span<std::uint8_t> buf, bool& fin);
  std::optional<Status> try_write(StreamState& s, std::span<const std::uint8_t> data, std::size_t& done);
  // As try_write, queuing ranges of `data` by reference instead of copying.
  std::optional<Status> try_write_shared(StreamState& s, const std::shared_ptr<const std::vector<std::uint8_t>>& data,
                                         std::size_t& done);
  // All of `data` or nothing: false when try_write would not take it all now.
  bool try_write_now(StreamState& s, std::span<const std::uint8_t> data);
  // Copies what fits the send window into `s`'s chunks; the bytes taken.
  std::size_t append(StreamState& s, std::span<const std::uint8_t> data);
  Status finish(StreamState& s);
  std::optional<Status> try_delivered(StreamState& s);
  void stop_sending(StreamState& s, std::uint64_t code);
  void reset(StreamState& s, std::uint64_t code);
  void release(StreamState& s);  // last handle gone
  Status send_datagram(std::span<const std::uint8_t> data);
  // Queues without copying; does not schedule a flush (the caller does).
  Status queue_datagram(std::shared_ptr<const std::vector<std::uint8_t>> data);
  std::optional<Result<std::vector<std::uint8_t>>> try_read_datagram();
  // send_frame_stream on the strand; schedules the flush.
  void send_frame(std::shared_ptr<const std::vector<std::uint8_t>> frame, ngtcp2_tstamp deadline,
                  std::shared_ptr<FrameObserver> observer, std::uint64_t tag);
  // A relayed item (datagram or frame) that reached its connection's strand.
  void take_relayed(RelayItem& item);
  // Datagrams go to `sink` as they arrive instead of waiting for
  // try_read_datagram; an empty one queues them again.
  void set_datagram_sink(DatagramSink sink) { sink_ = std::move(sink); }
  // Connection::set_frame_stream_sink on the strand.
  void set_frame_sink(std::shared_ptr<FrameStreamSink> sink, ngtcp2_duration frame_time);
  std::size_t max_datagram_size() const;
  Result<std::array<std::uint8_t, 32>> export_keying_material(const std::string& label);
  void lift_guard();
  bool handshake_done() const { return handshake_done_; }
  // Moves the connection to `target`, another shard of its endpoint: fresh
  // connection ids naming `target` go to the peer (retiring the old ones,
  // which keep reaching it through the group's moved ids), then `target`
  // takes it over with its streams, operations and timers. No-op when it
  // can't move (ended, handshake unfinished, no fresh ids to be had).
  void move_to(const std::shared_ptr<EndpointCore>& target);
  // `target`'s half of move_to (its strand).
  void arrive();
  // Taken over by the endpoint endpoint() names (false while moving there).
  // Thread: that endpoint's strand.
  bool attached() const { return attached_; }

  // Any thread.
  std::atomic<std::int64_t> rtt_ns{0};
  // Its loss recovery (written on the strand, as rtt_ns).
  std::atomic<std::uint64_t> lost_packets{0}, probe_timeouts{0}, congestion_events{0};
  std::uint64_t lost_seen_ = 0;                      // ngtcp2's count at the last look (strand)
  ngtcp2_tstamp recovery_seen_ = UINT64_MAX;         // the congestion event seen last (strand)
  // Connection::packet_room: stream bytes per packet at the current packet
  // size, stored when the size changes (see note_packet_size).
  const std::shared_ptr<std::atomic<std::size_t>> packet_room =
      std::make_shared<std::atomic<std::size_t>>(udp::BASE_PAYLOAD - PACKET_OVERHEAD);
  mutable std::mutex close_mutex;  // guards close_copy and admission_ticket
  std::optional<CloseInfo> close_copy;
  std::shared_ptr<void> admission_ticket;
  asio::ip::udp::endpoint remote;
  std::atomic<std::size_t> peer_streams{0};  // peer-opened streams the transport still holds

  // Callback entry points (strand, inside ngtcp2 calls).
  // `known`: the stream's record as ngtcp2 hands it back (null: looked up by id).
  int cb_recv_stream_data(std::uint32_t flags, std::int64_t id, StreamState* known, const std::uint8_t* data,
                          std::size_t len);
  int cb_acked(std::int64_t id, StreamState* known, std::uint64_t offset, std::uint64_t len);
  int cb_stream_open(std::int64_t id);
  int cb_stream_close(std::uint32_t flags, std::int64_t id, std::uint64_t code);
  int cb_stream_reset(std::int64_t id, StreamState* known, std::uint64_t code);
  int cb_extend_stream_data(std::int64_t id, StreamState* known);
  void cb_extend_max_streams() { ops_changed_ |= wants::other; }  // a stream can be opened
  int cb_recv_datagram(const std::uint8_t* data, std::size_t len);
  int cb_handshake_completed();
  int cb_new_cid(ngtcp2_cid* cid, std::uint8_t* token, std::size_t len);
  int cb_remove_cid(const ngtcp2_cid* cid);
  int verify_certificate(gnutls_session_t session);

  // The endpoint's timers (strand): its expiry coming due (timer_slot, its
  // place among them, is declared first).
  void on_timer(ngtcp2_tstamp now);
  ngtcp2_conn* conn() const { return conn_; }
  // The endpoint (shard) that owns the connection, or that it is moving to.
  // Thread: any.
  EndpointCore* endpoint() const { return home_.load(std::memory_order_acquire); }

 private:
  void flush();
  void send_packet(const std::uint8_t* data, std::size_t len, const ngtcp2_path& path, std::uint8_t ecn);
  // Sends the packet flush() wrote at the endpoint's packet_room.
  void send_written(std::size_t len, const ngtcp2_path& path, std::uint8_t ecn);
  void handle_error(int rv);
  void finish_close(CloseInfo info, bool linger);
  void arm_timer();
  void mark_ready(StreamState& s);
  void maybe_forget(StreamState& s);
  std::optional<Status> write_refused(const StreamState& s) const;
  void drop_send_buffers();
  void retire_peer_uni(StreamState& s);
  void refuse_pending_streams();
  void update_rtt();
  // Counts what loss recovery did since the last look (strand).
  void note_loss(const ngtcp2_conn_stat& cs);
  // Stores packet_room when the path's packet size changed (a probe of path
  // MTU discovery confirmed, a new path).
  void note_packet_size();
  StreamState* find(std::int64_t id);
  std::shared_ptr<StreamState> make_stream(std::int64_t id, bool local);
  bool open_frame_stream(FrameSend& f);
  void open_waiting_frames();
  bool expire_frames(ngtcp2_tstamp now);
  void fail_frames();
  ngtcp2_tstamp next_frame_deadline();
  // The frame-stream sink's side (inside the data callback, at the end of
  // the receive batch, at the timer, at the close).
  void sink_data(StreamState& s, bool fin, const std::uint8_t* data, std::size_t len);
  void let_go_sunk(StreamState& s, bool failed);
  void fail_sink_stream(StreamState& s);
  void deliver_sunk_frames();
  bool expire_sink_streams(ngtcp2_tstamp now);
  ngtcp2_tstamp next_sink_deadline();
  void fail_sink_streams();
  void setup_common(ngtcp2_settings& settings, ngtcp2_transport_params& params);

  template <class F>
  void run_here(F&& f);

  // Shards the connection lived on before: kept alive while handlers
  // posted there may still name them.
  std::vector<std::shared_ptr<EndpointCore>> former_endpoints_;
  bool moving_ = false;     // fresh ids are being issued for the endpoint it moves to
  bool moved_ = false;      // some of its ids are in the group's moved ids
  std::uint8_t cid_tag_ = 0;  // the shard number that ids issued now carry
  bool is_server_;
  std::optional<PinnedVerifier> verifier_;
  gnutls_session_t tls_ = nullptr;
  gnutls_certificate_credentials_t client_cred_ = nullptr;
  ngtcp2_crypto_conn_ref conn_ref_{};
  asio::ip::udp::endpoint local_;

  bool alpn_missing_ = false;
  std::string tls_failure_;
  CloseInfo::Refusal tls_refusal_ = CloseInfo::Refusal::none;  // set with tls_failure_
  std::optional<CloseInfo> close_;
  std::vector<std::uint8_t> close_packet_;
  ngtcp2_tstamp linger_until_ = 0;

  using StreamMap = std::unordered_map<std::int64_t, std::shared_ptr<StreamState>>;
  StreamMap streams_;
  // Records of closed frame streams, with their map nodes, for the next
  // streams (a frame per stream would otherwise allocate both). Only
  // frames' records: other connections keep no spare memory.
  std::vector<StreamMap::node_type> spare_streams_;
  static constexpr std::size_t MAX_SPARE_STREAMS = 16;
  static constexpr std::size_t MAX_WAITING_FRAMES = 32;
  std::deque<std::shared_ptr<StreamState>> incoming_bidi_, incoming_uni_;
  bool guarded_ = false;           // see TransportConfig::guarded_connection_window
  bool guard_took_bidi_ = false;   // the one stream a guarded connection accepts
  std::vector<std::shared_ptr<StreamState>> to_refuse_;  // peer streams to stop once the packet is read
  std::vector<std::shared_ptr<StreamState>> refusing_;   // what refuse_pending_streams took (keeps its room)
  // The frame-stream sink for streams opened from now on, and its time per
  // frame (sink_deadlines_ and sunk_frames_, declared first, hold the
  // deadlines of the streams it took, in opening order, and the frames that
  // came whole during the current receive batch); what deliver_sunk_frames
  // hands over.
  std::shared_ptr<FrameStreamSink> frame_sink_;
  ngtcp2_duration frame_sink_time_ = 0;
  std::vector<SunkFrame> delivering_;

  DatagramSink sink_;
  std::deque<std::vector<std::uint8_t>> dgram_in_;
  std::size_t dgram_in_bytes_ = 0;

  std::vector<Cid> cids_;  // our connection ids registered with the endpoint
  bool half_open_ = false;  // counted in the endpoint's half-open connections: in its handshake, not ended

  friend class EndpointCore;
};

// Keeps a connection open while application handles exist; the last handle
// closes it with code 0.
class ConnectionRef {
 public:
  explicit ConnectionRef(std::shared_ptr<ConnectionCore> core) : core(std::move(core)) {}
  ~ConnectionRef();
  std::shared_ptr<ConnectionCore> core;
};

// A datagram, or a frame for a stream of its own (send_frame_stream), on
// its way to a connection of another endpoint.
struct RelayItem {
  std::shared_ptr<ConnectionCore> conn;
  std::shared_ptr<const std::vector<std::uint8_t>> data;
  std::shared_ptr<FrameObserver> observer;  // set for a frame
  std::uint64_t tag = 0;
  ngtcp2_tstamp deadline = 0;
};

// Datagrams collected per target endpoint, each endpoint's share handed over
// in one EndpointCore::relay_in. The lists keep their room. An endpoint is
// named, not owned (the shards of a group would hold one another): it is
// alive while its list has items, which hold its connections.
class RelayOutbox {
 public:
  void add(const std::shared_ptr<ConnectionCore>& conn, const std::shared_ptr<const std::vector<std::uint8_t>>& data);
  void add(RelayItem item);
  void hand_over();  // every non-empty share to its endpoint
  void drop();       // forgets what was collected

 private:
  std::vector<std::pair<EndpointCore*, std::vector<RelayItem>>> shares_;
};

class EndpointCore : public std::enable_shared_from_this<EndpointCore> {
 public:
  // `one_thread`: the executor is a loop that exactly one thread runs (a
  // shard), which then serves as the strand.
  EndpointCore(asio::any_io_executor executor, std::unique_ptr<udp::Socket> socket,
               std::shared_ptr<ShardGroup> group, std::uint8_t index, bool one_thread = false);
  ~EndpointCore();

  Strand strand() const { return strand_; }
  asio::any_io_executor home() const { return home_; }
  // True on the thread that runs a one-thread endpoint's loop (a shard),
  // where its state may be touched directly. Thread: any.
  bool on_own_thread() const;
  // Marks a connection id this shard chooses with the shard's number.
  void tag_cid(std::uint8_t* data) const { data[0] = index_; }
  std::uint8_t index() const { return index_; }
  // A shard (a one-thread endpoint's loop) or a strand over a shared
  // executor; only shards' connections move. Thread: any.
  bool one_thread() const { return own_loop_ != nullptr; }
  // True where the endpoint's state may be touched now: on a shard's own
  // thread; on a strand endpoint, inside its strand (where its handlers
  // run). Thread: any.
  bool runs_here() const { return !own_loop_ || on_own_thread(); }
  // Shard i of the group, if it is still there. Thread: any.
  std::shared_ptr<EndpointCore> shard(std::size_t i) const;
  std::size_t shard_count() const { return group_->cores.size(); }
  int socket_fd() { return socket_->handle().native_handle(); }
  ShardGroup& group() { return *group_; }
  template <class F>
  void post_to_strand(F&& f) {
    asio::post(strand_, std::forward<F>(f));
  }
  template <class F>
  void dispatch_to_strand(F&& f) {
    asio::dispatch(strand_, std::forward<F>(f));
  }
  // Takes over a connection that moved here (strand).
  void adopt(const std::shared_ptr<ConnectionCore>& conn);
  // Lets go of a connection that moves away (strand): its ids, timer and
  // place among the connections.
  void release_moving(ConnectionCore& conn);
  std::atomic<std::uint64_t> strays_handed_off{0};
  // What the socket moved (diagnostics and benchmarks). Written only on the
  // strand, so a bump is a plain load and store, no locked instruction.
  std::atomic<std::uint64_t> packets_out{0}, bytes_out{0}, send_calls{0}, packets_in{0}, receive_calls{0};
  // The loss recovery of its connections (same rule).
  std::atomic<std::uint64_t> lost_packets{0}, probe_timeouts{0}, congestion_events{0};
  static void bump(std::atomic<std::uint64_t>& counter, std::uint64_t n = 1) {
    counter.store(counter.load(std::memory_order_relaxed) + n, std::memory_order_relaxed);
  }
  OpQueue& ops() { return ops_; }
  Status init_server(const ServerConfig& config);
  void start();

  bool is_server() const { return server_cred_ != nullptr; }
  asio::ip::udp::endpoint local;
  std::atomic<std::size_t> connection_count{0};

  // Strand.
  Result<Connection> connect(const asio::ip::udp::endpoint& remote, ClientConfig config);
  std::optional<Result<Connection>> try_accept();
  void close_all(std::uint64_t code, const std::string& reason);
  // Sends one datagram: at once, or with the rest of the current batch when
  // a TxBatchScope is open on this endpoint.
  void send(std::span<const std::uint8_t> data, const asio::ip::udp::endpoint& to,
            const std::optional<asio::ip::address>& source, std::uint8_t ecn, const void* flow = nullptr);
  // Where `flow`'s next packet is to be written (at least
  // udp::MAX_PAYLOAD bytes), for send_written: at the end of the current
  // batch, so it is not copied again, or, without a batch, a buffer of the
  // endpoint's. It stays valid until the next send or send_written, however
  // often it is asked for meanwhile (a packet built over several write
  // calls).
  std::span<std::uint8_t> packet_room(const void* flow);
  // Sends the `length` bytes written at packet_room(flow), as send() would.
  void send_written(std::size_t length, const asio::ip::udp::endpoint& to,
                    const std::optional<asio::ip::address>& source, std::uint8_t ecn, const void* flow);
  // Datagrams sent while one is open leave together (one system call) when
  // the outermost closes.
  class TxBatchScope {
   public:
    explicit TxBatchScope(EndpointCore& e) : e_(e) { ++e_.tx_depth_; }
    ~TxBatchScope() {
      if (--e_.tx_depth_ == 0) e_.end_tx_batch();
    }
    TxBatchScope(const TxBatchScope&) = delete;
    TxBatchScope& operator=(const TxBatchScope&) = delete;

   private:
    EndpointCore& e_;
  };
  // A batch of received datagrams (from the socket, another shard's strays
  // or relayed datagrams): the connections it touches answer once at its
  // end, datagrams relayed from it to other shards leave for each in one
  // hand-off, and what all of them send leaves in one system call.
  class ReceiveBatch {
   public:
    explicit ReceiveBatch(EndpointCore& e);
    ~ReceiveBatch();
    ReceiveBatch(const ReceiveBatch&) = delete;
    ReceiveBatch& operator=(const ReceiveBatch&) = delete;

   private:
    EndpointCore& e_;
    TxBatchScope tx_;
    EndpointCore* outer_;
  };
  // Remembers that `conn` has work for the end of the current batch.
  void touch(const std::shared_ptr<ConnectionCore>& conn);
  // The endpoint whose receive batch this thread is running, if any: its
  // connections may be touched directly.
  static EndpointCore* batch_here();
  BufferPool& datagram_pool() { return datagram_pool_; }
  BufferPool& frame_pool() { return frame_pool_; }
  // A datagram for a connection of `target`'s endpoint, from the running
  // batch of this one: queued at once when it is this endpoint's own,
  // else collected for its endpoint and handed over when the batch ends.
  void relay(const std::shared_ptr<ConnectionCore>& target, const std::shared_ptr<const std::vector<std::uint8_t>>& data);
  // Takes `items` (left empty, its room kept) for this endpoint's
  // connections; the strand is woken when it had nothing waiting.
  // Thread: any.
  void relay_in(std::vector<RelayItem>& items);
  void relay_in(RelayItem item);
  // Flushes `conn` (and every other connection that asked) once, after the
  // work queued on the strand now: the flushes of one batch of work share
  // one send.
  void want_flush(std::shared_ptr<ConnectionCore> conn);
  // Held while an application's sending operation (a write, a stream's
  // end) starts on the strand. On an endpoint that is not a shard (a
  // client's) the flushes it asks for run as it ends, unless a batch is
  // open then, so the bytes leave during the call instead of after the rest
  // of its executor's queue (and no handler is posted that would keep the
  // next operation from running at once). Other operations (a read giving
  // credit back) keep the one flush per turn that gathers a busy client's
  // acknowledgements, and a shard keeps it for the writers a fan-out wakes
  // together.
  class ApplicationOp {
   public:
    ApplicationOp(EndpointCore& e, bool sends) : e_(!sends || e.one_thread() ? nullptr : &e) {
      if (e_) ++e_->application_ops_;
    }
    ~ApplicationOp() {
      if (e_ && --e_->application_ops_ == 0) e_->end_application_ops();
    }
    ApplicationOp(const ApplicationOp&) = delete;
    ApplicationOp& operator=(const ApplicationOp&) = delete;

   private:
    EndpointCore* e_;
  };
  // Queues `conn`'s next expiry (UINT64_MAX: none) in the endpoint's one
  // timer structure; one system timer waits for the earliest of them.
  void set_timer(ConnectionCore& conn, ngtcp2_tstamp at);
  // Small send-buffer chunks (SMALL_TX_CHUNK bytes) kept for reuse: fan-out
  // fills one per few writes and each is freed on its acknowledgement.
  static constexpr std::size_t SMALL_TX_CHUNK = 4096;
  std::vector<std::uint8_t> take_tx_chunk();
  void give_tx_chunk(std::vector<std::uint8_t>&& chunk);
  void add_cid(const Cid& cid, const std::shared_ptr<ConnectionCore>& conn);
  void remove_cid(const Cid& cid);
  void forget(ConnectionCore& conn);
  // Takes the connection out of the half-open count (once; later calls do
  // nothing): its handshake completed, or it ended before that.
  void leave_half_open(ConnectionCore& conn);
  void set_admission_hook(AdmissionHook hook);
  AdmissionStats admission_stats() const;
  bool reports_local_address() const { return socket_->reports_local_address(); }
  // The largest UDP payload its connections may grow their packets to.
  std::size_t max_payload() const { return socket_->max_payload(); }
  bool closed() const { return closed_; }
  std::atomic<bool> closed_everywhere{false};  // close_all has run (any thread)

 private:
  asio::awaitable<void> receive_loop();
  asio::awaitable<void> timer_loop();
  asio::awaitable<void> relay_loop();
  void arm_system_timer();
  // One datagram from the socket or (`stray`) from another shard; the
  // connection it touched, if any.
  std::shared_ptr<ConnectionCore> route(std::span<const std::uint8_t> data, const udp::RecvMeta& meta, bool stray);
  void hand_off(std::size_t owner, std::span<const std::uint8_t> data, const udp::RecvMeta& meta);
  void drain_strays();
  void deliver_accepted(const std::shared_ptr<ConnectionCore>& conn);
  std::shared_ptr<ConnectionCore> on_new_attempt(std::span<const std::uint8_t> data, const udp::RecvMeta& meta,
                                                 const asio::ip::udp::endpoint& path_local);
  void send_retry(const ngtcp2_pkt_hd& hd, const udp::RecvMeta& meta);
  void send_refusal(const ngtcp2_pkt_hd& hd, const udp::RecvMeta& meta);
  void send_version_negotiation(const ngtcp2_version_cid& vc, const udp::RecvMeta& meta);
  void flush_tx();
  void end_tx_batch();
  void run_flushes();
  void drain_relay();
  void wake_relay();

  asio::any_io_executor home_;
  Strand strand_;
  const void* own_loop_ = nullptr;  // a one-thread endpoint's loop (its execution context)
  std::unique_ptr<udp::Socket> socket_;
  std::shared_ptr<ShardGroup> group_;
  std::uint8_t index_ = 0;
  StrayQueue strays_;
  OpQueue ops_;
  gnutls_certificate_credentials_t server_cred_ = nullptr;
  TransportConfig server_transport_;
  CidMap<std::shared_ptr<ConnectionCore>> by_cid_;
  std::unordered_map<ConnectionCore*, std::shared_ptr<ConnectionCore>> connections_;
  std::deque<std::shared_ptr<ConnectionCore>> accept_queue_;
  bool closed_ = false;
  udp::RecvBatch rx_;
  udp::SendBatch tx_;
  int tx_depth_ = 0;
  std::vector<std::shared_ptr<ConnectionCore>> flush_wanted_, flushing_;
  std::vector<std::shared_ptr<ConnectionCore>> touched_;  // by the current batch, each once
  BufferPool datagram_pool_{DATAGRAM_POOL};
  BufferPool frame_pool_{FRAME_POOL};
  RelayOutbox relay_out_;  // relayed datagrams of the current batch for other endpoints
  std::mutex relay_mutex_;  // guards relay_in_
  std::vector<RelayItem> relay_in_;   // from other threads, for this endpoint's connections
  std::vector<RelayItem> relaying_;   // what drain_relay took from relay_in_
  std::vector<RelayItem> waiting_;    // for connections not yet arrived here
 public:
  std::atomic<std::size_t> arrivals_{0};  // connections on their way here (any thread)
 private:
  std::uint64_t closing_code_ = 0;    // what close_all closed with, for late arrivals
  std::string closing_reason_;
  // Wakes relay_loop: a counter other threads add to. A post would cost two
  // allocations per hand-off, made on one thread and freed on another.
  asio::posix::stream_descriptor relay_wake_;
  bool timer_dirty_ = false;  // an expiry came sooner during the current batch
  std::unique_ptr<std::uint8_t[]> lone_packet_;  // packet_room outside a batch
  // Empty, SMALL_TX_CHUNK capacity; at most MIN_SPARE_TX_CHUNKS or
  // SPARE_TX_CHUNKS_PER_CONNECTION per connection, whichever is more.
  std::vector<std::vector<std::uint8_t>> spare_tx_chunks_;
  static constexpr std::size_t MIN_SPARE_TX_CHUNKS = 32;
  static constexpr std::size_t SPARE_TX_CHUNKS_PER_CONNECTION = 4;
  TimerHeap<ConnectionCore> timers_;
  asio::steady_timer timer_;
  ngtcp2_tstamp timer_at_ = UINT64_MAX;  // when timer_ fires, UINT64_MAX: not armed
  bool flushes_posted_ = false;
  int application_ops_ = 0;  // ApplicationOp scopes open: their end runs the flushes
  void end_application_ops();

  std::atomic<std::uint64_t> accepted_{0}, retried_{0}, refused_{0}, dropped_{0};
};

inline auto ConnectionCore::application_op(bool sends) { return EndpointCore::ApplicationOp(*endpoint_, sends); }

template <class F>
void ConnectionCore::run_here(F&& f) {
  // A handler that reached the shard the connection left, or the new one
  // before it took the connection over, goes on to where it now is.
  if (!endpoint()->runs_here() || !attached_) {
    post_to_strand(std::forward<F>(f));
    return;
  }
  f();
}

template <class F>
void ConnectionCore::post_to_strand(F&& f) {
  asio::post(strand(), [self = shared_from_this(), f = std::forward<F>(f)]() mutable { self->run_here(std::move(f)); });
}

template <class F>
void ConnectionCore::dispatch_to_strand(F&& f) {
  asio::dispatch(strand(), [self = shared_from_this(), f = std::forward<F>(f)]() mutable { self->run_here(std::move(f)); });
}

// TLS helpers (tls_session.cpp).
Result<gnutls_certificate_credentials_t> make_server_credentials(const ServerIdentity& identity);
Result<gnutls_session_t> make_tls_session(bool server, gnutls_certificate_credentials_t cred, bool offer_alpn,
                                          ngtcp2_crypto_conn_ref* ref);

}  // namespace tovra::quic::detail
