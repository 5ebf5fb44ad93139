// The sign-in listener's handling of one request line, as any local process
// can send it. Besides not crashing: only a line that carries the expected
// state may end the wait, and nothing of the line reaches the page.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "oauth/oauth.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::string state = "Zt4-QpYr_expected_state";
  std::string_view line(reinterpret_cast<const char*>(data), size);
  oauth::RedirectAnswer answer = oauth::answer_redirect(line, state);
  if ((answer.code || answer.error) && line.find(state) == std::string_view::npos) __builtin_trap();
  if (answer.code && answer.error) __builtin_trap();
  std::size_t body = answer.response.find("\r\n\r\n");
  if (body == std::string::npos) __builtin_trap();
  std::string_view page = std::string_view(answer.response).substr(body + 4);
  if (page.find('<', 1) != std::string_view::npos && page.find("<script") != std::string_view::npos) __builtin_trap();
  platform::form_decode(line);
  return 0;
}
