// The sync engine against a local Dovecot over TLS: the header sync of 20,000
// messages, parsed and stored, against streaming the same headers through
// the IMAP client alone; a round with nothing new at 20,000 and 100,000
// messages; the peak resident memory while syncing 100,000.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>

#include "db/accounts_folders.hpp"
#include "imap/connect.hpp"
#include "lib/app_state.hpp"
#include "platform/runtime.hpp"
#include "store/store.hpp"
#include "support/dovecot.hpp"
#include "support/temp_dir.hpp"
#include "sync/headers.hpp"
#include "sync/notifier.hpp"
#include "sync/run.hpp"
#include "sync/session_pool.hpp"
#include "sync/task.hpp"

using testing_support::Dovecot;
using Clock = std::chrono::steady_clock;

namespace {

const std::string kKey(64, 'b');
constexpr const char* kQuery = "(UID FLAGS INTERNALDATE RFC822.SIZE BODY.PEEK[HEADER])";

class Directory : public sync::AccountDirectory {
 public:
  explicit Directory(const Dovecot& server)
      : imap_{"localhost", server.imaps_port(), Security::tls, Dovecot::user} {}
  asio::awaitable<Login> login(const AppState&, std::int64_t) override {
    co_return Login{imap_, Secret::password(Dovecot::password)};
  }

 private:
  ServerSettings imap_;
};

long status_kib(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(field, 0) == 0) return std::stol(line.substr(std::string(field).size()));
  return 0;
}

double since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

struct Bench {
  Dovecot server;
  testing_support::TempDir dir;
  platform::Runtime rt{2};
  AppState state;
  std::int64_t account = 0;
  sync::SilentNotifier silent;
  std::optional<sync::Run> run;
  std::optional<imap::Session> session;

  Bench() {
    state.db = std::make_shared<db::Shared>(store::open(dir.file("quillmere.db"), kKey));
    imap::ConnectOptions options;
    options.tls.ca_file = server.ca_file();
    state.sessions = std::make_shared<sync::SessionPool>(std::make_shared<Directory>(server), options);
    db::Guard db = db::lock(state);
    account = db::insert_account(*db, "me@example.org", "", "imap", AccountSettings{});
  }

  imap::Session connect() { return rt.block_on(sync::connect_account(state, account)); }

  // The same headers, streamed through the IMAP client and dropped.
  double stream_headers() {
    imap::Session s = connect();
    rt.block_on([](imap::Session& s) -> asio::awaitable<void> { co_await s.select("INBOX"); }(s));
    auto start = Clock::now();
    rt.block_on([](imap::Session& s) -> asio::awaitable<void> {
      std::size_t bytes = 0;
      const std::function<void(imap::Fetch&&)> each = [&](imap::Fetch&& f) {
        if (auto* h = f.section("HEADER"); h && h->data) bytes += h->data->size();
      };
      co_await s.uid_fetch("1:*", kQuery, each);
      benchmark::DoNotOptimize(bytes);
    }(s));
    return since(start);
  }

  double sync_round() {
    if (!session) {
      session.emplace(connect());
      rt.block_on(sync::start_session(*session));
      run.emplace(sync::Run{state, account, silent});
    }
    auto start = Clock::now();
    rt.block_on(sync::sync_headers(*run, *session));
    return since(start);
  }

  // Every message gets a stand-in body, as after the body download, so a
  // quiet round has nothing to fetch.
  void fill_bodies() {
    db::lock(state)->exec(
        "INSERT INTO bodies (message_id, plain) SELECT id, '' FROM messages WHERE id NOT IN (SELECT message_id FROM "
        "bodies)");
  }
};

Bench* bench = nullptr;
double stream_20k = 1e9, sync_20k = 1e9, quiet_20k = 1e9, quiet_100k = 1e9;
long peak_kib = 0;

void BM_StreamHeaders20k(benchmark::State& s) {
  for (auto _ : s) {
    double t = bench->stream_headers();
    stream_20k = std::min(stream_20k, t);
    s.SetIterationTime(t);
  }
}

void BM_SyncHeaders20k(benchmark::State& s) {
  for (auto _ : s) {
    double t = bench->sync_round();
    sync_20k = std::min(sync_20k, t);
    s.SetIterationTime(t);
  }
}

// A round with nothing new; the first call of each size gets the mailbox
// there (the 100,000 one measures the peak memory of that sync).
void BM_QuietRound(benchmark::State& s, int size, double* best) {
  static int ready = 20000;
  if (size > ready) {
    std::fprintf(stderr, "loading %d more messages...\n", size - ready);
    bench->server.load_messages(Dovecot::user, "INBOX", size - ready);
    std::ofstream("/proc/self/clear_refs") << "5";  // resets the peak resident size
    double full = bench->sync_round();
    peak_kib = status_kib("VmHWM:");
    std::fprintf(stderr, "header sync of %d more: %.1f s\n", size - ready, full);
    ready = size;
  }
  bench->fill_bodies();
  for (auto _ : s) {
    double t = bench->sync_round();
    *best = std::min(*best, t);
    s.SetIterationTime(t);
  }
}

}  // namespace

int main(int argc, char** argv) {
  Bench b;
  bench = &b;
  std::fprintf(stderr, "loading 20000 messages...\n");
  b.server.load_messages(Dovecot::user, "INBOX", 20000);
  b.stream_headers();  // builds the server's index

  benchmark::Initialize(&argc, argv);
  benchmark::RegisterBenchmark("sync/stream_headers_20k", BM_StreamHeaders20k)
      ->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("sync/header_sync_20k", BM_SyncHeaders20k)
      ->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("sync/quiet_round_20k", BM_QuietRound, 20000, &quiet_20k)
      ->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("sync/quiet_round_100k", BM_QuietRound, 100000, &quiet_100k)
      ->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();

  double ratio = sync_20k / stream_20k;
  std::printf("target sync_header_ratio_20k: %.2f (goal <= 5.00) %s\n", ratio, ratio <= 5 ? "PASS" : "MISS");
  std::printf("target sync_quiet_round_100k_ms: %.1f (goal <= 50.0) %s\n", quiet_100k * 1000,
              quiet_100k <= 0.05 ? "PASS" : "MISS");
  double growth = quiet_100k / quiet_20k;
  std::printf("target sync_quiet_round_growth_20k_to_100k: %.2f (goal <= 2.00) %s\n", growth,
              growth <= 2 ? "PASS" : "MISS");
  double peak_mib = peak_kib / 1024.0;
  std::printf("target sync_peak_rss_100k_mib: %.1f (goal <= 100.0) %s\n", peak_mib, peak_mib <= 100 ? "PASS" : "MISS");
  return 0;
}
