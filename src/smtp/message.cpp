#include "smtp/message.hpp"

#include <algorithm>
#include <array>
#include <ctime>

#include "error/error.hpp"
#include "model/text.hpp"
#include "parse/encoded_words.hpp"
#include "parse/header.hpp"
#include "parse/sanitize.hpp"
#include "parse/utf8.hpp"
#include "platform/encoding.hpp"

namespace smtp {
namespace {

constexpr std::size_t kLineLimit = 76;
constexpr char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Any value from outside becomes UTF-8 without controls before it reaches a
// header line: a decoded subject or file name could otherwise carry CR LF and
// start a header of its own.
std::string header_text(std::string_view value) {
  return parse::text::without_controls(parse::text::valid_utf8(value));
}

void append_base64(std::string& out, const unsigned char* p, std::size_t n) {
  std::size_t i = 0;
  for (; i + 3 <= n; i += 3) {
    unsigned v = (p[i] << 16) | (p[i + 1] << 8) | p[i + 2];
    char quad[4] = {kBase64[v >> 18], kBase64[(v >> 12) & 63], kBase64[(v >> 6) & 63], kBase64[v & 63]};
    out.append(quad, 4);
  }
  if (n - i == 1) {
    unsigned v = p[i] << 16;
    out += kBase64[v >> 18];
    out += kBase64[(v >> 12) & 63];
    out += "==";
  } else if (n - i == 2) {
    unsigned v = (p[i] << 16) | (p[i + 1] << 8);
    out += kBase64[v >> 18];
    out += kBase64[(v >> 12) & 63];
    out += kBase64[(v >> 6) & 63];
    out += '=';
  }
}

// Base64 body in lines of 76 characters (57 input bytes each).
void append_base64_lines(std::string& out, std::string_view data) {
  out.reserve(out.size() + (data.size() + 2) / 3 * 4 + (data.size() / 57 + 1) * 2);
  auto p = reinterpret_cast<const unsigned char*>(data.data());
  for (std::size_t i = 0; i < data.size(); i += 57) {
    append_base64(out, p + i, std::min<std::size_t>(57, data.size() - i));
    out += "\r\n";
  }
}

std::size_t utf8_length(unsigned char lead) {
  if (lead >= 0xF0) return 4;
  if (lead >= 0xE0) return 3;
  if (lead >= 0xC0) return 2;
  return 1;
}

// RFC 2047 encoded words of 60 characters at most (36 bytes of text), so that
// even the first one fits after "Subject: ". Each word holds whole characters
// (section 5), and every word but the last holds a multiple of 3 bytes, so its
// Base64 ends without "=" padding: widely used readers decode a run of
// adjacent words of one charset as one Base64 stream and stop at the first
// padding. Where no cut within the limit gives a multiple of 3 (an emoji
// followed only by CJK characters, say), the next character goes alone into a
// Q word, which such readers decode on its own.
std::vector<std::string> encoded_words(std::string_view text) {
  constexpr std::size_t kMostBytes = 36;
  std::vector<std::string> words;
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t end = i, cut = i;
    while (end < text.size()) {
      std::size_t len = std::min(utf8_length(static_cast<unsigned char>(text[end])), text.size() - end);
      if (end + len - i > kMostBytes) break;
      end += len;
      if ((end - i) % 3 == 0 || end == text.size()) cut = end;
    }
    if (cut == i) {
      std::size_t len = std::min(utf8_length(static_cast<unsigned char>(text[i])), text.size() - i);
      words.push_back(parse::encoded_words::q_word("utf-8", text.substr(i, len)));
      i += len;
      continue;
    }
    std::string word = "=?utf-8?b?";
    append_base64(word, reinterpret_cast<const unsigned char*>(text.data() + i), cut - i);
    word += "?=";
    words.push_back(std::move(word));
    i = cut;
  }
  return words;
}

// The longest line RFC 5322 section 2.1.1 allows, without its CRLF.
constexpr std::size_t kLongestHeaderLine = 998;

// An id in angle brackets, or "" when it is no id or cannot fit in a line
// after the longest name it goes under ("In-Reply-To: "): an id is never
// folded inside.
std::string id_header_value(std::string_view raw) {
  auto id = bare_message_id(raw);
  if (!id || std::string_view("In-Reply-To: ").size() + id->size() + 2 > kLongestHeaderLine) return std::string();
  return "<" + *id + ">";
}

// A mailbox whose address an SMTP server takes: no longer than an SMTP path
// allows, which also keeps it, in brackets after "To: ", within one line
// (addresses are never folded inside).
Mailbox mailbox_in_a_line(std::string_view piece) {
  Mailbox box = parse_mailbox(piece);
  box.address = envelope_address(box.address);
  return box;
}

// Writes "Name: " and the tokens joined by single spaces, starting a new
// folded line wherever the next token would pass 76 characters. A fold comes
// only before a non-empty token: a folded line of white space only is
// obsolete syntax (RFC 5322 section 4.2) that some readers take as the end of
// the header.
void fold_header(std::string& out, std::string_view name, const std::vector<std::string>& tokens) {
  out += name;
  out += ':';
  std::size_t column = name.size() + 1;
  bool first = true;
  for (const auto& token : tokens) {
    if (!first && !token.empty() && column + 1 + token.size() > kLineLimit) {
      out += "\r\n";
      column = 0;
    }
    out += ' ';
    out += token;
    column += 1 + token.size();
    first = false;
  }
  out += "\r\n";
}

// Whether fold_header keeps every line of these tokens within 998 octets
// (RFC 5322 section 2.1.1): what lies between two places where it may fold (a
// token and the run of spaces after it) must fit on one line.
bool foldable(const std::vector<std::string>& tokens) {
  constexpr std::size_t kLongestStretch = 900;
  std::size_t stretch = 0;
  for (const auto& token : tokens) {
    if (!token.empty()) stretch = 0;
    stretch += 1 + token.size();
    if (stretch > kLongestStretch) return false;
  }
  return true;
}

std::vector<std::string> split_spaces(std::string_view s) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (true) {
    auto space = s.find(' ', start);
    parts.emplace_back(s.substr(start, space - start));
    if (space == std::string_view::npos) break;
    start = space + 1;
  }
  return parts;
}

// Unstructured text (a subject): as it is when plain ASCII that folds, else
// encoded.
std::vector<std::string> text_tokens(std::string_view raw) {
  std::string value = header_text(raw);
  if (value.empty()) return {};
  auto parts = split_spaces(value);
  bool encode = !parse::text::is_ascii(value) || value.find("=?") != std::string::npos || !foldable(parts);
  return encode ? encoded_words(value) : parts;
}

bool is_plain_phrase(std::string_view s) {
  for (char c : s) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ' ' ||
              std::string_view("!#$%&'*+-/=?^_`{|}~").find(c) != std::string_view::npos;
    if (!ok) return false;
  }
  return true;
}

// A display name as tokens folded at its inner spaces: plain words, or a
// quoted string cut at its spaces (folding white space inside quotes unfolds
// to the same text, RFC 5322 section 3.2.4). A name that still would not fit
// on a line, or that is not ASCII, is written as encoded words.
std::vector<std::string> name_tokens(const std::string& name) {
  std::vector<std::string> tokens;
  if (parse::text::is_ascii(name) && name.find("=?") == std::string::npos) {
    if (is_plain_phrase(name)) {
      for (auto& part : split_spaces(name))
        if (!part.empty()) tokens.push_back(std::move(part));
    } else {
      for (auto& part : split_spaces(name)) {
        std::string escaped;
        for (char c : part) {
          if (c == '"' || c == '\\') escaped += '\\';
          escaped += c;
        }
        tokens.push_back(std::move(escaped));
      }
      tokens.front().insert(0, 1, '"');
      tokens.back() += '"';
    }
    if (foldable(tokens)) return tokens;
  }
  return encoded_words(name);
}

// One mailbox as header tokens, the last one followed by `tail`. The name
// closes every bidirectional embedding, override and isolate it opens: a
// reader that draws "name <address>" on one line would otherwise draw the
// address under the name's override, reversed.
void mailbox_tokens(const Mailbox& box, std::vector<std::string>& tokens, std::string_view tail) {
  std::string name = header_text(box.name);
  while (!name.empty() && name.back() == ' ') name.pop_back();
  while (!name.empty() && name.front() == ' ') name.erase(0, 1);
  name = model::with_bidi_closed(name);
  if (name.empty()) {
    tokens.push_back(box.address + std::string(tail));
    return;
  }
  for (auto& token : name_tokens(name)) tokens.push_back(std::move(token));
  tokens.push_back("<" + box.address + ">" + std::string(tail));
}

std::vector<std::string> list_tokens(const std::vector<Mailbox>& boxes) {
  std::vector<std::string> tokens;
  for (std::size_t i = 0; i < boxes.size(); ++i) mailbox_tokens(boxes[i], tokens, i + 1 < boxes.size() ? "," : "");
  return tokens;
}

std::vector<Mailbox> lenient_recipients(std::string_view text) {
  std::vector<Mailbox> boxes;
  for (const auto& piece : split_address_list(text)) {
    try {
      boxes.push_back(mailbox_in_a_line(piece));
    } catch (const Error&) {
      // A draft keeps what can be read and drops the rest.
    }
  }
  return boxes;
}

std::string rfc5322_date(std::int64_t unix) {
  static constexpr std::array<const char*, 7> days = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr std::array<const char*, 12> months = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::time_t t = static_cast<std::time_t>(unix);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char text[64];
  std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d +0000", days[tm.tm_wday], tm.tm_mday,
                months[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
  return text;
}

bool is_token_char(char c) {
  auto u = static_cast<unsigned char>(c);
  return u > 0x20 && u < 0x7f && std::string_view("()<>@,;:\\\"/[]?=").find(c) == std::string_view::npos;
}

// "type/subtype" of RFC 2045 tokens, nothing else; white space around it is
// ignored. Throws Error when it does not parse.
std::string media_type(std::string_view text) {
  auto s = parse::text::trim_ascii(text);
  auto slash = s.find('/');
  auto type = s.substr(0, slash);
  if (slash == std::string_view::npos || type.empty() || slash + 1 == s.size())
    throw Error("\"" + header_text(s) + "\" is not a MIME type.");
  for (char c : s.substr(0, slash))
    if (!is_token_char(c)) throw Error("\"" + header_text(s) + "\" is not a MIME type.");
  for (char c : s.substr(slash + 1))
    if (!is_token_char(c)) throw Error("\"" + header_text(s) + "\" is not a MIME type.");
  return std::string(s);
}

// A part's Content-Disposition ("attachment" or "inline"), file name
// included: quoted when it is short printable ASCII, else in the RFC 2231
// form (with continuations when long), so no line passes 76 characters.
void disposition(std::string& out, std::string_view raw_name, std::string_view kind = "attachment") {
  std::string name = header_text(raw_name);
  out += "Content-Disposition: ";
  out += kind;
  out += ';';
  bool simple = parse::text::is_ascii(name) && name.size() <= 50 && name.find("=?") == std::string::npos;
  if (simple) {
    out += "\r\n filename=\"";
    for (char c : name) {
      if (c == '"' || c == '\\') out += '\\';
      out += c;
    }
    out += "\"\r\n";
    return;
  }
  std::string encoded = "utf-8''";
  for (char c : name) {
    auto u = static_cast<unsigned char>(c);
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
        std::string_view("!#$&+-.^_`|~").find(c) != std::string_view::npos) {
      encoded += c;
    } else {
      static constexpr char hex[] = "0123456789ABCDEF";
      encoded += '%';
      encoded += hex[u >> 4];
      encoded += hex[u & 15];
    }
  }
  if (encoded.size() <= 60) {
    out += "\r\n filename*=" + encoded + "\r\n";
    return;
  }
  // Continuations (RFC 2231 section 3), never cutting a %XX escape.
  std::size_t at = 0;
  for (int n = 0; at < encoded.size(); ++n) {
    std::size_t end = std::min(encoded.size(), at + 56);
    if (end < encoded.size()) {
      if (encoded[end - 1] == '%') end -= 1;
      else if (end >= 2 && encoded[end - 2] == '%') end -= 2;
    }
    out += "\r\n filename*" + std::to_string(n) + "*=" + encoded.substr(at, end - at);
    if (end < encoded.size()) out += ';';
    at = end;
  }
  out += "\r\n";
}

// How an enclosed message may go: RFC 2046 section 5.2.1 allows only 7bit,
// 8bit or binary for message/rfc822, and 8bit (RFC 2045 section 2.8) needs CRLF
// line ends, no NUL and lines of at most 998 octets. None when it is not so.
std::optional<std::string_view> enclosed_transfer(std::string_view data) {
  bool eight = false;
  std::size_t line = 0;
  for (std::size_t i = 0; i < data.size(); ++i) {
    auto c = static_cast<unsigned char>(data[i]);
    if (c == '\r') {
      if (i + 1 == data.size() || data[i + 1] != '\n') return std::nullopt;
      ++i;
      line = 0;
      continue;
    }
    if (c == '\n' || c == 0 || ++line > 998) return std::nullopt;
    if (c >= 0x80) eight = true;
  }
  return eight ? "8bit" : "7bit";
}

enum class Transfer { seven_bit, quoted_printable, base64 };

// Judged on the text as given (before line ends are changed).
Transfer transfer_for(std::string_view text) {
  bool seven = true;
  std::size_t line = 0, unprintable = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    auto c = static_cast<unsigned char>(text[i]);
    if (c == '\n') {
      line = 0;
    } else if (++line > 75) {
      seven = false;
    }
    if (c >= 0x80 || c == 0) seven = false;
    if (c == '\r' && (i + 1 == text.size() || text[i + 1] != '\n')) seven = false;
    if (line == 1 && text.compare(i, 5, "From ") == 0) seven = false;
    if (!((c >= 0x20 && c <= 0x7e) || c == '\t')) ++unprintable;
  }
  if (seven) return Transfer::seven_bit;
  return unprintable * 3 > text.size() ? Transfer::base64 : Transfer::quoted_printable;
}

// Every LF not preceded by CR becomes CRLF.
std::string crlf(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 32);
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) out += '\r';
    out += text[i];
  }
  return out;
}

// Quoted-printable (RFC 2045 section 6.7) of CRLF text: hard line breaks kept,
// soft breaks keep every line within 76 characters.
void append_quoted_printable(std::string& out, std::string_view text) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::size_t column = 0;
  auto put = [&](std::string_view piece) {
    if (column + piece.size() > 75) {
      out += "=\r\n";
      column = 0;
    }
    out += piece;
    column += piece.size();
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    auto c = static_cast<unsigned char>(text[i]);
    if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
      out += "\r\n";
      column = 0;
      ++i;
      continue;
    }
    bool line_end_next = i + 1 == text.size() || (text[i + 1] == '\r' && i + 2 < text.size() && text[i + 2] == '\n');
    bool literal = (c >= 33 && c <= 126 && c != '=') || ((c == ' ' || c == '\t') && !line_end_next);
    // At the start of a line (also after a soft break) a dot is encoded, as
    // some transports drop it, and so is the "F" of "From ", which mbox
    // stores turn into ">From" (RFC 4155 section 2).
    const bool line_start = column == 0 || column + 1 > 75;
    if (line_start && (c == '.' || (c == 'F' && text.compare(i, 5, "From ") == 0))) literal = false;
    if (literal) {
      char one = static_cast<char>(c);
      put(std::string_view(&one, 1));
    } else {
      char escaped[3] = {'=', hex[c >> 4], hex[c & 15]};
      put(std::string_view(escaped, 3));
    }
  }
}

void text_leaf(std::string& out, std::string_view type, std::string_view text) {
  Transfer transfer = transfer_for(text);
  std::string body = crlf(text);
  out += "Content-Type: ";
  out += type;
  out += "; charset=utf-8\r\n";
  switch (transfer) {
    case Transfer::seven_bit:
      out += "Content-Transfer-Encoding: 7bit\r\n\r\n";
      out += body;
      if (!body.empty() && body.back() != '\n') out += "\r\n";
      break;
    case Transfer::quoted_printable:
      out += "Content-Transfer-Encoding: quoted-printable\r\n\r\n";
      append_quoted_printable(out, body);
      if (!out.empty() && out.back() != '\n') out += "\r\n";
      break;
    case Transfer::base64:
      out += "Content-Transfer-Encoding: base64\r\n\r\n";
      append_base64_lines(out, body);
      break;
  }
  if (body.empty()) out += "\r\n";
}

class Writer {
 public:
  explicit Writer(const BuildContext& context) : context_(context) {}

  std::string boundary() {
    static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::array<unsigned char, 40> bytes{};
    context_.random(bytes);
    std::string b;
    for (auto byte : bytes) b += alphabet[byte % 62];
    return b;
  }

 private:
  const BuildContext& context_;
};

void open_container(std::string& out, std::string_view kind, const std::string& boundary) {
  out += "Content-Type: multipart/";
  out += kind;
  out += ";\r\n boundary=\"" + boundary + "\"\r\n\r\n";
}

void next_child(std::string& out, const std::string& boundary) { out += "--" + boundary + "\r\n"; }

void close_container(std::string& out, const std::string& boundary) { out += "--" + boundary + "--\r\n"; }


}  // namespace

bool is_content_id(std::string_view id) {
  if (id.empty()) return false;
  for (char c : id) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              std::string_view("._@+-$").find(c) != std::string_view::npos;
    if (!ok) return false;
  }
  return true;
}

std::optional<std::string> bare_message_id(std::string_view id) {
  while (!id.empty() && (id.front() == '<' || id.front() == '>')) id.remove_prefix(1);
  while (!id.empty() && (id.back() == '<' || id.back() == '>')) id.remove_suffix(1);
  if (id.empty() || id.find('@') == std::string_view::npos) return std::nullopt;
  for (char c : id) {
    auto u = static_cast<unsigned char>(c);
    if (u <= 0x20 || u >= 0x7f || std::string_view("<>()\",;:\\").find(c) != std::string_view::npos)
      return std::nullopt;
  }
  if (!parse::message_id_reads_back(id)) return std::nullopt;
  return std::string(id);
}

std::string new_message_id(const std::string& address, const platform::RandomSource& random) {
  std::array<unsigned char, 16> bytes{};
  random(bytes);
  std::string id;
  lower_hex(bytes, id);
  auto at = address.rfind('@');
  std::string domain = at == std::string::npos ? "" : address.substr(at + 1);
  // "example.org." names the same domain, but a Message-ID may not end in a dot.
  while (!domain.empty() && domain.back() == '.') domain.pop_back();
  // The id must stay a usable Message-ID whatever the stored address holds.
  if (!bare_message_id("x@" + domain)) domain = "quillmere.local";
  return id + "@" + domain;
}

std::vector<Mailbox> parse_recipients(std::string_view text) {
  std::vector<Mailbox> boxes;
  for (const auto& piece : split_address_list(text)) {
    try {
      boxes.push_back(mailbox_in_a_line(piece));
    } catch (const Error&) {
      throw Error(refused_address(piece));
    }
  }
  return boxes;
}

std::string mime_for(std::string_view file_name) {
  auto dot = file_name.rfind('.');
  std::string ext(dot == std::string_view::npos ? file_name : file_name.substr(dot + 1));
  for (char& c : ext)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  static const std::array<std::pair<const char*, const char*>, 22> table = {{
      {"md", "text/plain"},
      {"txt", "text/plain"},
      {"log", "text/plain"},
      {"htm", "text/html"},
      {"html", "text/html"},
      {"csv", "text/csv"},
      {"json", "application/json"},
      {"pdf", "application/pdf"},
      {"png", "image/png"},
      {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},
      {"gif", "image/gif"},
      {"webp", "image/webp"},
      {"svg", "image/svg+xml"},
      {"zip", "application/zip"},
      {"doc", "application/msword"},
      {"docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
      {"xls", "application/vnd.ms-excel"},
      {"xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
      {"pptx", "application/vnd.openxmlformats-officedocument.presentationml.presentation"},
      {"odt", "application/vnd.oasis.opendocument.text"},
      {"eml", "message/rfc822"},
  }};
  for (const auto& [extension, type] : table)
    if (ext == extension) return type;
  return "application/octet-stream";
}

std::string plain_from_html(std::string_view html) {
  std::string text = parse::html_to_quoted_text(html);
  auto trimmed = parse::text::trim_ascii(text);
  return std::string(trimmed);
}

Built build(const Outgoing& message, const BuildContext& context) {
  std::vector<Mailbox> to, cc, bcc;
  if (message.draft) {
    to = lenient_recipients(message.to);
    cc = lenient_recipients(message.cc);
    bcc = lenient_recipients(message.bcc);
  } else {
    to = parse_recipients(message.to);
    cc = parse_recipients(message.cc);
    bcc = parse_recipients(message.bcc);
    if (to.empty() && cc.empty() && bcc.empty()) throw Error("Add at least one recipient.");
  }
  Mailbox from{message.from_name, parse_address(message.from_address)};

  // Pictures are checked before anything is written.
  std::vector<std::string> picture_types;
  for (const auto& picture : message.inline_images) {
    picture_types.push_back(media_type(picture.mime));
    if (!is_content_id(picture.name)) throw Error("An inline picture has an unusable content id.");
  }

  Writer writer(context);
  std::string out;
  std::size_t payload = message.html.size() * 2 + 4096;
  for (const auto& part : message.attachments) payload += part.data.size() / 3 * 4 + part.data.size() / 28 + 512;
  for (const auto& part : message.inline_images) payload += part.data.size() / 3 * 4 + part.data.size() / 28 + 512;
  out.reserve(payload);

  std::vector<std::string> from_tokens;
  mailbox_tokens(from, from_tokens, "");
  fold_header(out, "From", from_tokens);
  fold_header(out, "Subject", text_tokens(message.subject));
  std::string message_id = message.message_id ? id_header_value(*message.message_id) : std::string();
  if (message_id.empty() && !message.draft) message_id = "<" + new_message_id(from.address, context.random) + ">";
  if (!message_id.empty()) fold_header(out, "Message-ID", {message_id});
  if (!to.empty()) fold_header(out, "To", list_tokens(to));
  if (!cc.empty()) fold_header(out, "Cc", list_tokens(cc));
  if (message.in_reply_to) {
    auto id = id_header_value(*message.in_reply_to);
    if (!id.empty()) fold_header(out, "In-Reply-To", {id});
  }
  if (message.references) {
    std::vector<std::string> ids;
    std::string_view rest = *message.references;
    std::size_t i = 0;
    while (i < rest.size()) {
      while (i < rest.size() && parse::text::is_ascii_space(rest[i])) ++i;
      std::size_t start = i;
      while (i < rest.size() && !parse::text::is_ascii_space(rest[i])) ++i;
      if (i > start) {
        auto id = id_header_value(rest.substr(start, i - start));
        if (!id.empty()) ids.push_back(std::move(id));
      }
    }
    if (!ids.empty()) fold_header(out, "References", ids);
  }
  out += "MIME-Version: 1.0\r\n";
  out += "Date: " + rfc5322_date(context.now ? context.now() : ::now()) + "\r\n";

  const bool mixed = !message.attachments.empty();
  const bool related = !message.inline_images.empty();
  std::string mixed_boundary, alternative_boundary, related_boundary;
  if (mixed) {
    mixed_boundary = writer.boundary();
    open_container(out, "mixed", mixed_boundary);
    next_child(out, mixed_boundary);
  }
  alternative_boundary = writer.boundary();
  open_container(out, "alternative", alternative_boundary);
  next_child(out, alternative_boundary);
  text_leaf(out, "text/plain", plain_from_html(message.html));
  out += "\r\n";
  next_child(out, alternative_boundary);
  if (related) {
    related_boundary = writer.boundary();
    open_container(out, "related", related_boundary);
    next_child(out, related_boundary);
  }
  text_leaf(out, "text/html", message.html);
  out += "\r\n";
  if (related) {
    for (std::size_t i = 0; i < message.inline_images.size(); ++i) {
      const auto& picture = message.inline_images[i];
      next_child(out, related_boundary);
      out += "Content-ID: <" + picture.name + ">\r\n";
      if (picture.file_name.empty()) out += "Content-Disposition: inline\r\n";
      else disposition(out, picture.file_name, "inline");
      out += "Content-Type: " + picture_types[i] + "\r\n";
      out += "Content-Transfer-Encoding: base64\r\n\r\n";
      append_base64_lines(out, picture.data);
      out += "\r\n";
    }
    close_container(out, related_boundary);
    out += "\r\n";
  }
  close_container(out, alternative_boundary);
  if (mixed) {
    out += "\r\n";
    for (const auto& file : message.attachments) {
      next_child(out, mixed_boundary);
      disposition(out, file.name);
      std::string type;
      try {
        type = media_type(file.mime);
      } catch (const Error&) {
        type = "application/octet-stream";
      }
      // An enclosed message goes as it is, or when it cannot, as bytes under
      // its name: Base64 is not allowed for message/rfc822.
      std::optional<std::string_view> enclosed;
      if (model::ascii_iequals(type, "message/rfc822")) {
        enclosed = enclosed_transfer(file.data);
        if (!enclosed) type = "application/octet-stream";
      }
      // Text without a charset reads as US-ASCII (RFC 2046 section 4.1.2).
      if (model::ascii_iequals(type.substr(0, 5), "text/") && platform::is_valid_utf8(file.data))
        type += "; charset=utf-8";
      out += "Content-Type: " + type + "\r\n";
      if (enclosed) {
        out += "Content-Transfer-Encoding: ";
        out += *enclosed;
        out += "\r\n\r\n";
        out += file.data;
      } else {
        out += "Content-Transfer-Encoding: base64\r\n\r\n";
        append_base64_lines(out, file.data);
      }
      out += "\r\n";
    }
    close_container(out, mixed_boundary);
  }

  Built built;
  built.raw = std::move(out);
  built.mail_from = message.from_address;
  for (const auto* list : {&to, &cc, &bcc})
    for (const auto& box : *list) built.recipients.push_back(box.address);
  return built;
}

}  // namespace smtp
