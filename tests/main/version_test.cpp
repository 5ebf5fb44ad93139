#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <string>

namespace {

struct ProgramRun {
  int status;
  std::string out;
};

ProgramRun run_program(const std::string& args) {
  std::string command = std::string(QM_EXECUTABLE) + " " + args + " 2>/dev/null";
  FILE* pipe = ::popen(command.c_str(), "r");
  ProgramRun result{-1, {}};
  if (!pipe) return result;
  std::array<char, 256> buffer;
  std::size_t n;
  while ((n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0) result.out.append(buffer.data(), n);
  int status = ::pclose(pipe);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

TEST(CommandLine, VersionFlagsPrintTheVersionAndExitZero) {
  for (const char* flag : {"-V", "--version"}) {
    SCOPED_TRACE(flag);
    ProgramRun r = run_program(flag);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "quillmere 0.1.12\n");
  }
}

}  // namespace
