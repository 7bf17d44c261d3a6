// A loopback HTTPS server for one test: a self-signed certificate made on the spot (which the
// client is told to trust explicitly), and one canned response per connection.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

#include "shell/tests/updates/loopback_listener.h"

namespace tarnwick::updates::testing {

// A self-signed certificate for the address 127.0.0.1, with its key.
class Certificate {
 public:
  Certificate() : key_(EVP_EC_gen("P-256")), cert_(X509_new()) {
    X509* c = cert_.get();
    X509_set_version(c, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(c), ++serial_);
    X509_gmtime_adj(X509_getm_notBefore(c), -3600);
    X509_gmtime_adj(X509_getm_notAfter(c), 86400);
    X509_set_pubkey(c, key_.get());
    X509_NAME* name = X509_get_subject_name(c);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"),
                               -1, -1, 0);
    X509_set_issuer_name(c, name);
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, c, c, nullptr, nullptr, 0);
    for (auto [nid, value] :
         {std::pair{NID_basic_constraints, "critical,CA:TRUE"},
          std::pair{NID_subject_alt_name, "IP:127.0.0.1"}, std::pair{NID_subject_key_identifier, "hash"}}) {
      X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
      X509_add_ext(c, extension, -1);
      X509_EXTENSION_free(extension);
    }
    X509_sign(c, key_.get(), EVP_sha256());
  }

  // Writes the certificate as PEM, for the client to trust.
  void write_pem(const std::filesystem::path& path) const {
    FILE* file = std::fopen(path.c_str(), "w");
    PEM_write_X509(file, cert_.get());
    std::fclose(file);
  }
  X509* cert() const { return cert_.get(); }
  EVP_PKEY* key() const { return key_.get(); }

 private:
  struct KeyFree {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
  };
  struct CertFree {
    void operator()(X509* c) const { X509_free(c); }
  };
  static inline std::atomic<long> serial_{0};
  std::unique_ptr<EVP_PKEY, KeyFree> key_;
  std::unique_ptr<X509, CertFree> cert_;
};

class TlsServer {
 public:
  explicit TlsServer(const Certificate& certificate)
      : context_(SSL_CTX_new(TLS_server_method())), listener_([this](int fd) { serve(fd); }) {
    SSL_CTX_use_certificate(context_, certificate.cert());
    SSL_CTX_use_PrivateKey(context_, certificate.key());
  }
  ~TlsServer() {
    listener_.stop();
    SSL_CTX_free(context_);
  }

  int port() const { return listener_.port(); }
  // The bytes every following connection is answered with.
  void respond(std::string bytes) {
    std::lock_guard lock(mutex_);
    response_ = std::move(bytes);
  }
  // The request head of the last connection that completed its handshake.
  std::string last_request() {
    std::lock_guard lock(mutex_);
    return request_;
  }

 private:
  void serve(int fd) {
    SSL* ssl = SSL_new(context_);
    SSL_set_fd(ssl, fd);
    if (SSL_accept(ssl) == 1) {
      std::string head;
      char buffer[4096];
      while (head.find("\r\n\r\n") == std::string::npos && head.size() < 16384) {
        const int n = SSL_read(ssl, buffer, sizeof buffer);
        if (n <= 0) break;
        head.append(buffer, static_cast<std::size_t>(n));
      }
      std::string response;
      {
        std::lock_guard lock(mutex_);
        request_ = head;
        response = response_;
      }
      std::size_t sent = 0;
      while (sent < response.size()) {
        const int n = SSL_write(ssl, response.data() + sent, static_cast<int>(response.size() - sent));
        if (n <= 0) break;  // the client stopped reading
        sent += static_cast<std::size_t>(n);
      }
      SSL_shutdown(ssl);
    }
    SSL_free(ssl);
    ERR_clear_error();
  }

  SSL_CTX* context_;
  std::mutex mutex_;
  std::string response_;
  std::string request_;
  LoopbackListener listener_;  // last: its thread serves with the members above
};

}  // namespace tarnwick::updates::testing
