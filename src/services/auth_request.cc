// Registration and login for the HTTP routes: the request waits for bcrypt without a thread.
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "services/auth.h"
#include "services/auth_state.h"

namespace tidewren::services {

namespace {

// How long a client refused for a full bcrypt queue should wait.
constexpr std::chrono::seconds kBusyRetryAfter{1};

// Answers a refusal through `then`, with Retry-After on the answer.
template <class Outcome>
void refuse(web::Context& c, twerrors::TWErrorRef error, std::chrono::seconds retry_after,
            AuthService::Then<Outcome>& then) {
  c.AddHeader("Retry-After", std::to_string(retry_after.count()));
  then(c, twerrors::Fail(std::move(error)));
}

twerrors::TWErrorRef busy() { return twerrors::New(503, "Too many logins at once, try again shortly"); }
twerrors::TWErrorRef throttled() { return twerrors::New(429, "Too many failed logins, try again later"); }

}  // namespace

void AuthService::LoginRequest(web::Context& c, const std::string& name, const std::string& password,
                               Then<LoginOutcome> then) {
  State& s = *state_;
  auto admitted = s.throttle.Admit(c.Req().client_address, name);
  if (!admitted) return refuse(c, throttled(), admitted.error().retry_after, then);

  // A login between its lookup and its answer.
  struct loginFlight {
    web::Completion done;
    State::LoginStart start;
    LoginThrottle::Attempt attempt;
    Then<LoginOutcome> then;
  };
  auto flight = std::make_shared<loginFlight>(loginFlight{
      .done = c.Defer(),
      .start = s.startLogin(c.RequestContext(), name, password),
      .attempt = std::move(*admitted),
      .then = std::move(then),
  });
  // On a bcrypt thread: the check, then the rest on a worker (it writes the session).
  const bool queued = s.hashing.TrySubmit([&s, flight] {
    s.traceHash(flight->start.check.Cost(), "login");
    const bool matched = flight->start.check.Run();
    flight->done.Resume([&s, flight, matched](web::Context& c) {
      flight->then(c, s.finishLogin(c.RequestContext(), std::move(flight->start.user), matched, &flight->attempt));
    });
  });
  if (!queued) {
    // Not counted as an attempt: the password was never checked.
    flight->done.Resume([flight](web::Context& c) { refuse(c, busy(), kBusyRetryAfter, flight->then); });
  }
}

void AuthService::RegisterRequest(web::Context& c, const std::string& name, const std::string& password,
                                  Then<RegisterOutcome> then) {
  State& s = *state_;
  auto user = s.startRegister(c.RequestContext(), name, password);
  if (!user) return then(c, twerrors::Fail(user.error()));

  // A registration between its checks and its answer.
  struct registerFlight {
    web::Completion done;
    models::User user;
    std::string password;
    Then<RegisterOutcome> then;
  };
  auto flight = std::make_shared<registerFlight>(registerFlight{
      .done = c.Defer(),
      .user = std::move(*user),
      .password = password,
      .then = std::move(then),
  });
  const bool queued = s.hashing.TrySubmit([&s, flight] {
    s.traceHash(kRegisterHashCost, "register");
    twerrors::Status set = flight->user.SetPassword(flight->password);
    flight->password.clear();
    flight->done.Resume([&s, flight, set = std::move(set)](web::Context& c) {
      if (!set) return flight->then(c, twerrors::Fail(set.error()));
      flight->then(c, s.finishRegister(c.RequestContext(), flight->user));
    });
  });
  if (!queued) {
    flight->done.Resume([flight](web::Context& c) { refuse(c, busy(), kBusyRetryAfter, flight->then); });
  }
}

}  // namespace tidewren::services
