/*
 * Encodes bytes as hexadecimal, Base64 and URL-safe Base64, and decodes Base64 strictly. It also
 * encodes and decodes application/x-www-form-urlencoded text, hashes with SHA-256 through
 * OpenSSL's EVP interface, and checks or trims UTF-8 using the model's step-by-step decoder. The
 * functions keep no state and do not call one another in any required order. The form reader and
 * both Base64 writers are built from the smaller pieces here: form_decode splits pairs and hands
 * each half to form_decode_text, base64 rewrites base64url's output, and from_base64 strips
 * padding before from_base64_unpadded reads it.
 */
#include "platform/encoding.hpp"

#include <openssl/evp.h>

#include <stdexcept>

#include "model/text.hpp"

// Appends to `out` without clearing it: the bytes {0x0f, 0xa0} add "0fa0".
void lower_hex(std::span<const unsigned char> bytes, std::string& out) {
  static constexpr char digits[] = "0123456789abcdef";
  out.reserve(out.size() + bytes.size() * 2);
  for (unsigned char b : bytes) {
    out.push_back(digits[b >> 4]);
    out.push_back(digits[b & 0x0f]);
  }
}

namespace platform {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Example: "a%2Bb+c" gives "a+b c", while "%zz" and a trailing "%4" are copied unchanged.
std::string form_decode_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '+') {
      out.push_back(' ');
    } else if (c == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
      // Both digits were checked above, so a broken escape never swallows the characters after it.
      out.push_back(static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2])));
      i += 2;
    } else {
      out.push_back(c);
    }
  }
  // Decoded escapes can form invalid UTF-8, which model::valid_utf8 replaces before the text is
  // returned.
  return model::valid_utf8(out);
}

// Each full group of 3 bytes becomes 4 characters; a tail of 1 or 2 bytes becomes 2 or 3
// characters, with no padding.
std::string base64url(std::span<const unsigned char> bytes) {
  static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  // Exact size: 1 byte gives (4+2)/3 = 2 characters, 2 bytes give 3 and 3 bytes give 4.
  out.reserve((bytes.size() * 4 + 2) / 3);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    unsigned v = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
    out.push_back(alphabet[(v >> 18) & 63]);
    out.push_back(alphabet[(v >> 12) & 63]);
    out.push_back(alphabet[(v >> 6) & 63]);
    out.push_back(alphabet[v & 63]);
  }
  std::size_t rest = bytes.size() - i;
  if (rest == 1) {
    unsigned v = bytes[i] << 16;
    out.push_back(alphabet[(v >> 18) & 63]);
    out.push_back(alphabet[(v >> 12) & 63]);
  } else if (rest == 2) {
    unsigned v = (bytes[i] << 16) | (bytes[i + 1] << 8);
    out.push_back(alphabet[(v >> 18) & 63]);
    out.push_back(alphabet[(v >> 12) & 63]);
    out.push_back(alphabet[(v >> 6) & 63]);
  }
  return out;
}

// Throws rather than returning a partial digest when EVP_Digest fails or writes other than 32
// bytes.
std::array<unsigned char, 32> sha256(std::string_view data) {
  std::array<unsigned char, 32> digest{};
  unsigned int len = 0;
  if (EVP_Digest(data.data(), data.size(), digest.data(), &len, EVP_sha256(), nullptr) != 1 || len != 32)
    throw std::runtime_error("SHA-256 is not available");
  return digest;
}

// Example: "a b&" becomes "a+b%26"; bytes of 0x80 and above are escaped one at a time.
std::string form_encode(std::string_view text) {
  static constexpr char digits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '*' ||
                c == '-' || c == '.' || c == '_';
    if (keep) {
      out.push_back(static_cast<char>(c));
    } else if (c == ' ') {
      out.push_back('+');
    } else {
      out.push_back('%');
      out.push_back(digits[c >> 4]);
      out.push_back(digits[c & 0x0f]);
    }
  }
  return out;
}

std::string form_body(const FormPairs& pairs) {
  std::string out;
  for (const auto& [name, value] : pairs) {
    if (!out.empty()) out.push_back('&');
    out += form_encode(name);
    out.push_back('=');
    out += form_encode(value);
  }
  return out;
}

// Example: "a=1&&b" gives ("a", "1") and ("b", ""): empty parts are skipped, and a part without
// "=" has an empty value.
FormPairs form_decode(std::string_view query) {
  FormPairs pairs;
  while (!query.empty()) {
    std::size_t amp = query.find('&');
    std::string_view part = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
    if (part.empty()) continue;
    std::size_t eq = part.find('=');
    std::string_view name = part.substr(0, eq);
    std::string_view value = eq == std::string_view::npos ? std::string_view{} : part.substr(eq + 1);
    pairs.emplace_back(form_decode_text(name), form_decode_text(value));
  }
  return pairs;
}

bool is_valid_utf8(std::string_view bytes) {
  while (!bytes.empty()) {
    model::Utf8Step step = model::utf8_step(bytes);
    if (!step.valid) return false;
    bytes.remove_prefix(step.length);
  }
  return true;
}

// Stops at the end of the text when it holds fewer than `count` characters, so the whole text is
// returned.
std::string first_chars(std::string_view text, std::size_t count) {
  std::size_t pos = 0;
  for (std::size_t chars = 0; chars < count && pos < text.size(); ++chars) {
    pos += model::utf8_step(text.substr(pos)).length;
  }
  return std::string(text.substr(0, pos));
}

// Converts base64url's alphabet to the standard one, then pads to a multiple of 4: one byte gives
// 2 characters plus "==".
std::string base64(std::string_view bytes) {
  auto out = base64url({reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()});
  for (auto& c : out) {
    if (c == '-') c = '+';
    if (c == '_') c = '/';
  }
  out.append((4 - out.size() % 4) % 4, '=');
  return out;
}

// Collects 6 bits per character and writes a byte whenever 8 or more are held. After 2 characters
// (12 bits) one byte is out and 4 bits remain; those must be zero.
std::optional<std::string> from_base64_unpadded(std::string_view text, std::string_view index63) {
  auto value = [index63](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (index63.find(c) != std::string_view::npos) return 63;
    return -1;
  };
  std::string out;
  out.reserve(text.size() / 4 * 3 + 2);
  unsigned buffer = 0;
  int bits = 0;
  for (char c : text) {
    int v = value(c);
    if (v < 0) return std::nullopt;
    // Old bits shift out of the top of `buffer`; only the low `bits` plus 8 are read, so the shift
    // never harms the result.
    buffer = (buffer << 6) | static_cast<unsigned>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((buffer >> bits) & 0xFF));
    }
  }
  // A lone last character, or bits left over after the last whole byte that
  // are not zero (RFC 4648 section 3.5), make the text invalid.
  if (bits >= 6 || (buffer & ((1u << bits) - 1)) != 0) return std::nullopt;
  return out;
}

// Only lengths that are a multiple of 4 pass, and at most two trailing "=" are removed; any other
// "=" fails as a stray character.
std::optional<std::string> from_base64(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::size_t padding = 0;
  while (padding < 2 && padding < text.size() && text[text.size() - 1 - padding] == '=') ++padding;
  return from_base64_unpadded(text.substr(0, text.size() - padding));
}

}  // namespace platform
