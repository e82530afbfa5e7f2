// The vault's cipher against OpenSSL's AES-256-GCM, which sealed the files of earlier builds: each opens what
// the other sealed, at sizes about the 16-byte block and one past 2^24; damage of any part is refused.

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "aes_gcm.hpp"
#include "test_support.hpp"
#include "vantro/testing/expected.hpp"

using vantro::testing::must;

namespace vantro::credential::detail {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Ctx = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

Bytes openssl_seal(const MasterKey& key, const Bytes& nonce, const std::string& plain) {
  Ctx ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
  Bytes out(nonce);
  out.resize(kNonceSize + plain.size() + kTagSize);
  int len = 0;
  EXPECT_EQ(EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.bytes().data(), nonce.data()), 1);
  EXPECT_EQ(EVP_EncryptUpdate(ctx.get(), out.data() + kNonceSize, &len,
                              reinterpret_cast<const std::uint8_t*>(plain.data()), static_cast<int>(plain.size())),
            1);
  EXPECT_EQ(EVP_EncryptFinal_ex(ctx.get(), out.data() + kNonceSize + len, &len), 1);
  EXPECT_EQ(EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagSize, out.data() + kNonceSize + plain.size()), 1);
  return out;
}

// The plaintext, or nullopt when OpenSSL refuses the tag.
std::optional<std::string> openssl_open(const MasterKey& key, Bytes blob) {
  Ctx ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
  const std::size_t n = blob.size() - kNonceSize - kTagSize;
  std::string plain(n, '\0');
  int len = 0;
  EXPECT_EQ(EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.bytes().data(), blob.data()), 1);
  EXPECT_EQ(EVP_DecryptUpdate(ctx.get(), reinterpret_cast<std::uint8_t*>(plain.data()), &len, blob.data() + kNonceSize,
                              static_cast<int>(n)),
            1);
  EXPECT_EQ(EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagSize, blob.data() + kNonceSize + n), 1);
  if (EVP_DecryptFinal_ex(ctx.get(), reinterpret_cast<std::uint8_t*>(plain.data()) + len, &len) != 1)
    return std::nullopt;
  return plain;
}

std::string text_of(std::size_t size) {
  std::string text(size, '\0');
  for (std::size_t i = 0; i < size; ++i) text[i] = static_cast<char>(i * 131 + 7);
  return text;
}

std::span<const std::uint8_t> bytes_of(const std::string& text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

TEST(AesGcm, OpensWhatOpenSslSealedAndTheReverse) {
  const auto key = *MasterKey::from_hex(testing::kKeyA);
  const Bytes nonce{9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 0xff, 0x80};
  for (const std::size_t size : {0, 1, 15, 16, 17, 4097, (1 << 24) + 1}) {
    SCOPED_TRACE(size);
    const std::string plain = text_of(size);
    const Bytes theirs = openssl_seal(key, nonce, plain);
    EXPECT_EQ(must(decrypt(key, theirs)), plain);

    const Bytes ours = must(encrypt(key, bytes_of(plain)));
    ASSERT_EQ(ours.size(), kNonceSize + size + kTagSize);
    EXPECT_EQ(openssl_open(key, ours), plain);
  }
}

TEST(AesGcm, DamagedNonceCiphertextTagOrWrongKeyIsRefused) {
  const auto key = *MasterKey::from_hex(testing::kKeyA);
  const auto other = *MasterKey::from_hex(testing::kKeyB);
  for (const std::size_t size : {0, 40}) {
    const Bytes sealed = must(encrypt(key, bytes_of(text_of(size))));
    EXPECT_FALSE(decrypt(other, sealed)) << size;
    for (std::size_t at = 0; at < sealed.size(); at += size == 0 ? 1 : 7) {
      Bytes damaged = sealed;
      damaged[at] ^= 0x10;
      const auto opened = decrypt(key, damaged);
      ASSERT_FALSE(opened) << "size " << size << " byte " << at;
      EXPECT_EQ(opened.error().kind, CipherFailure::Decrypt);
    }
  }
}

// A nonce drawn from a generator seeded once would repeat in processes forked from one parent.
TEST(AesGcm, ProcessesForkedFromOneSealerDrawDifferentNonces) {
  const auto key = *MasterKey::from_hex(testing::kKeyA);
  (void)must(encrypt(key, bytes_of("warm")));
  constexpr int kChildren = 2;
  constexpr int kSeals = 200;
  int fds[kChildren][2];
  for (auto& fd : fds) {
    ASSERT_EQ(::pipe(fd), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      for (int i = 0; i < kSeals; ++i) {
        auto sealed = encrypt(key, bytes_of("x"));
        if (!sealed || ::write(fd[1], sealed->data(), kNonceSize) != static_cast<ssize_t>(kNonceSize)) ::_exit(1);
      }
      ::_exit(0);
    }
    ::close(fd[1]);
  }
  std::set<Bytes> nonces;
  for (auto& fd : fds) {
    Bytes nonce(kNonceSize);
    while (::read(fd[0], nonce.data(), kNonceSize) == static_cast<ssize_t>(kNonceSize)) nonces.insert(nonce);
    ::close(fd[0]);
  }
  for (int i = 0; i < kChildren; ++i) {
    int status = 0;
    ::wait(&status);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  EXPECT_EQ(nonces.size(), std::size_t{kChildren * kSeals});
}

}  // namespace
}  // namespace vantro::credential::detail
