// The command bridge in the real web engine, under a private X server.
//
// Targets:
//   bridge_round_trip   one invocation of a command that does nothing, from
//                       the page's invoke to its promise settling (median of
//                       batches of 100 sequential calls)
//   memory_after_load   resident memory of this process and its web
//                       processes once the front end has loaded (empty store)
//   ready_ms            the program from exec to the page's mark_ready
//                       (QUILLMERE_TIMING=exit), median of 5 starts after a
//                       first one, empty store
#include <dirent.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "platform/web_view.hpp"
#include "support/app_process.hpp"
#include "support/temp_dir.hpp"
#include "support/keyring_session.hpp"
#include "support/virtual_display.hpp"
#include "support/web_page.hpp"

namespace {

using nlohmann::json;

// Resident kilobytes of one process (0 when it cannot be read).
long rss_kb(const std::string& pid) {
  std::ifstream status("/proc/" + pid + "/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  return 0;
}

// This process and the web engine's processes it started (not the test X
// server and bus it started too).
long family_rss_kb() {
  const std::string self = std::to_string(::getpid());
  long total = rss_kb(self);
  DIR* proc = ::opendir("/proc");
  while (dirent* e = ::readdir(proc)) {
    const std::string pid = e->d_name;
    if (pid.empty() || !std::all_of(pid.begin(), pid.end(), ::isdigit)) continue;
    std::ifstream stat("/proc/" + pid + "/stat");
    std::string content((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const auto close = content.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(content.substr(close + 2));
    std::string state, ppid;
    rest >> state >> ppid;
    std::ifstream comm("/proc/" + pid + "/comm");
    std::string name;
    std::getline(comm, name);
    if (ppid == self && name.rfind("WebKit", 0) == 0) total += rss_kb(pid);
  }
  ::closedir(proc);
  return total;
}

void target(const char* name, double value, const char* unit, double goal) {
  std::printf("target %s: %.3f %s (goal %.3f %s) %s\n", name, value, unit, goal, unit,
              value <= goal ? "PASS" : "MISS");
}

}  // namespace

int main() {
  testing_support::VirtualDisplay display;
  testing_support::KeyringSession::get();  // a private session bus
  g_setenv("NO_AT_BRIDGE", "1", TRUE);
  if (!gtk_init_check(nullptr, nullptr)) return 1;
  const auto page = testing_support::open_app_page(
      [](std::string, const json&, platform::PageAnswer answer) { answer(true, "null"); });

  const json batches = testing_support::run_page_script(page.view, R"JS(
    const out = [];
    for (let b = 0; b < 30; ++b) {
      const start = performance.now();
      for (let i = 0; i < 100; ++i) await window.__QUILLMERE__.invoke("noop", {});
      out.push((performance.now() - start) / 100);
    }
    return out;
  )JS");
  std::vector<double> per_call = batches.get<std::vector<double>>();
  std::sort(per_call.begin(), per_call.end());
  target("bridge_round_trip", per_call[per_call.size() / 2], "ms", 1.0);
  target("memory_after_load", static_cast<double>(family_rss_kb()) / 1024.0, "MB", 250.0);
  gtk_widget_destroy(page.window);

  // One home for every start: the first makes the key and the database and
  // is not counted.
  std::vector<double> ready;
  testing_support::TempDir home;
  for (int run = 0; run < 6; ++run) {
    testing_support::AppProcess program(home.path(), {"QUILLMERE_TIMING=exit"});
    const int status = program.wait();
    const std::string& out = program.output();
    const auto at = out.find("quillmere-ready-ms ");
    if (status != 0 || at == std::string::npos) {
      std::fprintf(stderr, "start %d failed:\n%s\n", run, out.c_str());
      return 1;
    }
    if (run > 0) ready.push_back(std::stod(out.substr(at + 19)));
  }
  std::sort(ready.begin(), ready.end());
  target("ready_ms", ready[2], "ms", 600.0);
  return 0;
}
