// HTTPS for a listener: the certificate and key files, loaded into a TLS context that a
// server uses for every new connection, and loaded again when they change.
#pragma once

#include <memory>
#include <string>
#include <sys/types.h>

#include "twerrors/twerrors.h"

namespace tidewren::web {

class Router;

namespace internal {
class TicketKeys;
struct TlsContext;
}  // namespace internal

// One loaded certificate chain and key with the protocol settings (TLS 1.2 and 1.3, forward
// secret AEAD ciphers only, ALPN http/1.1, session tickets); immutable. A connection keeps
// the one it began with.
using TlsContextPtr = std::shared_ptr<const internal::TlsContext>;

// The certificate and key files of a listener and the context last loaded from them.
// Thread contract: one thread at a time (start-up, then the thread that takes SIGHUP).
class TlsFiles {
 public:
  // Loads `cert_file` (PEM: the certificate, then the chain) and `key_file` (PEM); fails
  // with one line naming the file or the mismatch.
  static twerrors::Result<std::unique_ptr<TlsFiles>> Load(std::string cert_file, std::string key_file);
  ~TlsFiles();
  TlsFiles(const TlsFiles&) = delete;
  TlsFiles& operator=(const TlsFiles&) = delete;

  // Loads the files again; on failure the context so far stays current.
  twerrors::Status Reload();
  // Whether either file differs (inode, size or modification time) from when it was last
  // loaded or tried.
  bool Changed() const;
  const TlsContextPtr& Current() const { return current_; }

 private:
  struct Identity {
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = 0;
    long long mtime_ns = 0;
    bool operator==(const Identity&) const = default;
  };
  TlsFiles(std::string cert_file, std::string key_file);
  Identity Stat(const std::string& path) const;

  const std::string cert_file_, key_file_;
  std::shared_ptr<internal::TicketKeys> tickets_;  // shared by every context loaded here
  TlsContextPtr current_;
  Identity cert_seen_, key_seen_;
};

// Makes `router` answer every request with 308 to the same path and query on
// https://<the request's host, without its port>[:<https_port>] (the port left out when 443),
// and nothing else; a request without a Host gets 400.
void InstallHttpsRedirect(Router& router, unsigned short https_port);

}  // namespace tidewren::web
