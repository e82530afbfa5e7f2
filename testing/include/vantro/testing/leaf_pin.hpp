#pragma once
// The leaf pin check a test client installs into curl's OpenSSL context (CURLOPT_SSL_CTX_FUNCTION's
// verify callback): the certificate chain is not looked at, only the SHA-256 of the leaf's DER against the
// lower-case hex pin passed as the callback's argument; the handshake signature is still checked by TLS.

#include <openssl/crypto.h>
#include <openssl/x509.h>

#include <string>
#include <string_view>

#include "vantro/common/digest.hpp"

namespace vantro::testing {

inline int leaf_pin_check(X509_STORE_CTX* store, void* pin) {
  unsigned char* der = nullptr;
  const int length = i2d_X509(X509_STORE_CTX_get0_cert(store), &der);
  if (length <= 0) return 0;
  const auto digest =
      common::sha256_hex(std::string_view(reinterpret_cast<const char*>(der), static_cast<std::size_t>(length)));
  OPENSSL_free(der);
  return digest == *static_cast<const std::string*>(pin) ? 1 : 0;
}

}  // namespace vantro::testing
