// The OpenSSL calls the db tool makes (Redis over TLS, the system's CA bundle), defined here and forwarded to
// libssl opened on first use: libssl and libcrypto are the largest libraries start-up would otherwise map and
// relocate, for a connection most runs never make. libcrypto's calls are found through libssl, which depends
// on it. Without the library (a package dependency) the program stops at its first such call, as it would
// have at start had it been linked.
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include "vantro/common/shared_library.hpp"

namespace {

const vantro::common::SharedLibrary& libssl() {
  static const auto opened = vantro::common::SharedLibrary::open_required("libssl.so.3");
  return opened;
}

}  // namespace

#define VANTRO_REAL(name) static auto* const fn = libssl().require<decltype(::name)>(#name)

// Hidden: the program's own calls bind here, while libssl, libcurl and libpq, which the daemon maps at start,
// keep their calls to libssl's definitions rather than take ours.
#pragma GCC visibility push(hidden)
extern "C" {

int OPENSSL_init_ssl(uint64_t a0, const OPENSSL_INIT_SETTINGS* a1) {
  VANTRO_REAL(OPENSSL_init_ssl);
  return fn(a0, a1);
}
unsigned long ERR_get_error(void) {
  VANTRO_REAL(ERR_get_error);
  return fn();
}
void ERR_error_string_n(unsigned long a0, char* a1, size_t a2) {
  VANTRO_REAL(ERR_error_string_n);
  fn(a0, a1, a2);
}
const SSL_METHOD* TLS_client_method(void) {
  VANTRO_REAL(TLS_client_method);
  return fn();
}
SSL_CTX* SSL_CTX_new(const SSL_METHOD* a0) {
  VANTRO_REAL(SSL_CTX_new);
  return fn(a0);
}
void SSL_CTX_free(SSL_CTX* a0) {
  VANTRO_REAL(SSL_CTX_free);
  fn(a0);
}
long SSL_CTX_ctrl(SSL_CTX* a0, int a1, long a2, void* a3) {
  VANTRO_REAL(SSL_CTX_ctrl);
  return fn(a0, a1, a2, a3);
}
int SSL_CTX_set_default_verify_paths(SSL_CTX* a0) {
  VANTRO_REAL(SSL_CTX_set_default_verify_paths);
  return fn(a0);
}
void SSL_CTX_set_verify(SSL_CTX* a0, int a1, SSL_verify_cb a2) {
  VANTRO_REAL(SSL_CTX_set_verify);
  fn(a0, a1, a2);
}
SSL* SSL_new(SSL_CTX* a0) {
  VANTRO_REAL(SSL_new);
  return fn(a0);
}
void SSL_free(SSL* a0) {
  VANTRO_REAL(SSL_free);
  fn(a0);
}
long SSL_ctrl(SSL* a0, int a1, long a2, void* a3) {
  VANTRO_REAL(SSL_ctrl);
  return fn(a0, a1, a2, a3);
}
X509_VERIFY_PARAM* SSL_get0_param(SSL* a0) {
  VANTRO_REAL(SSL_get0_param);
  return fn(a0);
}
int SSL_set1_host(SSL* a0, const char* a1) {
  VANTRO_REAL(SSL_set1_host);
  return fn(a0, a1);
}
int SSL_set_fd(SSL* a0, int a1) {
  VANTRO_REAL(SSL_set_fd);
  return fn(a0, a1);
}
int SSL_connect(SSL* a0) {
  VANTRO_REAL(SSL_connect);
  return fn(a0);
}
int SSL_get_error(const SSL* a0, int a1) {
  VANTRO_REAL(SSL_get_error);
  return fn(a0, a1);
}
long SSL_get_verify_result(const SSL* a0) {
  VANTRO_REAL(SSL_get_verify_result);
  return fn(a0);
}
int SSL_read(SSL* a0, void* a1, int a2) {
  VANTRO_REAL(SSL_read);
  return fn(a0, a1, a2);
}
int SSL_write(SSL* a0, const void* a1, int a2) {
  VANTRO_REAL(SSL_write);
  return fn(a0, a1, a2);
}
int X509_VERIFY_PARAM_set1_ip_asc(X509_VERIFY_PARAM* a0, const char* a1) {
  VANTRO_REAL(X509_VERIFY_PARAM_set1_ip_asc);
  return fn(a0, a1);
}
const char* X509_verify_cert_error_string(long a0) {
  VANTRO_REAL(X509_verify_cert_error_string);
  return fn(a0);
}
const char* X509_get_default_cert_file(void) {
  VANTRO_REAL(X509_get_default_cert_file);
  return fn();
}
const char* X509_get_default_cert_file_env(void) {
  VANTRO_REAL(X509_get_default_cert_file_env);
  return fn();
}

}  // extern "C"
#pragma GCC visibility pop

#undef VANTRO_REAL
