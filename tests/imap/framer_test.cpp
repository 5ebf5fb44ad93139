// Where the response reader's framing ends each answer, for literals whose
// own bytes look like framing: a folder named "Steuer {2024}" sent as a
// literal (GNU Mailutils sends every name holding "{" that way, Dovecot
// one holding several quotes or backslashes), message data ending in "}".

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "imap/response.hpp"

using namespace imap;

namespace {

// Splits a stream of answers the way the session does: bytes arrive `chunk`
// at a time (all at once for 0), bytes the framer drops leave the buffer,
// each complete answer is taken out of it and the framer reset. What is left
// unframed at the end is the last element, "" when nothing is; a refusal
// ends the list with its text. `largest` is the most the buffer held.
std::vector<std::string> frame(std::string stream, std::size_t chunk, Limits limits = {},
                               std::size_t* largest = nullptr) {
  Framer framer(limits);
  framer.expect_tag("A7");
  std::vector<std::string> out;
  std::size_t start = 0, arrived = chunk == 0 ? stream.size() : 0;
  while (true) {
    std::string_view buffer = std::string_view(stream).substr(start, arrived - start);
    if (largest) *largest = std::max(*largest, buffer.size());
    std::optional<std::size_t> length;
    try {
      length = framer.complete(buffer);
      while (auto drop = framer.take_drop()) {
        stream.erase(start + drop->at, drop->length);
        arrived -= drop->length;
        buffer = std::string_view(stream).substr(start, arrived - start);
        length = framer.complete(buffer);
      }
    } catch (const ParseError& e) {
      out.push_back("refused: " + e.what);
      return out;
    }
    if (length) {
      out.emplace_back(buffer.substr(0, *length));
      start += *length;
      framer.reset();
      continue;
    }
    if (arrived == stream.size()) break;
    arrived = std::min(stream.size(), arrived + chunk);
  }
  out.push_back(stream.substr(start));
  return out;
}

std::string literal(const std::string& content) { return "{" + std::to_string(content.size()) + "}\r\n" + content; }

// The data a parsed answer carries in its strings: a folder's name, the
// message data of a FETCH.
std::vector<std::string> strings_of(const Response& response) {
  if (auto* list = std::get_if<ListEntry>(&response)) return {list->name};
  if (auto* status = std::get_if<MailboxStatus>(&response)) return {status->name};
  std::vector<std::string> out;
  if (auto* fetch = std::get_if<Fetch>(&response)) {
    for (const auto& section : fetch->sections) out.push_back(section.data.value_or("NIL"));
  }
  return out;
}

}  // namespace

// A literal's last bytes are its content, never the announcement of another
// literal: as the last item of a LIST or LSUB line, in a STATUS line, in a
// FETCH before another literal or at the end of the line. Each answer is
// followed by a LIST line and the completion, which must come out whole.
TEST(Framer, ALiteralsOwnBytesAreNeverReadAsFraming) {
  const std::string contents[] = {"Steuer {2024}", "Brace{5}", "zz{5}",    "x{7+}", "x{7}+",
                                  "}",             "{",        "{0}",      "a\r\n{3}", "Big {4294967296000}"};
  struct Shape {
    const char* what;
    std::string (*answer)(const std::string&);
    std::size_t strings;  // literals in the answer, each holding the content
  };
  const Shape shapes[] = {
      {"LIST, last item", [](const std::string& c) { return "* LIST (\\HasNoChildren) \"/\" " + literal(c) + "\r\n"; },
       1},
      {"LSUB, last item", [](const std::string& c) { return "* LSUB () \".\" " + literal(c) + "\r\n"; }, 1},
      {"LIST, then extended data",
       [](const std::string& c) { return "* LIST () \"/\" " + literal(c) + " (\"CHILDINFO\" (\"SUBSCRIBED\"))\r\n"; },
       1},
      {"STATUS", [](const std::string& c) { return "* STATUS " + literal(c) + " (MESSAGES 2 UIDNEXT 3)\r\n"; }, 1},
      {"FETCH, mid-line",
       [](const std::string& c) { return "* 1 FETCH (BODY[HEADER] " + literal(c) + " UID 3)\r\n"; }, 1},
      {"FETCH, a literal after it",
       [](const std::string& c) {
         return "* 1 FETCH (BODY[HEADER] " + literal(c) + " BODY[TEXT] " + literal(c) + ")\r\n";
       },
       2},
      {"FETCH without parentheses, last item",
       [](const std::string& c) { return "* 2 FETCH BODY[] " + literal(c) + "\r\n"; }, 1},
  };
  const std::string after[] = {"* LIST (\\HasNoChildren \\Drafts) \"/\" Drafts\r\n", "A7 OK done\r\n"};
  for (const Shape& shape : shapes) {
    for (const std::string& content : contents) {
      const std::string answer = shape.answer(content);
      SCOPED_TRACE(std::string(shape.what) + ": " + answer);
      const std::vector<std::string> expected = {answer, after[0], after[1], ""};
      EXPECT_EQ(frame(answer + after[0] + after[1], 0), expected) << "fed whole";
      EXPECT_EQ(frame(answer + after[0] + after[1], 1), expected) << "fed a byte at a time";
      EXPECT_EQ(strings_of(parse_response(answer)), std::vector<std::string>(shape.strings, content));
    }
  }
}

// Answers generated from a small IMAP grammar, with literals of random bytes
// (line breaks, "{n}" endings, lines that begin like the pending command's
// completion, a continuation request or "* BYE"), frame exactly as they were
// made, fed whole, a byte at a time and in chunks, and each reads
// back the strings it was made with. The seed is fixed.
TEST(Framer, GeneratedAnswersFrameAsTheyWereMade) {
  std::mt19937 rng(20241231);
  auto below = [&](std::uint32_t n) { return static_cast<std::size_t>(rng() % n); };
  auto number = [&] {
    static const char* const kNumbers[] = {"0", "5", "13", "2024", "4294967296000"};
    return below(3) == 0 ? std::string(kNumbers[below(5)]) : std::to_string(below(100000));
  };
  auto content = [&] {
    static const char* const kPieces[] = {"\r\n", "\n",       "{",      "}",       "A7 OK fake\r\n", "+ go on",
                                          "+",    "* BYE x\r\n", "* bye", "Steuer ", "\"",             "\\"};
    std::string c;
    for (std::size_t pieces = below(5); pieces > 0; --pieces) {
      if (below(2) == 0) {
        c += kPieces[below(std::size(kPieces))];
      } else {
        for (std::size_t n = below(9); n > 0; --n) c += static_cast<char>(below(256));
      }
    }
    switch (below(4)) {
      case 0: c += "{" + number() + "}"; break;
      case 1: c += "{" + number() + "+}"; break;
      case 2: c += "\r\n" + std::string(below(2) ? "A7" : "+") + " {" + number() + "}"; break;
      default: break;
    }
    return c;
  };
  // A content an answer of unknown grammar may hold: the framer takes a
  // would-be literal there for none when a line in it is the server's own.
  auto harmless = [](const std::string& c) {
    const std::string text = c + "\r\n";  // what follows it
    for (std::size_t at = 0; at < c.size(); at = text.find('\n', at) + 1) {
      std::string line = text.substr(at, 5);
      for (char& ch : line) ch = static_cast<char>(ch >= 'a' && ch <= 'z' ? ch - 32 : ch);
      if (line.rfind("A7 ", 0) == 0 || line.rfind("+ ", 0) == 0 || line.rfind("+\r", 0) == 0 ||
          line.rfind("+\n", 0) == 0 || line == "* BYE") {
        return false;
      }
    }
    return true;
  };

  struct Made {
    std::string raw;
    std::vector<std::string> strings;  // for LIST, LSUB, STATUS and FETCH
    bool words = false;                // a status answer: the server's words
  };
  std::vector<Made> made;
  std::string stream;
  for (int i = 0; i < 30000; ++i) {
    Made m;
    const std::string c = content();
    switch (below(9)) {
      case 0:
        m.raw = std::string(below(2) ? "* LIST" : "* LSUB") + " (\\HasNoChildren) \"/\" " + literal(c) +
                (below(3) == 0 ? " (\"CHILDINFO\" (\"SUBSCRIBED\"))" : "") + "\r\n";
        m.strings = {c};
        break;
      case 1:
        m.raw = "* STATUS " + literal(c) + " (MESSAGES " + std::to_string(below(9)) + ")\r\n";
        m.strings = {c};
        break;
      case 2: {
        m.raw = "* " + std::to_string(1 + below(50)) + " FETCH (UID " + std::to_string(1 + below(99));
        for (std::size_t n = 1 + below(3); n > 0; --n) {
          m.strings.push_back(n == 1 ? c : content());
          m.raw += below(2) ? " BODY[] " : " FLAGS (\\Seen) BODY[HEADER] ";
          m.raw += literal(m.strings.back());
        }
        m.raw += ")\r\n";
        break;
      }
      case 3:
        m.raw = "* 3 FETCH BODY[TEXT] " + literal(c) + "\r\n";
        m.strings = {c};
        break;
      case 4: {
        static const char* const kStatus[] = {"* OK [ALERT] Quota for folder {", "A7 NO over quota {", "+ go on {",
                                              "* BYE closing {", "* SEARCH 1 2 {", "* 4 EXISTS {"};
        const std::size_t which = below(std::size(kStatus));
        m.raw = std::string(kStatus[which]) + number() + "}\r\n";
        m.words = which < 4;
        break;
      }
      case 5: {
        std::string unknown = c;
        while (!harmless(unknown)) unknown = content();
        m.raw = "* XSTATE " + literal(unknown) + "\r\n";
        break;
      }
      case 6: {
        const std::string n = number();
        m.raw = "* LIST () \"/\" \"Say \\\"hi\\\" {" + n + "}\"\r\n";
        m.strings = {"Say \"hi\" {" + n + "}"};
        break;
      }
      case 7:
        m.raw = "* " + std::to_string(below(100)) + " EXISTS\r\n";
        break;
      default:
        m.raw = "A7 OK done\r\n";
        m.words = true;
        break;
    }
    stream += m.raw;
    made.push_back(std::move(m));
  }
  std::vector<std::string> expected;
  for (const Made& m : made) expected.push_back(m.raw);
  expected.push_back("");

  for (std::size_t chunk : {0, 1, 3, 1000}) {
    const std::vector<std::string> framed = frame(stream, chunk);
    for (std::size_t i = 0; i < std::min(framed.size(), expected.size()); ++i) {
      ASSERT_EQ(framed[i], expected[i]) << "answer " << i << ", chunk " << chunk;
    }
    ASSERT_EQ(framed.size(), expected.size()) << "chunk " << chunk;
  }
  // Keeping only the start of the server's words changes nothing else: with
  // a status limit shorter than most lines, every status answer is its
  // response code and the first bytes after it (its first bytes when it has
  // none) and its line end, and every other answer is as it was made.
  const Limits short_words{.status = 12};
  std::vector<std::string> cut;
  for (const Made& m : made) {
    const std::size_t line = m.raw.size() - 2;
    const std::size_t code_end = m.raw.starts_with("* OK [ALERT]") ? 12 : 0;
    const std::size_t kept = code_end + short_words.status;
    cut.push_back(m.words && line > kept ? m.raw.substr(0, kept) + "\r\n" : m.raw);
  }
  cut.push_back("");
  for (std::size_t chunk : {0, 1, 5, 1000}) {
    const std::vector<std::string> framed = frame(stream, chunk, short_words);
    for (std::size_t i = 0; i < std::min(framed.size(), cut.size()); ++i) {
      ASSERT_EQ(framed[i], cut[i]) << "answer " << i << ", chunk " << chunk;
    }
    ASSERT_EQ(framed.size(), cut.size()) << "chunk " << chunk;
  }
  for (const Made& m : made) {
    if (m.strings.empty()) continue;
    ASSERT_EQ(strings_of(parse_response(m.raw)), m.strings) << m.raw;
  }
}

// A status answer is the server's words: of a long line only the first
// bytes and the line end stay, the rest leaves the buffer as it arrives;
// its line still counts whole against the line limit. Answers whose text
// is data keep every byte.
TEST(Framer, AStatusAnswerKeepsOnlyTheStartOfALongLine) {
  const std::string words(1 << 20, 'w');
  const Limits limits;
  for (std::size_t chunk : {std::size_t(0), std::size_t(4096), std::size_t(65536)}) {
    for (const std::string start : {"A7 NO ", "A7 OK [ALERT] ", "* BAD ", "* BYE ", "* ok ", "+ "}) {
      SCOPED_TRACE(start + " in chunks of " + std::to_string(chunk));
      std::size_t largest = 0;
      const auto out = frame(start + words + "\r\n* 3 EXISTS\r\nA7 OK done\r\n", chunk, limits, &largest);
      // After a response code, the words' first bytes.
      const std::size_t code = start.find(']') == std::string::npos ? 0 : start.find(']') + 1;
      const std::size_t kept = code + limits.status;
      const std::vector<std::string> expected = {(start + words).substr(0, kept) + "\r\n", "* 3 EXISTS\r\n",
                                                 "A7 OK done\r\n", ""};
      EXPECT_EQ(out, expected);
      if (chunk > 0) {
        EXPECT_LE(largest, kept + chunk + 2);
      }
    }
    // A CR that arrives alone may begin the line end: it stays.
    const auto crlf = frame("A7 NO " + words + "\r", chunk);
    EXPECT_EQ(crlf.back(), "A7 NO " + words.substr(0, limits.status - 6) + "\r");
  }
  std::string uids = "* SEARCH";
  for (int uid = 1; uid <= 200000; ++uid) uids += " " + std::to_string(uid);
  const std::string data(1 << 20, 'd');
  for (const std::string& answer : {uids + "\r\n", "* 1 FETCH (BODY[] " + literal(data) + ")\r\n",
                                    "* LIST () \"/\" " + data + "\r\n", "* XSTATE " + data + "\r\n"}) {
    EXPECT_EQ(frame(answer, 4096), (std::vector<std::string>{answer, ""})) << answer.substr(0, 20);
  }
  Limits short_lines;
  short_lines.line = 100000;
  EXPECT_EQ(frame("A7 NO " + words + "\r\n", 4096, short_lines).back(), "refused: answer line longer than 100000 bytes");
}

// A status answer's response code is what the client reads
// (PERMANENTFLAGS, COPYUID, UIDNEXT, ...): it is kept whole, however long,
// fed whole or in chunks, and only the words after it are cut; a code
// still open when the line ends is the line as it came. The line limit
// still holds. A capability list has a bound of its own, as an answer and
// as a code, refused as soon as it is passed; a long status answer whose
// code is another is not refused.
TEST(Framer, AStatusAnswersResponseCodeIsKeptWhole) {
  const Limits limits;
  std::string flags = "PERMANENTFLAGS (\\Seen";
  while (flags.size() < 70000) flags += " kw" + std::to_string(flags.size()) + std::string(90, 'k');
  flags += " \\*)";
  const std::string words(100000, 'w');
  for (std::size_t chunk : {std::size_t(0), std::size_t(1000), std::size_t(65536)}) {
    SCOPED_TRACE("chunks of " + std::to_string(chunk));
    for (const std::string start : {"* OK [", "A7 OK [", "* NO [", "+ ["}) {
      const std::string code_line = start + flags + "]";
      EXPECT_EQ(frame(code_line + " " + words + "\r\nA7 OK done\r\n", chunk),
                (std::vector<std::string>{code_line + " " + words.substr(0, limits.status - 1) + "\r\n",
                                          "A7 OK done\r\n", ""}))
          << start;
      EXPECT_EQ(frame(code_line + " Ok\r\n", chunk), (std::vector<std::string>{code_line + " Ok\r\n", ""})) << start;
    }
    const std::string unclosed = "* OK [" + flags + " " + words + "\r\n";
    EXPECT_EQ(frame(unclosed, chunk), (std::vector<std::string>{unclosed, ""}));
    Limits short_lines;
    short_lines.line = 50000;
    EXPECT_EQ(frame("* OK [" + flags + "] Ok\r\n", chunk, short_lines).back(),
              "refused: answer line longer than 50000 bytes");
    std::string names = "IMAP4rev1";
    while (names.size() < (1u << 20)) names += " X-NAME-" + std::to_string(names.size());
    for (const std::string& capability : {"* CAPABILITY " + names + "\r\n", "* OK [CAPABILITY " + names + "] hi\r\n",
                                          "A7 OK [CAPABILITY " + names + "] in\r\n"}) {
      std::size_t largest = 0;
      EXPECT_EQ(frame(capability, chunk, limits, &largest).back(), "refused: capability list longer than 65536 bytes")
          << capability.substr(0, 20);
      if (chunk > 0) {
        EXPECT_LE(largest, limits.capability + 2 * chunk);
      }
    }
    const std::string short_list = "* CAPABILITY IMAP4rev1 IDLE MOVE\r\n";
    EXPECT_EQ(frame(short_list, chunk), (std::vector<std::string>{short_list, ""}));
  }
}
