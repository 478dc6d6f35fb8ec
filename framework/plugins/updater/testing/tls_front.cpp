#include "framework/plugins/updater/testing/tls_front.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <stdexcept>

#include "libs/http/testing/http_server.hpp"

namespace dk::framework::updater::testing {
namespace {

void write_pem(const std::filesystem::path& path, const std::function<int(FILE*)>& write) {
  FILE* f = std::fopen(path.c_str(), "w");
  if (!f || !write(f)) throw std::runtime_error("cannot write " + path.string());
  std::fclose(f);
}

// Waits until `fd` can be read or written (true), or the front stops (false).
bool wait(int fd, short events, const std::atomic<bool>& stopping) {
  while (!stopping) {
    pollfd p{fd, events, 0};
    const int n = ::poll(&p, 1, 100);
    if (n > 0) return true;
    if (n < 0 && errno != EINTR) return false;
  }
  return false;
}

}  // namespace

TestCertificate make_certificate(const std::filesystem::path& dir) {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  X509* cert = X509_new();
  if (!key || !cert) throw std::runtime_error("cannot make a test key");
  X509_set_version(cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
  X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert), 24 * 3600);
  X509_set_pubkey(cert, key);
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
  X509_set_issuer_name(cert, name);
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
  for (const auto& [nid, value] :
       {std::pair{NID_subject_alt_name, "IP:127.0.0.1"}, std::pair{NID_basic_constraints, "critical,CA:TRUE"}}) {
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
  }
  X509_sign(cert, key, EVP_sha256());
  TestCertificate out{dir / "cert.pem", dir / "key.pem"};
  write_pem(out.cert, [&](FILE* f) { return PEM_write_X509(f, cert); });
  write_pem(out.key, [&](FILE* f) { return PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr); });
  X509_free(cert);
  EVP_PKEY_free(key);
  return out;
}

TlsFront::TlsFront(std::uint16_t backend_port, const TestCertificate& certificate) : backend_port_(backend_port) {
  context_ = SSL_CTX_new(TLS_server_method());
  if (!context_ || SSL_CTX_use_certificate_file(context_, certificate.cert.c_str(), SSL_FILETYPE_PEM) != 1 ||
      SSL_CTX_use_PrivateKey_file(context_, certificate.key.c_str(), SSL_FILETYPE_PEM) != 1) {
    throw std::runtime_error("cannot load the test certificate");
  }
  listener_ = dk::testing::listen_on_loopback(port_);
  acceptor_ = std::thread([this] { accept_loop(); });
}

TlsFront::~TlsFront() {
  stopping_ = true;
  acceptor_.join();
  ::close(listener_);
  connections_.clear();  // joins them; no connection starts once the acceptor has ended
  SSL_CTX_free(context_);
}

std::string TlsFront::url(std::string_view path) const {
  return "https://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

void TlsFront::accept_loop() {
  while (wait(listener_, POLLIN, stopping_)) {
    const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    std::lock_guard lock(mutex_);
    connections_.emplace_back([this, fd] { relay(fd); });
  }
}

void TlsFront::relay(int client) {
  SSL* ssl = SSL_new(context_);
  SSL_set_fd(ssl, client);
  const int backend = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(backend_port_);
  // A client that gives up on the certificate ends the handshake; nothing is relayed then.
  if (SSL_accept(ssl) == 1 && ::connect(backend, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
    ::fcntl(client, F_SETFL, ::fcntl(client, F_GETFL) | O_NONBLOCK);
    char buffer[16384];
    bool client_open = true;
    while (!stopping_) {
      pollfd p[2] = {{client_open ? client : -1, POLLIN, 0}, {backend, POLLIN, 0}};
      if (SSL_pending(ssl) == 0 && ::poll(p, 2, 100) <= 0) continue;
      if (client_open && (SSL_pending(ssl) > 0 || (p[0].revents & (POLLIN | POLLHUP | POLLERR)))) {
        const int n = SSL_read(ssl, buffer, sizeof buffer);
        if (n > 0) {
          if (::send(backend, buffer, static_cast<std::size_t>(n), MSG_NOSIGNAL) != n) break;
        } else if (SSL_get_error(ssl, n) != SSL_ERROR_WANT_READ) {
          client_open = false;
          ::shutdown(backend, SHUT_WR);
        }
      }
      if (p[1].revents & (POLLIN | POLLHUP | POLLERR)) {
        const ssize_t n = ::recv(backend, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        for (int done = 0; done < n && !stopping_;) {
          const int w = SSL_write(ssl, buffer + done, static_cast<int>(n - done));
          if (w > 0) {
            done += w;
          } else if (SSL_get_error(ssl, w) == SSL_ERROR_WANT_WRITE) {
            if (!wait(client, POLLOUT, stopping_)) break;
          } else {
            done = static_cast<int>(n);  // the client is gone
          }
        }
      }
    }
    SSL_shutdown(ssl);
  }
  ERR_clear_error();
  SSL_free(ssl);
  ::close(backend);
  ::close(client);
}

}  // namespace dk::framework::updater::testing
