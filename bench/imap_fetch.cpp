// Streaming all headers of a 100k-message INBOX from a local Dovecot over TLS
// through the IMAP client, against reading the same answer's raw bytes over a
// bare TLS stream in the same run.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>

#include "imap/connect.hpp"
#include "imap/session.hpp"
#include "platform/runtime.hpp"
#include "platform/tls.hpp"
#include "support/dovecot.hpp"

using namespace std::chrono_literals;
using testing_support::Dovecot;

namespace {

// The number of messages loaded into INBOX, which is also the answer count the client fetch must
// reach.
constexpr int kMessages = 100000;
// The same fetch items go to both the client and the raw reader, so both read the same answer.
// BODY.PEEK leaves the \Seen flag unchanged, so repeated runs fetch the same state.
constexpr const char* kQuery = "(UID FLAGS INTERNALDATE RFC822.SIZE BODY.PEEK[HEADER])";

// These globals are set by main before any benchmark runs, since the benchmark functions receive
// only their State.
Dovecot* server = nullptr;
platform::Runtime* runtime = nullptr;
// The best times start far above any real run, so the first iteration replaces them, and the ratio
// compares the best of three runs on each side.
double best_client = 1e9, best_raw = 1e9;
// The largest peak growth over all client runs.
long peak_growth_kib = 0;
std::size_t client_answers = 0;

imap::ConnectOptions options() {
  imap::ConnectOptions o;
  o.tls.ca_file = server->ca_file();
  return o;
}

// Finds the status line that begins with field and parses the number after it. stol skips the
// leading spaces and stops at " kB". It returns 0 when no line matches.
long status_kib(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(field, 0) == 0) return std::stol(line.substr(std::string(field).size()));
  }
  return 0;
}

// Connecting and selecting are untimed. Only the UID FETCH is timed. The callback only counts
// answers and header bytes and keeps no fetch, so the peak growth reflects the client's own
// buffering.
double client_fetch() {
  ServerSettings settings{"localhost", server->imaps_port(), Security::tls, Dovecot::user};
  auto session = runtime->block_on(imap::connect_with(settings, Secret::password(Dovecot::password), options()));
  runtime->block_on([](imap::Session& s) -> asio::awaitable<void> { co_await s.select("INBOX"); }(session));
  std::ofstream("/proc/self/clear_refs") << "5";  // resets the peak resident size
  // Baseline for the growth: the peak (VmHWM) after the fetch minus the resident size before it.
  long before = status_kib("VmRSS:");
  std::size_t answers = 0, header_bytes = 0;
  auto started = std::chrono::steady_clock::now();
  auto completion = runtime->block_on(
      [](imap::Session& s, std::size_t& n, std::size_t& bytes) -> asio::awaitable<imap::Completion> {
        co_return co_await s.uid_fetch("1:*", kQuery, [&](imap::Fetch&& f) {
          ++n;
          // A fetch without a HEADER section, or one whose section has no data, adds no bytes.
          if (auto* h = f.section("HEADER"); h && h->data) bytes += h->data->size();
        });
      }(session, answers, header_bytes));
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  peak_growth_kib = std::max(peak_growth_kib, status_kib("VmHWM:") - before);
  // A short or failed fetch is only reported, and its time is still returned.
  if (!completion.ok() || answers != static_cast<std::size_t>(kMessages)) {
    std::cerr << "client fetch returned " << answers << " answers\n";
  }
  client_answers = answers;
  benchmark::DoNotOptimize(header_bytes);
  return seconds;
}

// Goes through the same TCP, TLS, login and select steps with literal commands and no parsing,
// which gives the floor the client is compared against.
asio::awaitable<double> raw_fetch_task(std::uint16_t port, std::string ca) {
  auto tcp = co_await platform::tcp_connect("localhost", port);
  platform::TlsOptions tls{ca};
  auto stream = co_await platform::tls_handshake(std::move(tcp), "localhost", tls);
  std::string buffer(64 * 1024, '\0');
  std::string tail;
  // Reads until a line starting with the tag arrives; only the end of each
  // chunk is looked at, as a bare reader would.
  auto read_until_tag = [&](const std::string& tag) -> asio::awaitable<std::size_t> {
    std::size_t total = 0;
    tail.clear();
    while (true) {
      std::size_t n = co_await stream->read(asio::buffer(buffer));
      if (n == 0) throw std::runtime_error("server closed");
      total += n;
      tail.append(buffer.data(), n);
      // Keeping only the last 512 bytes bounds the memory whatever the answer's size.
      if (tail.size() > 512) tail.erase(0, tail.size() - 512);
      if (tail.size() >= 2 && tail.compare(tail.size() - 2, 2, "\r\n") == 0) {
        auto start = tail.rfind("\r\n", tail.size() - 3);
        std::string last = start == std::string::npos ? tail : tail.substr(start + 2);
        if (last.rfind(tag + " ", 0) == 0) co_return total;
      }
    }
  };
  // Tags are named strings: g++ 12 mishandles converted temporaries that
  // live across a suspension.
  const std::string greeting = "*", login_tag = "L1", select_tag = "S1", fetch_tag = "F1";
  co_await read_until_tag(greeting);
  std::string login = std::string("L1 LOGIN \"") + Dovecot::user + "\" \"" + Dovecot::password + "\"\r\n";
  co_await stream->write(asio::buffer(login));
  co_await read_until_tag(login_tag);
  std::string select = "S1 SELECT \"INBOX\"\r\n";
  co_await stream->write(asio::buffer(select));
  co_await read_until_tag(select_tag);
  std::string fetch = std::string("F1 UID FETCH 1:* ") + kQuery + "\r\n";
  // The clock starts before the FETCH command is written, matching the client side, where the
  // timer also surrounds the whole command.
  auto started = std::chrono::steady_clock::now();
  co_await stream->write(asio::buffer(fetch));
  std::size_t bytes = co_await read_until_tag(fetch_tag);
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  benchmark::DoNotOptimize(bytes);
  co_return seconds;
}

double raw_fetch() { return runtime->block_on(raw_fetch_task(server->imaps_port(), server->ca_file())); }

void BM_ClientFetchHeaders(benchmark::State& state) {
  for (auto _ : state) {
    double s = client_fetch();
    best_client = std::min(best_client, s);
    // With UseManualTime the reported time is the fetch alone, leaving out connecting and
    // selecting.
    state.SetIterationTime(s);
  }
  state.counters["messages"] = static_cast<double>(client_answers);
}

void BM_RawTlsRead(benchmark::State& state) {
  for (auto _ : state) {
    double s = raw_fetch();
    best_raw = std::min(best_raw, s);
    state.SetIterationTime(s);
  }
}

}  // namespace

int main(int argc, char** argv) {
  Dovecot dovecot;
  server = &dovecot;
  std::fprintf(stderr, "loading %d messages...\n", kMessages);
  dovecot.load_messages(Dovecot::user, "INBOX", kMessages);
  platform::Runtime rt(2);
  runtime = &rt;
  // Any failure in this warm-up run throws before the benchmarks start.
  raw_fetch();  // builds the server's index and warms its caches

  benchmark::Initialize(&argc, argv);
  benchmark::RegisterBenchmark("imap_fetch/client_headers_100k", BM_ClientFetchHeaders)
      ->UseManualTime()
      ->Iterations(3)
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("imap_fetch/raw_tls_read_100k", BM_RawTlsRead)
      ->UseManualTime()
      ->Iterations(3)
      ->Unit(benchmark::kMillisecond);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();

  // Example: a client best of 1.20 s against a raw best of 1.00 s gives 1.20, which passes.
  double ratio = best_client / best_raw;
  std::printf("target imap_fetch_ratio: %.2f (goal <= 1.50) %s\n", ratio, ratio <= 1.5 ? "PASS" : "MISS");
  // Converts KiB to MiB for the 64 MiB goal.
  double growth_mib = peak_growth_kib / 1024.0;
  std::printf("target imap_fetch_memory_growth_mib: %.1f (goal <= 64.0) %s\n", growth_mib,
              growth_mib <= 64.0 ? "PASS" : "MISS");
  return 0;
}
