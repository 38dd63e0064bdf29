// The text of a syntax fault, in the words of nlohmann's parser: its lexer reads the body again,
// and the states below are those of its parser, which would stop at a number beyond the range
// of a double where the body is taken here. Runs only for a body already found malformed.
#include <nlohmann/json.hpp>

#include <vector>

#include "json/internal/check.h"

namespace tidewren::json::internal {

namespace {

using Lexer = nlohmann::detail::lexer<nlohmann::json, nlohmann::detail::iterator_input_adapter<const char*>>;
using Token = Lexer::token_type;

class Replay {
 public:
  Replay(std::string_view body, int max_depth)
      : lexer_(nlohmann::detail::input_adapter(body.data(), body.data() + body.size())),
        max_depth_(static_cast<std::size_t>(max_depth)) {}

  std::string Run() {
    std::vector<bool> open;  // per open container that holds a member: true for an array
    bool closed = false;     // a container has just closed: only what follows it is left to see
    Next();
    while (true) {
      if (!closed) {
        switch (last_) {
          case Token::begin_object:
            if (open.size() >= max_depth_) return {};
            if (Next() == Token::end_object) break;
            if (last_ != Token::value_string) return Fault(Token::value_string, "object key");
            if (Next() != Token::name_separator) return Fault(Token::name_separator, "object separator");
            open.push_back(false);
            Next();
            continue;
          case Token::begin_array:
            if (open.size() >= max_depth_) return {};
            if (Next() == Token::end_array) break;
            open.push_back(true);
            continue;
          case Token::value_float:
          case Token::value_integer:
          case Token::value_unsigned:
          case Token::value_string:
          case Token::literal_true:
          case Token::literal_false:
          case Token::literal_null:
            break;
          case Token::parse_error:
            return Fault(Token::uninitialized, "value");
          default:
            return Fault(Token::literal_or_value, "value");
        }
      }
      closed = false;
      if (open.empty()) return {};
      if (open.back()) {
        if (Next() == Token::value_separator) {
          Next();
          continue;
        }
        if (last_ != Token::end_array) return Fault(Token::end_array, "array");
      } else {
        if (Next() == Token::value_separator) {
          if (Next() != Token::value_string) return Fault(Token::value_string, "object key");
          if (Next() != Token::name_separator) return Fault(Token::name_separator, "object separator");
          Next();
          continue;
        }
        if (last_ != Token::end_object) return Fault(Token::end_object, "object");
      }
      open.pop_back();
      closed = true;
    }
  }

 private:
  Token Next() { return last_ = lexer_.scan(); }

  // The parser's exception text for the last token, where `expected` was wanted.
  std::string Fault(Token expected, const std::string& context) {
    std::string message = "syntax error while parsing " + context + " - ";
    if (last_ == Token::parse_error) {
      message += std::string(lexer_.get_error_message()) + "; last read: '" + lexer_.get_token_string() + "'";
    } else {
      message += std::string("unexpected ") + Lexer::token_type_name(last_);
    }
    if (expected != Token::uninitialized) message += std::string("; expected ") + Lexer::token_type_name(expected);
    return nlohmann::detail::parse_error::create(101, lexer_.get_position(), message, nullptr).what();
  }

  Lexer lexer_;
  const std::size_t max_depth_;
  Token last_ = Token::uninitialized;
};

}  // namespace

std::string SyntaxFault(std::string_view body, int max_depth) {
  try {
    return Replay(body, max_depth).Run();
  } catch (const std::exception&) {
    return {};
  }
}

}  // namespace tidewren::json::internal
