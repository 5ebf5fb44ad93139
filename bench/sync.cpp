// The sync engine against a local Dovecot over TLS, all in one run:
// - the header sync of 20,000 messages, parsed and stored, against streaming
//   the same headers through the IMAP client alone (pairs run back to back,
//   the median of their ratios);
// - a full sync with bodies of the same 20,000 against mbsync pulling that
//   mailbox into a Maildir;
// - IDLE: from an APPEND by another connection to "mail-changed" with the
//   message stored, against a bare IDLE session seeing the same APPEND;
// - a round with nothing new at 20,000 and 100,000 messages, and the peak
//   resident memory while syncing 100,000.
// Medians of several runs after a warm-up; spreads go to stderr.

#include <benchmark/benchmark.h>
#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/app_state.hpp"
#include "db/accounts_folders.hpp"
#include "imap/connect.hpp"
#include "platform/runtime.hpp"
#include "store/store.hpp"
#include "support/dovecot.hpp"
#include "support/temp_dir.hpp"
#include "sync/bodies.hpp"
#include "sync/headers.hpp"
#include "sync/notifier.hpp"
#include "sync/run.hpp"
#include "sync/session_pool.hpp"
#include "sync/task.hpp"

using testing_support::Dovecot;
using Clock = std::chrono::steady_clock;

namespace {

const std::string kKey(64, 'b');
constexpr const char* kQuery = "(UID FLAGS INTERNALDATE RFC822.SIZE BODY.PEEK[HEADER]<0.262145>)";
constexpr int kRuns = 5;          // timed runs of each measurement
constexpr int kIdleSamples = 7;   // APPENDs per IDLE measurement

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
double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

struct Spread {
  double median = 0, low = 0, high = 0;
};

Spread spread(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return {v[v.size() / 2], v.front(), v.back()};
}

void print_spread(const char* what, const std::vector<double>& v, double scale, const char* unit) {
  Spread s = spread(v);
  std::fprintf(stderr, "%s: median %.2f, min %.2f, max %.2f %s over %zu runs\n", what, s.median * scale,
               s.low * scale, s.high * scale, unit, v.size());
}

std::string message(int n) {
  return "From: Pusher <pusher@example.org>\r\nTo: test@example.com\r\nSubject: Pushed " + std::to_string(n) +
         "\r\nDate: Mon, 14 Dec 2026 06:00:00 +0000\r\nMessage-ID: <pushed-" + std::to_string(n) +
         "@example.org>\r\n\r\nPushed while idle.\r\n";
}

// What a sync task sends the page: the times of "mail-changed" and whether
// it is back in IDLE.
struct Recorder : desktop::Events {
  void emit(std::string_view event, std::string payload) noexcept override {
    std::lock_guard lock(mutex);
    if (event == "mail-changed") changed.push_back(Clock::now());
    if (event == "sync-progress" && payload.find("\"phase\":\"idle\"") != std::string::npos) ++idle;
  }
  std::mutex mutex;
  std::vector<Clock::time_point> changed;
  int idle = 0;
};

struct Bench {
  Dovecot server;
  testing_support::TempDir dir;
  platform::Runtime rt{2};
  std::shared_ptr<AppState> state = std::make_shared<AppState>();
  std::int64_t account = 0;
  sync::SilentNotifier silent;
  std::optional<sync::Run> run;
  std::optional<imap::Session> session;

  Bench() {
    state->db = std::make_shared<db::Shared>(store::open(dir.file("quillmere.db"), kKey));
    imap::ConnectOptions options;
    options.tls.ca_file = server.ca_file();
    state->sessions = std::make_shared<sync::SessionPool>(std::make_shared<Directory>(server), options);
    db::Guard db = db::lock(*state);
    account = db::insert_account(*db, "me@example.org", "", "imap", AccountSettings{});
  }

  imap::Session connect() { return rt.block_on(sync::connect_account(*state, account)); }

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

  void ensure_session() {
    if (session) return;
    session.emplace(connect());
    rt.block_on(sync::start_session(*session));
    run.emplace(sync::Run{*state, account, silent});
  }

  // One round's folder and header step, then INBOX selected again as the
  // task does before IDLE (nothing to do when it still is).
  double sync_round() {
    ensure_session();
    auto start = Clock::now();
    rt.block_on([](Bench& b) -> asio::awaitable<void> {
      co_await sync::sync_headers(*b.run, *b.session);
      co_await sync::select_once(*b.session, "INBOX");
    }(*this));
    return since(start);
  }

  // Everything until nothing is left to fetch: headers, sender checks, bodies.
  double full_sync_with_bodies() {
    ensure_session();
    auto start = Clock::now();
    rt.block_on([](Bench& b) -> asio::awaitable<void> {
      co_await sync::sync_headers(*b.run, *b.session);
      while (co_await sync::sync_header_info(*b.run, *b.session, 4000) != 0) {
      }
      while (co_await sync::sync_bodies(*b.run, *b.session, 0, 400) != 0) {
      }
    }(*this));
    return since(start);
  }

  // The account as before its first sync: no mail, no UIDVALIDITY, a new run.
  void forget_mail() {
    {
      db::Guard db = db::lock(*state);
      db->exec("DELETE FROM messages");
      db->exec("UPDATE folders SET uid_validity = NULL");
    }
    run.emplace(sync::Run{*state, account, silent});
  }

  // Every message gets a stand-in body, as after the body download, so a
  // quiet round has nothing to fetch.
  void fill_bodies() {
    db::lock(*state)->exec(
        "INSERT INTO bodies (message_id, plain) SELECT id, '' FROM messages WHERE id NOT IN (SELECT message_id FROM "
        "bodies)");
  }

  // mbsync pulling INBOX into a new Maildir, with its default fsync.
  double mbsync() {
    static int n = 0;
    std::filesystem::path home = dir.path() / ("mbsync" + std::to_string(++n));
    std::filesystem::create_directories(home / "mail");
    std::string rc = (home / "mbsyncrc").string();
    std::ofstream(rc) << "IMAPAccount bench\nHost localhost\nPort " << server.imaps_port() << "\nUser "
                      << Dovecot::user << "\nPass " << Dovecot::password
                      << "\nSSLType IMAPS\nCertificateFile " << server.ca_file()
                      << "\n\nIMAPStore remote\nAccount bench\n\nMaildirStore local\nPath " << (home / "mail").string()
                      << "/\nInbox " << (home / "mail" / "INBOX").string()
                      << "\n\nChannel bench\nFar :remote:\nNear :local:\nPatterns INBOX\nCreate Near\nSyncState *\n";
    auto start = Clock::now();
    testing_support::run_command("HOME='" + home.string() + "' mbsync -q -c '" + rc + "' bench 2>&1");
    double t = since(start);
    std::filesystem::remove_all(home);
    return t;
  }

  // A bare IDLE session on INBOX; each sample APPENDs from another
  // connection and times until the IDLE session hears of it.
  std::vector<double> bare_idle(int& sent) {
    imap::Session watcher = connect();
    imap::Session appender = connect();
    rt.block_on([](imap::Session& s) -> asio::awaitable<void> { co_await s.select("INBOX"); }(watcher));
    std::vector<double> out;
    for (int i = 0; i < kIdleSamples; ++i) {
      std::atomic<bool> heard{false};
      Clock::time_point at;
      std::promise<void> done;
      auto ended = done.get_future();
      rt.spawn([](imap::Session& s, std::atomic<bool>& heard, Clock::time_point& at,
                  std::promise<void>& done) -> asio::awaitable<void> {
        try {
          co_await s.idle(nullptr, std::chrono::seconds(30));
          at = Clock::now();
          heard = true;
        } catch (...) {
        }
        done.set_value();
      }(watcher, heard, at, done));
      std::this_thread::sleep_for(std::chrono::milliseconds(300));  // IDLE under way
      std::string text = message(++sent);
      auto start = Clock::now();
      rt.block_on([](imap::Session& s, const std::string& text) -> asio::awaitable<void> {
        co_await s.append("INBOX", "", text);
      }(appender, text));
      ended.wait();
      if (heard) out.push_back(seconds(at - start));
    }
    return out;
  }

  // The account's sync task in IDLE; each sample APPENDs from another
  // connection and times until "mail-changed" follows the stored message.
  std::vector<double> task_idle(int& sent) {
    auto recorder = std::make_shared<Recorder>();
    auto engine = std::make_shared<sync::Engine>();
    engine->executor = rt.context().get_executor();
    engine->events = recorder;
    // The first commit of the round that stores the pushed message.
    auto stored_at = std::make_shared<std::atomic<Clock::rep>>(0);
    engine->committed = [stored_at] {
      Clock::rep none = 0;
      stored_at->compare_exchange_strong(none, Clock::now().time_since_epoch().count());
    };
    state->engine = engine;
    sync::spawn_account(state, account);
    auto idle_count = [&] {
      std::lock_guard lock(recorder->mutex);
      return recorder->idle;
    };
    auto wait_until = [](const std::function<bool()>& ready) {
      auto limit = Clock::now() + std::chrono::seconds(120);
      while (!ready() && Clock::now() < limit) std::this_thread::sleep_for(std::chrono::microseconds(200));
      return ready();
    };
    std::vector<double> out;
    imap::Session appender = connect();
    if (wait_until([&] { return idle_count() >= 1; })) {
      for (int i = 0; i < kIdleSamples; ++i) {
        // Past the "mail-changed" interval (the last round's body download
        // may have sent one a second after its headers), and IDLE under way.
        std::this_thread::sleep_for(std::chrono::milliseconds(2300));
        int idles = idle_count();
        std::string text = message(++sent);
        *stored_at = 0;
        auto start = Clock::now();
        rt.block_on([](imap::Session& s, const std::string& text) -> asio::awaitable<void> {
          co_await s.append("INBOX", "", text);
        }(appender, text));
        std::optional<Clock::time_point> seen;
        wait_until([&] {
          Clock::rep at = stored_at->load();
          if (at == 0) return false;
          Clock::time_point stored{Clock::duration(at)};
          std::lock_guard lock(recorder->mutex);
          for (auto t : recorder->changed)
            if (t >= stored && (!seen || t < *seen)) seen = t;
          return seen.has_value();
        });
        if (seen) out.push_back(seconds(*seen - start));
        wait_until([&] { return idle_count() > idles; });
      }
    }
    // Ends the task: its id is no longer its own.
    std::shared_ptr<platform::WakeSignal> signal;
    {
      std::lock_guard lock(state->wakers->mutex);
      signal = state->wakers->signals[account];
      state->wakers->signals.erase(account);
    }
    if (signal) signal->wake();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    state->engine.reset();
    return out;
  }
};

Bench* bench = nullptr;
std::vector<double> ratios, quiet_20k, quiet_100k, ours_full, mbsync_full, bare_idle, task_idle;
long peak_kib = 0;

// Stream and sync back to back, so both see the same load of the machine;
// the first pair warms up server, store and caches.
void BM_HeaderSync20k(benchmark::State& s) {
  for (auto _ : s) {
    for (int i = 0; i <= kRuns; ++i) {
      double stream = bench->stream_headers();
      bench->forget_mail();
      double sync = bench->sync_round();
      if (i > 0) ratios.push_back(sync / stream);
      std::fprintf(stderr, "stream %.0f ms, header sync %.0f ms, ratio %.2f%s\n", stream * 1000, sync * 1000,
                   sync / stream, i ? "" : " (warm-up)");
      s.SetIterationTime(sync);
    }
  }
}

void BM_FullSyncWithBodies20k(benchmark::State& s) {
  for (auto _ : s) {
    for (int i = 0; i < 3; ++i) {
      double theirs = bench->mbsync();
      bench->forget_mail();
      double ours = bench->full_sync_with_bodies();
      mbsync_full.push_back(theirs);
      ours_full.push_back(ours);
      std::fprintf(stderr, "mbsync %.2f s, full sync with bodies %.2f s\n", theirs, ours);
      s.SetIterationTime(ours);
    }
  }
}

void BM_IdlePush(benchmark::State& s) {
  static int sent = 0;
  for (auto _ : s) {
    bare_idle = bench->bare_idle(sent);
    task_idle = bench->task_idle(sent);
    print_spread("bare IDLE push", bare_idle, 1000, "ms");
    print_spread("APPEND to mail-changed", task_idle, 1000, "ms");
    s.SetIterationTime(task_idle.empty() ? 0 : spread(task_idle).median);
  }
}

// Rounds with nothing new; the first call of each size gets the mailbox
// there (the 100,000 one measures the peak memory of that sync), then one
// warm-up round.
void BM_QuietRound(benchmark::State& s, int size, std::vector<double>* times) {
  static int ready = 20000;
  if (size > ready) {
    std::fprintf(stderr, "loading %d more messages...\n", size - ready);
    bench->server.load_messages(Dovecot::user, "INBOX", size - ready);
    malloc_trim(0);  // memory freed earlier, still held, would count as this sync's
    std::ofstream("/proc/self/clear_refs") << "5";  // resets the peak resident size
    long before_kib = status_kib("VmRSS:");
    double full = bench->sync_round();
    peak_kib = status_kib("VmHWM:");
    std::fprintf(stderr, "resident before that sync %.1f MiB, peak during it %.1f MiB\n", before_kib / 1024.0,
                 peak_kib / 1024.0);
    std::fprintf(stderr, "header sync of %d more: %.1f s\n", size - ready, full);
    ready = size;
  }
  bench->fill_bodies();
  bench->sync_round();
  for (auto _ : s) {
    double t = bench->sync_round();
    times->push_back(t);
    s.SetIterationTime(t);
  }
}

const char* verdict(bool pass) { return pass ? "PASS" : "MISS"; }

}  // namespace

int main(int argc, char** argv) {
  Bench b;
  bench = &b;
  std::fprintf(stderr, "loading 20000 messages...\n");
  b.server.load_messages(Dovecot::user, "INBOX", 20000);
  b.stream_headers();  // builds the server's index

  benchmark::Initialize(&argc, argv);
  benchmark::RegisterBenchmark("sync/header_sync_20k", BM_HeaderSync20k)
      ->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("sync/quiet_round_20k", BM_QuietRound, 20000, &quiet_20k)
      ->UseManualTime()->Iterations(25)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("sync/idle_push_20k", BM_IdlePush)
      ->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("sync/full_sync_with_bodies_20k", BM_FullSyncWithBodies20k)
      ->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("sync/quiet_round_100k", BM_QuietRound, 100000, &quiet_100k)
      ->UseManualTime()->Iterations(25)->Unit(benchmark::kMillisecond);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();

  if (!ratios.empty()) {
    print_spread("header sync / stream", ratios, 1, "");
    double ratio = spread(ratios).median;
    std::printf("target sync_header_ratio_20k: %.2f (goal <= 5.00) %s\n", ratio, verdict(ratio <= 5));
  }
  if (!ours_full.empty() && !mbsync_full.empty()) {
    print_spread("full sync with bodies", ours_full, 1, "s");
    print_spread("mbsync", mbsync_full, 1, "s");
    double share = spread(ours_full).median / spread(mbsync_full).median;
    std::printf("target sync_full_vs_mbsync_20k: %.2f (goal <= 0.50) %s\n", share, verdict(share <= 0.5));
  }
  if (!bare_idle.empty() && !task_idle.empty()) {
    double extra = (spread(task_idle).median - spread(bare_idle).median) * 1000;
    std::printf("target sync_idle_push_extra_ms: %.1f (goal <= 100.0) %s\n", extra, verdict(extra <= 100));
  }
  if (!quiet_20k.empty() && !quiet_100k.empty()) {
    print_spread("quiet round 20k", quiet_20k, 1000, "ms");
    print_spread("quiet round 100k", quiet_100k, 1000, "ms");
    double q20 = spread(quiet_20k).median, q100 = spread(quiet_100k).median;
    std::printf("target sync_quiet_round_100k_ms: %.1f (goal <= 50.0) %s\n", q100 * 1000, verdict(q100 <= 0.05));
    double growth = q100 / q20;
    std::printf("target sync_quiet_round_growth_20k_to_100k: %.2f (goal <= 2.00) %s\n", growth, verdict(growth <= 2));
  }
  if (peak_kib) {
    double peak_mib = peak_kib / 1024.0;
    std::printf("target sync_peak_rss_100k_mib: %.1f (goal <= 100.0) %s\n", peak_mib, verdict(peak_mib <= 100));
  }
  return 0;
}
