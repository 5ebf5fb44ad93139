/*
 * Parses the UIDPLUS codes COPYUID and APPENDUID from a response's code text. words_of splits the
 * code on single spaces and checks the name, ignoring case, and the word count. The remaining
 * words go to number, which accepts only a whole non-zero decimal that fits 32 bits, and to
 * expand, which turns a UID set into a list. Any failed step yields none rather than an error.
 */
#include "imap/uidplus.hpp"

#include <charconv>
#include <string>

#include "model/text.hpp"

namespace imap {
namespace {

// Sets longer than this are not expanded: the code is then ignored.
constexpr std::size_t kMaxUids = 100000;

std::optional<std::uint32_t> number(std::string_view text) {
  std::uint32_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Rejects an empty word, trailing characters as in "5a", values past 32 bits, and zero.
  if (ec != std::errc() || end != text.data() + text.size() || value == 0) return std::nullopt;
  return value;
}

// "4,7:9" as 4,7,8,9. RFC 4315 allows a range written high to low; it stands
// for the same UIDs in ascending order.
std::optional<std::vector<std::uint32_t>> expand(std::string_view set) {
  std::vector<std::uint32_t> out;
  while (!set.empty()) {
    auto comma = set.find(',');
    auto item = set.substr(0, comma);
    set = comma == std::string_view::npos ? std::string_view() : set.substr(comma + 1);
    // A trailing comma, as in "4,", makes the whole set invalid; an empty item between commas
    // fails in number instead.
    if (comma != std::string_view::npos && set.empty()) return std::nullopt;
    auto colon = item.find(':');
    auto first = number(item.substr(0, colon));
    auto last = colon == std::string_view::npos ? first : number(item.substr(colon + 1));
    if (!first || !last) return std::nullopt;
    std::uint32_t a = std::min(*first, *last), b = std::max(*first, *last);
    // Bounds the expansion, e.g. "1:200000" is refused rather than expanded.
    if (b - a >= kMaxUids || out.size() + (b - a) >= kMaxUids) return std::nullopt;
    // The counter is 64-bit so that u <= b still ends when b is 4294967295.
    for (std::uint64_t u = a; u <= b; ++u) out.push_back(static_cast<std::uint32_t>(u));
  }
  if (out.empty()) return std::nullopt;
  return out;
}

// The words after the code's name, when the code has that name.
std::optional<std::vector<std::string_view>> words_of(const std::optional<std::string>& code, std::string_view name,
                                                      std::size_t count) {
  if (!code) return std::nullopt;
  std::string_view text = *code;
  std::vector<std::string_view> words;
  while (!text.empty()) {
    auto space = text.find(' ');
    words.push_back(text.substr(0, space));
    text = space == std::string_view::npos ? std::string_view() : text.substr(space + 1);
  }
  if (words.size() != count + 1 || !model::ascii_iequals(words[0], name)) return std::nullopt;
  words.erase(words.begin());
  return words;
}

}  // namespace

std::optional<std::uint32_t> CopyUid::destination_of(std::uint32_t source_uid) const {
  // Pairs entries by position. With a repeated source UID, the first pairing wins.
  for (std::size_t i = 0; i < source.size() && i < destination.size(); ++i) {
    if (source[i] == source_uid) return destination[i];
  }
  return std::nullopt;
}

std::optional<CopyUid> copy_uid(const std::optional<std::string>& code) {
  auto words = words_of(code, "COPYUID", 3);
  if (!words) return std::nullopt;
  auto validity = number((*words)[0]);
  auto source = expand((*words)[1]);
  auto destination = expand((*words)[2]);
  // Unequal lengths would leave UIDs unpaired, so such a code is discarded.
  if (!validity || !source || !destination || source->size() != destination->size()) return std::nullopt;
  return CopyUid{*validity, std::move(*source), std::move(*destination)};
}

std::optional<AppendUid> append_uid(const std::optional<std::string>& code) {
  auto words = words_of(code, "APPENDUID", 2);
  if (!words) return std::nullopt;
  auto validity = number((*words)[0]);
  auto uid = number((*words)[1]);
  if (!validity || !uid) return std::nullopt;
  return AppendUid{*validity, *uid};
}

}  // namespace imap
