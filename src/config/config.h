// The configuration file and the process-wide active configuration.
#pragma once

#include <cstdint>
#include <string>

#include "twerrors/twerrors.h"

namespace tidewren::config {

struct Database {
  std::string Driver;  // "driver"
  std::string Path;    // "path"
};

struct Users {
  bool AllowRegister = false;  // "allow_register"
};

struct Server {
  std::string Listen;  // "listen"
  bool Debug = false;  // "debug"
  // "max_body_bytes": request bodies above this size are answered 413.
  std::int64_t MaxBodyBytes = std::int64_t{16} << 20;
};

struct Config {
  config::Database Database;  // "database"
  config::Users Users;        // "users"
  config::Server Server;      // "server"
};

// Reads the first YAML document of the file into the active configuration and gives a copy.
// Errors: the system's error naming the path, "EOF" for no document, a syntax error naming
// its line, or the list of every type fault with its line.
twerrors::Result<Config> Load(const std::string& path);

// The active configuration (empty until Load fills it); read-only after start-up.
const Config& Active();

namespace internal {
// Replaces the active configuration (start-up and tests only).
void SetActive(const Config& c);
}  // namespace internal

}  // namespace tidewren::config
