#include "web/internal/tls_context.h"

#include <fcntl.h>
#include <unistd.h>

#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string_view>

#include "twerrors/try.h"

namespace tidewren::web::internal {
namespace {

// TLS 1.2: ECDHE key exchange with AEAD ciphers only, for ECDSA and RSA keys alike. TLS 1.3
// keeps OpenSSL's own suites (all AEAD, all forward secret).
constexpr const char* kCiphers12 =
    "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256:"
    "ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-RSA-AES256-GCM-SHA384:"
    "ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-RSA-CHACHA20-POLY1305";
constexpr const char* kGroups = "X25519:P-256:P-384";
constexpr unsigned char kHttp11[] = {8, 'h', 't', 't', 'p', '/', '1', '.', '1'};

// The ex_data slot of an SSL_CTX that holds its TicketKeys.
int TicketSlot() {
  static const int slot = SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
  return slot;
}

// The latest OpenSSL error as text, the queue emptied.
std::string OpenSSLError() {
  std::string text;
  while (unsigned long e = ERR_get_error()) {
    char buf[256];
    ERR_error_string_n(e, buf, sizeof buf);
    text = buf;  // the last one says what failed most precisely
  }
  return text.empty() ? "unknown error" : text;
}

// Fails with the system's reason when `path` cannot be opened for reading.
twerrors::Status Readable(std::string_view what, const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return twerrors::Fault("tls: " + std::string(what) + " " + path + ": " + std::strerror(errno));
  ::close(fd);
  return {};
}

// Chooses http/1.1 when the client offers it; otherwise goes on without ALPN.
int SelectAlpn(SSL*, const unsigned char** out, unsigned char* outlen, const unsigned char* in, unsigned int inlen,
               void*) {
  unsigned char* chosen = nullptr;
  if (SSL_select_next_proto(&chosen, outlen, kHttp11, sizeof kHttp11, in, inlen) != OPENSSL_NPN_NEGOTIATED) {
    return SSL_TLSEXT_ERR_NOACK;
  }
  *out = chosen;
  return SSL_TLSEXT_ERR_OK;
}

// Encrypts tickets with the current key and decrypts those of the current and the previous
// one (asking the client to take a new ticket for the latter).
int TicketKey(SSL* s, unsigned char* key_name, unsigned char* iv, EVP_CIPHER_CTX* cipher, EVP_MAC_CTX* mac, int enc) {
  auto* keys = static_cast<TicketKeys*>(SSL_CTX_get_ex_data(SSL_get_SSL_CTX(s), TicketSlot()));
  if (keys == nullptr) return -1;
  const TicketKeys::Key* key = nullptr;
  bool current = true;
  if (enc == 1) {
    key = &keys->ForEncryption(std::chrono::steady_clock::now());
    if (RAND_bytes(iv, EVP_CIPHER_get_iv_length(EVP_aes_256_cbc())) != 1) return -1;
    std::memcpy(key_name, key->name.data(), key->name.size());
  } else {
    key = keys->Find(key_name, current);
    if (key == nullptr) return 0;  // unknown: a full handshake follows
  }
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_octet_string(OSSL_MAC_PARAM_KEY, const_cast<unsigned char*>(key->hmac.data()),
                                        key->hmac.size()),
      OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, const_cast<char*>("SHA256"), 0),
      OSSL_PARAM_construct_end()};
  if (EVP_MAC_CTX_set_params(mac, params) != 1) return -1;
  const int init = enc == 1 ? EVP_EncryptInit_ex(cipher, EVP_aes_256_cbc(), nullptr, key->aes.data(), iv)
                            : EVP_DecryptInit_ex(cipher, EVP_aes_256_cbc(), nullptr, key->aes.data(), iv);
  if (init != 1) return -1;
  return current ? 1 : 2;
}

}  // namespace

twerrors::Result<std::shared_ptr<const TlsContext>> MakeTlsContext(const std::string& cert_file,
                                                                    const std::string& key_file,
                                                                    std::shared_ptr<TicketKeys> tickets) {
  TW_TRY(Readable("certificate file", cert_file));
  TW_TRY(Readable("key file", key_file));
  std::shared_ptr<TlsContext> made;
  try {
    made = std::make_shared<TlsContext>(std::move(tickets));
  } catch (const std::exception& e) {
    return twerrors::Fault(std::string("tls: ") + e.what());
  }
  SSL_CTX* ctx = made->ssl.native_handle();
  ERR_clear_error();
  SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
  SSL_CTX_set_max_proto_version(ctx, TLS1_3_VERSION);
  SSL_CTX_set_options(ctx, SSL_OP_NO_COMPRESSION | SSL_OP_NO_RENEGOTIATION | SSL_OP_CIPHER_SERVER_PREFERENCE |
                               SSL_OP_PRIORITIZE_CHACHA);
  // Idle connections hand their read and write buffers back.
  SSL_CTX_set_mode(ctx, SSL_MODE_RELEASE_BUFFERS);
  // Resumption by tickets alone: no session cache to share (and lock) between threads.
  SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_OFF);
  if (SSL_CTX_set_cipher_list(ctx, kCiphers12) != 1 || SSL_CTX_set1_groups_list(ctx, kGroups) != 1) {
    return twerrors::Fault("tls: protocol settings: " + OpenSSLError());
  }
  SSL_CTX_set_alpn_select_cb(ctx, SelectAlpn, nullptr);
  SSL_CTX_set_ex_data(ctx, TicketSlot(), made->tickets.get());
  SSL_CTX_set_tlsext_ticket_key_evp_cb(ctx, TicketKey);

  if (SSL_CTX_use_certificate_chain_file(ctx, cert_file.c_str()) != 1) {
    return twerrors::Fault("tls: certificate file " + cert_file + ": " + OpenSSLError());
  }
  if (SSL_CTX_use_PrivateKey_file(ctx, key_file.c_str(), SSL_FILETYPE_PEM) != 1) {
    return twerrors::Fault("tls: key file " + key_file + ": " + OpenSSLError());
  }
  if (SSL_CTX_check_private_key(ctx) != 1) {
    return twerrors::Fault("tls: key file " + key_file + " does not match the certificate in " + cert_file);
  }
  return std::shared_ptr<const TlsContext>(std::move(made));
}

}  // namespace tidewren::web::internal
