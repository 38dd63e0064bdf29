// Backups of the embedded store while it serves: copies written at a fixed interval into one
// directory, named by their UTC time, the oldest beyond a count removed.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "database/database.h"
#include "twerrors/twerrors.h"

namespace tidewren::backup {

using twerrors::Result;
using twerrors::Status;

struct Options {
  std::string Dir;                     // where the copies go
  std::chrono::nanoseconds Interval;   // between two copies, and from the start to the first
  std::size_t Keep = 1;                // how many copies stay (at least 1)
  // The clock that names the copies (tests give their own).
  std::function<std::chrono::system_clock::time_point()> Now = [] { return std::chrono::system_clock::now(); };
};

// "tidewren-YYYYMMDDTHHMMSSZ.db" for the UTC second of `t`: names sort as their times do.
std::string FileName(std::chrono::system_clock::time_point t);
// Whether `name` is a file name FileName makes.
bool IsBackupName(std::string_view name);

// Removes from `dir` the backups (files named as FileName makes them) beyond the `keep`
// newest; other files stay. Gives the paths it removed.
Result<std::vector<std::string>> Prune(const std::string& dir, std::size_t keep);

// What one backup did.
struct Made {
  std::string Path;
  std::uint64_t Bytes = 0;
  std::chrono::milliseconds Took{0};
  std::vector<std::string> Removed;  // older backups pruned after it
};

// One backup: a copy of `db` at `options.Dir` / FileName(now), then Prune. Once `*stop` (when
// given) turns true, the copy ends unfinished and fails, leaving no file.
Result<Made> RunOnce(database::Database& db, const Options& options,
                     std::chrono::system_clock::time_point now, const std::atomic<bool>* stop = nullptr);

// The log line of a backup's outcome ("backup: wrote ..." or "backup failed: ...").
std::string Describe(const Result<Made>& outcome, std::chrono::nanoseconds interval);

// Runs RunOnce on a thread of its own every interval, the first one interval after it is made,
// and writes one log line for each outcome; a failed backup is tried again at the next interval.
// Thread contract: Stop (and the destructor) may be called from any thread but its own.
class Scheduler {
 public:
  Scheduler(std::shared_ptr<database::Database> db, Options options);
  ~Scheduler();
  Scheduler(const Scheduler&) = delete;
  Scheduler& operator=(const Scheduler&) = delete;

  // Ends the wait for the next backup at once, and a backup being written soon (left
  // unfinished: it writes no file, and one log line says so), and joins the thread. Further
  // calls do nothing.
  void Stop();
  // Backups attempted so far, and how many of them failed (for tests and diagnostics).
  std::uint64_t Attempts() const;
  std::uint64_t Failures() const;

 private:
  void run();

  // Fixed after construction.
  const std::shared_ptr<database::Database> db_;
  const Options options_;

  mutable std::mutex mu_;  // guards the members below
  std::condition_variable wake_;
  bool stopping_ = false;
  std::atomic<bool> cancel_{false};  // set with stopping_; read by a backup being written
  std::uint64_t attempts_ = 0, failures_ = 0;
  std::mutex joinMu_;   // held while joining, so that concurrent Stops do not join twice
  std::thread thread_;  // started last, joined by Stop
};

// Checks that `db` can be backed up (the embedded store) and that `options.Dir` is a
// directory, making it (mode 0700) when missing, then starts a Scheduler.
Result<std::unique_ptr<Scheduler>> Start(std::shared_ptr<database::Database> db, Options options);

}  // namespace tidewren::backup
