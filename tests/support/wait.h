// Waiting for a condition with a deadline, for tests that watch another thread or process.
#pragma once

#include <chrono>
#include <thread>

namespace tidewren::test {

// Checks `done` every `every` until it holds or `limit` has passed; gives whether it held.
// The limit only bounds a hang: a test passes as soon as the condition does.
template <class Condition>
bool WaitFor(Condition done, std::chrono::milliseconds limit = std::chrono::seconds(10),
             std::chrono::milliseconds every = std::chrono::milliseconds(5)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(every);
  }
  return true;
}

}  // namespace tidewren::test
