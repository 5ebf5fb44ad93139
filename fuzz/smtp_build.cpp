// Whatever texts a message is built from, the written message has only CRLF
// line ends and its header holds only the headers the writer means to write:
// no value can start a header line of its own.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "error/error.hpp"
#include "smtp/message.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Fields separated by 0xff bytes, in a fixed order.
  std::vector<std::string> fields(9);
  std::size_t field = 0;
  for (std::size_t i = 0; i < size; ++i) {
    if (data[i] == 0xff) {
      if (++field == fields.size()) break;
      continue;
    }
    fields[field] += static_cast<char>(data[i]);
  }
  smtp::Outgoing m;
  m.from_name = fields[0];
  m.from_address = "ann@example.com";
  m.subject = fields[1];
  m.to = fields[2];
  m.cc = fields[3];
  m.in_reply_to = fields[4];
  m.references = fields[5];
  m.message_id = fields[6];
  m.html = fields[7];
  m.attachments = {smtp::FilePart{fields[8], fields[8], "x"}};
  m.draft = true;
  smtp::BuildContext context;
  context.now = [] { return std::int64_t{0}; };
  context.random = [](std::span<unsigned char> out) {
    for (auto& b : out) b = 7;
  };
  std::string raw;
  try {
    raw = smtp::build(m, context).raw;
  } catch (const Error&) {
    return 0;
  }
  for (std::size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] == '\n' && (i == 0 || raw[i - 1] != '\r')) std::abort();
    if (raw[i] == '\r' && (i + 1 == raw.size() || raw[i + 1] != '\n')) std::abort();
  }
  static const std::vector<std::string_view> names = {"From:", "Subject:", "Message-ID:", "To:", "Cc:",
                                                      "In-Reply-To:", "References:", "MIME-Version:", "Date:",
                                                      "Content-Type:"};
  std::string_view header(raw.data(), raw.find("\r\n\r\n"));
  std::size_t start = 0;
  while (start < header.size()) {
    auto end = header.find("\r\n", start);
    if (end == std::string_view::npos) end = header.size();
    std::string_view line = header.substr(start, end - start);
    bool known = !line.empty() && line[0] == ' ';
    for (auto name : names) known = known || line.substr(0, name.size()) == name;
    if (!known) std::abort();
    start = end + 2;
  }
  return 0;
}
