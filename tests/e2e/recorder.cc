#include "e2e/recorder.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>

#include <nlohmann/json.hpp>

namespace tidewren::e2e {
namespace {

// The file named by TIDEWREN_E2E_RECORD, opened once for appending; -1 when recording is off.
int recordFd() {
  static const int fd = [] {
    const char* path = std::getenv("TIDEWREN_E2E_RECORD");
    if (path == nullptr || *path == '\0') return -1;
    return ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  }();
  return fd;
}

}  // namespace

void Record(const std::string& method, const std::string& target, const std::string& request_body,
            const Response& response) {
  const int fd = recordFd();
  if (fd < 0) return;
  nlohmann::json headers = nlohmann::json::array();
  for (const auto& [name, value] : response.headers) headers.push_back({name, value});
  const nlohmann::json line = {{"method", method},
                               {"path", target},
                               {"request", request_body},
                               {"status", response.status},
                               {"headers", std::move(headers)},
                               {"body", response.body}};
  // Bytes that are not UTF-8 become U+FFFD rather than stop the test.
  const std::string text = line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
  // One write keeps the line whole among concurrent writers; a short write only loses a record.
  [[maybe_unused]] const ssize_t written = ::write(fd, text.data(), text.size());
}

}  // namespace tidewren::e2e
