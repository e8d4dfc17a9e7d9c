#pragma once
// How every exchange of the process checks the certificates of HTTPS servers: Transfer (and so
// WebRequest, ApiSession, the engines) reads the policy at the start of each exchange.
//
// Checking is on by default, against the system's trust store. brisklet.conf's [network]
// section may switch it off (verify_tls = false) or name one more trust anchor (ca_file); the
// program puts the file's choice in force once at start-up, before any exchange.
#include <string>

namespace brisklet::platform::http {

struct TlsPolicy {
  bool verify = true;  // false: no certificate is checked, whatever a request asks
  std::string caFile;  // PEM file of one more trust anchor (file-system path); empty: none
};

// Safe to call from any thread; exchanges already running keep the policy they started with.
void SetTlsPolicy(TlsPolicy policy);
TlsPolicy CurrentTlsPolicy();

}  // namespace brisklet::platform::http
