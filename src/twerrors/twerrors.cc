/*
 * Makes, compares and classifies the errors that Result and Status carry, with Wrap bringing plain
 * errors and TWErrors alike to one form that has a status code.
 */
#include "twerrors/twerrors.h"

namespace tidewren::twerrors {

std::string TWError::Error() const {
  return "twerror: " + text_ + " (Suggested status code: " + std::to_string(code_) + ")";
}

TWErrorRef TWError::WithText(std::string text) const {
  return std::make_shared<const TWError>(code_, std::move(text));
}

Error::Error(TWErrorRef tw) : tw_(std::move(tw)) {}

Error Error::Plain(std::string text, PlainKind kind) {
  Error e;
  e.plain_ = std::make_shared<const std::string>(std::move(text));
  e.kind_ = kind;
  return e;
}

std::string Error::Text() const {
  if (tw_) return tw_->Error();
  return plain_ ? *plain_ : std::string();
}

// Compares pointers, not texts: two calls of NotFound("Goal") give different errors, while copies
// of one Error are the same. A TWError never matches a plain error, as one of the two pointers is
// then null.
bool Error::SameAs(const Error& other) const {
  if (tw_ || other.tw_) return tw_ == other.tw_;
  return plain_ == other.plain_;
}

TWErrorRef New(int code, std::string text) { return std::make_shared<const TWError>(code, std::move(text)); }
TWErrorRef NotFound(const std::string& kind) { return New(404, kind + " not found"); }
TWErrorRef PreconditionFailed(std::string text) { return New(412, std::move(text)); }
TWErrorRef LoginFailed() { return New(403, "Login Failed"); }
TWErrorRef Unauthorized() { return New(401, "Unauthorized"); }

bool IsNotFound(const Error& e) { return e.IsTW() && e.TW()->Code() == 404; }

// A TWError comes back as the same object, whereas a plain error gets a new one on each call.
TWErrorRef Wrap(const Error& e) {
  if (e.IsTW()) return e.TW();
  if (e.Kind() == PlainKind::kNumberConversion) return New(400, e.Text());
  return New(500, e.Text());
}

}  // namespace tidewren::twerrors
