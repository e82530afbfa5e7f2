#pragma once
// The database servers that scripts/test-servers starts: where they listen, and direct client access
// for checking what a db tool call left behind.

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "db_fixture.hpp"

namespace vantro::database::test_support {

// The port in `variable`, or a test failure that says how to start the servers. Never a silent skip.
inline std::optional<std::string> server_port(const char* variable) {
  const char* value = std::getenv(variable);
  if (value && *value) return std::string(value);
  ADD_FAILURE() << variable << " is not set: these tests need the real database servers. Start them with "
                << "`scripts/test-servers start` and `source build/ci/test-servers/env` (scripts/test does both).";
  return std::nullopt;
}

inline std::string db_password() {
  const char* value = std::getenv("VANTRO_TEST_DB_PASSWORD");
  return value ? value : "";
}

inline ManagedConnection server_connection(std::string provider, std::string config) {
  auto c = connection(std::move(provider), std::move(config));
  c.credential_configured = true;
  c.secret = db_password();
  return c;
}

// Trusts the test servers' self-signed certificate (for "localhost" only) while it lives.
class TrustTestCertificate {
 public:
  TrustTestCertificate() {
    const char* cert = std::getenv("VANTRO_TEST_TLS_CERT");
    if (!cert) ADD_FAILURE() << "VANTRO_TEST_TLS_CERT is not set: start the servers with scripts/test-servers";
    setenv("SSL_CERT_FILE", cert ? cert : "", 1);
  }
  ~TrustTestCertificate() { unsetenv("SSL_CERT_FILE"); }
};

}  // namespace vantro::database::test_support
