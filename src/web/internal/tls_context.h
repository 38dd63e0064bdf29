// The OpenSSL context behind TlsContextPtr, and how it is made from the files.
#pragma once

#include <memory>
#include <string>

#include <boost/asio/ssl.hpp>

#include "twerrors/twerrors.h"
#include "web/internal/ticket_keys.h"

namespace tidewren::web::internal {

// Thread contract: not changed once made; connections on every socket thread make their SSL
// objects from it at once (OpenSSL's SSL_new is safe so).
struct TlsContext {
  explicit TlsContext(std::shared_ptr<TicketKeys> keys)
      : ssl(boost::asio::ssl::context::tls_server), tickets(std::move(keys)) {}
  // Not changed once made; mutable only because Asio's stream takes it by reference.
  mutable boost::asio::ssl::context ssl;
  std::shared_ptr<TicketKeys> tickets;  // read by the context's ticket callback
};

// A server context for the PEM files, with the protocol settings of TlsContextPtr; an error
// names the file that does not load, or says the key does not match the certificate.
twerrors::Result<std::shared_ptr<const TlsContext>> MakeTlsContext(const std::string& cert_file,
                                                                    const std::string& key_file,
                                                                    std::shared_ptr<TicketKeys> tickets);

}  // namespace tidewren::web::internal
