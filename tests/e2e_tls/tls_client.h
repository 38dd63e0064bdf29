// TLS for the end-to-end tests: throw-away certificates made with the openssl command, and
// harness connections that speak TLS through OpenSSL.
#pragma once

#include <expected>
#include <string>

#include "e2e/harness.h"

namespace tidewren::e2e {

// A certificate and its key in PEM files; `ca` is the file a client trusts to verify it.
struct CertFiles {
  std::string cert;  // the leaf, then any intermediate
  std::string key;
  std::string ca;
};

// A self-signed certificate for 127.0.0.1 named `name`: "ec" (P-256) or "rsa" (2048 bits).
std::expected<CertFiles, std::string> MakeSelfSigned(const TempDir& dir, const std::string& name,
                                                     const std::string& kind);
// An ECDSA leaf for 127.0.0.1 signed by an intermediate signed by a root: the cert file holds
// the leaf and the intermediate; `ca` is the root alone.
std::expected<CertFiles, std::string> MakeChain(const TempDir& dir, const std::string& name);

// What a TLS client saw of a handshake.
struct TlsSeen {
  std::string subject_cn;  // the server certificate's common name
  std::string version;     // "TLSv1.3"
  std::string alpn;        // the protocol chosen, or ""
  bool resumed = false;
};

struct TlsOptions {
  std::string ca;           // verify against this file; empty: no verification
  int max_version = 0;      // e.g. TLS1_1_VERSION; 0: the library's highest
  std::string session_in;   // resume the session held in this file (PEM), if any
  // Where the session goes (PEM) when the connection closes; TLS 1.3 sends its tickets after
  // the handshake, so read an answer first.
  std::string session_out;
};

// A harness connection over TLS to 127.0.0.1:`port`, handshaken (ALPN http/1.1 offered).
std::expected<Connection, std::string> ConnectTls(int port, const TlsOptions& options = {}, TlsSeen* seen = nullptr);

}  // namespace tidewren::e2e
