// Registration and login for callers that hold no thread while bcrypt waits and runs.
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

// Ends an operation without bcrypt: `then` gets a rest that gives `error` (and the wait).
template <class T>
void endNow(Then<T>& then, twerrors::Error error, std::chrono::seconds retry_after = std::chrono::seconds(0)) {
  then([error = std::move(error), retry_after]() mutable {
    return Outcome<T>{.result = twerrors::Fail(std::move(error)), .retry_after = retry_after};
  });
}

twerrors::TWErrorRef busy() { return twerrors::New(503, "Too many logins at once, try again shortly"); }
twerrors::TWErrorRef throttled() { return twerrors::New(429, "Too many failed logins, try again later"); }

}  // namespace

void AuthService::StartLogin(const std::string& client_address, const std::string& name,
                             const std::string& password, Then<LoggedIn> then) {
  State& s = *state_;
  auto admitted = s.throttle.Admit(client_address, name);
  if (!admitted) return endNow(then, throttled(), admitted.error().retry_after);

  // A login between its lookup and its outcome.
  struct loginFlight {
    State::LoginStart start;
    LoginThrottle::Attempt attempt;
    Then<LoggedIn> then;
  };
  auto flight = std::make_shared<loginFlight>(loginFlight{
      .start = s.lookupLogin(name, password),
      .attempt = std::move(*admitted),
      .then = std::move(then),
  });
  // On a bcrypt thread: the check; the rest (it writes the session) where the caller runs it.
  const bool queued = s.hashing.TrySubmit([&s, flight] {
    s.traceHash(flight->start.check.Cost(), "login");
    const bool matched = flight->start.check.Run();
    flight->then([&s, flight, matched] {
      return Outcome<LoggedIn>{.result = s.finishLogin(std::move(flight->start.user), matched, &flight->attempt)};
    });
  });
  // Not counted as an attempt: the password was never checked.
  if (!queued) endNow(flight->then, busy(), kBusyRetryAfter);
}

void AuthService::StartRegister(const std::string& name, const std::string& password, Then<models::User> then) {
  State& s = *state_;
  auto user = s.checkRegister(name, password);
  if (!user) return endNow(then, std::move(user).error());

  // A registration between its checks and its outcome.
  struct registerFlight {
    models::User user;
    std::string password;
    Then<models::User> then;
  };
  auto flight = std::make_shared<registerFlight>(registerFlight{
      .user = std::move(*user),
      .password = password,
      .then = std::move(then),
  });
  const bool queued = s.hashing.TrySubmit([&s, flight] {
    s.traceHash(kRegisterHashCost, "register");
    twerrors::Status set = flight->user.SetPassword(flight->password);
    flight->password.clear();
    flight->then([&s, flight, set = std::move(set)] {
      if (!set) return Outcome<models::User>{.result = twerrors::Fail(set.error())};
      return Outcome<models::User>{.result = s.finishRegister(flight->user)};
    });
  });
  if (!queued) endNow(flight->then, busy(), kBusyRetryAfter);
}

}  // namespace tidewren::services
