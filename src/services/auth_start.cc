// Registration and login for callers that hold no thread while bcrypt waits and runs.
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "services/auth.h"
#include "services/auth_state.h"

namespace tidewren::services {

void AuthService::StartLogin(const std::string& client_address, const std::string& name,
                             const std::string& password, Then<LoggedIn> then) {
  State& s = *state_;
  auto admitted = s.throttle.Admit(client_address, name);
  if (!admitted) return EndNow(then, ThrottledError(), admitted.error().retry_after);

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
  if (!queued) EndNow(flight->then, BusyError(), kBusyRetryAfter);
}

void AuthService::StartRegister(const std::string& name, const std::string& password, Then<models::User> then) {
  StartRegister(name, password, std::nullopt, std::move(then));
}

void AuthService::StartRegister(const std::string& name, const std::string& password,
                                const std::optional<std::string>& invite, Then<models::User> then) {
  State& s = *state_;
  auto admission = s.admit(s.options.allow_register, invite);
  if (!admission) return EndNow(then, std::move(admission).error());
  auto user = s.checkRegister(name, password);
  if (!user) return EndNow(then, std::move(user).error());

  // A registration between its checks and its outcome.
  struct registerFlight {
    State::Admission admission;
    models::User user;
    std::string password;
    Then<models::User> then;
  };
  auto flight = std::make_shared<registerFlight>(registerFlight{
      .admission = std::move(*admission),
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
      return Outcome<models::User>{.result = s.finishRegister(flight->user, flight->admission)};
    });
  });
  if (!queued) EndNow(flight->then, BusyError(), kBusyRetryAfter);
}

}  // namespace tidewren::services
