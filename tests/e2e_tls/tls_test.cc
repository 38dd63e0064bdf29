// HTTPS on the API listener: the same answers as plain HTTP, certificates swapped on SIGHUP,
// the redirect listener, the Secure cookie and the start-up errors.
#include <gtest/gtest.h>
#include <openssl/ssl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "e2e_tls/tls_client.h"

namespace tidewren::e2e {
namespace {

using namespace std::chrono_literals;

template <class T>
T Must(std::expected<T, std::string> r) {
  if (!r) {
    ADD_FAILURE() << r.error();
    return T{};
  }
  return std::move(*r);
}

Connection MustConnect(std::expected<Connection, std::string> c) {
  if (!c) throw std::runtime_error(c.error());
  return std::move(*c);
}

// The server section lines of HTTPS with `files`.
std::string TlsYaml(const CertFiles& files, const std::string& more = "") {
  return "  tls:\n    cert_file: \"" + files.cert + "\"\n    key_file: \"" + files.key + "\"\n" + more;
}

std::string Credentials(const std::string& name) {
  return R"({"username":")" + name + R"(","password":"secret12"})";
}

// An answer in a form that two servers give alike: random IDs and the session cookie's value
// masked, and Secure left out of the cookie (it is checked on its own below).
std::string Comparable(const Response& r) {
  static const std::regex id(R"re("(id|userId)":"[^"]*")re");
  static const std::regex cookie("tidewren_sessid=[^;]*");
  std::string text = std::to_string(r.status) + " " + r.reason + "\n";
  for (const auto& [name, value] : r.headers) {
    std::string v = std::regex_replace(value, cookie, "tidewren_sessid=*");
    if (auto secure = v.find("; Secure"); secure != std::string::npos) v.erase(secure, 8);
    text += name + ": " + v + "\n";
  }
  return text + "\n" + std::regex_replace(r.body, id, "\"$1\":\"*\"");
}

// The answers of a fixed series of requests, on keep-alive connections from `connect` (a new
// one after an answer that closes its connection).
std::vector<std::string> Script(const std::function<Connection()>& connect) {
  Connection c = connect();
  struct Step {
    std::string method, path, body;
    Headers headers;
    bool session = false;
  };
  const std::string big(70 << 10, 'x');
  const std::vector<Step> steps = {
      {"GET", "/api/activity", "", {}},
      {"GET", "/api/nothing", "", {}},
      {"HEAD", "/api/user/", "", {}},
      {"POST", "/api/user/register", Credentials("ann"), {}},
      {"POST", "/api/user/register", Credentials("ann"), {}},
      {"POST", "/api/user/login", R"({"username":"ann","password":"wrong"})", {}},
      {"POST", "/api/user/login", Credentials("ann"), {}},
      {"GET", "/api/user/", "", {}, true},
      {"POST", "/api/activity/", R"({"name":"Swim","dailyBonus":2})", {}, true},
      {"GET", "/api/activity/", "", {}, true},
      {"POST", "/api/activity/", "{not json", {}, true},
      {"POST", "/api/period/", "{}", {{"Sec-Fetch-Site", "cross-site"}}, true},
      {"PATCH", "/api/activity/NOPE", "{}", {}, true},
      {"POST", "/api/user/register", big, {}},
  };
  std::vector<std::string> answers;
  std::string session;
  for (const Step& s : steps) {
    Headers headers = s.headers;
    if (s.session) headers.emplace_back("Cookie", "tidewren_sessid=" + session);
    Response r;
    if (s.method == "HEAD") {
      EXPECT_TRUE(c.SendRaw("HEAD " + s.path + " HTTP/1.1\r\nHost: t\r\n\r\n"));
      r = Must(c.ReadResponse(true));
    } else {
      r = Must(c.Request(s.method, s.path, s.body, headers));
    }
    for (const std::string& set : r.HeaderValues("Set-Cookie")) {
      std::smatch m;
      if (std::regex_search(set, m, std::regex("tidewren_sessid=([^;]+)"))) session = m[1];
    }
    answers.push_back(s.method + " " + s.path + " -> " + Comparable(r));
    if (r.Header("Connection") == "close") c = connect();
  }
  return answers;
}

class TlsServe : public ::testing::Test {
 protected:
  TempDir certs;
};

TEST_F(TlsServe, TheApiAnswersTheSameBytesOverTlsWithEcdsaChainAndRsa) {
  Server plain;
  ASSERT_TRUE(plain.Start());
  const std::vector<std::string> want = Script([&] { return MustConnect(plain.Connect()); });

  for (const auto& [label, files] : {std::pair{"ECDSA with a chain", MakeChain(certs, "ec")},
                                     std::pair{"RSA", MakeSelfSigned(certs, "rsa", "rsa")}}) {
    SCOPED_TRACE(label);
    ASSERT_TRUE(files) << files.error();
    Server tls(ServerOptions{.extra_yaml = TlsYaml(*files)});
    ASSERT_TRUE(tls.Start());
    TlsSeen seen;
    MustConnect(ConnectTls(tls.Port(), {.ca = files->ca}, &seen));  // verifies the chain
    EXPECT_EQ(seen.version, "TLSv1.3");
    EXPECT_EQ(seen.alpn, "http/1.1");
    EXPECT_EQ(Script([&] { return MustConnect(ConnectTls(tls.Port(), {.ca = files->ca})); }), want);

    // TLS 1.2 with forward secrecy still; anything older is refused.
    Connection tls12 = MustConnect(ConnectTls(tls.Port(), {.ca = files->ca, .max_version = TLS1_2_VERSION}, &seen));
    EXPECT_EQ(seen.version, "TLSv1.2");
    EXPECT_EQ(Must(tls12.Request("GET", "/api/nothing")).status, 404);
    EXPECT_FALSE(ConnectTls(tls.Port(), {.max_version = TLS1_1_VERSION}));
  }
}

TEST_F(TlsServe, PlainHttpToTheTlsPortIsRefusedWithAPlainAnswerAndHandshakesAreCounted) {
  auto files = MakeSelfSigned(certs, "ec", "ec");
  ASSERT_TRUE(files) << files.error();
  Server tls(ServerOptions{.extra_yaml = TlsYaml(*files) + std::string(kMetricsListenYaml)});
  ASSERT_TRUE(tls.Start());

  Connection plain = MustConnect(tls.Connect());
  ASSERT_TRUE(plain.SendRaw("GET /api/user/ HTTP/1.1\r\nHost: t\r\n\r\n"));
  std::string answer = Must(plain.ReadUntilClose());
  EXPECT_TRUE(answer.starts_with("HTTP/1.1 400 Bad Request\r\n")) << answer;
  EXPECT_NE(answer.find("this port speaks HTTPS only"), std::string::npos);

  Connection garbage = MustConnect(tls.Connect());
  ASSERT_TRUE(garbage.SendRaw(std::string("\x00\x01\x02\x03", 4)));
  EXPECT_EQ(Must(garbage.ReadUntilClose()), "");  // closed, no answer
  ASSERT_TRUE(tls.Running());
  EXPECT_EQ(Must(MustConnect(ConnectTls(tls.Port())).Request("GET", "/api/nothing")).status, 404);

  // The metrics listener stays plain and counts the handshakes by how they ended.
  const std::string metrics = Must(MustConnect(Connection::Open(tls.MetricsPort())).Request("GET", "/metrics")).body;
  for (const char* line : {"tidewren_tls_handshakes_total{result=\"plain_http\"} 1\n",
                           "tidewren_tls_handshakes_total{result=\"failed\"} 1\n",
                           "tidewren_tls_handshakes_total{result=\"done\"} 1\n",
                           "tidewren_tls_handshake_duration_seconds_count 1\n"}) {
    EXPECT_NE(metrics.find(line), std::string::npos) << line << metrics;
  }
}

TEST_F(TlsServe, SighupSwapsTheCertificateForNewConnectionsAndABrokenFileKeepsTheOld) {
  auto first = MakeSelfSigned(certs, "first", "ec");
  auto second = MakeSelfSigned(certs, "second", "rsa");
  ASSERT_TRUE(first && second);
  // The files the server reads, replaced as renewal tools do: written beside, renamed over.
  const std::string cert = certs.Write("live.crt", ReadFile(first->cert));
  const std::string key = certs.Write("live.key", ReadFile(first->key));
  auto replace = [&](const std::string& path, const std::string& content) {
    const std::string temp = certs.Write("next.tmp", content);
    std::filesystem::rename(temp, path);
  };
  Server tls(ServerOptions{.extra_yaml = TlsYaml({cert, key, ""})});
  ASSERT_TRUE(tls.Start());

  TlsSeen seen;
  const std::string session = certs.Path() + "/session.pem";
  Connection kept = MustConnect(ConnectTls(tls.Port(), {.session_out = session}, &seen));
  EXPECT_EQ(seen.subject_cn, "first");
  EXPECT_EQ(Must(kept.Request("GET", "/api/nothing")).status, 404);

  replace(cert, ReadFile(second->cert));
  replace(key, ReadFile(second->key));
  ASSERT_EQ(::kill(tls.Pid(), SIGHUP), 0);
  ASSERT_TRUE(WaitFor([&] { return tls.LastRunStderr().find("TLS certificate reloaded (SIGHUP)") != std::string::npos; },
                      5s));
  ASSERT_TRUE(ConnectTls(tls.Port(), {}, &seen));
  EXPECT_EQ(seen.subject_cn, "second");
  // The open connection goes on with the certificate it began with.
  EXPECT_EQ(Must(kept.Request("GET", "/api/user/")).status, 200);
  kept.Close();  // its session saved
  // Tickets survive the reload: a session from before it resumes.
  ASSERT_TRUE(ConnectTls(tls.Port(), {.session_in = session}, &seen));
  EXPECT_TRUE(seen.resumed);

  // A broken certificate (and a key that does not match) keep the loaded one, with one line.
  replace(cert, "-----BEGIN CERTIFICATE-----\nnot base64\n-----END CERTIFICATE-----\n");
  ASSERT_EQ(::kill(tls.Pid(), SIGHUP), 0);
  ASSERT_TRUE(WaitFor([&] { return tls.LastRunStderr().find("TLS reload (SIGHUP) failed") != std::string::npos; }, 5s));
  replace(cert, ReadFile(first->cert));  // the key is still the second's
  ASSERT_EQ(::kill(tls.Pid(), SIGHUP), 0);
  ASSERT_TRUE(WaitFor([&] { return tls.LastRunStderr().find("does not match the certificate") != std::string::npos; }, 5s));
  ASSERT_TRUE(ConnectTls(tls.Port(), {}, &seen));
  EXPECT_EQ(seen.subject_cn, "second");
  EXPECT_TRUE(tls.Running());
}

TEST_F(TlsServe, TheRedirectListenerSendsEveryRequestToTheTlsPortAndHstsIsSentOverTls) {
  auto files = MakeSelfSigned(certs, "ec", "ec");
  ASSERT_TRUE(files) << files.error();
  Server tls(ServerOptions{.extra_yaml = TlsYaml(*files, "    redirect_listen: \"127.0.0.1:0\"\n    hsts: 8760h\n")});
  ASSERT_TRUE(tls.Start());
  ASSERT_GT(tls.RedirectPort(), 0);
  const std::string port = std::to_string(tls.Port());

  const struct {
    std::string method, target, host, location;
  } cases[] = {
      {"GET", "/api/activity/?x=1&y=%20", "example.org:8080", "https://example.org:" + port + "/api/activity/?x=1&y=%20"},
      {"POST", "/api/user/login", "example.org", "https://example.org:" + port + "/api/user/login"},
      {"GET", "/", "[::1]:80", "https://[::1]:" + port + "/"},
      {"DELETE", "/api/period/P1", "127.0.0.1", "https://127.0.0.1:" + port + "/api/period/P1"},
  };
  for (const auto& k : cases) {
    auto c = MustConnect(Connection::Open(tls.RedirectPort()));
    Response r = Must(c.Request(k.method, k.target, k.method == "GET" ? "" : "{}", {{"Host", k.host}}));
    EXPECT_EQ(r.status, 308) << k.method << " " << k.target;
    EXPECT_EQ(r.Header("Location"), k.location);
    EXPECT_EQ(r.Header("Strict-Transport-Security"), "");  // meaningless over plain HTTP
  }
  auto old = MustConnect(Connection::Open(tls.RedirectPort()));
  ASSERT_TRUE(old.SendRaw("GET /x HTTP/1.0\r\n\r\n"));
  EXPECT_EQ(Must(old.ReadResponse()).status, 400);  // no host to send it to

  Response over_tls = Must(MustConnect(ConnectTls(tls.Port())).Request("GET", "/api/user/"));
  EXPECT_EQ(over_tls.Header("Strict-Transport-Security"), "max-age=31536000");
}

// The session cookie of a login, as set.
std::string LoginCookie(Connection c, const Headers& headers = {}) {
  EXPECT_EQ(Must(c.Request("POST", "/api/user/register", Credentials("bob"), headers)).status, 200);
  Response login = Must(c.Request("POST", "/api/user/login", Credentials("bob"), headers));
  return login.Header("Set-Cookie");
}

TEST_F(TlsServe, TheSessionCookieIsSecureExactlyWhenTheClientUsedHttps) {
  auto files = MakeSelfSigned(certs, "ec", "ec");
  ASSERT_TRUE(files) << files.error();
  const std::string plain_form = "; Path=/; Max-Age=1209600; HttpOnly; SameSite=Lax";
  const std::string secure_form = "; Path=/; Max-Age=1209600; HttpOnly; Secure; SameSite=Lax";
  auto form = [](const std::string& cookie) { return cookie.substr(cookie.find(';')); };

  Server tls(ServerOptions{.extra_yaml = TlsYaml(*files)});
  ASSERT_TRUE(tls.Start());
  EXPECT_EQ(form(LoginCookie(MustConnect(ConnectTls(tls.Port())))), secure_form);
  // The cross-site check takes the scheme: an http origin is another site to an https server.
  Connection c = MustConnect(ConnectTls(tls.Port()));
  const std::string self = "127.0.0.1:" + std::to_string(tls.Port());
  EXPECT_EQ(Must(c.Request("POST", "/api/user/logout", "", {{"Origin", "http://" + self}})).status, 403);
  c = MustConnect(ConnectTls(tls.Port()));  // a refusal closes its connection
  // Past the check, the request needs a session it has not got.
  EXPECT_EQ(Must(c.Request("POST", "/api/user/logout", "", {{"Origin", "https://" + self}})).status, 401);

  const struct {
    std::string trusted;
    Headers headers;
    std::string want;
  } behind[] = {
      {"[\"127.0.0.0/8\"]", {{"X-Forwarded-Proto", "https"}}, secure_form},
      {"[\"127.0.0.0/8\"]", {{"X-Forwarded-Proto", "HTTPS, http"}}, secure_form},
      {"[\"127.0.0.0/8\"]", {{"X-Forwarded-Proto", "http"}}, plain_form},
      {"[\"127.0.0.0/8\"]", {}, plain_form},
      {"[\"10.0.0.0/8\"]", {{"X-Forwarded-Proto", "https"}}, plain_form},  // not from a trusted proxy
      {"[]", {}, plain_form},
  };
  for (const auto& k : behind) {
    Server plain(ServerOptions{.extra_yaml = "  trusted_proxies: " + k.trusted + "\n"});
    ASSERT_TRUE(plain.Start());
    EXPECT_EQ(form(LoginCookie(MustConnect(plain.Connect()), k.headers)), k.want)
        << k.trusted << " " << (k.headers.empty() ? "" : k.headers[0].second);
  }
}

TEST_F(TlsServe, StartUpStopsWithOneClearLineForFilesThatDoNotDo) {
  auto ec = MakeSelfSigned(certs, "ec", "ec");
  auto rsa = MakeSelfSigned(certs, "rsa", "rsa");
  ASSERT_TRUE(ec && rsa);
  const std::string missing = certs.Path() + "/missing.pem";
  const std::string not_pem = certs.Write("garbage.pem", "hello\n");
  const struct {
    std::string yaml, want;
  } cases[] = {
      {"  tls:\n    cert_file: \"" + ec->cert + "\"\n", "tls: server.tls.cert_file is set without server.tls.key_file"},
      {"  tls:\n    key_file: \"" + ec->key + "\"\n", "tls: server.tls.key_file is set without server.tls.cert_file"},
      {TlsYaml({missing, ec->key, ""}), "tls: certificate file " + missing + ": No such file or directory"},
      {TlsYaml({ec->cert, missing, ""}), "tls: key file " + missing + ": No such file or directory"},
      {TlsYaml({not_pem, ec->key, ""}), "tls: certificate file " + not_pem + ": "},
      {TlsYaml({ec->cert, certs.Path(), ""}), "tls: key file " + certs.Path() + ": "},
      {TlsYaml({ec->cert, rsa->key, ""}), "tls: key file " + rsa->key + " does not match the certificate in " + ec->cert},
      {"  tls:\n    redirect_listen: \":0\"\n", "tls: server.tls.redirect_listen needs server.tls.cert_file and key_file"},
  };
  for (const auto& k : cases) {
    Server s(ServerOptions{.extra_yaml = k.yaml});
    auto started = s.Start();
    ASSERT_FALSE(started) << k.yaml;
    EXPECT_NE(started.error().find("server exited with status 1"), std::string::npos) << started.error();
    EXPECT_NE(started.error().find(k.want), std::string::npos) << started.error();
  }
  if (::geteuid() != 0) {  // root reads any file
    const std::string locked = certs.Write("locked.key", ReadFile(ec->key));
    ::chmod(locked.c_str(), 0);
    Server s(ServerOptions{.extra_yaml = TlsYaml({ec->cert, locked, ""})});
    auto started = s.Start();
    ASSERT_FALSE(started);
    EXPECT_NE(started.error().find("tls: key file " + locked + ": Permission denied"), std::string::npos);
  }
}

}  // namespace
}  // namespace tidewren::e2e
