// tidewren-admin user: each command's output and exit status against a served store, what the
// service then answers, invites at registration, and what the commands refuse.
#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "e2e/harness.h"

namespace tidewren::e2e {
namespace {

using nlohmann::json;

constexpr const char* kDisabledRegistration = R"({"error":{"code":403,"text":"Registration is disabled"}})";

// The service on either driver, with the user commands run against its configuration: on
// PostgreSQL while it runs, on the embedded store while it is stopped (it holds the lock).
class AdminUser : public ::testing::Test {
 protected:
  void SetUp() override { StartWith(false); }

  void StartWith(bool allow_register) {
    ServerOptions options;
    options.allow_register = allow_register;
    server_ = std::make_unique<Server>(options);
    ASSERT_TRUE(server_->Start());
  }

  RunResult User(const std::vector<std::string>& args, const std::optional<std::string>& input = std::nullopt) {
    std::vector<std::string> argv{"user", "--conf", server_->ConfigPath()};
    argv.insert(argv.end(), args.begin(), args.end());
    const bool embedded = server_->Options().driver == "bolt";
    if (embedded) server_->Stop();
    RunResult r = RunProgramWithInput(TIDEWREN_ADMIN_BIN, argv, input, 60);
    if (embedded) {
      EXPECT_TRUE(server_->Start());
    }
    return r;
  }

  Response Call(const std::string& method, const std::string& path, const std::string& body = "",
                const Headers& headers = {}) {
    auto r = server_->Request(method, path, body, headers);
    EXPECT_TRUE(r) << r.error();
    return r ? *r : Response{};
  }

  Response Login(const std::string& name, const std::string& password) {
    return Call("POST", "/api/user/login", json{{"username", name}, {"password", password}}.dump());
  }

  // A session of the user (its cookie).
  Headers Session(const std::string& name, const std::string& password) {
    Response r = Login(name, password);
    EXPECT_EQ(r.status, 200) << r.body;
    CookieJar jar;
    jar.Update(r);
    return jar.With();
  }

  std::string Token(const Headers& session) {
    Response r = Call("POST", "/api/user/tokens", R"({"name":"n"})", session);
    EXPECT_EQ(r.status, 200) << r.body;
    return json::parse(r.body, nullptr, false).value("secret", "");
  }

  static Headers Bearer(const std::string& secret) { return {{"Authorization", "Bearer " + secret}}; }

  Response Register(const std::string& name, const json& invite) {
    json body{{"username", name}, {"password", "secret12"}};
    if (!invite.is_null()) body["invite"] = invite;
    return Call("POST", "/api/user/register", body.dump());
  }

  std::unique_ptr<Server> server_;
};

TEST_F(AdminUser, CreateListResetDisableEnableDelete) {
  RunResult made = User({"create", "ann"}, "secret12\n");
  EXPECT_EQ(made.status, 0) << made.err;
  EXPECT_EQ(made.out, "created ann\n");
  for (const auto& [name, input, error] : std::vector<std::tuple<std::string, std::optional<std::string>, std::string>>{
           {"ann", "secret12\n", "user create: Username is not available\n"},
           {"bob", "abc\n", "user create: Password is too short\n"},
           {"bob", std::nullopt, "user create: no password on standard input\n"},
       }) {
    RunResult r = User({"create", name}, input);
    EXPECT_EQ(r.status, 1) << name;
    EXPECT_EQ(r.err, "tidewren-admin: " + error);
  }

  // The account logs in; its session, and a token, count in the list.
  Headers session = Session("ann", "secret12");
  const std::string token = Token(session);
  EXPECT_EQ(Call("POST", "/api/activity/", R"({"name":"swim"})", session).status, 200);
  RunResult listed = User({"list"});
  EXPECT_EQ(listed.status, 0) << listed.err;
  EXPECT_TRUE(std::regex_match(listed.out, std::regex("name\tcreated\tdisabled\tactivities\tperiods\ttokens\tsessions\n"
                                                      "ann\t\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ\tno\t1\t0\t1\t1\n")))
      << listed.out;

  // A new password from standard input ends the session and the token.
  RunResult reset = User({"reset-password", "ann"}, "newpass12\n");
  EXPECT_EQ(reset.status, 0) << reset.err;
  EXPECT_EQ(reset.out, "reset the password of ann; its sessions and tokens ended\n");
  EXPECT_EQ(Call("GET", "/api/activity/", "", session).status, 401);
  EXPECT_EQ(Call("GET", "/api/activity/", "", Bearer(token)).status, 401);
  EXPECT_EQ(Login("ann", "secret12").status, 403);
  session = Session("ann", "newpass12");

  // A generated one is printed once, alone.
  RunResult generated = User({"reset-password", "ann", "--generate"});
  EXPECT_EQ(generated.status, 0) << generated.err;
  ASSERT_TRUE(std::regex_match(generated.out, std::regex("[0-9a-z]{20}\n"))) << generated.out;
  EXPECT_EQ(Call("GET", "/api/activity/", "", session).status, 401);
  EXPECT_EQ(Login("ann", "newpass12").status, 403);
  const std::string password = generated.out.substr(0, 20);
  session = Session("ann", password);
  const std::string kept = Token(session);

  // Disabled: no login; the session made before is gone, the token is refused as disabled
  // (and ended by the enable); the data stays.
  RunResult disabled = User({"disable", "ann"});
  EXPECT_EQ(disabled.status, 0) << disabled.err;
  EXPECT_EQ(disabled.out, "disabled ann; its sessions ended, its tokens are refused and end when it is enabled\n");
  Response refused = Login("ann", password);
  EXPECT_EQ(refused.status, 403);
  EXPECT_EQ(refused.body, R"({"error":{"code":403,"text":"Account disabled"}})");
  EXPECT_EQ(Call("GET", "/api/activity/", "", session).status, 401);
  Response byToken = Call("GET", "/api/activity/", "", Bearer(kept));
  EXPECT_EQ(byToken.status, 403);
  EXPECT_EQ(byToken.body, R"({"error":{"code":403,"text":"Account disabled"}})");
  EXPECT_NE(User({"list"}).out.find("ann\t"), std::string::npos);
  EXPECT_NE(User({"list"}).out.find("\tyes\t1\t0\t1\t0\n"), std::string::npos);

  RunResult enabled = User({"enable", "ann"});
  EXPECT_EQ(enabled.status, 0) << enabled.err;
  EXPECT_EQ(enabled.out, "enabled ann\n");
  EXPECT_EQ(Call("GET", "/api/activity/", "", Bearer(kept)).status, 401);
  session = Session("ann", password);
  Response activities = Call("GET", "/api/activity/", "", session);
  EXPECT_EQ(activities.status, 200);
  EXPECT_NE(activities.body.find("swim"), std::string::npos);

  // Deleted: nothing of the account is left, and the name is free.
  RunResult deleted = User({"delete", "ann"});
  EXPECT_EQ(deleted.status, 0) << deleted.err;
  EXPECT_EQ(deleted.out, "deleted ann with everything of theirs\n");
  EXPECT_EQ(User({"list"}).out, "name\tcreated\tdisabled\tactivities\tperiods\ttokens\tsessions\n");
  EXPECT_EQ(Call("GET", "/api/activity/", "", session).status, 401);
  EXPECT_EQ(Login("ann", password).status, 403);
  EXPECT_EQ(User({"create", "ann"}, "secret12").status, 0);

  // An unknown name.
  for (const char* command : {"disable", "enable", "delete", "reset-password"}) {
    RunResult r = User({command, "nobody"}, "whatever12\n");
    EXPECT_EQ(r.status, 1) << command;
    EXPECT_EQ(r.err, std::string("tidewren-admin: user ") + command + ": User not found\n");
  }
}

TEST_F(AdminUser, AnInviteRegistersOnceWhileRegistrationIsOff) {
  RunResult invited = User({"invite"});
  EXPECT_EQ(invited.status, 0) << invited.err;
  ASSERT_TRUE(std::regex_match(invited.out, std::regex("inv_[0-9a-z]{32}\n"))) << invited.out;
  const std::string code = invited.out.substr(0, invited.out.size() - 1);

  // Without it, or with anything but a usable code: as registration off.
  for (const json& invite : {json(), json(""), json("inv_nothing"), json(42), json(code + "x")}) {
    Response r = Register("ann", invite);
    EXPECT_EQ(r.status, 403) << invite;
    EXPECT_EQ(r.body, kDisabledRegistration) << invite;
  }
  // A taken name leaves the code for the next try.
  ASSERT_EQ(User({"create", "bob"}, "secret12\n").status, 0);
  EXPECT_EQ(Register("bob", code).status, 409);

  Response r = Register("ann", code);
  EXPECT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(Login("ann", "secret12").status, 200);
  Response again = Register("cy", code);
  EXPECT_EQ(again.status, 403);
  EXPECT_EQ(again.body, kDisabledRegistration);

  // An expired one.
  RunResult brief = User({"invite", "--valid", "1s"});
  ASSERT_EQ(brief.status, 0) << brief.err;
  std::this_thread::sleep_for(std::chrono::milliseconds(2100));
  Response late = Register("cy", brief.out.substr(0, brief.out.size() - 1));
  EXPECT_EQ(late.status, 403);
  EXPECT_EQ(late.body, kDisabledRegistration);
}

TEST_F(AdminUser, WhileRegistrationIsOpenTheInviteIsNotLookedAt) {
  StartWith(true);
  EXPECT_EQ(Register("ann", "inv_nothing").status, 200);
  EXPECT_EQ(Register("bob", 42).status, 200);
}

TEST(AdminUserRefusals, UsageErrorsExitTwo) {
  // Nothing here depends on the service's driver: once is enough.
  if (DefaultDriver() == "postgres") GTEST_SKIP();
  TempDir dir;
  const std::string conf = dir.Write("a.yaml", "database:\n  driver: bolt\n  path: " + json(dir.Path() + "/a.db").dump() + "\n");
  struct usageCase {
    std::vector<std::string> args;
    std::string error;
  };
  for (const usageCase& c : std::vector<usageCase>{
           {{"user"}, "user: --conf FILE is required"},
           {{"user", "list", "--conf"}, "user: --conf needs a file"},
           {{"user", "--conf", conf, "--conf", conf, "list"}, "user: --conf given twice"},
           {{"user", "--conf", conf}, "user: no command given (list, create, reset-password, disable, enable, delete, invite)"},
           {{"user", "--conf", conf, "frobnicate"}, "user: unknown command frobnicate"},
           {{"user", "--conf", conf, "--force", "list"}, "user: unknown argument --force"},
           {{"user", "--conf", conf, "create"}, "user: create needs a NAME"},
           {{"user", "--conf", conf, "disable", "ann", "bob"}, "user: disable: unexpected argument bob"},
           {{"user", "--conf", conf, "list", "ann"}, "user: list: unexpected argument ann"},
           {{"user", "--conf", conf, "create", "ann", "--generate"}, "user: --generate is only for reset-password"},
           {{"user", "--conf", conf, "list", "--valid", "7d"}, "user: --valid is only for invite"},
           {{"user", "--conf", conf, "invite", "--valid"}, "user: --valid needs a duration"},
           {{"user", "--conf", conf, "invite", "--valid", "soon"}, "user: --valid soon is not a duration (7d, 12h, 30m)"},
           {{"user", "--conf", conf, "invite", "--valid", "0d"}, "user: --valid 0d is not a duration (7d, 12h, 30m)"},
       }) {
    RunResult r = RunProgram(TIDEWREN_ADMIN_BIN, c.args, 60);
    EXPECT_EQ(r.status, 2) << c.error;
    EXPECT_EQ(r.err, "tidewren-admin: " + c.error + "\nRun 'tidewren-admin --help' for usage.\n");
    EXPECT_EQ(r.out, "");
  }
  RunResult help = RunProgram(TIDEWREN_ADMIN_BIN, {"user", "--help"}, 60);
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("user --conf FILE invite [--valid 7d]"), std::string::npos);
  RunResult missing = RunProgram(TIDEWREN_ADMIN_BIN, {"user", "--conf", dir.Path() + "/none.yaml", "list"}, 60);
  EXPECT_EQ(missing.status, 1);
}

TEST(AdminUserRefusals, TheEmbeddedStoreIsRefusedWhileTheServiceRuns) {
  // Nothing here depends on the service's driver: once is enough.
  if (DefaultDriver() == "postgres") GTEST_SKIP();
  ServerOptions options;
  options.driver = "bolt";
  Server server(options);
  ASSERT_TRUE(server.Start());
  RunResult r = RunProgram(TIDEWREN_ADMIN_BIN, {"user", "--conf", server.ConfigPath(), "list"}, 60);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "tidewren-admin: user: " + server.ConfigPath() + ": the embedded store " + server.StorePath() +
                       " is locked by another process (a running service?): stop the service first\n");
  EXPECT_EQ(r.out, "");
}

}  // namespace
}  // namespace tidewren::e2e
