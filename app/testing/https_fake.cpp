/*
 * Answers HTTPS GETs on a loopback port the kernel picks, with a certificate made afresh for each
 * server. The constructor makes the certificate, writes it to the CA file, loads it as GnuTLS
 * credentials and listens before it starts the accepting thread, so the port and the file are
 * ready when it returns. Each accepted connection gets its own thread, which does the handshake,
 * reads the request head, records the target, calls the handler and sends its answer. These
 * threads share mu_ for the targets and the worker list, and the destructor joins them before it
 * frees the credentials they use.
 */
#include "app/testing/https_fake.h"

#include <arpa/inet.h>
#include <gnutls/gnutls.h>
#include <gnutls/x509.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <stdexcept>

namespace tovra::test {
namespace {

// GnuTLS reports failure as a negative code, so zero and positive results pass.
void check(int rc, const char* what) {
  if (rc < 0) throw std::runtime_error(std::string(what) + ": " + gnutls_strerror(rc));
}

std::string export_pem(gnutls_x509_crt_t crt) {
  gnutls_datum_t out{};
  // The export allocates out.data, which must go back through gnutls_free once copied.
  check(gnutls_x509_crt_export2(crt, GNUTLS_X509_FMT_PEM, &out), "export certificate");
  std::string s(reinterpret_cast<char*>(out.data), out.size);
  gnutls_free(out.data);
  return s;
}

std::string export_key(gnutls_x509_privkey_t key) {
  gnutls_datum_t out{};
  check(gnutls_x509_privkey_export2(key, GNUTLS_X509_FMT_PEM, &out), "export key");
  std::string s(reinterpret_cast<char*>(out.data), out.size);
  gnutls_free(out.data);
  return s;
}

void make_certificate(std::string& cert_pem, std::string& key_pem) {
  gnutls_x509_privkey_t key;
  gnutls_x509_crt_t crt;
  check(gnutls_x509_privkey_init(&key), "key init");
  check(gnutls_x509_privkey_generate(key, GNUTLS_PK_ECDSA, GNUTLS_CURVE_TO_BITS(GNUTLS_ECC_CURVE_SECP256R1), 0),
        "key generate");
  check(gnutls_x509_crt_init(&crt), "crt init");
  check(gnutls_x509_crt_set_version(crt, 3), "version");
  const unsigned char serial[] = {1, 2, 3, 4};
  check(gnutls_x509_crt_set_serial(crt, serial, sizeof serial), "serial");
  const std::time_t now = std::time(nullptr);
  // Starting an hour back keeps the certificate valid for a clock that runs slightly behind; it
  // ends 24 hours from now.
  check(gnutls_x509_crt_set_activation_time(crt, now - 3600), "activation");
  check(gnutls_x509_crt_set_expiration_time(crt, now + 86400), "expiration");
  check(gnutls_x509_crt_set_dn_by_oid(crt, GNUTLS_OID_X520_COMMON_NAME, 0, "localhost", 9), "dn");
  // Each call appends a name; without GNUTLS_FSAN_APPEND it would replace the ones before it.
  for (const char* name : {"localhost", "media.localhost", "media2.localhost", "i.localhost"})
    check(gnutls_x509_crt_set_subject_alt_name(crt, GNUTLS_SAN_DNSNAME, name, static_cast<unsigned>(std::strlen(name)),
                                               GNUTLS_FSAN_APPEND),
          "dns name");
  // An address goes in as its four raw bytes, not as text.
  const unsigned char loopback[] = {127, 0, 0, 1};
  check(gnutls_x509_crt_set_subject_alt_name(crt, GNUTLS_SAN_IPADDRESS, loopback, 4, GNUTLS_FSAN_APPEND), "ip");
  // Marked as a CA with no path length limit, because the same certificate is both the server's
  // own and the root that clients load.
  check(gnutls_x509_crt_set_basic_constraints(crt, 1, -1), "constraints");
  check(gnutls_x509_crt_set_key_usage(crt, GNUTLS_KEY_DIGITAL_SIGNATURE | GNUTLS_KEY_KEY_CERT_SIGN), "usage");
  check(gnutls_x509_crt_set_key(crt, key), "set key");
  // Issuer and subject are the same certificate. Signing comes after every field is set, since the
  // signature covers them.
  check(gnutls_x509_crt_sign2(crt, crt, key, GNUTLS_DIG_SHA256, 0), "sign");
  cert_pem = export_pem(crt);
  key_pem = export_key(key);
  gnutls_x509_crt_deinit(crt);
  gnutls_x509_privkey_deinit(key);
}

// Sends at most 16384 bytes at a time, the largest plaintext of a TLS record, and advances by what
// was accepted: 40000 bytes go out as 16384, 16384 and 7232 if each call takes all it is given.
// False means the connection failed part way.
bool send_all(gnutls_session_t s, const char* data, std::size_t n) {
  while (n > 0) {
    const ssize_t w = gnutls_record_send(s, data, std::min<std::size_t>(n, 16384));
    // Nothing has advanced, so the retry passes the same data and size, as GnuTLS requires.
    if (w == GNUTLS_E_AGAIN || w == GNUTLS_E_INTERRUPTED) continue;
    if (w < 0) return false;
    data += w;
    n -= static_cast<std::size_t>(w);
  }
  return true;
}

const char* reason(int status) {
  switch (status) {
    case 200: return "OK";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 429: return "Too Many Requests";
    default: return "Error";
  }
}

}  // namespace

HttpsFake::HttpsFake(Handler handler) : handler_(std::move(handler)) {
  // A client that stops reading early (a body over its limit) must not end
  // the process.
  std::signal(SIGPIPE, SIG_IGN);
  make_certificate(cert_pem_, key_pem_);
  // mkdtemp replaces the X's in place, so this has to be a writable array.
  char tmpl[] = "/tmp/tovra-https-XXXXXX";
  if (!::mkdtemp(tmpl)) throw std::runtime_error("mkdtemp");
  dir_ = tmpl;
  ca_file_ = dir_ / "ca.pem";
  std::ofstream(ca_file_) << cert_pem_;

  gnutls_certificate_credentials_t cred;
  check(gnutls_certificate_allocate_credentials(&cred), "credentials");
  const gnutls_datum_t cert{reinterpret_cast<unsigned char*>(cert_pem_.data()), static_cast<unsigned>(cert_pem_.size())};
  const gnutls_datum_t key{reinterpret_cast<unsigned char*>(key_pem_.data()), static_cast<unsigned>(key_pem_.size())};
  check(gnutls_certificate_set_x509_key_mem(cred, &cert, &key, GNUTLS_X509_FMT_PEM), "key pair");
  credentials_ = cred;

  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // The port stays 0, which lets the kernel choose a free one; getsockname then tells which.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listen_fd_, 64) != 0)
    throw std::runtime_error("listen");
  socklen_t len = sizeof addr;
  ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  acceptor_ = std::thread([this] { accept_loop(); });
}

HttpsFake::~HttpsFake() {
  // The acceptor sees this after its current poll of at most 50 ms. Once it is joined, no new
  // worker can appear.
  stop_ = true;
  acceptor_.join();
  std::vector<std::thread> workers;
  {
    // The workers are joined outside the lock, because serve takes mu_ to record its target and
    // would otherwise deadlock with this join.
    std::lock_guard lock(mu_);
    workers.swap(workers_);
  }
  for (auto& t : workers) t.join();
  ::close(listen_fd_);
  gnutls_certificate_free_credentials(static_cast<gnutls_certificate_credentials_t>(credentials_));
  std::error_code ec;
  std::filesystem::remove_all(dir_, ec);
}

std::vector<std::string> HttpsFake::targets() const {
  std::lock_guard lock(mu_);
  return targets_;
}

std::size_t HttpsFake::requests() const {
  std::lock_guard lock(mu_);
  return targets_.size();
}

void HttpsFake::accept_loop() {
  while (!stop_) {
    pollfd p{listen_fd_, POLLIN, 0};
    // The timeout brings the loop back to stop_ even when no client connects.
    if (::poll(&p, 1, 50) <= 0) continue;
    const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    std::lock_guard lock(mu_);
    // A finished worker stays in the list until the destructor joins it.
    workers_.emplace_back([this, fd] { serve(fd); });
  }
}

void HttpsFake::serve(int fd) {
  gnutls_session_t s;
  gnutls_init(&s, GNUTLS_SERVER);
  gnutls_set_default_priority(s);
  gnutls_credentials_set(s, GNUTLS_CRD_CERTIFICATE, static_cast<gnutls_certificate_credentials_t>(credentials_));
  gnutls_transport_set_int(s, fd);
  // These limits, in milliseconds, keep a silent client from holding this thread, and the
  // destructor that joins it, for ever.
  gnutls_handshake_set_timeout(s, 30000);
  gnutls_record_set_timeout(s, 30000);
  int rc;
  do rc = gnutls_handshake(s);
  while (rc < 0 && !gnutls_error_is_fatal(rc));
  if (rc == 0) {
    std::string request;
    char buf[4096];
    // The head may arrive in several records, so reading goes on to the blank line, or stops at 64
    // KiB.
    while (request.find("\r\n\r\n") == std::string::npos && request.size() < 65536) {
      const ssize_t n = gnutls_record_recv(s, buf, sizeof buf);
      if (n == GNUTLS_E_AGAIN || n == GNUTLS_E_INTERRUPTED) continue;
      if (n <= 0) break;
      request.append(buf, static_cast<std::size_t>(n));
    }
    // The target lies between the first two spaces: "GET /a?b=1 HTTP/1.1" has them at 3 and 10,
    // which gives the 6 characters from 4. Without both spaces no answer is sent.
    const std::size_t sp1 = request.find(' ');
    const std::size_t sp2 = sp1 == std::string::npos ? sp1 : request.find(' ', sp1 + 1);
    if (sp2 != std::string::npos) {
      const std::string target = request.substr(sp1 + 1, sp2 - sp1 - 1);
      {
        // Recorded before the handler runs, and unlocked again by then, so a handler may itself
        // call targets() or requests().
        std::lock_guard lock(mu_);
        targets_.push_back(target);
      }
      const FakeAnswer a = handler_(target);
      const std::string head = "HTTP/1.1 " + std::to_string(a.status) + " " + reason(a.status) +
                               "\r\nContent-Type: " + a.content_type +
                               (a.announce_length ? "\r\nContent-Length: " + std::to_string(a.body.size()) : "") +
                               "\r\nConnection: close\r\n\r\n";
      if (send_all(s, head.data(), head.size())) send_all(s, a.body.data(), a.body.size());
      // The TLS close notice marks a proper end, which matters when no length was announced;
      // GNUTLS_SHUT_WR does not wait for the client's own notice.
      gnutls_bye(s, GNUTLS_SHUT_WR);
    }
  }
  gnutls_deinit(s);
  ::close(fd);
}

}  // namespace tovra::test
