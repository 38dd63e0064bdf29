#include "e2e_tls/tls_client.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <vector>

namespace tidewren::e2e {
namespace {

constexpr const char* kOpenSSL = "/usr/bin/openssl";

std::expected<void, std::string> Run(const std::vector<std::string>& args) {
  RunResult r = RunProgram(kOpenSSL, args, 30);
  if (r.status != 0) return std::unexpected("openssl " + args.front() + " failed: " + r.err);
  return {};
}

std::string OpenSSLError() {
  char buf[256] = "unknown error";
  if (unsigned long e = ERR_get_error()) ERR_error_string_n(e, buf, sizeof buf);
  ERR_clear_error();
  return buf;
}

// TLS over the connection's socket; owns the SSL objects, not the socket.
class TlsTransport : public Transport {
 public:
  TlsTransport(SSL_CTX* ctx, SSL* ssl, std::string session_out)
      : ctx_(ctx), ssl_(ssl), session_out_(std::move(session_out)) {}
  ~TlsTransport() override {
    if (!session_out_.empty()) SaveSession();
    SSL_free(ssl_);
    SSL_CTX_free(ctx_);
  }
  long Send(const char* data, std::size_t n) override {
    const int w = SSL_write(ssl_, data, static_cast<int>(n));
    return w > 0 ? w : -1;
  }
  long Recv(char* data, std::size_t n) override {
    const int r = SSL_read(ssl_, data, static_cast<int>(n));
    if (r > 0) return r;
    const int err = SSL_get_error(ssl_, r);
    if (err == SSL_ERROR_ZERO_RETURN) return 0;
    // A peer that closes the socket without close_notify ends the stream too.
    if (err == SSL_ERROR_SYSCALL && errno == 0) return 0;
    if (err == SSL_ERROR_SSL) {
      ERR_clear_error();
      return 0;
    }
    return -1;
  }

 private:
  void SaveSession() {
    SSL_SESSION* session = SSL_get1_session(ssl_);
    if (session == nullptr) return;
    if (SSL_SESSION_is_resumable(session) == 1) {
      if (FILE* out = std::fopen(session_out_.c_str(), "w")) {
        PEM_write_SSL_SESSION(out, session);
        std::fclose(out);
      }
    }
    SSL_SESSION_free(session);
  }

  SSL_CTX* ctx_;
  SSL* ssl_;
  const std::string session_out_;
};

}  // namespace

std::expected<CertFiles, std::string> MakeSelfSigned(const TempDir& dir, const std::string& name,
                                                     const std::string& kind) {
  CertFiles f{dir.Path() + "/" + name + ".crt", dir.Path() + "/" + name + ".key", ""};
  f.ca = f.cert;
  std::vector<std::string> args = {"req", "-x509", "-nodes", "-days", "2", "-subj", "/CN=" + name,
                                   "-addext", "subjectAltName=IP:127.0.0.1", "-keyout", f.key, "-out", f.cert};
  if (kind == "rsa") {
    args.insert(args.end(), {"-newkey", "rsa:2048"});
  } else {
    args.insert(args.end(), {"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256"});
  }
  if (auto made = Run(args); !made) return std::unexpected(made.error());
  return f;
}

std::expected<CertFiles, std::string> MakeChain(const TempDir& dir, const std::string& name) {
  const std::string p = dir.Path() + "/" + name;
  const std::vector<std::string> ec = {"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes"};
  auto with = [&](std::vector<std::string> head, const std::vector<std::string>& tail) {
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
  };
  const std::string ext = p + ".ext";
  dir.Write(name + ".ext",
            "[ca]\nbasicConstraints=critical,CA:true\nkeyUsage=critical,keyCertSign,cRLSign\n"
            "[leaf]\nbasicConstraints=CA:false\nsubjectAltName=IP:127.0.0.1\n");
  for (const auto& step : std::vector<std::vector<std::string>>{
           with({"req", "-x509", "-days", "2", "-subj", "/CN=" + name + " root", "-addext",
                 "basicConstraints=critical,CA:true", "-keyout", p + "-root.key", "-out", p + "-root.crt"},
                ec),
           with({"req", "-subj", "/CN=" + name + " intermediate", "-keyout", p + "-int.key", "-out", p + "-int.csr"}, ec),
           {"x509", "-req", "-days", "2", "-in", p + "-int.csr", "-CA", p + "-root.crt", "-CAkey", p + "-root.key",
            "-CAcreateserial", "-extfile", ext, "-extensions", "ca", "-out", p + "-int.crt"},
           with({"req", "-subj", "/CN=" + name, "-keyout", p + ".key", "-out", p + ".csr"}, ec),
           {"x509", "-req", "-days", "2", "-in", p + ".csr", "-CA", p + "-int.crt", "-CAkey", p + "-int.key",
            "-CAcreateserial", "-extfile", ext, "-extensions", "leaf", "-out", p + "-leaf.crt"}}) {
    if (auto made = Run(step); !made) return std::unexpected(made.error());
  }
  const std::string cert = dir.Write(name + ".crt", ReadFile(p + "-leaf.crt") + ReadFile(p + "-int.crt"));
  return CertFiles{cert, p + ".key", p + "-root.crt"};
}

std::expected<Connection, std::string> ConnectTls(int port, const TlsOptions& options, TlsSeen* seen) {
  auto raw = Connection::Open(port);
  if (!raw) return std::unexpected(raw.error());
  const int fd = ::dup(raw->Fd());
  raw->Close();
  if (fd < 0) return std::unexpected("dup failed");
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  if (options.max_version != 0) {
    SSL_CTX_set_min_proto_version(ctx, TLS1_VERSION);
    SSL_CTX_set_max_proto_version(ctx, options.max_version);
    SSL_CTX_set_security_level(ctx, 0);  // let the old protocol be offered at all
  }
  if (!options.ca.empty()) {
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
    if (SSL_CTX_load_verify_locations(ctx, options.ca.c_str(), nullptr) != 1) {
      SSL_CTX_free(ctx);
      ::close(fd);
      return std::unexpected("cannot load " + options.ca);
    }
  }
  static constexpr unsigned char kAlpn[] = {8, 'h', 't', 't', 'p', '/', '1', '.', '1'};
  SSL_CTX_set_alpn_protos(ctx, kAlpn, sizeof kAlpn);
  SSL* ssl = SSL_new(ctx);
  auto transport = std::make_unique<TlsTransport>(ctx, ssl, options.session_out);
  if (!options.ca.empty()) X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), "127.0.0.1");
  if (!options.session_in.empty()) {
    if (FILE* in = std::fopen(options.session_in.c_str(), "r")) {
      if (SSL_SESSION* session = PEM_read_SSL_SESSION(in, nullptr, nullptr, nullptr)) {
        SSL_set_session(ssl, session);
        SSL_SESSION_free(session);
      }
      std::fclose(in);
    }
  }
  SSL_set_fd(ssl, fd);
  if (SSL_connect(ssl) != 1) {
    std::string why = OpenSSLError();
    transport.reset();
    ::close(fd);
    return std::unexpected("handshake failed: " + why);
  }
  if (seen != nullptr) {
    seen->version = SSL_get_version(ssl);
    const unsigned char* alpn = nullptr;
    unsigned int alpn_len = 0;
    SSL_get0_alpn_selected(ssl, &alpn, &alpn_len);
    seen->alpn.assign(reinterpret_cast<const char*>(alpn), alpn_len);
    seen->resumed = SSL_session_reused(ssl) == 1;
    if (X509* cert = SSL_get1_peer_certificate(ssl)) {
      char cn[256] = "";
      X509_NAME_get_text_by_NID(X509_get_subject_name(cert), NID_commonName, cn, sizeof cn);
      seen->subject_cn = cn;
      X509_free(cert);
    }
  }
  return Connection::Over(fd, "127.0.0.1:" + std::to_string(port), std::move(transport));
}

}  // namespace tidewren::e2e
