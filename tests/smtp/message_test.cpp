#include <gmime/gmime.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstring>
#include <fstream>
#include <optional>
#include <random>
#include <sstream>

#include "error/error.hpp"
#include "model/blank.hpp"
#include "model/joiners.hpp"
#include "model/text.hpp"
#include "parse/body.hpp"
#include "parse/header.hpp"
#include "parse/mime.hpp"
#include "parse/sanitize.hpp"
#include "parse/utf8.hpp"
#include "platform/encoding.hpp"
#include "smtp/address.hpp"
#include "smtp/message.hpp"
#include "support/failure_of.hpp"
#include "support/addresses.hpp"
#include "support/shell_command.hpp"
#include "support/temp_dir.hpp"

namespace {

using testing_support::address_of_length;
using testing_support::failure_of;
using testing_support::to_read_by_gmime;

using smtp::build;
using smtp::Built;
using smtp::FilePart;
using smtp::Outgoing;

// A fixed clock and boundaries that differ per container but not per run.
smtp::BuildContext fixed_context() {
  smtp::BuildContext context;
  context.now = [] { return std::int64_t{1700000000}; };  // Tue, 14 Nov 2023 22:13:20 +0000
  auto counter = std::make_shared<unsigned char>(0);
  context.random = [counter](std::span<unsigned char> out) {
    for (auto& b : out) b = (*counter)++;
  };
  return context;
}

Outgoing simple() {
  Outgoing m;
  m.from_name = "Ann Example";
  m.from_address = "ann@example.com";
  m.to = "bob@example.org";
  m.subject = "Hello";
  m.html = "<p>Hi Bob</p>";
  return m;
}

std::string fixture(const std::string& name) {
  std::ifstream in(std::string(QM_SOURCE_DIR) + "/tests/fixtures/smtp/" + name, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string headers_of(const std::string& raw) { return raw.substr(0, raw.find("\r\n\r\n") + 2); }

// Every line of the message ends in CRLF and stays within 998 bytes; no bare
// CR or LF anywhere.
void expect_clean_lines(const std::string& raw) {
  std::size_t start = 0;
  while (start < raw.size()) {
    auto end = raw.find("\r\n", start);
    ASSERT_NE(end, std::string::npos) << "unterminated last line";
    auto line = raw.substr(start, end - start);
    EXPECT_EQ(line.find('\r'), std::string::npos) << line;
    EXPECT_EQ(line.find('\n'), std::string::npos) << line;
    EXPECT_LE(line.size(), 998u);
    start = end + 2;
  }
}

parse::mime::Ref<GMimeMessage> gmime_parse(const std::string& raw) {
  auto message = parse::mime::parse_message(raw);
  EXPECT_TRUE(message) << "GMime refused the message";
  return message;
}

// The MIME tree as text: "mixed[alternative[plain,related[html,png]],pdf]".
std::string tree(GMimeObject* object) {
  if (GMIME_IS_MULTIPART(object)) {
    auto* multi = GMIME_MULTIPART(object);
    std::string out = g_mime_content_type_get_media_subtype(g_mime_object_get_content_type(object));
    out += "[";
    for (int i = 0; i < g_mime_multipart_get_count(multi); ++i) {
      if (i) out += ",";
      out += tree(g_mime_multipart_get_part(multi, i));
    }
    return out + "]";
  }
  return g_mime_content_type_get_media_subtype(g_mime_object_get_content_type(object));
}

TEST(MessageBuild, GoldenWireForms) {
  struct Case {
    const char* file;
    Outgoing message;
  };
  Outgoing plain = simple();
  Outgoing full = simple();
  full.cc = "Cy <cy@example.net>";
  full.bcc = "hidden@example.net";
  full.in_reply_to = "<prev@example.org>";
  full.references = "root@example.org  <prev@example.org>";
  full.html = "<p>See <img src=\"cid:logo@x\"> attached</p>";
  full.inline_images = {FilePart{"logo@x", "image/png", std::string("\x89PNG\r\n\x1a\n", 8)}};
  full.attachments = {FilePart{"report.pdf", "application/pdf", "%PDF-1.4 tiny"}};
  Outgoing draft = simple();
  draft.draft = true;
  draft.to = "not an address";
  draft.message_id = "<abc123@example.com>";
  Outgoing encoded = simple();
  encoded.subject = "Отчёт за третий квартал и планы на следующий год";
  encoded.from_name = "Dr. Ann (Finance) Example, Head of Quarterly Reporting and Planning for the Region";
  encoded.to = "Анна Петровна Иванова <anna@example.org>";
  encoded.attachments = {FilePart{"notes.txt", "text/plain", "Grüße\n"},
                         FilePart{"inner.eml", "message/rfc822", "Subject: inner\r\n\r\nHello\r\n"}};
  for (const auto& c : std::vector<Case>{
           {"plain.eml", plain}, {"full.eml", full}, {"draft.eml", draft}, {"encoded.eml", encoded}}) {
    SCOPED_TRACE(c.file);
    Built built = build(c.message, fixed_context());
    if (std::getenv("QM_WRITE_GOLDEN")) {
      std::ofstream(std::string(QM_SOURCE_DIR) + "/tests/fixtures/smtp/" + c.file, std::ios::binary) << built.raw;
    }
    EXPECT_EQ(built.raw, fixture(c.file));
    expect_clean_lines(built.raw);
  }
}

TEST(MessageBuild, TreeShapesAndRoundTripThroughBothParsers) {
  Outgoing m = simple();
  m.html = "<p>Grüße, <b>Bob</b></p><img src=\"cid:pic1\">";
  m.subject = "Grüße aus Köln – a subject long enough that it must be folded onto more than one line of the header";
  m.from_name = "Zoë O'Brien";
  m.inline_images = {FilePart{"pic1", "image/gif", "GIF89a\x01\x02"}};
  std::string big(200000, '\0');
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7);
  m.attachments = {FilePart{"Bericht für März.pdf", "application/pdf", big}, FilePart{"notes.txt", "no type", "x"}};
  Built built = build(m, {});
  expect_clean_lines(built.raw);
  for (std::size_t start = 0; start < built.raw.size();) {
    auto end = built.raw.find("\r\n", start);
    EXPECT_LE(end - start, 76u) << built.raw.substr(start, end - start);
    start = end + 2;
  }

  auto message = gmime_parse(built.raw);
  ASSERT_TRUE(message);
  EXPECT_EQ(tree(g_mime_message_get_mime_part(message.get())), "mixed[alternative[plain,related[html,gif]],pdf,octet-stream]");

  auto header = parse::parse_header(built.raw);
  EXPECT_EQ(header.subject, m.subject);
  EXPECT_EQ(header.from_name, "Zoë O'Brien");
  EXPECT_EQ(header.from_address, "ann@example.com");
  auto body = parse::parse_body(built.raw);
  EXPECT_NE(body.text.find("Grüße, Bob"), std::string::npos) << body.text;
  ASSERT_EQ(body.attachments.size(), 3u);  // the picture counts here, not in attachment_part
  auto first = parse::attachment_part(built.raw, 0);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->name, "Bericht für März.pdf");
  EXPECT_EQ(first->mime_type, "application/pdf");
  EXPECT_EQ(first->bytes, big);
  auto second = parse::attachment_part(built.raw, 1);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->mime_type, "application/octet-stream");
}

// The value of a header field with its folds undone.
std::string field_of(const std::string& raw, const std::string& name) {
  auto headers = headers_of(raw);
  auto at = headers.find("\r\n" + name + ":");
  if (headers.rfind(name + ":", 0) == 0) at = 0;
  else if (at != std::string::npos) at += 2;
  if (at == std::string::npos) return {};
  std::string value;
  auto end = at + name.size() + 1;
  while (true) {
    auto line_end = headers.find("\r\n", end);
    value += headers.substr(end, line_end - end);
    end = line_end + 2;
    if (end >= headers.size() || (headers[end] != ' ' && headers[end] != '\t')) break;
  }
  return value;
}

// Decodes every encoded word of a value on its own (strict Base64, or Q) and
// checks that each holds whole characters and that every Base64 word but the
// last has no padding. Gives the words' text joined.
std::string decode_each_word(const std::string& value) {
  std::string joined;
  std::istringstream in(value);
  std::vector<std::string> words;
  for (std::string word; in >> word;) words.push_back(word);
  for (std::size_t i = 0; i < words.size(); ++i) {
    const auto& word = words[i];
    SCOPED_TRACE(word);
    EXPECT_LE(word.size(), 75u);
    std::string bytes;
    if (word.rfind("=?utf-8?b?", 0) == 0) {
      auto payload = word.substr(10, word.size() - 12);
      auto decoded = platform::from_base64(payload);
      EXPECT_TRUE(decoded);
      bytes = decoded.value_or("");
      if (i + 1 < words.size()) {
        EXPECT_EQ(payload.find('='), std::string::npos);
      }
    } else if (word.rfind("=?utf-8?q?", 0) == 0) {
      auto payload = word.substr(10, word.size() - 12);
      for (std::size_t k = 0; k < payload.size(); ++k) {
        if (payload[k] == '=') {
          bytes += static_cast<char>(std::stoi(payload.substr(k + 1, 2), nullptr, 16));
          k += 2;
        } else {
          bytes += payload[k];
        }
      }
    } else {
      ADD_FAILURE() << "not an encoded word";
    }
    EXPECT_TRUE(platform::is_valid_utf8(bytes));
    joined += bytes;
  }
  return joined;
}

// Every encoded word decodes alone to whole characters, and GMime, which
// decodes a run of words of one charset as one Base64 stream, reads the whole
// text, for scripts of 2-, 3- and 4-byte characters and mixtures of them.
TEST(MessageBuild, EncodedWordsDecodeAloneInEveryScript) {
  const std::string texts[] = {
      "Отчёт за третий квартал и планы на следующий год",
      "Ελληνικά και Ἑλληνική γλῶσσα με πολλά γράμματα εδώ",
      "第三四半期の報告と来年の計画についてのお知らせです。よろしくお願いします",
      "😀🎉🚀🌍🔥💡📎✅😀🎉🚀🌍🔥💡📎✅😀🎉🚀🌍",
      "😀中文中文中文中文中文中文中文中文中文中文中文中文中文中文中文",
      "a中文中文中文中文中文中文中文中文中文中文中文中文中文中文",
      "Mixed: Ж 中 😀 é a Ж 中 😀 é a Ж 中 😀 é a Ж 中 😀 é a Ж 中 😀 é a",
      "Привет 👋 世界 — שלום עולם — مرحبا بالعالم — नमस्ते दुनिया",
  };
  for (const auto& text : texts) {
    SCOPED_TRACE(text);
    Outgoing m = simple();
    m.subject = text;
    m.from_name = text;
    m.to = "\"" + text + "\" <bob@example.org>";
    Built built = build(m, fixed_context());
    expect_clean_lines(built.raw);
    EXPECT_EQ(decode_each_word(field_of(built.raw, "Subject")), text);
    auto from = field_of(built.raw, "From");
    EXPECT_EQ(decode_each_word(from.substr(0, from.rfind('<'))), text);

    auto message = gmime_parse(built.raw);
    ASSERT_TRUE(message);
    EXPECT_EQ(std::string(g_mime_message_get_subject(message.get())), text);
    auto* to = internet_address_list_get_address(g_mime_message_get_to(message.get()), 0);
    EXPECT_EQ(std::string(internet_address_get_name(to)), text);
    auto header = parse::parse_header(built.raw);
    EXPECT_EQ(header.subject, text);
    EXPECT_EQ(header.from_name, text);
    EXPECT_EQ(header.to_list, text);
  }
}

// Every header line stays within 998 octets, every folded line holds more
// than white space, and the names and subject read back as they were given,
// in GMime and in our reader.
TEST(MessageBuild, LongNamesAndSpaceRunsFoldSafely) {
  std::string words, quoted, one_word(1200, 'x'), spaced = "a";
  for (int i = 0; i < 120; ++i) words += (i ? " " : "") + std::string("Word") + std::to_string(i);
  for (int i = 0; i < 100; ++i) quoted += (i ? " " : "") + std::string("Dr. (Ann) Lee");
  spaced += std::string(100, ' ') + "b" + std::string(80, ' ') + std::string(70, 'c') + "   ";
  struct Case {
    std::string name;
    std::string subject;
  };
  for (const auto& c : std::vector<Case>{
           {words, "Tabs\t\tand   runs" + std::string(200, ' ') + "end" + std::string(90, ' ')},
           {quoted, spaced},
           {one_word, std::string(100, ' ') + std::string(1000, 's')},
           {"Ann. " + std::string(950, ' ') + "Lee", "x" + std::string(950, ' ') + "y"},
       }) {
    SCOPED_TRACE(c.name.substr(0, 30));
    Outgoing m = simple();
    m.from_name = c.name;
    m.to = "\"" + c.name + "\" <bob@example.org>, " + "\"" + c.name + "\" <cy@example.org>";
    m.subject = c.subject;
    Built built = build(m, fixed_context());
    expect_clean_lines(built.raw);
    auto headers = headers_of(built.raw);
    for (std::size_t at = 0; at < headers.size();) {
      auto end = headers.find("\r\n", at);
      auto line = headers.substr(at, end - at);
      EXPECT_NE(line.find_first_not_of(" \t"), std::string::npos) << "a line of white space only";
      at = end + 2;
    }
    // Tabs are written as spaces; readers drop the white space at the ends.
    auto trimmed = [](std::string text) {
      for (auto& ch : text)
        if (ch == '\t') ch = ' ';
      return std::string(parse::text::trim_ascii(text));
    };
    auto message = gmime_parse(built.raw);
    ASSERT_TRUE(message);
    EXPECT_EQ(trimmed(g_mime_message_get_subject(message.get())), trimmed(c.subject));
    auto header = parse::parse_header(built.raw);
    EXPECT_EQ(trimmed(header.subject), trimmed(c.subject));
    EXPECT_EQ(header.from_name, c.name);
    EXPECT_EQ(header.to_list, c.name + "; " + c.name);
  }
}

// Ids and addresses too long for one line: References and address lists
// fold between their items; an id that cannot fit in a line at all is left
// out; an address that cannot is refused. Read back by GMime.
TEST(MessageBuild, LongIdsAndAddressesStayWithinLines) {
  auto id = [](std::size_t length, char c) { return std::string(length - 12, c) + "@example.org"; };
  // "In-Reply-To: <" and ">" leave 983 octets for the id.
  const std::string longest = id(983, 'f'), too_long = id(984, 'g'), huge = id(1003, 'h');
  std::string many_ids, many_read, many_to;
  std::vector<std::string> many_addresses;
  for (int i = 0; i < 40; ++i) {
    std::string one = id(60, static_cast<char>('a' + i % 26)) ;
    one[0] = static_cast<char>('0' + i % 10);
    many_ids += (i ? "  " : "") + one;
    many_read += (i ? " " : "") + one;
    std::string address = std::string(50, static_cast<char>('a' + i % 26)) + std::to_string(i) + "@example.org";
    many_to += (i ? ", " : "") + address;
    many_addresses.push_back(address);
  }
  std::string joined_addresses;
  for (const auto& a : many_addresses) joined_addresses += (joined_addresses.empty() ? "" : ", ") + a;
  struct Case {
    const char* what;
    std::string in_reply_to, references, to;
    std::optional<std::string> read_in_reply_to, read_references;
    std::string read_to;
  };
  const std::vector<Case> cases = {
      {"the longest id that fits", longest, longest, "bob@example.org", longest, longest, "bob@example.org"},
      {"an id one octet longer", too_long, "a@x.org " + too_long + " b@x.org", "bob@example.org", std::nullopt,
       "a@x.org b@x.org", "bob@example.org"},
      {"an id of 1,015 octets in brackets", "<" + huge + ">", "<" + huge + ">", "bob@example.org", std::nullopt,
       std::nullopt, "bob@example.org"},
      {"forty ids and forty addresses", "a@x.org", many_ids, many_to, "a@x.org", many_read, joined_addresses},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Outgoing m = simple();
    m.in_reply_to = c.in_reply_to;
    m.references = c.references;
    m.to = c.to;
    Built built = build(m, fixed_context());
    expect_clean_lines(built.raw);
    auto message = gmime_parse(built.raw);
    ASSERT_TRUE(message);
    auto header = parse::parse_header(built.raw);
    EXPECT_EQ(header.in_reply_to, c.read_in_reply_to);
    EXPECT_EQ(header.references, c.read_references);
    EXPECT_EQ(header.to_addresses, c.read_to);
  }

  // An address that cannot fit in a line is not an address a server takes.
  const std::string address = std::string(990, 'x') + "@example.org";
  Outgoing m = simple();
  m.to = "Bob <" + address + ">";
  EXPECT_EQ(failure_of([&] { build(m, fixed_context()); }), "\"Bob <" + address + ">\" is not a valid email address.");
  m.draft = true;
  Built draft = build(m, fixed_context());
  expect_clean_lines(draft.raw);
  EXPECT_TRUE(draft.recipients.empty());
}

TEST(MessageBuild, TransferEncodingOfTextLeaves) {
  struct Case {
    std::string html;
    const char* encoding;
  };
  std::string line75(75, 'a'), line76(76, 'a');
  std::string binary;
  for (int i = 0; i < 60; ++i) binary += static_cast<char>(0x80 + i);
  for (const auto& c : std::vector<Case>{{line75 + "\n" + line75, "7bit"},
                                          {line76, "quoted-printable"},
                                          {"nul\0here" + std::string(), "7bit"},
                                          {std::string("nul\0here", 8), "quoted-printable"},
                                          {"cr\ronly", "quoted-printable"},
                                          {std::string(30, 'x') + "\x01\x02", "7bit"},
                                          {"caf\xc3\xa9 au lait", "quoted-printable"},
                                          {"caf\xc3\xa9", "base64"},
                                          {binary + "abc", "base64"}}) {
    SCOPED_TRACE(c.html);
    Outgoing m = simple();
    m.html = c.html;
    Built built = build(m, fixed_context());
    auto html_at = built.raw.find("text/html");
    ASSERT_NE(html_at, std::string::npos);
    auto cte = built.raw.find("Content-Transfer-Encoding: ", html_at);
    EXPECT_EQ(built.raw.substr(cte + 27, std::strlen(c.encoding) + 2), std::string(c.encoding) + "\r\n");
    expect_clean_lines(built.raw);
    // GMime decodes the leaf back to the HTML with CRLF line ends.
    auto message = gmime_parse(built.raw);
    ASSERT_TRUE(message);
    auto* alternative = GMIME_MULTIPART(g_mime_message_get_mime_part(message.get()));
    auto decoded = parse::mime::decoded_bytes(GMIME_PART(g_mime_multipart_get_part(alternative, 1)));
    std::string expected;
    for (std::size_t i = 0; i < c.html.size(); ++i) {
      if (c.html[i] == '\n' && (i == 0 || c.html[i - 1] != '\r')) expected += '\r';
      expected += c.html[i];
    }
    EXPECT_EQ(decoded.substr(0, expected.size()), expected);
  }
}

// An enclosed message goes as 7bit or 8bit, never Base64; one that cannot
// (LF line ends, a bare CR, a NUL, a line over 998 octets) goes as bytes
// under its name.
TEST(MessageBuild, EnclosedMessagesAreNeverBase64) {
  const std::string ascii = "From: a@x.com\r\nSubject: inner\r\n\r\nHello\r\n";
  const std::string eight = "From: a@x.com\r\nSubject: inner\r\n\r\nGr\xC3\xBC\xC3\x9F" "e\r\n";
  struct Case {
    std::string data;
    std::string type;
    std::string encoding;
  };
  for (const auto& c : std::vector<Case>{
           {ascii, "Message/RFC822", "7bit"},
           {eight, "Message/RFC822", "8bit"},
           {"From: a@x.com\r\nSubject: no end\r\n\r\nlast line", "Message/RFC822", "7bit"},
           {"Subject: x\r\n\r\n" + std::string(998, 'a') + "\r\n", "Message/RFC822", "7bit"},
           {"Subject: x\r\n\r\n" + std::string(999, 'a') + "\r\n", "application/octet-stream", "base64"},
           {"Subject: lf\n\nbody\n", "application/octet-stream", "base64"},
           {"Subject: cr\r\n\r\nbare\rcr\r\n", "application/octet-stream", "base64"},
           {std::string("Subject: nul\r\n\r\na\0b\r\n", 21), "application/octet-stream", "base64"},
       }) {
    SCOPED_TRACE(c.data.substr(0, 20));
    Outgoing m = simple();
    m.attachments = {FilePart{"inner.eml", "Message/RFC822", c.data}};
    Built built = build(m, fixed_context());
    expect_clean_lines(built.raw);
    auto part_at = built.raw.find("Content-Disposition: attachment;");
    ASSERT_NE(part_at, std::string::npos);
    auto part = built.raw.substr(part_at);
    EXPECT_NE(part.find("Content-Type: " + c.type + "\r\nContent-Transfer-Encoding: " + c.encoding + "\r\n\r\n"),
              std::string::npos)
        << part.substr(0, 200);
    auto back = parse::attachment_part(built.raw, 0);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->name, "inner.eml");
    if (c.encoding == "base64") {
      EXPECT_EQ(back->bytes, c.data);
    }
  }
  // The enclosed message reads back as a message, byte for byte.
  for (const auto& data : {ascii, eight}) {
    Outgoing m = simple();
    m.attachments = {FilePart{"inner.eml", "message/rfc822", data}};
    Built built = build(m, fixed_context());
    EXPECT_NE(built.raw.find("\r\n\r\n" + data + "\r\n--"), std::string::npos);
    auto message = gmime_parse(built.raw);
    ASSERT_TRUE(message);
    EXPECT_EQ(tree(g_mime_message_get_mime_part(message.get())), "mixed[alternative[plain,html],rfc822]");
    auto back = parse::attachment_part(built.raw, 0);
    ASSERT_TRUE(back);
    EXPECT_EQ(parse::parse_header(back->bytes).subject, "inner");
  }
}

// A text attachment that is UTF-8 says so; other bytes get no charset.
TEST(MessageBuild, TextAttachmentsNameTheirCharset) {
  struct Case {
    FilePart file;
    std::string type;
  };
  for (const auto& c : std::vector<Case>{
           {{"notes.txt", "text/plain", "Gr\xC3\xBC\xC3\x9F" "e\n"}, "text/plain; charset=utf-8"},
           {{"data.csv", "Text/CSV", "a,b\n1,2\n"}, "Text/CSV; charset=utf-8"},
           {{"page.html", "text/html", ""}, "text/html; charset=utf-8"},
           {{"latin.txt", "text/plain", "caf\xE9\n"}, "text/plain"},
           {{"data.json", "application/json", "{}"}, "application/json"},
       }) {
    SCOPED_TRACE(c.file.name);
    Outgoing m = simple();
    m.attachments = {c.file};
    Built built = build(m, fixed_context());
    EXPECT_NE(built.raw.find("\r\nContent-Type: " + c.type + "\r\nContent-Transfer-Encoding: base64\r\n"),
              std::string::npos);
    auto message = gmime_parse(built.raw);
    ASSERT_TRUE(message);
    auto* part = g_mime_multipart_get_part(GMIME_MULTIPART(g_mime_message_get_mime_part(message.get())), 1);
    const char* charset = g_mime_object_get_content_type_parameter(part, "charset");
    EXPECT_EQ(charset ? std::string(charset) : "", c.type.find("charset") != std::string::npos ? "utf-8" : "");
    auto back = parse::attachment_part(built.raw, 0);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->bytes, c.file.data);
  }
}

TEST(MessageBuild, RecipientRules) {
  Outgoing m = simple();
  m.to = "a@x.com; b@x.com,, c@x.com";
  EXPECT_EQ(build(m).recipients, (std::vector<std::string>{"a@x.com", "b@x.com", "c@x.com"}));


  m.to = "ok@x.com";
  m.cc = "broken";
  m.bcc = "also broken";
  EXPECT_EQ(failure_of([&] { build(m); }), "\"broken\" is not a valid email address.");

  m.to = m.cc = "";
  m.bcc = " , ;";
  EXPECT_EQ(failure_of([&] { build(m); }), "Add at least one recipient.");

  m.bcc = "secret@x.com";
  Built only_bcc = build(m);
  EXPECT_EQ(only_bcc.recipients, std::vector<std::string>{"secret@x.com"});
  auto headers = headers_of(only_bcc.raw);
  EXPECT_EQ(headers.find("\r\nTo:"), std::string::npos);
  EXPECT_EQ(headers.find("\r\nCc:"), std::string::npos);
  EXPECT_EQ(only_bcc.raw.find("secret@"), std::string::npos);

  Outgoing draft = simple();
  draft.draft = true;
  draft.to = draft.cc = draft.bcc = "";
  EXPECT_TRUE(build(draft).recipients.empty());

  for (auto [from, text] : std::vector<std::pair<const char*, const char*>>{{"nobody", "Missing domain or user"},
                                                                           {"a b@x.com", "Invalid email user"},
                                                                           {"a@-x.com", "Invalid email domain"},
                                                                           {"<a@x.com>", "Unbalanced angle bracket"}}) {
    Outgoing bad = simple();
    bad.from_address = from;
    EXPECT_EQ(failure_of([&] { build(bad); }), text) << from;
  }
}

// An address list is cut only outside quoted strings, comments and angle
// brackets, and a quote or parenthesis without its partner is plain text, so
// two addresses never run into one; an address longer than an SMTP path is
// refused as no server would take it. What is sent is what GMime reads back.
TEST(MessageBuild, AddressListsReadBackByGMime) {
  struct Case {
    const char* what;
    std::string to;
    std::string error;                    // the sent message's refusal; "" when it builds
    std::vector<std::string> recipients;  // of the sent message, or else of the draft
    std::vector<std::string> read_to;     // GMime's To of what was built
  };
  const std::string longest = address_of_length(254), too_long = address_of_length(255);
  const std::vector<Case> cases = {
      {"a name with a comma", "\"Lindqvist, Maya\" <maya@example.org>, bob@example.org", "",
       {"maya@example.org", "bob@example.org"}, {"Lindqvist, Maya|maya@example.org", "|bob@example.org"}},
      {"a quoted local part with a comma", "\"a,b\"@example.org; c@example.org", "",
       {"\"a,b\"@example.org", "c@example.org"}, {"|\"a,b\"@example.org", "|c@example.org"}},
      {"a name with parentheses and a comma", "Ann (work, Berlin) <ann@example.org>", "", {"ann@example.org"},
       {"Ann (work, Berlin)|ann@example.org"}},
      {"a quote without its partner", "\"Maya <maya@example.org>, bob@example.org",
       "\"\"Maya <maya@example.org>\" is not a valid email address.", {"bob@example.org"}, {"|bob@example.org"}},
      {"a parenthesis without its partner", "(maya@example.org, bob@example.org",
       "\"(maya@example.org\" is not a valid email address.", {"bob@example.org"}, {"|bob@example.org"}},
      {"a no-break space after a comma", "a@example.org,\xC2\xA0" "dan@example.org\xEF\xBB\xBF", "",
       {"a@example.org", "dan@example.org"}, {"|a@example.org", "|dan@example.org"}},
      {"a no-break space inside an address", "dan@exam\xC2\xA0ple.org, bob@example.org",
       "\"dan@exam\xC2\xA0ple.org\" is not a valid email address. It contains a NO-BREAK SPACE (U+00A0) after "
       "\"dan@exam\".",
       {"bob@example.org"}, {"|bob@example.org"}},
      {"an ideographic space inside a name's address", "Dan <dan\xE3\x80\x80@example.org>, bob@example.org",
       "\"Dan <dan\xE3\x80\x80@example.org>\" is not a valid email address. It contains an IDEOGRAPHIC SPACE "
       "(U+3000) after \"dan\".",
       {"bob@example.org"}, {"|bob@example.org"}},
      {"a name with a comma and an address", "\"Smith, Ann <ann@example.org>\" <ann@example.org>, bob@example.org", "",
       {"ann@example.org", "bob@example.org"}, {"Smith, Ann <ann@example.org>|ann@example.org", "|bob@example.org"}},
      {"a lone angle bracket in a name", "Less < more <lm@example.org>", "", {"lm@example.org"},
       {"Less < more|lm@example.org"}},
      {"two addresses without a separator", "Ann <ann@example.org> <bob@example.org>, cy@example.org",
       "\"Ann <ann@example.org> <bob@example.org>\" is not a valid email address.", {"cy@example.org"},
       {"|cy@example.org"}},
      {"an address of 254 octets", longest, "", {longest}, {"|" + longest}},
      {"an address of 255 octets", "Long <" + too_long + ">, bob@example.org",
       "\"Long <" + too_long + ">\" is not a valid email address.", {"bob@example.org"}, {"|bob@example.org"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Outgoing m = simple();
    m.to = c.to;
    if (c.error.empty()) {
      Built built = build(m, fixed_context());
      EXPECT_EQ(built.recipients, c.recipients);
      expect_clean_lines(built.raw);
      EXPECT_EQ(to_read_by_gmime(built.raw), c.read_to);
      continue;
    }
    EXPECT_EQ(failure_of([&] { build(m, fixed_context()); }), c.error);
    // A draft keeps what can be read.
    m.draft = true;
    Built draft = build(m, fixed_context());
    EXPECT_EQ(draft.recipients, c.recipients);
    EXPECT_EQ(to_read_by_gmime(draft.raw), c.read_to);
  }
}

// The page reads address lists by the same rule (ui/src/lib/addressList.ts),
// from the same table: an entry that one side splits and the other does not
// is a recipient dropped or merged between the composer and the server.
nlohmann::json address_lists() {
  std::ifstream in(std::string(QM_SOURCE_DIR) + "/ui/tests/fixtures/address-lists.json");
  EXPECT_TRUE(in) << "ui/tests/fixtures/address-lists.json";
  return nlohmann::json::parse(in);
}

TEST(AddressLists, EntriesAreTheOnesThePageReads) {
  const auto table = address_lists();
  ASSERT_FALSE(table.at("lists").empty());
  for (const auto& row : table.at("lists")) {
    const auto text = row.at(0).get<std::string>();
    const auto entries = smtp::split_address_list(text);
    EXPECT_EQ(entries, row.at(1).get<std::vector<std::string>>()) << text;
    if (row.size() < 3 || entries.size() != row.at(2).size()) continue;
    // The address each entry sends to, or none when it is refused.
    for (std::size_t i = 0; i < entries.size(); ++i) {
      std::optional<std::string> address;
      try {
        address = smtp::envelope_address(smtp::parse_mailbox(entries[i]).address);
      } catch (const Error&) {
      }
      const auto& want = row.at(2).at(i);
      EXPECT_EQ(address, want.is_null() ? std::nullopt : std::optional(want.get<std::string>())) << entries[i];
    }
  }
}

// A refused address names the character that makes it invalid unseen and
// where it is, for each such character; the page gives the same sentences
// from the same table.
TEST(AddressLists, RefusalsNameTheUnseenCharacterAsThePageDoes) {
  std::ifstream in(std::string(QM_SOURCE_DIR) + "/ui/tests/fixtures/refused-addresses.json");
  ASSERT_TRUE(in) << "ui/tests/fixtures/refused-addresses.json";
  const auto table = nlohmann::json::parse(in);
  ASSERT_GT(table.at("each").size(), 200u);
  for (const auto& key : {"each", "cases"}) {
    for (const auto& row : table.at(key)) {
      const auto entry = row.at(0).get<std::string>();
      if (row.at(1).is_null()) {
        EXPECT_EQ(failure_of([&] { smtp::parse_recipients(entry); }), "(no failure)") << entry;
      } else {
        EXPECT_EQ(failure_of([&] { smtp::parse_recipients(entry); }), row.at(1).get<std::string>());
      }
    }
  }
}

// A reply's recipients are the header reader's ready-made lines
// (parse::Header::to_addresses): whatever a received name holds, it is
// written so that it reads back as the one entry it was, with its address.
TEST(AddressLists, EveryNameTheHeaderReaderWritesReadsBackAsOneEntry) {
  std::vector<std::string> names = {
      "Smith, Ann <ann@x.org>", "Doe, John (john@x.org)", "Jo, jo@x.org", "Lee, A > B", "Less < more", "a\"b, c@d",
      "back\\slash, x@y", ") (, <@>", "\"", "\\", ",", "x\xC2\xA0, y@z", "\"Ann\" <x>; y", "Ann :-(", "Lindqvist, Maya"};
  // And names made of the characters that mean something in a list, from a
  // fixed seed so every run reads the same ones.
  const std::string alphabet = ",;<>()@\"\\ a.:[]";
  std::mt19937 random(20261215);
  for (int n = 0; n < 2000; ++n) {
    std::string name;
    for (std::size_t length = 1 + random() % 12; name.size() < length;) name += alphabet[random() % alphabet.size()];
    names.push_back(name);
  }
  for (const auto& name : names) {
    const std::string word = "=?utf-8?b?" + platform::base64(name) + "?=";
    const parse::Header h = parse::parse_header("From: x@x.org\r\nTo: " + word + " <one@x.org>, " + word +
                                                " <two@x.org>, three@x.org\r\n\r\n");
    const auto entries = smtp::split_address_list(h.to_addresses);
    ASSERT_EQ(entries.size(), 3u) << "name " << name << " written as " << h.to_addresses;
    const std::vector<std::string> want = {"one@x.org", "two@x.org", "three@x.org"};
    for (std::size_t i = 0; i < entries.size(); ++i) {
      smtp::Mailbox box;
      ASSERT_NO_THROW(box = smtp::parse_mailbox(entries[i])) << entries[i];
      EXPECT_EQ(box.address, want[i]) << entries[i];
      if (i < 2) {
        EXPECT_EQ(model::trim_blank(box.name), model::trim_blank(name)) << entries[i];
      }
    }
  }
}

// Random address lists from a fixed seed, made of what a list may hold:
// quoted local parts holding commas, quotes and quoted pairs, comments
// (nested, escaped, unclosed), groups, names with separators, international
// addresses written with joiners, selectors and tags, joiners and tags that
// join nothing, look-alike makers, blanks and stray characters.
std::vector<std::string> random_address_lists() {
  const std::vector<std::string> locals = {
      "ann", "a.b", "o'neil", "\"a,b\"", "\"c,d\"", "\"x\\\"y\"", "\"a b\"", "\"a;b\"", "\"(x)\"", "\"a\\\\b\"",
      "\"@\"", "\"<a>\"", "\"\"", "a..b", ".a", "\xD9\x85\xDB\x8C\xE2\x80\x8C\xD8\xAE\xD9\x88\xD8\xA7\xD9\x87\xD9\x85",
      "\xE0\xA4\x95\xE0\xA5\x8D\xE2\x80\x8D\xE0\xA4\xB7", "\xE2\x9D\xA4\xEF\xB8\x8F", "a\xE2\x80\x8B" "b",
      "a\xE2\x80\x8E" "b", "a\xC2\xA0" "b",
      // Joiners and a tag that join nothing, and a flag's tag sequence.
      "ann\xE2\x80\x8D", "ann\xE2\x80\x8C", "a\xF3\xA0\x81\xA1" "b",
      "\xF0\x9F\x8F\xB4\xF3\xA0\x81\xA7\xF3\xA0\x81\xA2\xF3\xA0\x81\xB3\xF3\xA0\x81\xA3\xF3\xA0\x81\xB4\xF3\xA0\x81\xBF"};
  const std::vector<std::string> domains = {
      "x.org", "X.org", "example.org", "\xD9\x86\xD8\xA7\xD9\x85\xD9\x87\xE2\x80\x8C\xD9\x86\xDA\xAF\xD8\xA7\xD8\xB1.ir",
      "[192.0.2.1]", "x..org", "-x.org", "ex\xE2\x81\xA0" "ample.org", "x.org.", "ex ample.org",
      "x\xE2\x80\x8D.org", "\xE2\x80\x8Cx.org", "\xE0\xA4\x95\xE0\xA5\x8D\xE2\x80\x8D\xE0\xA4\xB7.in"};
  const std::vector<std::string> names = {"Ann", "\"Doe, John\"", "Ann :-(", "a < b", "\"Say \\\"hi, there\\\"\"",
                                          "\"a@b.org, c\"", "Jo (work)", "\"\""};
  const std::vector<std::string> comments = {"(Ann)", "(a, b)", "(x (nested) y)", "(\\) escaped)", "(unclosed",
                                             "(a@b.org)", "()"};
  const std::vector<std::string> blanks = {"", "", "", " ", "\t", "\xC2\xA0", "\xE2\x80\x8B", "\xE2\x80\x8D",
                                           "\xEF\xBB\xBF"};
  const std::vector<std::string> separators = {", ", ",", "; ", " ,", ";", ",,"};
  const std::string strays = ",;<>()@\"\\:";
  std::mt19937 random(20261216);
  auto pick = [&](const std::vector<std::string>& from) { return from[random() % from.size()]; };
  auto mailbox = [&]() {
    const std::string address = pick(locals) + "@" + pick(domains);
    switch (random() % 6) {
      case 0: return pick(names) + " <" + address + ">";
      case 1: return address + " " + pick(comments);
      case 2: return pick(comments) + " " + address;
      case 3: return "<" + pick(blanks) + address + pick(blanks) + ">";
      default: return address;
    }
  };
  std::vector<std::string> lists;
  for (int n = 0; n < 600; ++n) {
    std::string list;
    for (std::size_t count = 1 + random() % 4, i = 0; i < count; ++i) {
      std::string item;
      switch (random() % 8) {
        case 0: item = "team: " + mailbox() + ", " + mailbox() + ";"; break;
        case 1: item = "undisclosed-recipients:;"; break;
        default: item = mailbox();
      }
      if (random() % 6 == 0) {
        // Between two characters, never inside one.
        std::size_t at = random() % (item.size() + 1);
        while (at < item.size() && (static_cast<unsigned char>(item[at]) & 0xC0) == 0x80) --at;
        item.insert(at, 1, strays[random() % strays.size()]);
      }
      list += (i ? pick(separators) : "") + pick(blanks) + item + pick(blanks);
    }
    lists.push_back(list);
  }
  return lists;
}

// The same random lists are read by the page from the table this writes
// (QM_WRITE_GOLDEN=1 test_smtp --gtest_filter='AddressLists.*'): each entry,
// and the address each entry sends to or none when it is refused. Reply all
// compares those addresses; a list whose entries or addresses differ between
// the two readers is a person dropped or added between the page and the server.
TEST(AddressLists, RandomListsReadAsThePageReadsThem) {
  const std::string path = std::string(QM_SOURCE_DIR) + "/ui/tests/fixtures/random-address-lists.json";
  nlohmann::json rows = nlohmann::json::array();
  for (const auto& text : random_address_lists()) {
    const auto entries = smtp::split_address_list(text);
    nlohmann::json addresses = nlohmann::json::array();
    for (const auto& entry : entries) {
      try {
        addresses.push_back(smtp::envelope_address(smtp::parse_mailbox(entry).address));
      } catch (const Error&) {
        addresses.push_back(nullptr);
      }
    }
    rows.push_back(nlohmann::json::array({text, entries, addresses}));
  }
  if (std::getenv("QM_WRITE_GOLDEN")) {
    nlohmann::json table = {
        {"comment",
         "Random address lists (tests/smtp/message_test.cpp, random_address_lists), each with its entries and the "
         "address each entry sends to (null: refused), as the core reads them. The page must read the same."},
        {"lists", rows}};
    std::ofstream(path, std::ios::binary) << table.dump(1) << "\n";
  }
  std::ifstream in(path);
  ASSERT_TRUE(in) << path;
  const auto committed = nlohmann::json::parse(in).at("lists");
  ASSERT_EQ(committed.size(), rows.size()) << "QM_WRITE_GOLDEN=1 test_smtp --gtest_filter='AddressLists.*'";
  std::size_t quoted = 0, refused = 0, read = 0;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(committed[i], rows[i]) << rows[i][0];
    for (const auto& address : rows[i][2]) {
      if (address.is_null()) ++refused;
      else if (++read, address.get<std::string>().front() == '"') ++quoted;
    }
  }
  // The lists reach both sides of every reading.
  EXPECT_GT(quoted, 50u);
  EXPECT_GT(refused, 50u);
  EXPECT_GT(read, 300u);
}

// What is trimmed around an entry: every code point, as the page counts it.
TEST(AddressLists, BlanksAreTheOnesThePageTrims) {
  const auto table = address_lists();
  std::vector<bool> listed(0x110000, false);
  for (const auto& range : table.at("blanks"))
    for (auto c = range.at(0).get<char32_t>(); c <= range.at(1).get<char32_t>(); ++c) listed[c] = true;
  std::size_t differ = 0;
  for (char32_t c = 0; c < 0x110000; ++c)
    if (model::is_blank(c) != listed[c] && differ++ < 10) ADD_FAILURE() << "U+" << std::hex << std::uppercase << +c;
  EXPECT_EQ(differ, 0u);
  // And of those, the ones that make an address invalid anywhere inside it.
  std::vector<bool> lookalike(0x110000, false);
  for (const auto& range : table.at("lookalikes"))
    for (auto c = range.at(0).get<char32_t>(); c <= range.at(1).get<char32_t>(); ++c) lookalike[c] = true;
  for (char32_t c = 0; c < 0x110000; ++c)
    if (model::is_lookalike_maker(c) != lookalike[c] && differ++ < 10)
      ADD_FAILURE() << "look-alike U+" << std::hex << std::uppercase << +c;
  EXPECT_EQ(differ, 0u);
}

// Where a joiner joins something: after a virama, or (U+200C) between
// letters that join, by their joining types. The page reads the same ranges.
TEST(AddressLists, ViramasAndJoiningTypesAreThePagesOnes) {
  const auto table = address_lists();
  std::vector<bool> virama(0x110000, false);
  for (const auto& range : table.at("viramas"))
    for (auto c = range.at(0).get<char32_t>(); c <= range.at(1).get<char32_t>(); ++c) virama[c] = true;
  std::vector<char> type(0x110000, 'U');
  for (const auto& [name, ranges] : table.at("joiningTypes").items())
    for (const auto& range : ranges)
      for (auto c = range.at(0).get<char32_t>(); c <= range.at(1).get<char32_t>(); ++c) type[c] = name.at(0);
  EXPECT_TRUE(virama[0x94D]);
  EXPECT_EQ(type[0x628], 'D');
  std::size_t differ = 0;
  for (char32_t c = 0; c < 0x110000; ++c) {
    if (model::is_virama(c) != virama[c] && differ++ < 10) ADD_FAILURE() << "virama U+" << std::hex << +c;
    if (model::joining_type(c) != type[c] && differ++ < 10) ADD_FAILURE() << "joining type U+" << std::hex << +c;
  }
  EXPECT_EQ(differ, 0u);
}

TEST(MessageBuild, IdsAndEmptySubject) {
  Outgoing m = simple();
  m.subject = "";
  m.references = "<a@x>   b@x \t c@x";
  m.in_reply_to = "c@x";
  m.message_id = "<id@x>";
  std::string with = headers_of(build(m, fixed_context()).raw);
  m.message_id = "id@x";
  std::string without = headers_of(build(m, fixed_context()).raw);
  EXPECT_EQ(with, without);
  EXPECT_NE(with.find("\r\nSubject:\r\n"), std::string::npos) << with;
  EXPECT_NE(with.find("\r\nMessage-ID: <id@x>\r\n"), std::string::npos);
  EXPECT_NE(with.find("\r\nIn-Reply-To: <c@x>\r\n"), std::string::npos);
  EXPECT_NE(with.find("\r\nReferences: <a@x> <b@x> <c@x>\r\n"), std::string::npos);

  // Only ids that read back as themselves are written.
  struct IdCase {
    const char* given;
    std::optional<std::string> bare;
  };
  const IdCase ids[] = {
      {"<x@example.org>", "x@example.org"},
      {"a..b@x.org", "a..b@x.org"},
      {"abc@[192.0.2.1]", "abc@[192.0.2.1]"},
      {"a+b=c/d?e^f_g`h{i|j}k~l!#$%&*@x.org", "a+b=c/d?e^f_g`h{i|j}k~l!#$%&*@x.org"},
      {"<x@example.>", std::nullopt},
      {"x@a.b.", std::nullopt},
      {"<a@b@example.org>", std::nullopt},
      {"x@a..b", std::nullopt},
      {"x@a]b", std::nullopt},
  };
  for (const auto& c : ids) {
    SCOPED_TRACE(c.given);
    EXPECT_EQ(smtp::bare_message_id(c.given), c.bare);
    if (c.bare) {
      EXPECT_EQ(parse::parse_header("Message-ID: <" + *c.bare + ">\r\n\r\n").message_id, c.bare);
    }
  }
  EXPECT_NE(with.find("\r\nDate: Tue, 14 Nov 2023 22:13:20 +0000\r\n"), std::string::npos);

  Outgoing empty_html = simple();
  empty_html.html = "<p></p>";
  auto message = gmime_parse(build(empty_html).raw);
  ASSERT_TRUE(message);
  EXPECT_EQ(tree(g_mime_message_get_mime_part(message.get())), "alternative[plain,html]");
}

// Values that come from received mail or the page must never start a header
// line of their own.
TEST(MessageBuild, HeaderInjectionIsNeutralised) {
  Outgoing m = simple();
  m.subject = "Re: hi\r\nBcc: victim@evil.example";
  m.from_name = "Evil\r\nX-Evil: 1";
  m.to = "\"Name\r\nX-Evil: 2\" <bob@example.org>, Mallory\nX-Evil: 3 <m@example.org>";
  m.in_reply_to = "<id@x>\r\nX-Evil: 4";
  m.references = "<a@x>\r\nX-Evil: 5 <b@x>";
  m.message_id = "id@x>\r\nX-Evil: 6";
  m.attachments = {FilePart{"evil\r\nX-Evil: 7.txt", "text/plain\r\nX-Evil: 8", "data"},
                   FilePart{"q\"uote\\.txt", "text/plain", "data"}};
  m.draft = true;
  Built built = build(m, fixed_context());
  expect_clean_lines(built.raw);
  EXPECT_EQ(built.raw.find("\r\nX-Evil"), std::string::npos) << built.raw;
  EXPECT_EQ(built.raw.find("\r\nBcc"), std::string::npos) << built.raw;
  auto message = gmime_parse(built.raw);
  ASSERT_TRUE(message);
  auto header = parse::parse_header(built.raw);
  EXPECT_EQ(header.subject, "Re: hi  Bcc: victim@evil.example");
  EXPECT_EQ(header.from_name, "Evil  X-Evil: 1");
  EXPECT_FALSE(header.message_id);
  EXPECT_EQ(header.references, std::optional<std::string>("a@x b@x"));
  auto part = parse::attachment_part(built.raw, 0);
  ASSERT_TRUE(part);
  EXPECT_EQ(part->name, "evil  X-Evil: 7.txt");
  EXPECT_EQ(part->mime_type, "application/octet-stream");
  auto quoted = parse::attachment_part(built.raw, 1);
  ASSERT_TRUE(quoted);
  EXPECT_EQ(quoted->name, "q\"uote\\.txt");

  Outgoing picture = simple();
  picture.inline_images = {FilePart{"x>\r\nX-Evil: 9", "image/png", "p"}};
  EXPECT_EQ(failure_of([&] { build(picture); }), "An inline picture has an unusable content id.");
  picture.inline_images = {FilePart{"ok", "not a type", "p"}};
  EXPECT_EQ(failure_of([&] { build(picture); }), "\"not a type\" is not a MIME type.");
}

// Whether every bidirectional embedding, override and isolate opened in the
// text is closed in it, in order, with no closer left over.
bool bidi_balanced(std::string_view text) {
  std::vector<bool> open;  // true for an isolate
  for (std::size_t pos = 0; pos < text.size();) {
    const char32_t c = model::next_scalar(text, pos);
    if (c == 0x202A || c == 0x202B || c == 0x202D || c == 0x202E) open.push_back(false);
    else if (c >= 0x2066 && c <= 0x2068) open.push_back(true);
    else if (c == 0x202C || c == 0x2069) {
      if (open.empty() || open.back() != (c == 0x2069)) return false;
      open.pop_back();
    }
  }
  return open.empty();
}

// A display name that opens a right-to-left override would, left open, turn
// the address after it around wherever "name <address>" is drawn on one line.
// Python's email package reads the written headers: each name comes back
// with what it opened closed, and its address whole.
TEST(MessageBuild, DisplayNamesCloseTheirBidiControls) {
  struct Case {
    const char* name;
    const char* read;  // the name as the other reader decodes it
  };
  const Case cases[] = {
      {"Ann \u202ELee", "Ann \u202ELee\u202C"},
      {"\u2067Ann", "\u2067Ann\u2069"},
      {"\u202B\u2066x", "\u202B\u2066x\u2069\u202C"},
      // Closers that close nothing are left out.
      {"Ann\u202C Lee\u2069", "Ann Lee"},
      {"\u202A\u202C\u202C", "\u202A\u202C"},
      // A closer inside an isolate cannot close the override outside it; the
      // isolate's closer closes what was opened inside the isolate first.
      {"\u202Ea\u2066b\u202Cc", "\u202Ea\u2066bc\u2069\u202C"},
      {"\u2067a\u202Eb\u2069c", "\u2067a\u202Eb\u202C\u2069c"},
      {"\u202C\u2069", ""},
  };
  Outgoing m = simple();
  m.from_name = "\u202EAnn";
  m.to.clear();
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    std::string quoted;
    for (char c : std::string_view(cases[i].name)) quoted += c == '"' || c == '\\' ? std::string("\\") + c : std::string(1, c);
    m.to += (i ? ", \"" : "\"") + quoted + "\" <n" + std::to_string(i) + "@example.org>";
  }
  testing_support::TempDir dir;
  std::ofstream(dir.file("message.eml"), std::ios::binary) << build(m, fixed_context()).raw;
  std::ofstream(dir.file("read.py")) << R"PY(
import email, email.policy, json, sys
with open(sys.argv[1], 'rb') as f:
    m = email.message_from_binary_file(f, policy=email.policy.default)
print(json.dumps({h: {'line': str(m[h]), 'boxes': [[a.display_name, a.addr_spec] for a in m[h].addresses]}
                  for h in ('From', 'To')}))
)PY";
  const auto run = testing_support::run_shell_command("/usr/bin/python3 " + dir.file("read.py") + " " +
                                                      dir.file("message.eml"));
  ASSERT_EQ(run.status, 0) << run.out;
  const auto read = nlohmann::json::parse(run.out);
  EXPECT_EQ(read["From"]["boxes"], nlohmann::json::parse(R"([["\u202EAnn\u202C", "ann@example.com"]])"));
  const auto& boxes = read["To"]["boxes"];
  ASSERT_EQ(boxes.size(), std::size(cases)) << read.dump();
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].name);
    EXPECT_EQ(boxes[i][0].get<std::string>(), cases[i].read);
    EXPECT_EQ(boxes[i][1].get<std::string>(), "n" + std::to_string(i) + "@example.org");
  }
  // Drawn as one line, nothing a name opened is still open at any address.
  for (const char* header : {"From", "To"}) {
    const auto line = read[header]["line"].get<std::string>();
    for (std::size_t at = line.find('<'); at != std::string::npos; at = line.find('<', at + 1))
      EXPECT_TRUE(bidi_balanced(line.substr(0, at))) << header << ": " << line;
  }
}

TEST(MessageBuild, MimeForAndPlainText) {
  for (auto [name, type] : std::vector<std::pair<const char*, const char*>>{
           {"photo.JPG", "image/jpeg"},
           {"a.tar.gz", "application/octet-stream"},
           {"README", "application/octet-stream"},
           {"pdf", "application/pdf"},
           {"x.docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
           {"mail.eml", "message/rfc822"},
           {"", "application/octet-stream"}}) {
    EXPECT_EQ(smtp::mime_for(name), type) << name;
  }
  EXPECT_EQ(smtp::plain_from_html("  <style>p{}</style><p>One &amp; two</p>  "), "One & two");
  EXPECT_EQ(smtp::plain_from_html(""), "");
}

// The plain alternative quotes as plain-text mail does: every line of a
// block quote begins with "> ", once for each quote it lies in. The reply
// quotes are those the composer writes below the text: an HTML message that
// itself quotes, and a plain message, whose lines become one paragraph.
TEST(MessageBuild, PlainTextMarksEveryQuotedLine) {
  const std::string wrote = "<p>On Today 14:05, Ann Lee wrote:</p>";
  const std::string quote = "<blockquote style=\"margin:0 0 0 8px;padding-left:10px;border-left:3px solid #e3e6ea\">";
  std::string deep = quote;  // nested beyond what is parsed: read without a tree
  for (int i = 0; i < 700; ++i) deep += "<div>";
  deep += "deep down";
  for (int i = 0; i < 700; ++i) deep += "</div>";
  deep += "<blockquote>older</blockquote></blockquote><p>after</p>";
  struct Case {
    std::string html;
    std::string plain;
  };
  const Case cases[] = {
      {"<p>Fine by me.</p><br>" + wrote + quote +
           "<p>Shall we meet at 10?<br>Room 4.</p><ul><li>Agenda</li></ul>"
           "<blockquote><p>Can you make Friday?</p><blockquote>Earlier still</blockquote></blockquote>"
           "<p>Ann</p></blockquote>",
       "Fine by me.\n\nOn Today 14:05, Ann Lee wrote:\n> Shall we meet at 10?\n> Room 4.\n> - Agenda\n"
       "> > Can you make Friday?\n> > > Earlier still\n> Ann"},
      {"<p>Yes.</p><br>" + wrote + quote + "<p>Line one<br><br><br>Line two<br>&gt; kept as written</p></blockquote>",
       "Yes.\n\nOn Today 14:05, Ann Lee wrote:\n> Line one\n>\n> Line two\n> > kept as written"},
      {quote + "<pre>  code\n\n  more</pre><blockquote><br><br>x</blockquote></blockquote>",
       ">   code\n>\n>   more\n> >\n> > x"},
      {"<p>See below.</p><p>---------- Forwarded message ----------<br>From: Ann &lt;ann@x.org&gt;<br>Subject: Hi</p>"
       "<p>Text of the message</p>",
       "See below.\n---------- Forwarded message ----------\nFrom: Ann <ann@x.org>\nSubject: Hi\nText of the message"},
      {deep, "> deep down\n> > older\nafter"},
      // Lists read as lists: a mark or number per item, a list inside an
      // item indented to the item's text, and so the item's further lines;
      // an empty item is no line.
      {"<p>Notes:</p>" + wrote + quote + "<ul><li>one</li><li>two<ul><li>two a</li><li><p>two b</p>"
           "<ol start=\"9\"><li>ninth</li><li>tenth<ol><li>deep</li></ol></li></ol></li></ul></li>"
           "<li>three<br>more</li></ul><blockquote><ol><li>older</li><li></li></ol></blockquote></blockquote>"
           "<ol><li>mine</li></ol>",
       "Notes:\nOn Today 14:05, Ann Lee wrote:\n> - one\n> - two\n>   - two a\n>   - two b\n>     9. ninth\n"
       ">     10. tenth\n>         1. deep\n> - three\n>   more\n> > 1. older\n1. mine"},
  };
  for (const Case& c : cases) EXPECT_EQ(smtp::plain_from_html(c.html), c.plain) << c.html.substr(0, 200);
  // The text read from received mail (search, previews, forwarding) stays
  // as it was: quotes unmarked.
  EXPECT_EQ(parse::html_to_text("<p>a</p><blockquote><p>b</p></blockquote>"), "a\nb");
}

}  // namespace
