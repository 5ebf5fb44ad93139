// The shell with a store of 100,000 messages, under a private X server and
// the tests' private session bus (with gnome-keyring).
//
// Targets:
//   bridge_round_trip     one invocation of a command that does nothing, from
//                         the page's invoke to its promise settling (median
//                         of batches of 100 sequential calls)
//   list_messages_ratio   list_messages of 100 through the bridge (the real
//                         command handler) against the store call alone
//                         (median of 10 batches of 10 calls, median of 50
//                         calls)
//   ready_ms              the program from exec to the page's mark_ready
//                         (QUILLMERE_TIMING=exit), median of 5 starts after a
//                         first one
//   memory_after_ready    resident memory of the program and every process
//                         it started (the web engine's) when the page has
//                         called mark_ready: every page frame the processes
//                         hold counted once (the three processes each map
//                         the engine's library, so summing their resident
//                         sizes counts its pages three times; the sum is
//                         printed too); median of 3 starts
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
#include "support/synthetic_mailbox.hpp"
#include "support/temp_dir.hpp"
#include "support/virtual_display.hpp"
#include "support/web_page.hpp"

namespace {

using nlohmann::json;
namespace fs = std::filesystem;

constexpr int kMessages = 100000;

// The answer of list_messages, for the bridge's transport alone.
std::string big_answer = "[]";

// One line of /proc/PID/FILE that starts with `key`, as kilobytes (0 when
// it cannot be read).
long proc_kb(pid_t pid, const char* file, const std::string& key) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/" + file);
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(key, 0) == 0) return std::stol(line.substr(key.size()));
  return 0;
}

struct Usage {
  long rss_kb = 0;     // each process's resident pages, summed: shared pages count once per process
  long pss_kb = 0;     // shared pages split among all their users
  long unique_kb = 0;  // every page frame the family holds, once (0 without access to frame numbers)
  std::string parts;
};

// Adds the page frames of the resident pages of `pid` to `frames`.
void add_frames(pid_t pid, std::unordered_set<std::uint64_t>& frames) {
  std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
  const int pagemap = ::open(("/proc/" + std::to_string(pid) + "/pagemap").c_str(), O_RDONLY);
  if (pagemap < 0) return;
  const long page = ::sysconf(_SC_PAGESIZE);
  std::string line;
  std::vector<std::uint64_t> entries(4096);
  while (std::getline(maps, line)) {
    std::uint64_t start = 0, end = 0;
    if (std::sscanf(line.c_str(), "%lx-%lx", &start, &end) != 2) continue;
    for (std::uint64_t at = start; at < end;) {
      const std::uint64_t count = std::min<std::uint64_t>(entries.size(), (end - at) / page);
      const ssize_t got = ::pread(pagemap, entries.data(), count * 8, static_cast<off_t>(at / page * 8));
      if (got <= 0) break;
      for (ssize_t i = 0; i < got / 8; ++i) {
        const std::uint64_t e = entries[i];
        const std::uint64_t frame = e & ((1ULL << 55) - 1);
        if ((e >> 63) & 1 && frame != 0) frames.insert(frame);
      }
      at += static_cast<std::uint64_t>(got / 8) * page;
    }
  }
  ::close(pagemap);
}

// The process `root` and all its descendants.
Usage family_usage(pid_t root) {
  std::map<pid_t, pid_t> parent;
  std::map<pid_t, std::string> name;
  DIR* proc = ::opendir("/proc");
  while (dirent* e = ::readdir(proc)) {
    const std::string id = e->d_name;
    if (id.empty() || !std::all_of(id.begin(), id.end(), ::isdigit)) continue;
    std::ifstream stat("/proc/" + id + "/stat");
    std::string content((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const auto open = content.find('(');
    const auto close = content.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    std::istringstream rest(content.substr(close + 2));
    std::string state;
    pid_t ppid = 0;
    rest >> state >> ppid;
    parent[std::stoi(id)] = ppid;
    name[std::stoi(id)] = content.substr(open + 1, close - open - 1);
  }
  ::closedir(proc);
  Usage usage;
  std::unordered_set<std::uint64_t> frames;
  for (const auto& [pid, ppid] : parent) {
    pid_t p = pid;
    while (p > 1 && p != root) p = parent.count(p) ? parent[p] : 0;
    if (p != root) continue;
    const long rss = proc_kb(pid, "status", "VmRSS:");
    usage.rss_kb += rss;
    usage.pss_kb += proc_kb(pid, "smaps_rollup", "Pss:");
    add_frames(pid, frames);
    usage.parts += " " + name[pid] + "=" + std::to_string(rss / 1024) + "MB";
  }
  usage.unique_kb = static_cast<long>(frames.size() * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE)) / 1024);
  return usage;
}

void target(const char* name, double value, const char* unit, double goal) {
  std::printf("target %s: %.3f %s (goal %.3f %s) %s\n", name, value, unit, goal, unit,
              value <= goal ? "PASS" : "MISS");
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

std::string spread(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  char text[64];
  std::snprintf(text, sizeof text, "%.0f..%.0f", values.front(), values.back());
  return text;
}

// Starts the program once with the given timing mode and answers its
// output; empty when it failed.
std::string start_once(const fs::path& home, const std::string& timing, Usage* usage = nullptr) {
  testing_support::AppProcess program(home, {"QUILLMERE_TIMING=" + timing});
  if (usage) {
    if (!program.read_until("quillmere-ready-ms ") || !program.read_until("\n")) return {};
    *usage = family_usage(program.pid());
    return program.output();
  }
  if (program.wait() != 0) {
    std::fprintf(stderr, "start failed:\n%s\n", program.output().c_str());
    return {};
  }
  return program.output();
}

double ready_ms_of(const std::string& output) {
  const auto at = output.find("quillmere-ready-ms ");
  return at == std::string::npos ? -1 : std::stod(output.substr(at + 19));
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
  if (start_once(home.path(), "exit").empty()) return 1;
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
  target("bridge_round_trip", median(batches.get<std::vector<double>>()), "ms", 1.0);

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
  target("list_messages_ratio", bridge_list / store_list, "x", 2.0);
  gtk_widget_destroy(page.window);

  std::vector<double> ready;
  for (int run = 0; run < 6; ++run) {
    const std::string out = start_once(home.path(), "exit");
    if (out.empty()) return 1;
    if (run > 0) ready.push_back(ready_ms_of(out));
  }
  std::printf("ready_ms of 5 starts: %s\n", spread(ready).c_str());

  std::vector<double> rss, pss, whole;
  for (int run = 0; run < 3; ++run) {
    Usage usage;
    if (start_once(home.path(), "1", &usage).empty()) return 1;
    rss.push_back(static_cast<double>(usage.rss_kb) / 1024.0);
    pss.push_back(static_cast<double>(usage.pss_kb) / 1024.0);
    // Without access to frame numbers (not root), the proportional share
    // is the closest measure.
    whole.push_back(usage.unique_kb > 0 ? static_cast<double>(usage.unique_kb) / 1024.0 : pss.back());
    std::printf("memory after ready: %.0f MB held (%s), rss summed %.0f MB, pss %.0f MB;%s\n", whole.back(),
                usage.unique_kb > 0 ? "distinct page frames" : "pss", rss.back(), pss.back(), usage.parts.c_str());
  }

  target("ready_ms", median(ready), "ms", 600.0);
  target("memory_after_ready", median(whole), "MB", 250.0);
  return 0;
}
