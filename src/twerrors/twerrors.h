// The one error type of the service and the plain errors that travel beside it.
#pragma once

#include <expected>
#include <memory>
#include <string>

namespace tidewren::twerrors {

// An expected failure: a suggested HTTP status and a text for the client.
// Immutable once made; shared by reference.
class TWError {
 public:
  TWError(int code, std::string text) : code_(code), text_(std::move(text)) {}

  int Code() const { return code_; }
  const std::string& Text() const { return text_; }

  // "twerror: <text> (Suggested status code: <code>)".
  std::string Error() const;

  // A new error with the same code and the given text.
  std::shared_ptr<const TWError> WithText(std::string text) const;

 private:
  const int code_;
  const std::string text_;
};

using TWErrorRef = std::shared_ptr<const TWError>;

// What kind of failure a plain (non-TWError) error is.
enum class PlainKind {
  kFault,             // store, codec or system fault: answered 500
  kNumberConversion,  // a text that did not convert to a number: answered 400
};

// An error value: either a TWError or a plain error with its text.
// Copying shares the underlying value, so identity (SameAs) survives copies.
class Error {
 public:
  Error(TWErrorRef tw);  // NOLINT: implicit on purpose, TWErrors are errors
  static Error Plain(std::string text, PlainKind kind = PlainKind::kFault);

  bool IsTW() const { return tw_ != nullptr; }
  // The TWError, or null for a plain error.
  const TWErrorRef& TW() const { return tw_; }
  PlainKind Kind() const { return kind_; }

  // The error's text form: a TWError's Error(), a plain error's own text.
  std::string Text() const;

  // True when both values stem from the same made error (not merely equal text).
  bool SameAs(const Error& other) const;

 private:
  Error() = default;
  TWErrorRef tw_;
  std::shared_ptr<const std::string> plain_;
  PlainKind kind_ = PlainKind::kFault;
};

// A value or the Error that prevented it. Not to be dropped: a caller reads it, passes its error
// up (TW_TRY / TW_ASSIGN in twerrors/try.h) or says why not with a cast to void. Everything
// std::expected offers works, except that its monadic members want functions returning a plain
// std::expected.
template <class T>
class [[nodiscard]] Result : public std::expected<T, Error> {
 public:
  using Base = std::expected<T, Error>;
  using Base::Base;
  using Base::operator=;
  // From the plain std::expected (implicit, as from a value or a failure).
  Result(const Base& other) : Base(other) {}        // NOLINT(google-explicit-constructor)
  Result(Base&& other) : Base(std::move(other)) {}  // NOLINT(google-explicit-constructor)
};
using Status = Result<void>;

inline std::unexpected<Error> Fail(Error e) { return std::unexpected<Error>(std::move(e)); }
inline std::unexpected<Error> Fail(TWErrorRef e) { return std::unexpected<Error>(Error(std::move(e))); }
// A plain fault (500 when answered) with the given text.
inline std::unexpected<Error> Fault(std::string text) {
  return std::unexpected<Error>(Error::Plain(std::move(text)));
}

TWErrorRef New(int code, std::string text);
// 404, "<kind> not found".
TWErrorRef NotFound(const std::string& kind);
// 412 with the given text.
TWErrorRef PreconditionFailed(std::string text);
// 403 "Login Failed".
TWErrorRef LoginFailed();
// 401 "Unauthorized".
TWErrorRef Unauthorized();

// True for a TWError whose code is 404.
bool IsNotFound(const Error& e);

// The TWError itself; 400 for a number-conversion error; 500 with the text otherwise.
TWErrorRef Wrap(const Error& e);

}  // namespace tidewren::twerrors
