// Random and mutated input into every reader and writer: nothing may crash or
// throw anything but a refusal, and where both readers accept a text they
// must agree. Deterministic seeds, so a failure can be replayed.

#include <gtest/gtest.h>

#include <array>
#include <random>

#include <nlohmann/json.hpp>

#include "model/json_read.hpp"
#include "model/json_write.hpp"
#include "model/text.hpp"

namespace {

// Number of mutated texts read, and of random texts written, in each test; the loop of raw random
// bytes runs a quarter of this count.
constexpr int kRounds = 4000;

// Valid texts to start mutating from: every record by name and by position.
const std::vector<std::string>& seeds() {
  // Built once on first call, so the returned reference stays valid for the whole run. Both object
  // and positional array forms appear, so mutation reaches each reader's two paths.
  static const std::vector<std::string> texts = {
      R"({"address":"a@b","displayName":"A","password":"pw","imap":{"host":"h","port":993,"security":"tls","username":"u"},"smtp":null})",
      R"(["a@b","A","pw",["h",587,{"starttls":null},"u"]])",
      R"({"host":"::1","port":25,"security":"none","username":""})",
      R"({"accountId":1,"to":"a@b","cc":"","bcc":"x","subject":"s","html":"<p>","inReplyTo":null,"references":"<r>",)"
      R"("attachments":["/tmp/a"],"forwarded":{"messageId":3,"indexes":[0,1]},"inlineImages":[{"cid":"c","dataUrl":"data:,"}],"sendAt":99})",
      R"([1,"to","","","s","h",null,null,[],[3,[0]],[["c","d"]],5])",
      R"({"id":0,"name":"n","html":"h","layout":"left","image":""})",
      R"({"accountId":3,"newId":null,"replyId":12})",
      R"({"accountId":null,"hasAttachment":true,"date":"custom","after":-5,"before":9223372036854775807})",
      R"({"imap":{"host":"imap.gmail.com","port":993,"security":"tls","username":"u"},"smtp":null,"oauth":true})",
      R"({"to":"a","cc":"b","bcc":"c","subject":"s","html":"\u00e9\ud83d\ude00","quote":"q","inReplyTo":"<i>","references":null,"attachments":[],"extra":{"x":[1,2.5,-3e2]}})",
      R"({"https":"https://l.example/u","mailto":"mailto:u@l.example","oneClick":true})",
      R"({"id":1,"name":"r","enabled":true,"fromContains":"a","subjectContains":"","action":"move","target":"Archive"})",
      R"("tls")",
      R"({"messageId":1,"indexes":[18446744073709551615]})",
      R"({"cid":"c","dataUrl":"data:image/png;base64,AA=="})",
  };
  return texts;
}

// Applies one to four random edits to its own copy of the text. Each edit picks a position from 0
// to size inclusive, so insertions may land at the very end.
std::string mutate(std::string text, std::mt19937_64& rng) {
  // The tokens reach edge paths: numbers beyond u16, i64 and double range, a float port, a lone
  // surrogate escape, invalid UTF-8 bytes, structural characters and known member names.
  static const std::array<const char*, 24> tokens = {
      "[",    "]",        "{",     "}",         ",",      ":",        "null",  "true",
      "\"",   "\\u",      "1e999", "-",         "0",      "70000",    "993.0", "\"tls\"",
      "\"host\"", "\"oauth\"", "\\ud800", "\xFF", "\xC3", "9223372036854775808", " ", "\"sendAt\":1,"};
  const int edits = 1 + static_cast<int>(rng() % 4);
  for (int k = 0; k < edits; ++k) {
    const std::size_t at = text.empty() ? 0 : rng() % (text.size() + 1);
    switch (rng() % 6) {
      case 0:  // flip a byte
        // A position equal to size is past the last byte, so flipping and repeating do nothing
        // there.
        if (at < text.size()) text[at] = static_cast<char>(rng());
        break;
      case 1:  // insert a token
        text.insert(at, tokens[rng() % tokens.size()]);
        break;
      case 2:  // delete a range
        // std::string::erase clamps the count to what is left after the position, so a range past
        // the end is fine.
        text.erase(at, rng() % 8);
        break;
      case 3:  // repeat a range
        // The substr argument is built before insert runs, so the copy is taken from the text as
        // it was before.
        if (at < text.size()) text.insert(at, text.substr(at, rng() % 16));
        break;
      case 4:  // cut short
        // The position never exceeds size, so resize only ever shortens the text here.
        text.resize(at);
        break;
      default:  // random bytes
        // Inserts zero to five random bytes at one position, each new byte going in front of the
        // one inserted before it.
        for (std::size_t n = rng() % 6; n > 0; --n) text.insert(text.begin() + static_cast<std::ptrdiff_t>(at), static_cast<char>(rng()));
    }
  }
  return text;
}

// Reads `text` both ways; only refusals may come out, and what both readers
// accept they read alike.
template <class Record>
void read_both_ways(const std::string& text) {
  std::optional<Record> from_column;
  try {
    // Any exception other than ReadError escapes and fails the test, which is how a crash-like
    // failure shows up here.
    from_column = model::read_column<Record>(text);
  } catch (const model::ReadError& e) {
    // Every refusal of a column text says where.
    ASSERT_NE(e.message().find(" at line "), std::string::npos) << e.message();
  }
  // With no callback and exceptions off, parse returns a discarded value for bad JSON. Such text
  // is then only checked on the column side.
  const nlohmann::json parsed = nlohmann::json::parse(text, nullptr, false);
  if (parsed.is_discarded()) return;
  std::optional<Record> from_argument;
  try {
    from_argument = model::read_argument<Record>(parsed);
  } catch (const model::ReadError& e) {
    ASSERT_FALSE(e.message().empty());
  }
  // Agreement is one-way. The argument reader may accept what the column reader refuses, such as a
  // repeated member name, but not the reverse.
  if (from_column) {
    ASSERT_TRUE(from_argument) << text;
    ASSERT_TRUE(*from_column == *from_argument) << text;
  }
}

// Each text is offered to every record type, so a text written for one record is also read as all
// the others.
void read_every_record(const std::string& text) {
  read_both_ways<NewAccount>(text);
  read_both_ways<ServerSettings>(text);
  read_both_ways<Security>(text);
  read_both_ways<OutgoingDraft>(text);
  read_both_ways<ForwardedFiles>(text);
  read_both_ways<InlineImage>(text);
  read_both_ways<Signature>(text);
  read_both_ways<SignatureDefaults>(text);
  read_both_ways<SearchFilters>(text);
  read_both_ways<AccountSettings>(text);
  read_both_ways<DraftContent>(text);
  read_both_ways<Unsubscribe>(text);
  read_both_ways<Rule>(text);
}

TEST(JsonFuzz, ReadersRefuseOrAgree) {
  std::mt19937_64 rng(20261214);
  // The unmutated seeds are read first, so a failure on valid input is told apart from one on a
  // mutation.
  for (const std::string& seed : seeds()) ASSERT_NO_FATAL_FAILURE(read_every_record(seed));
  for (int round = 0; round < kRounds; ++round) {
    const std::string& seed = seeds()[rng() % seeds().size()];
    // ASSERT_NO_FATAL_FAILURE ends the test at the first failing text, and the message from inside
    // names that text.
    ASSERT_NO_FATAL_FAILURE(read_every_record(mutate(seed, rng)));
  }
  for (int round = 0; round < kRounds / 4; ++round) {
    // Lengths run from 0 to 63, with every byte random and the empty text included.
    std::string bytes(rng() % 64, '\0');
    for (char& c : bytes) c = static_cast<char>(rng());
    ASSERT_NO_FATAL_FAILURE(read_every_record(bytes));
  }
}

// Builds 0 to 11 parts. About a third are raw random bytes; the rest are quotes, backslashes,
// newline, NUL, é, a cut-short and an invalid UTF-8 sequence, at signs and a link prefix.
std::string random_text(std::mt19937_64& rng) {
  using namespace std::string_view_literals;
  // String_view literals keep the NUL piece at a length of one, where a plain char pointer would
  // stop before it.
  static constexpr std::array<std::string_view, 10> pieces = {"a"sv,        "\""sv,        "\\"sv,   "\n"sv, "\0"sv,
                                                              "\xC3\xA9"sv, "\xE2\x82"sv, "\xFF"sv, "@"sv,  "https://"sv};
  std::string text;
  for (std::size_t n = rng() % 12; n > 0; --n) {
    if (rng() % 3 == 0)
      text += static_cast<char>(rng());
    else
      text += pieces[rng() % pieces.size()];
  }
  return text;
}

TEST(JsonFuzz, WritersAlwaysWriteValidJson) {
  std::mt19937_64 rng(7);
  for (int round = 0; round < kRounds; ++round) {
    const std::string a = random_text(rng), b = random_text(rng), c = random_text(rng);
    // Any 64-bit value, negative or extreme, is fed to the sizes and ids.
    const auto number = static_cast<std::int64_t>(rng());

    MessageDetail detail;
    detail.summary.subject = a;
    detail.summary.categories = {b, c};
    detail.summary.auth = c;
    detail.html = a;
    detail.attachments = {{b, c, number}};
    const std::string detail_text = model::to_json(detail);
    const nlohmann::json parsed = nlohmann::json::parse(detail_text, nullptr, false);
    ASSERT_FALSE(parsed.is_discarded()) << detail_text;
    // Bad bytes are replaced when written, so the fields are compared with valid_utf8 of the input
    // rather than the raw input.
    ASSERT_EQ(parsed["subject"], model::valid_utf8(a));
    ASSERT_EQ(parsed["attachments"][0]["mimeType"], model::valid_utf8(c));
    ASSERT_EQ(parsed["attachments"][0]["size"], number);

    // These records are only checked to be parseable JSON; their contents are not compared.
    for (const std::string& text :
         {model::to_json(Account{number, a, b, c, a}), model::to_json(LocalDraft{1, 2, a + b, number}),
          model::to_json(std::vector<Folder>{{1, 2, a, b, true, number, number}}), model::to_json(Progress{1, a, 2, 3, b}),
          model::to_json(OutboxItem{1, 2, a, b, number, 0, c})}) {
      ASSERT_FALSE(nlohmann::json::parse(text, nullptr, false).is_discarded()) << text;
    }

    // What is written to a column reads back as written (text made valid).
    const auto port = static_cast<std::uint16_t>(rng());
    // The port covers the whole u16 range, and a random oauth flag covers both values.
    const AccountSettings settings{ServerSettings{a, port, Security::starttls, b}, std::nullopt, rng() % 2 == 0};
    AccountSettings expected = settings;
    expected.imap->host = model::valid_utf8(a);
    expected.imap->username = model::valid_utf8(b);
    // Only the imap host and username carry text here, so only those two fields change between
    // writing and reading back.
    ASSERT_EQ(model::read_column<AccountSettings>(model::to_json(settings)), expected);
    const Unsubscribe unsubscribe{a, b, true};
    ASSERT_EQ(model::read_column<Unsubscribe>(model::to_json(unsubscribe)),
              (Unsubscribe{model::valid_utf8(a), model::valid_utf8(b), true}));

    // The queries on these records never fail, whatever the text.
    (void)settings.imap->is_on_this_computer();
    (void)settings.is_gmail();
    (void)unsubscribe.destination("mail");
    (void)unsubscribe.destination("link");
    (void)model::trim_unicode_space(a);
  }
}

}  // namespace
