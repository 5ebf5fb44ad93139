// The shell with a store of 100,000 messages, under a private X server and
// the tests' private session bus (with gnome-keyring).
//
// Targets:
//   bridge_round_trip     one invocation of a command that does nothing, from
//                         the page's invoke to its promise settling (median
//                         of batches of 100 sequential calls)
//   list_messages_vs_transport
//                         list_messages of 100 through the bridge (the real
//                         command handler) against the same answer from a
//                         command that does nothing but return it: what the
//                         command adds to the transport's own cost (medians
//                         of 10 batches of 10 calls)
//   ready_vs_floor        the program from exec to the page's ready report
//                         against a bare program of the same engine set-up
//                         (bench/floor/shell_floor.cpp: one window, one web
//                         view, a tiny page that reports after its second
//                         animation frame), both timed from outside; the
//                         median of the per-round ratios, 5 rounds after one
//                         warm-up each, the order of the two turned each round
//   memory_over_floor     resident memory after ready of the program and
//                         every process it started (the web engine's) less
//                         the floor's, counted alike (every page frame the
//                         processes hold counted once: the processes each map
//                         the engine's library, so summing their resident
//                         sizes counts its pages several times; the sum is
//                         printed too); the median of the per-round
//                         differences of the same rounds
//
// The filled home is made once: the program's first start creates the key
// and the database, which this process then fills as the sync would.
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <unordered_set>
#include <vector>

#include "app/app_state.hpp"
#include "app/secrets.hpp"
#include "commands/command_table.hpp"
#include "db/messages.hpp"
#include "error/error.hpp"
#include "platform/web_view.hpp"
#include "store/store.hpp"
#include "support/app_process.hpp"
#include "support/keyring_session.hpp"
#include "support/process_memory.hpp"
#include "support/synthetic_mailbox.hpp"
#include "support/temp_dir.hpp"
#include "support/virtual_display.hpp"
#include "support/web_page.hpp"

namespace {

using bench_support::family_usage;
using bench_support::Usage;
using nlohmann::json;
namespace fs = std::filesystem;

constexpr int kMessages = 100000;

// The answer of list_messages, for the bridge's transport alone.
std::string big_answer = "[]";

void target(const char* name, double value, const char* unit, double goal) {
  std::printf("target %s: %.3f %s (goal %.3f %s) %s\n", name, value, unit, goal, unit,
              value <= goal ? "PASS" : "MISS");
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

std::string spread(std::vector<double> values, const char* format = "%.0f..%.0f") {
  std::sort(values.begin(), values.end());
  char text[64];
  std::snprintf(text, sizeof text, format, values.front(), values.back());
  return text;
}

// Starts the program with QUILLMERE_TIMING=exit and waits for its end;
// false when it failed.
bool start_and_exit(const fs::path& home) {
  testing_support::AppProcess program(home, {"QUILLMERE_TIMING=exit"});
  if (program.wait() == 0) return true;
  std::fprintf(stderr, "start failed:\n%s\n", program.output().c_str());
  return false;
}

// One start of `program` until it reports ready, and its memory then.
struct Start {
  double ready_ms = -1;  // from before the fork to the ready line, timed here
  double own_ms = -1;    // what the program itself counted from its main
  double memory_mb = 0;  // distinct page frames (or pss without access to them)
  Usage usage;
};

// Waits until the processes have gone (bounded), so that one start's
// leftovers never weigh on the next.
void wait_gone(const std::vector<pid_t>& pids) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  for (pid_t pid : pids)
    while (fs::exists("/proc/" + std::to_string(pid)) && std::chrono::steady_clock::now() < until)
      ::usleep(10000);
}

std::optional<Start> start_until_ready(const fs::path& home, const std::string& program) {
  Start start;
  std::vector<pid_t> family;
  {
    const auto began = std::chrono::steady_clock::now();
    testing_support::AppProcess process(home, {"QUILLMERE_TIMING=1"}, {}, program);
    if (!process.read_until("quillmere-ready-ms ") || !process.read_until("\n")) {
      std::fprintf(stderr, "%s did not get ready:\n%s\n", program.c_str(), process.output().c_str());
      return std::nullopt;
    }
    start.ready_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - began).count();
    const std::string& out = process.output();
    start.own_ms = std::stod(out.substr(out.find("quillmere-ready-ms ") + 19));
    start.usage = family_usage(process.pid());
    start.memory_mb = static_cast<double>(start.usage.best_kb()) / 1024.0;
    family = start.usage.pids;
  }
  wait_gone(family);
  return start;
}

}  // namespace

int main() {
  testing_support::VirtualDisplay display;
  testing_support::KeyringSession::get();  // a private session bus
  g_setenv("NO_AT_BRIDGE", "1", TRUE);
  if (!gtk_init_check(nullptr, nullptr)) return 1;

  // The first start makes the key and the database; the store is then
  // filled with the key the program keeps in the keyring.
  testing_support::TempDir home;
  if (!start_and_exit(home.path())) return 1;
  const fs::path db_path = home.path() / "data" / "org.quillmere.app" / "quillmere.db";
  const std::string key = database_key(db_path);
  bench_support::Mailbox box;
  {
    db::Connection conn = store::open(db_path.string(), key);
    box = bench_support::fill(conn, kMessages);
  }
  const std::int64_t inbox = box.folders[0][0];

  // The bridge in this process, with the real command handler over the
  // filled store.
  AppState state;
  state.db = std::make_shared<db::Shared>(store::open(db_path.string(), key));
  commands::Context context;
  context.state = &state;
  const auto page = testing_support::open_app_page(
      [&context](std::string name, const json& args, platform::PageAnswer answer) {
        if (name == "noop" || name == "echo_list") {
          answer(true, name == "noop" ? "null" : big_answer);
          return;
        }
        commands::dispatch(context, name, args, commands::Reply(std::move(answer)));
      });

  const json batches = testing_support::run_page_script(page.view, R"JS(
    const out = [];
    for (let b = 0; b < 30; ++b) {
      const start = performance.now();
      for (let i = 0; i < 100; ++i) await window.__QUILLMERE__.invoke("noop", {});
      out.push((performance.now() - start) / 100);
    }
    return out;
  )JS");
  target("bridge_round_trip", median(batches.get<std::vector<double>>()), "ms", 0.5);

  // The command body alone (decoding, store call, answer text), then the
  // store call alone.
  std::string answer;
  std::vector<double> body_ms, store_ms;
  const json list_args = {{"folderId", inbox}, {"limit", 100}, {"offset", 0}};
  for (int i = 0; i < 51; ++i) {
    auto start = std::chrono::steady_clock::now();
    commands::dispatch(context, "list_messages", list_args,
                       commands::Reply([&answer](bool, std::string b) { answer = std::move(b); }));
    if (i > 0)
      body_ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    start = std::chrono::steady_clock::now();
    {
      auto db = db::lock(state);
      db::list_filtered(*db, inbox, std::nullopt, std::nullopt, 100, 0, now());
    }
    if (i > 0)
      store_ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
  big_answer = answer;
  // Through the bridge: the page's clock counts whole milliseconds, so each
  // sample is a batch of 10 calls.
  const auto page_ms = [&](const std::string& call) {
    return testing_support::run_page_script(page.view, R"JS(
      const out = [];
      for (let b = 0; b < 11; ++b) {
        const start = performance.now();
        for (let i = 0; i < 10; ++i) {
          const items = await )JS" + call + R"JS(;
          if (items.length !== 100) throw new Error("listed " + items.length);
        }
        if (b > 0) out.push((performance.now() - start) / 10);
      }
      return out;
    )JS").get<std::vector<double>>();
  };
  const double bridge_list = median(page_ms("window.__QUILLMERE__.invoke(\"list_messages\", " + list_args.dump() + ")"));
  const double bridge_echo = median(page_ms("window.__QUILLMERE__.invoke(\"echo_list\", {})"));
  const double store_list = median(store_ms);
  std::printf("list_messages of 100 (%zu bytes): through the bridge %.3f ms, command body %.3f ms, store call %.3f ms;"
              " the same answer from a body that does nothing %.3f ms\n",
              answer.size(), bridge_list, median(body_ms), store_list, bridge_echo);
  target("list_messages_vs_transport", bridge_list / bridge_echo, "x", 1.3);
  gtk_widget_destroy(page.window);

  // The program and the floor, alternating: one warm-up each, then five
  // rounds, the order turned each round.
  const std::string app = testing_support::AppProcess::program_path();
  const std::string floor = QM_SHELL_FLOOR;
  testing_support::TempDir floor_home;
  const auto start = [&](const std::string& program) {
    return start_until_ready(program == app ? home.path() : floor_home.path(), program);
  };
  if (!start(app) || !start(floor)) return 1;
  std::vector<double> ready_ratio, memory_over, app_ready, floor_ready;
  for (int round = 0; round < 5; ++round) {
    std::optional<Start> ours, bare;
    if (round % 2 == 0) {
      ours = start(app);
      bare = start(floor);
    } else {
      bare = start(floor);
      ours = start(app);
    }
    if (!ours || !bare) return 1;
    app_ready.push_back(ours->ready_ms);
    floor_ready.push_back(bare->ready_ms);
    ready_ratio.push_back(ours->ready_ms / bare->ready_ms);
    memory_over.push_back(ours->memory_mb - bare->memory_mb);
    std::printf("round %d: ready %.0f ms (own count %.0f ms) against the floor's %.0f ms (own count %.0f ms), %.2fx;"
                " memory after ready %.0f MB against %.0f MB (%s; rss summed %.0f MB against %.0f MB, pss %.0f MB"
                " against %.0f MB):%s |%s\n",
                round + 1, ours->ready_ms, ours->own_ms, bare->ready_ms, bare->own_ms, ready_ratio.back(),
                ours->memory_mb, bare->memory_mb, ours->usage.unique_kb > 0 ? "distinct page frames" : "pss",
                static_cast<double>(ours->usage.rss_kb) / 1024.0, static_cast<double>(bare->usage.rss_kb) / 1024.0,
                static_cast<double>(ours->usage.pss_kb) / 1024.0, static_cast<double>(bare->usage.pss_kb) / 1024.0,
                ours->usage.parts.c_str(), bare->usage.parts.c_str());
  }
  std::printf("ready_ms of 5 starts: %s, median %.0f; the floor's %s, median %.0f; ratios %s\n",
              spread(app_ready).c_str(), median(app_ready), spread(floor_ready).c_str(), median(floor_ready),
              spread(ready_ratio, "%.2f..%.2f").c_str());

  target("ready_vs_floor", median(ready_ratio), "x", 1.25);
  target("memory_over_floor", median(memory_over), "MB", 40.0);
  return 0;
}
