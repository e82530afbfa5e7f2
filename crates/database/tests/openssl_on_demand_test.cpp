// libssl's forwarded calls first used from eight threads at once, in a fresh process: one load, every caller
// answered, nothing left on the error queue.

#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <atomic>
#include <cstdlib>
#include <latch>
#include <string_view>
#include <thread>
#include <vector>

namespace {

int one_client_context() {
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  if (ctx == nullptr) return 1;
  int wrong = SSL_CTX_set_default_verify_paths(ctx) != 1;
  SSL* ssl = SSL_new(ctx);
  wrong += ssl == nullptr || SSL_set1_host(ssl, "localhost") != 1;
  SSL_free(ssl);
  SSL_CTX_free(ctx);
  wrong += std::string_view(X509_verify_cert_error_string(X509_V_ERR_CERT_HAS_EXPIRED)) != "certificate has expired";
  return wrong + (ERR_get_error() != 0);
}

TEST(OpenSslOnDemandDeathTest, FirstUseFromEightThreadsAtOnceInAFreshProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        std::latch start(8);
        std::atomic<int> wrong{0};
        {
          std::vector<std::jthread> threads;
          for (int i = 0; i < 8; ++i)
            threads.emplace_back([&] {
              start.arrive_and_wait();
              wrong += one_client_context();
            });
        }
        std::exit(wrong.load());
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
