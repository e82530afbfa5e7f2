// Generating and loading the daemon's self-signed certificate with OpenSSL 3.
#include "certificate.hpp"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>

#include <fstream>
#include <memory>
#include <sstream>

#include "digest.hpp"
#include "vantro/common/digest.hpp"
#include "vantro/common/atomic_file.hpp"

namespace vantro::daemon {
namespace {

namespace fs = std::filesystem;

template <class T, void (*F)(T*)>
struct Deleter {
  void operator()(T* p) const { F(p); }
};
using Key = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using Cert = std::unique_ptr<X509, Deleter<X509, X509_free>>;
using Bio = std::unique_ptr<BIO, Deleter<BIO, BIO_free_all>>;
using Extension = std::unique_ptr<X509_EXTENSION, Deleter<X509_EXTENSION, X509_EXTENSION_free>>;

std::string bio_text(BIO* bio) {
  char* data = nullptr;
  const long length = BIO_get_mem_data(bio, &data);
  return std::string(data, static_cast<std::size_t>(length));
}

std::expected<std::string, std::string> read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::unexpected("cannot read " + path.string());
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

bool add_extension(X509* cert, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
  Extension extension(X509V3_EXT_conf_nid(nullptr, &ctx, nid, value));
  return extension && X509_add_ext(cert, extension.get(), -1) == 1;
}

std::expected<Cert, std::string> make_certificate(EVP_PKEY* key) {
  Cert cert(X509_new());
  if (!cert) return std::unexpected("X509_new failed");
  const std::string serial_hex = random_hex(16);
  BIGNUM* serial = nullptr;
  const bool ok = X509_set_version(cert.get(), 2) == 1 && BN_hex2bn(&serial, serial_hex.c_str()) > 0 &&
                  BN_to_ASN1_INTEGER(serial, X509_get_serialNumber(cert.get())) != nullptr &&
                  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600) != nullptr &&
                  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 10L * 365 * 24 * 3600) != nullptr &&
                  X509_set_pubkey(cert.get(), key) == 1 &&
                  X509_NAME_add_entry_by_txt(X509_get_subject_name(cert.get()), "CN", MBSTRING_ASC,
                                             reinterpret_cast<const unsigned char*>("vantro-daemon"), -1, -1, 0) == 1 &&
                  X509_set_issuer_name(cert.get(), X509_get_subject_name(cert.get())) == 1 &&
                  add_extension(cert.get(), NID_subject_alt_name, "DNS:localhost,IP:127.0.0.1,IP:::1") &&
                  add_extension(cert.get(), NID_basic_constraints, "critical,CA:FALSE") &&
                  add_extension(cert.get(), NID_ext_key_usage, "serverAuth") &&
                  X509_sign(cert.get(), key, EVP_sha256()) > 0;
  BN_free(serial);
  if (!ok) return std::unexpected("cannot build the self-signed certificate");
  return cert;
}

std::expected<TlsIdentity, std::string> create(const fs::path& cert_path, const fs::path& key_path) {
  Key key(EVP_EC_gen("P-256"));
  if (!key) return std::unexpected("cannot generate a P-256 key");
  auto cert = make_certificate(key.get());
  if (!cert) return std::unexpected(cert.error());
  Bio cert_bio(BIO_new(BIO_s_mem()));
  Bio key_bio(BIO_new(BIO_s_mem()));
  if (!cert_bio || !key_bio || PEM_write_bio_X509(cert_bio.get(), cert->get()) != 1 ||
      PEM_write_bio_PrivateKey(key_bio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1)
    return std::unexpected("cannot write the certificate as PEM");
  TlsIdentity identity{bio_text(cert_bio.get()), bio_text(key_bio.get()), {}};
  // The key first: a certificate without its key is refused on the next start rather than silently replaced.
  if (auto written = common::write_file_atomic(key_path, identity.private_key_pem, {.mode = 0600}); !written)
    return std::unexpected(written.error().message());
  if (auto written = common::write_file_atomic(cert_path, identity.certificate_pem, {.mode = 0644}); !written)
    return std::unexpected(written.error().message());
  return identity;
}

std::expected<std::string, std::string> check_pair(const TlsIdentity& identity) {
  Bio cert_bio(BIO_new_mem_buf(identity.certificate_pem.data(), static_cast<int>(identity.certificate_pem.size())));
  Bio key_bio(BIO_new_mem_buf(identity.private_key_pem.data(), static_cast<int>(identity.private_key_pem.size())));
  Cert cert(PEM_read_bio_X509(cert_bio.get(), nullptr, nullptr, nullptr));
  if (!cert) return std::unexpected(std::string("the daemon certificate does not parse"));
  Key key(PEM_read_bio_PrivateKey(key_bio.get(), nullptr, nullptr, nullptr));
  if (!key) return std::unexpected(std::string("the daemon private key does not parse"));
  if (X509_check_private_key(cert.get(), key.get()) != 1)
    return std::unexpected(std::string("the daemon private key does not belong to its certificate"));
  unsigned char* der = nullptr;
  const int length = i2d_X509(cert.get(), &der);
  if (length <= 0) return std::unexpected(std::string("cannot encode the daemon certificate"));
  std::string fingerprint = common::sha256_hex(std::string_view(reinterpret_cast<const char*>(der), length));
  OPENSSL_free(der);
  return fingerprint;
}

}  // namespace

std::expected<TlsIdentity, std::string> load_or_create_identity(const fs::path& folder) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return std::unexpected("cannot create " + folder.string() + ": " + ec.message());
  const auto cert_path = folder / "cert.pem";
  const auto key_path = folder / "key.pem";
  const bool has_cert = fs::exists(cert_path, ec);
  const bool has_key = fs::exists(key_path, ec);
  TlsIdentity identity;
  if (!has_cert && !has_key) {
    auto created = create(cert_path, key_path);
    if (!created) return created;
    identity = std::move(*created);
  } else if (has_cert != has_key) {
    return std::unexpected("only one of " + cert_path.string() + " and " + key_path.string() +
                           " exists; remove it to make a new certificate");
  } else {
    auto cert = read_text(cert_path);
    if (!cert) return std::unexpected(cert.error());
    auto key = read_text(key_path);
    if (!key) return std::unexpected(key.error());
    identity = TlsIdentity{std::move(*cert), std::move(*key), {}};
    if (::chmod(key_path.c_str(), 0600) != 0) return std::unexpected("cannot make " + key_path.string() + " 0600");
  }
  auto fingerprint = check_pair(identity);
  if (!fingerprint) return std::unexpected(fingerprint.error());
  identity.fingerprint = std::move(*fingerprint);
  return identity;
}

std::string colon_fingerprint(const std::string& hex) {
  std::string out;
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    if (i > 0) out.push_back(':');
    for (std::size_t j = i; j < i + 2 && j < hex.size(); ++j)
      out.push_back(static_cast<char>(hex[j] >= 'a' && hex[j] <= 'f' ? hex[j] - 'a' + 'A' : hex[j]));
  }
  return out;
}

}  // namespace vantro::daemon
