#pragma once
// A TLS server identity made in memory: a fresh P-256 key and a self-signed certificate for
// 127.0.0.1 and localhost (or other names), valid from an hour ago for a day. Nothing touches the
// disk.
#include <openssl/ssl.h>

#include <memory>
#include <string>

namespace brisklet::test {

struct SslCtxFree {
  void operator()(SSL_CTX* ctx) const { SSL_CTX_free(ctx); }
};
using SslCtxPtr = std::unique_ptr<SSL_CTX, SslCtxFree>;

struct TlsIdentity {
  SslCtxPtr context;           // a server context holding the key and certificate; null on failure
  std::string certificatePem;  // the certificate, for clients that want to verify it
  std::string error;           // why context is null
};

// `names`: the subjectAltName entries the certificate is for.
TlsIdentity MakeSelfSignedIdentity(const std::string& names = "IP:127.0.0.1,DNS:localhost");

// The identity TLS test servers share, made once per process; its context is handed out with a
// reference of its own each time.
TlsIdentity SharedTestIdentity();

// The shared identity's certificate in a PEM file (written once per process, removed at exit):
// the trust anchor the tests name, where the program's users name theirs in ca_file.
std::string TestCertificateFile();

// Makes TestCertificateFile() the extra trust anchor of the HTTP layer's process-wide TLS
// policy, once per process (the first TLS test server does it), with checking on: the tests
// reach their own HTTPS servers the way the program reaches a server whose certificate the user
// named in brisklet.conf.
void TrustTestIdentity();

}  // namespace brisklet::test
