/*
 * Runs backups on one thread at a steady interval until told to stop. Start checks the settings
 * and the directory, then builds the Scheduler, whose constructor launches run. That loop
 * alternates between a wait on wake_ and a call of RunOnce; Stop ends the first through stopping_
 * and the second through cancel_, then joins.
 */
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "backup/backup.h"
#include "log/log.h"

namespace tidewren::backup {

Scheduler::Scheduler(std::shared_ptr<database::Database> db, Options options)
    : db_(std::move(db)), options_(std::move(options)), thread_([this] { run(); }) {}

Scheduler::~Scheduler() { Stop(); }

void Scheduler::Stop() {
  {
    // Set under the lock, so that run cannot find stopping_ false and then miss the notification
    // before it sleeps.
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  cancel_.store(true);
  wake_.notify_all();
  // Only the first caller finds the thread joinable; the others return at once.
  std::lock_guard lock(joinMu_);
  if (thread_.joinable()) thread_.join();
}

std::uint64_t Scheduler::Attempts() const {
  std::lock_guard lock(mu_);
  return attempts_;
}

std::uint64_t Scheduler::Failures() const {
  std::lock_guard lock(mu_);
  return failures_;
}

void Scheduler::run() {
  auto next = std::chrono::steady_clock::now() + options_.Interval;
  for (;;) {
    {
      std::unique_lock lock(mu_);
      if (wake_.wait_until(lock, next, [this] { return stopping_; })) return;
    }
    // mu_ is not held during the copy, so Stop can raise its flags and the counters can be read
    // meanwhile.
    const auto outcome = RunOnce(*db_, options_, options_.Now(), &cancel_);
    // A failure after a stop request is not counted as an attempt; a copy that still succeeded is
    // logged and counted below.
    if (!outcome && cancel_.load()) {
      log::Println({"backup: left unfinished, the server is stopping"});
      return;
    }
    log::Println({Describe(outcome, options_.Interval)});
    {
      std::lock_guard lock(mu_);
      ++attempts_;
      if (!outcome) ++failures_;
    }
    // A fixed cadence; times missed while a backup ran long are skipped, not caught up.
    next += options_.Interval;
    const auto now = std::chrono::steady_clock::now();
    // With a 10 s interval, a backup due at 10 and done at 13 is followed by one at 20; done at
    // 25, by one at 35.
    if (next <= now) next = now + options_.Interval;
  }
}

Result<std::unique_ptr<Scheduler>> Start(std::shared_ptr<database::Database> db, Options options) {
  if (!db->CanWriteCopy()) {
    return twerrors::Fault(
        "backup.dir is set, but backups need the embedded store (database.driver bolt); back up PostgreSQL with "
        "its own tools (pg_dump, pg_basebackup)");
  }
  if (options.Dir.empty()) return twerrors::Fault("backup.dir is empty");
  // With 0, Prune would delete the copy just written.
  if (options.Keep == 0) return twerrors::Fault("backup.keep must be at least 1");
  if (options.Interval <= std::chrono::nanoseconds::zero()) return twerrors::Fault("backup.interval must be positive");
  if (::mkdir(options.Dir.c_str(), 0700) != 0 && errno != EEXIST) {
    return twerrors::Fault("backup.dir: mkdir " + options.Dir + ": " + std::strerror(errno));
  }
  // mkdir reports EEXIST for a plain file too, so the type is checked separately.
  struct stat st{};
  if (::stat(options.Dir.c_str(), &st) != 0) {
    return twerrors::Fault("backup.dir: stat " + options.Dir + ": " + std::strerror(errno));
  }
  if (!S_ISDIR(st.st_mode)) return twerrors::Fault("backup.dir: " + options.Dir + " is not a directory");
  return std::make_unique<Scheduler>(std::move(db), std::move(options));
}

}  // namespace tidewren::backup
