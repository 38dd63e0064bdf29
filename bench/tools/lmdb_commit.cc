// Raw LMDB write commits with default durability, as the store driver opens its file: the
// yardstick for the write scenarios of bench/load.sh.
//
//   tw_bench_lmdb_commit FILE [COMMITS [PUTS_PER_COMMIT [SECONDS [VALUE_BYTES [KEYS]]]]]
//
// Makes a fresh store at FILE (removed first), then runs COMMITS write transactions of
// PUTS_PER_COMMIT puts each (a new 8-byte key and a 200-byte value per put), stopping early
// after SECONDS. With KEYS, the puts go round KEYS keys, each replacing the value stored
// before (as a service rewriting its records does), with values of VALUE_BYTES bytes whose
// contents change from put to put. Prints one line: commits, puts, seconds, puts/s, bytes
// put per second and commit latency p50/p99.
#include <lmdb.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

int Fail(const char* what, int rc) {
  std::fprintf(stderr, "lmdb_commit: %s: %s\n", what, mdb_strerror(rc));
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s FILE [COMMITS [PUTS_PER_COMMIT [SECONDS]]]\n", argv[0]);
    return 2;
  }
  const std::string path = argv[1];
  const long commits = argc > 2 ? std::atol(argv[2]) : 2000;
  const long perCommit = argc > 3 ? std::max(1L, std::atol(argv[3])) : 1;
  const double limit = argc > 4 ? std::atof(argv[4]) : 20.0;
  const long valueBytes = argc > 5 ? std::max(1L, std::atol(argv[5])) : 200;
  const long keys = argc > 6 ? std::max(0L, std::atol(argv[6])) : 0;  // 0: a new key per put
  ::unlink(path.c_str());
  ::unlink((path + "-lock").c_str());

  MDB_env* env = nullptr;
  if (int rc = mdb_env_create(&env)) return Fail("env", rc);
  mdb_env_set_maxdbs(env, 8);
  mdb_env_set_mapsize(env, std::size_t{1} << 36);
  if (int rc = mdb_env_open(env, path.c_str(), MDB_NOSUBDIR | MDB_NOTLS, 0600)) return Fail("open", rc);
  MDB_dbi dbi;
  {
    MDB_txn* txn;
    if (int rc = mdb_txn_begin(env, nullptr, 0, &txn)) return Fail("begin", rc);
    if (int rc = mdb_dbi_open(txn, "bench", MDB_CREATE, &dbi)) return Fail("dbi", rc);
    if (int rc = mdb_txn_commit(txn)) return Fail("commit", rc);
  }

  std::string value(static_cast<std::size_t>(valueBytes), 'v');
  std::vector<double> latencies;
  latencies.reserve(static_cast<std::size_t>(commits));
  const auto start = std::chrono::steady_clock::now();
  const auto deadline = start + std::chrono::duration<double>(limit);
  std::uint64_t key = 0;
  long done = 0;
  for (; done < commits && std::chrono::steady_clock::now() < deadline; ++done) {
    const auto t0 = std::chrono::steady_clock::now();
    MDB_txn* txn;
    if (int rc = mdb_txn_begin(env, nullptr, 0, &txn)) return Fail("begin", rc);
    for (long i = 0; i < perCommit; ++i) {
      ++key;
      std::uint64_t slot = keys > 0 ? key % static_cast<std::uint64_t>(keys) : key;
      value[static_cast<std::size_t>(key) % value.size()] = static_cast<char>('a' + key % 26);
      MDB_val k{sizeof slot, &slot}, v{value.size(), value.data()};
      if (int rc = mdb_put(txn, dbi, &k, &v, 0)) return Fail("put", rc);
    }
    if (int rc = mdb_txn_commit(txn)) return Fail("commit", rc);
    latencies.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  mdb_env_close(env);
  ::unlink(path.c_str());
  ::unlink((path + "-lock").c_str());
  if (latencies.empty()) return 1;

  std::sort(latencies.begin(), latencies.end());
  auto pct = [&](double p) { return latencies[std::min(latencies.size() - 1, static_cast<std::size_t>(p * latencies.size()))]; };
  const double puts = static_cast<double>(done * perCommit);
  std::printf("commits=%ld puts=%ld seconds=%.3f puts_per_s=%.1f mb_per_s=%.1f p50_us=%.1f p99_us=%.1f\n", done,
              done * perCommit, seconds, puts / seconds, puts * static_cast<double>(valueBytes) / seconds / 1e6,
              pct(0.50), pct(0.99));
  return 0;
}
