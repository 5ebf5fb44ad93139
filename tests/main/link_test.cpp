#include <dlfcn.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <string>

// WebKit links the system libsqlite3, which exports the same symbols as
// SQLCipher; the first of the two in the process's load order serves every
// sqlite3_* call. With plain SQLite serving them, PRAGMA key is ignored and the
// mail database is written in the clear.

namespace {

std::string loaded_objects_of(const std::string& program) {
  std::string command = "LD_TRACE_LOADED_OBJECTS=1 " + program + " 2>/dev/null";
  FILE* pipe = ::popen(command.c_str(), "r");
  std::string out;
  if (!pipe) return out;
  std::array<char, 4096> buffer;
  std::size_t n;
  while ((n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0) out.append(buffer.data(), n);
  ::pclose(pipe);
  return out;
}

TEST(Link, ExecutableLoadsSqlcipherBeforeAnyPlainSqlite) {
  const std::string order = loaded_objects_of(QM_EXECUTABLE);
  const auto cipher = order.find("libsqlcipher.so");
  ASSERT_NE(cipher, std::string::npos) << order;
  ASSERT_NE(order.find("libwebkit2gtk-4.1.so"), std::string::npos) << order;
  const auto plain = order.find("libsqlite3.so");
  if (plain != std::string::npos) {
    EXPECT_LT(cipher, plain) << order;
  }
}

TEST(Link, SqliteCallsOfThisProcessGoToSqlcipher) {
  // The test programs link exactly as the executable does.
  void* symbol = ::dlsym(RTLD_DEFAULT, "sqlite3_open_v2");
  ASSERT_NE(symbol, nullptr);
  Dl_info info{};
  ASSERT_NE(::dladdr(symbol, &info), 0);
  EXPECT_NE(std::string(info.dli_fname).find("libsqlcipher.so"), std::string::npos) << info.dli_fname;
}

}  // namespace
