#include "platform/server_words.hpp"

#include <vector>

#include "model/text.hpp"
#include "platform/encoding.hpp"

namespace platform {
namespace {

// Shorter secrets are withheld whatever the server said (see the header).
constexpr std::size_t kShortestTold = 5;

// Controls and white space: a sentence shows each run of them as one space.
bool is_blank(char32_t c) {
  return c < 0x20 || c == 0x7f || (c >= 0x80 && c <= 0x9f) || model::is_unicode_space(c);
}

// Characters drawn as nothing (Unicode's default-ignorable code points):
// between the letters of a password they would hide nothing from a reader.
bool is_invisible(char32_t c) {
  return c == 0xad || c == 0x34f || c == 0x61c || c == 0x115f || c == 0x1160 || c == 0x17b4 || c == 0x17b5 ||
         (c >= 0x180b && c <= 0x180f) || (c >= 0x200b && c <= 0x200f) || (c >= 0x202a && c <= 0x202e) ||
         (c >= 0x2060 && c <= 0x206f) || c == 0x3164 || (c >= 0xfe00 && c <= 0xfe0f) || c == 0xfeff ||
         c == 0xffa0 || (c >= 0x1bca0 && c <= 0x1bca3) || (c >= 0x1d173 && c <= 0x1d17a) ||
         (c >= 0xe0000 && c <= 0xe0fff);
}

// The text as the forms of a secret are looked for in it: blank and
// invisible characters out, letters in lower case (Unicode's simple case
// mapping). Bytes that are not UTF-8 stay as they are.
void compared(std::string_view text, std::string& out) {
  out.clear();
  out.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    const char byte = text[pos];
    if (static_cast<unsigned char>(byte) < 0x80) {
      if (byte >= 'A' && byte <= 'Z') {
        out.push_back(static_cast<char>(byte - 'A' + 'a'));
      } else if (byte > 0x20 && byte != 0x7f) {
        out.push_back(byte);
      }
      ++pos;
      continue;
    }
    const model::Utf8Step step = model::utf8_step(text.substr(pos));
    const std::string_view character = text.substr(pos, step.length);
    pos += step.length;
    if (!step.valid) {
      out.append(character);
      continue;
    }
    std::size_t at = 0;
    const char32_t c = model::next_scalar(character, at);
    if (!is_blank(c) && !is_invisible(c)) out.append(model::unicode_lower(character));
  }
}

std::string compared(std::string_view text) {
  std::string out;
  compared(text, out);
  return out;
}

// Every backslash dropped and the character after it kept: the escapes of an
// IMAP quoted string or a JSON text.
std::string unescaped(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 1 < text.size()) ++i;
    out.push_back(text[i]);
  }
  return out;
}

// A form looked for (Knuth, Morris and Pratt: linear in the text, whatever
// the text and the form).
class Form {
 public:
  explicit Form(std::string text) : text_(std::move(text)), border_(text_.size(), 0) {
    for (std::size_t i = 1, k = 0; i < text_.size(); ++i) {
      while (k > 0 && text_[i] != text_[k]) k = border_[k - 1];
      if (text_[i] == text_[k]) ++k;
      border_[i] = k;
    }
  }
  bool in(std::string_view text) const {
    if (text_.empty()) return true;
    for (std::size_t i = 0, k = 0; i < text.size(); ++i) {
      while (k > 0 && text[i] != text_[k]) k = border_[k - 1];
      if (text[i] == text_[k]) ++k;
      if (k == text_.size()) return true;
    }
    return false;
  }
  std::size_t size() const { return text_.size(); }

 private:
  std::string text_;
  std::vector<std::size_t> border_;
};

// What the Base64 of any text holding the secret shows of it, wherever the
// secret starts: for each of the three places a secret can start within a
// group of three bytes, the groups made of the secret's bytes alone.
std::vector<std::string> base64_cores(std::string_view secret) {
  std::vector<std::string> cores;
  for (std::size_t start = 0; start < 3 && start < secret.size(); ++start) {
    const std::size_t whole = (secret.size() - start) / 3 * 3;
    if (whole > 0) cores.push_back(base64(secret.substr(start, whole)));
  }
  return cores;
}

}  // namespace

std::string shown_words(std::string_view said, std::size_t most) {
  std::string out;
  std::size_t chars = 0;
  bool space = false, cut = false;
  std::size_t pos = 0;
  while (pos < said.size()) {
    const std::size_t start = pos;
    const model::Utf8Step step = model::utf8_step(said.substr(pos));
    const char32_t c = step.valid ? model::next_scalar(said, pos) : U'\uFFFD';
    if (!step.valid) pos += step.length;
    if (is_invisible(c)) continue;
    if (is_blank(c)) {
      space = !out.empty();
      continue;
    }
    if (chars + (space ? 1 : 0) >= most) {
      cut = true;
      break;
    }
    if (space) {
      out.push_back(' ');
      ++chars;
      space = false;
    }
    if (step.valid) {
      out.append(said.substr(start, step.length));
    } else {
      out.append("\xEF\xBF\xBD");
    }
    ++chars;
  }
  if (cut) out.append("...");
  return out;
}

bool may_repeat_secret(std::span<const std::string_view> lines, std::string_view secret) {
  if (secret.size() < kShortestTold) return true;
  std::vector<Form> forms{Form(compared(secret))};
  // A secret of spaces and invisible characters has nothing to look for.
  if (forms[0].size() < kShortestTold) return true;
  for (const std::string& core : base64_cores(secret)) forms.emplace_back(compared(core));
  // One text, so that a secret split across two lines is found.
  std::string joined;
  if (lines.size() != 1)
    for (std::string_view line : lines) joined.append(line);
  const std::string_view said = lines.size() == 1 ? lines[0] : std::string_view(joined);
  // The text as it came, with its escapes decoded, and with its backslash
  // escapes undone; one at a time, each in the same buffer.
  std::string text;
  for (int way = 0; way < 3; ++way) {
    if (way == 0) compared(said, text);
    if (way == 1) compared(form_decode_text(said), text);
    if (way == 2) compared(unescaped(said), text);
    for (const Form& form : forms)
      if (form.in(text)) return true;
  }
  return false;
}

std::string reply_left_out(std::string_view secret_name) {
  return "The server's reply is left out because it may repeat the " + std::string(secret_name) + ".";
}

}  // namespace platform
