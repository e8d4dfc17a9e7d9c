/*
 * Builds an in-memory TLS server identity with OpenSSL: a fresh P-256 key, a self-signed v3
 * certificate carrying the given subjectAltName entries and a CA basic constraint, and a server
 * SSL_CTX holding both. If a step fails, the identity comes back with a null context and that
 * step's OpenSSL error instead. SharedTestIdentity makes one identity per process and hands out
 * its context with an extra reference on each call. TestCertificateFile writes that identity's PEM
 * once to a per-process temp file that is removed at exit. TrustTestIdentity calls
 * TestCertificateFile, which calls SharedTestIdentity, so the first call to any of them creates
 * the shared identity.
 */
#include "tests/support/tls_identity.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "platform/http/tls_policy.h"

namespace brisklet::test {
namespace {

struct PkeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct X509Free {
  void operator()(X509* cert) const { X509_free(cert); }
};
struct BioFree {
  void operator()(BIO* bio) const { BIO_free(bio); }
};
struct ExtFree {
  void operator()(X509_EXTENSION* ext) const { X509_EXTENSION_free(ext); }
};

// Takes only the earliest error in the thread's OpenSSL error queue and prefixes it with the
// failing step, as in "certificate: <error text>".
std::string LastOpenSslError(const char* step) {
  char text[256] = {};
  ERR_error_string_n(ERR_get_error(), text, sizeof text);
  return std::string(step) + ": " + text;
}

bool AddExtension(X509* cert, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  // Both issuer and subject are the certificate itself, because it is self-signed; no request, CRL
  // or flags are involved.
  X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
  // The unique_ptr frees the parsed extension whether or not adding it to the certificate
  // succeeds.
  std::unique_ptr<X509_EXTENSION, ExtFree> ext(X509V3_EXT_conf_nid(nullptr, &ctx, nid, value));
  return ext && X509_add_ext(cert, ext.get(), -1) == 1;
}

std::unique_ptr<X509, X509Free> MakeCertificate(EVP_PKEY* key, const std::string& names) {
  std::unique_ptr<X509, X509Free> cert(X509_new());
  if (!cert) return nullptr;
  X509_set_version(cert.get(), 2);  // v3, for the subjectAltName
  // The serial is fixed at 1, so every identity made here carries the same serial.
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 1);
  // Validity runs from one hour before now to 24 hours after, so a peer whose clock is slightly
  // behind still accepts it.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 24 * 3600);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
  X509_set_issuer_name(cert.get(), name);
  X509_set_pubkey(cert.get(), key);
  // CA:TRUE lets the certificate serve as its own trust anchor when a client loads it as its CA
  // file, as TestCertificateFile does.
  if (!AddExtension(cert.get(), NID_subject_alt_name, names.c_str()) ||
      !AddExtension(cert.get(), NID_basic_constraints, "critical,CA:TRUE")) {
    return nullptr;
  }
  // X509_sign returns 0 on failure.
  if (X509_sign(cert.get(), key, EVP_sha256()) == 0) return nullptr;
  return cert;
}

std::string ToPem(X509* cert) {
  std::unique_ptr<BIO, BioFree> bio(BIO_new(BIO_s_mem()));
  // Returns an empty string if the memory BIO cannot be made or the PEM write fails.
  if (!bio || PEM_write_bio_X509(bio.get(), cert) != 1) return {};
  char* data = nullptr;
  // The memory BIO's data is not NUL-terminated, so the returned length bounds the copy.
  long size = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<std::size_t>(size));
}

}  // namespace

// On each failure path the key and certificate are freed by their unique_ptrs. On success the
// SSL_CTX holds its own references to both, so the locals can be freed on return.
TlsIdentity MakeSelfSignedIdentity(const std::string& names) {
  TlsIdentity identity;
  std::unique_ptr<EVP_PKEY, PkeyFree> key(EVP_EC_gen("P-256"));
  if (!key) {
    identity.error = LastOpenSslError("key");
    return identity;
  }
  auto cert = MakeCertificate(key.get(), names);
  if (!cert) {
    identity.error = LastOpenSslError("certificate");
    return identity;
  }
  SslCtxPtr ctx(SSL_CTX_new(TLS_server_method()));
  if (!ctx || SSL_CTX_use_certificate(ctx.get(), cert.get()) != 1 ||
      SSL_CTX_use_PrivateKey(ctx.get(), key.get()) != 1) {
    identity.error = LastOpenSslError("context");
    return identity;
  }
  identity.certificatePem = ToPem(cert.get());
  identity.context = std::move(ctx);
  return identity;
}

}  // namespace brisklet::test

namespace brisklet::test {

TlsIdentity SharedTestIdentity() {
  // The identity is allocated once and never deleted, so its context stays alive through static
  // destruction. Any failure aborts the process, because no TLS test can run without it.
  static TlsIdentity* shared = [] {
    auto* made = new TlsIdentity(MakeSelfSignedIdentity());
    if (!made->context) {
      std::fprintf(stderr, "test TLS identity: %s\n", made->error.c_str());
      std::abort();
    }
    return made;
  }();
  TlsIdentity copy;
  // The extra reference pairs with the copy's SslCtxPtr, which frees once when destroyed. Without
  // it, dropping the first copy would free the shared context.
  SSL_CTX_up_ref(shared->context.get());
  copy.context.reset(shared->context.get());
  copy.certificatePem = shared->certificatePem;
  return copy;
}

namespace {

// Set once inside call_once, then read by the atexit handler.
std::string* certificateFile = nullptr;

void RemoveCertificateFile() {
  std::error_code ignored;
  std::filesystem::remove(*certificateFile, ignored);
}

}  // namespace

std::string TestCertificateFile() {
  static std::once_flag once;
  std::call_once(once, [] {
    // The process id in the file name keeps test processes running at the same time from
    // overwriting each other's file, e.g. brisklet-test-ca-1234.pem in the temp directory.
    certificateFile = new std::string((std::filesystem::temp_directory_path() /
                                       ("brisklet-test-ca-" + std::to_string(getpid()) + ".pem"))
                                          .string());
    // The stream is a temporary, so it is flushed and closed before removal is registered and
    // before any caller receives the path.
    std::ofstream(*certificateFile, std::ios::binary | std::ios::trunc)
        << SharedTestIdentity().certificatePem;
    // Removal passes an error_code, so a file that is already gone raises no exception at exit.
    std::atexit(RemoveCertificateFile);
  });
  return *certificateFile;
}

void TrustTestIdentity() {
  static std::once_flag once;
  std::call_once(once, [] {
    // call_once makes every later call a no-op; the policy turns verification on and names this
    // file as the CA file.
    platform::http::SetTlsPolicy({.verify = true, .caFile = TestCertificateFile()});
  });
}

}  // namespace brisklet::test
