// HTTPS on 127.0.0.1 for tests: terminates TLS with a certificate made for the test and passes the
// bytes on to a plain HTTP server on the same host (the test HTTP server of libs/http/testing),
// one backend connection per client connection.
//
// Thread safety: construct and destroy on one thread; connections run on threads of their own, which
// the destructor stops and joins.
#pragma once

#include <openssl/ssl.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace dk::framework::updater::testing {

// A self-signed certificate for 127.0.0.1 and its key, written as PEM files into `dir`
// ("cert.pem", "key.pem"); the certificate file is also what a client trusts.
struct TestCertificate {
  std::filesystem::path cert;
  std::filesystem::path key;
};
TestCertificate make_certificate(const std::filesystem::path& dir);

class TlsFront {
 public:
  TlsFront(std::uint16_t backend_port, const TestCertificate& certificate);
  ~TlsFront();
  TlsFront(const TlsFront&) = delete;
  TlsFront& operator=(const TlsFront&) = delete;

  std::uint16_t port() const { return port_; }
  // "https://127.0.0.1:<port><path>"
  std::string url(std::string_view path) const;

 private:
  void accept_loop();
  void relay(int client);

  std::uint16_t backend_port_;
  SSL_CTX* context_ = nullptr;
  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::mutex mutex_;
  std::vector<std::jthread> connections_;
  std::thread acceptor_;
};

}  // namespace dk::framework::updater::testing
