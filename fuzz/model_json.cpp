// Feeds arbitrary bytes to the record readers (as a column text and, when it
// parses, as a command argument), to the writers and to the record queries.
// Only refusals may come out of a reader.

#include <cstddef>
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "model/json_read.hpp"
#include "model/json_write.hpp"

namespace {

template <class Record>
void read(const std::string& text, const nlohmann::json& parsed) {
  try {
    (void)model::read_column<Record>(text);
  } catch (const model::ReadError&) {
  }
  if (parsed.is_discarded()) return;
  try {
    (void)model::read_argument<Record>(parsed);
  } catch (const model::ReadError&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const nlohmann::json parsed = nlohmann::json::parse(text, nullptr, false);
  read<NewAccount>(text, parsed);
  read<ServerSettings>(text, parsed);
  read<Security>(text, parsed);
  read<OutgoingDraft>(text, parsed);
  read<ForwardedFiles>(text, parsed);
  read<InlineImage>(text, parsed);
  read<Signature>(text, parsed);
  read<SignatureDefaults>(text, parsed);
  read<SearchFilters>(text, parsed);
  read<AccountSettings>(text, parsed);
  read<DraftContent>(text, parsed);
  read<Unsubscribe>(text, parsed);
  read<Rule>(text, parsed);

  const ServerSettings server{text, 1, Security::none, text};
  (void)server.is_on_this_computer();
  (void)AccountSettings{server, server, false}.is_gmail();
  const Unsubscribe unsubscribe{text, text, true};
  (void)unsubscribe.destination("mail");
  (void)unsubscribe.destination("link");
  MessageDetail detail;
  detail.summary.subject = text;
  detail.html = text;
  for (const std::string& written : {model::to_json(detail), model::to_json(AccountSettings{server, std::nullopt, true})})
    if (nlohmann::json::parse(written, nullptr, false).is_discarded()) __builtin_trap();  // a writer wrote no JSON
  return 0;
}
