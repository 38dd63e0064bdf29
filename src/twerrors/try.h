// One way to pass a failure up: the error of a failed Status or Result goes to the caller
// unchanged, and a Result's value is taken on success.
#pragma once

#include <utility>

#include "twerrors/twerrors.h"

#define TW_CONCAT_INNER_(a, b) a##b
#define TW_CONCAT_(a, b) TW_CONCAT_INNER_(a, b)

// Returns the error of `expr` (a Status or Result) from the enclosing function when it failed.
#define TW_TRY(expr)                                                                  \
  do {                                                                                \
    if (auto&& tw_try_result_ = (expr); !tw_try_result_) {                            \
      return ::tidewren::twerrors::Fail(std::move(tw_try_result_).error());           \
    }                                                                                 \
  } while (false)

// `lhs = *expr` when the Result `expr` holds a value; else returns its error. `lhs` may
// declare a variable (`TW_ASSIGN(auto x, f());`).
#define TW_ASSIGN(lhs, expr) TW_ASSIGN_IMPL_(TW_CONCAT_(tw_assign_result_, __LINE__), lhs, expr)
#define TW_ASSIGN_IMPL_(tmp, lhs, expr)                                        \
  auto tmp = (expr);                                                           \
  if (!tmp) return ::tidewren::twerrors::Fail(std::move(tmp).error());         \
  lhs = std::move(*tmp)
