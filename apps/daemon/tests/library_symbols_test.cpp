// The daemon maps libssl and libcurl at start and also carries the forwarders for the copy the database tool
// opens on first use: the libraries' own users must keep finding libssl's definitions, not the forwarders.

#include <dlfcn.h>
#include <gtest/gtest.h>

namespace {

TEST(LibrarySymbols, LibsslsUsersFindLibsslsOwnDefinitions) {
  void* libssl = ::dlopen("libssl.so.3", RTLD_NOW | RTLD_NOLOAD);
  ASSERT_NE(libssl, nullptr) << "the daemon maps libssl at start";
  for (const char* name : {"OPENSSL_init_ssl", "ERR_get_error", "SSL_CTX_new", "SSL_CTX_ctrl", "SSL_new", "SSL_ctrl",
                           "SSL_connect", "SSL_read", "SSL_write", "X509_verify_cert_error_string"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(::dlsym(RTLD_DEFAULT, name), ::dlsym(libssl, name));
  }
  ::dlclose(libssl);
}

}  // namespace
