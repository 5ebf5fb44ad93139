// The sign-in listener's handling of one request line, as any local process
// can send it. Besides not crashing: only a line that carries the expected
// state may end the wait, and nothing of the line reaches the page.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "oauth/oauth.hpp"
#include "platform/encoding.hpp"

namespace {

// Whether some "name=value" piece of the line, decoded, is the expected
// state: looser than the listener's own reading of the query, so every line it
// accepts passes.
bool carries_state(std::string_view line, std::string_view state) {
  while (!line.empty()) {
    std::size_t end = line.find_first_of(" \t\r\n?&#");
    for (const auto& [name, value] : platform::form_decode(line.substr(0, end)))
      if (name == "state" && value == state) return true;
    if (end == std::string_view::npos) break;
    line.remove_prefix(end + 1);
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::string state = "Zt4-QpYr_expected_state";
  std::string_view line(reinterpret_cast<const char*>(data), size);
  oauth::RedirectAnswer answer = oauth::answer_redirect(line, state);
  if ((answer.code || answer.error) && !carries_state(line, state)) __builtin_trap();
  if (answer.code && (answer.error || answer.code->empty())) __builtin_trap();
  std::size_t body = answer.response.find("\r\n\r\n");
  if (body == std::string::npos) __builtin_trap();
  std::string_view page = std::string_view(answer.response).substr(body + 4);
  if (page.find('<', 1) != std::string_view::npos && page.find("<script") != std::string_view::npos) __builtin_trap();
  platform::form_decode(line);
  return 0;
}
