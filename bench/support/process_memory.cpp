/*
 * Measures the memory of a process and all its descendants. A scan of /proc builds each process's
 * parent and name. Each process is then walked up to `root`, and for every family member its VmRSS
 * and Pss lines are added. Its present page frames, read through maps and pagemap, go into one
 * set, so a frame shared by several members counts once.
 */
#include "support/process_memory.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <unordered_set>

namespace bench_support {

namespace {

// One line of /proc/PID/FILE that starts with `key`, as kilobytes (0 when
// it cannot be read).
long proc_kb(pid_t pid, const char* file, const std::string& key) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/" + file);
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(key, 0) == 0) return std::stol(line.substr(key.size()));
  return 0;
}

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
      // pagemap holds one 8-byte entry per virtual page, at offset page number × 8; one read takes
      // at most 4096 entries.
      const std::uint64_t count = std::min<std::uint64_t>(entries.size(), (end - at) / page);
      const ssize_t got = ::pread(pagemap, entries.data(), count * 8, static_cast<off_t>(at / page * 8));
      if (got <= 0) break;
      for (ssize_t i = 0; i < got / 8; ++i) {
        const std::uint64_t e = entries[i];
        const std::uint64_t frame = e & ((1ULL << 55) - 1);
        // Bit 63 marks a present page and the low 55 bits hold its frame; a zero frame, as the
        // kernel reports without access to frame numbers, is skipped.
        if ((e >> 63) & 1 && frame != 0) frames.insert(frame);
      }
      // Advances only by the entries actually read, so a short read resumes where it stopped.
      at += static_cast<std::uint64_t>(got / 8) * page;
    }
  }
  ::close(pagemap);
}

}  // namespace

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
    // The last ')' ends the name even when it contains ')'; the text two bytes further starts with
    // the state, then the parent id.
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
    usage.pids.push_back(pid);
    usage.parts += " " + name[pid] + "=" + std::to_string(rss / 1024) + "MB";
  }
  // Frames × page size in kB: 25,600 frames of 4096 bytes give 102,400.
  usage.unique_kb = static_cast<long>(frames.size() * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE)) / 1024);
  return usage;
}

}  // namespace bench_support
