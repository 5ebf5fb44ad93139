/*
 * Turns the text of an update feed into an offer for the user (read) or a platform's download
 * (release_for), and turns an offer into JSON. Both entry points first pass the text through
 * parse_feed, which refuses NUL bytes, repeated members and a version or notes member that is not
 * a string. They then call newer_version, which compares the three numbers of the offered version
 * with the running one. read answers nothing for a feed it cannot read, while release_for throws
 * Error for the same feed and for a malformed platforms entry.
 */
#include "updates/feed.hpp"

#include <nlohmann/json.hpp>

#include <set>
#include <vector>

#include "error/error.hpp"
#include "model/text.hpp"

namespace updates {
namespace {

// One version number: an optional single "+" then one or more ASCII digits. The 64-bit value is
// checked after every digit, so it never grows past 4294967295*10+9 unchecked: "4294967295" gives
// UINT32_MAX, while "4294967296" and "++1" give nothing.
std::optional<std::uint32_t> number(std::string_view part) {
  if (!part.empty() && part.front() == '+') part.remove_prefix(1);
  if (part.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : part) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    if (value > UINT32_MAX) return std::nullopt;
  }
  return static_cast<std::uint32_t>(value);
}

// The version text as offered: no white space around it, no leading "v"s.
std::string_view bare_version(std::string_view version) {
  std::string_view v = model::trim_unicode_space(version);
  while (!v.empty() && v.front() == 'v') v.remove_prefix(1);
  return v;
}

// Parses the feed; a member given twice in any object makes it unreadable
// (the JSON library would silently keep the last one).
//
// The JSON reader takes a NUL byte for the end of its input, so text after
// one would be ignored; a NUL belongs nowhere in a feed.
std::optional<nlohmann::json> parse_feed(std::string_view feed) {
  if (feed.find('\0') != std::string_view::npos) return std::nullopt;
  std::string text = model::valid_utf8(feed);
  // One set of member names per object still open. Arrays push nothing, so a key event always
  // belongs to the innermost open object.
  std::vector<std::set<std::string>> open_objects;
  bool repeated = false;
  auto watch = [&](int, nlohmann::json::parse_event_t event, nlohmann::json& parsed) {
    using E = nlohmann::json::parse_event_t;
    if (event == E::object_start) {
      open_objects.emplace_back();
    } else if (event == E::object_end) {
      if (!open_objects.empty()) open_objects.pop_back();
    } else if (event == E::key && !open_objects.empty()) {
      // For a key event `parsed` holds the member name, and a failed insert means this object
      // already had it. {"a":1,"a":2} is refused, while {"a":{"a":1}} is accepted because the
      // inner "a" goes into the inner object's set.
      if (!open_objects.back().insert(parsed.get<std::string>()).second) repeated = true;
    }
    // Returning true keeps every value, so the callback only watches and never prunes the
    // document.
    return true;
  };
  nlohmann::json doc = nlohmann::json::parse(text, watch, /*allow_exceptions=*/false);
  // With exceptions off, a syntax error gives a discarded value instead of throwing.
  if (doc.is_discarded() || repeated || !doc.is_object()) return std::nullopt;
  auto version = doc.find("version");
  if (version == doc.end() || !version->is_string()) return std::nullopt;
  auto notes = doc.find("notes");
  if (notes != doc.end() && !notes->is_string()) return std::nullopt;
  return doc;
}

// The feed's version when it is newer than `current`.
std::optional<std::string> newer_version(const nlohmann::json& doc, std::string_view current) {
  // parse_feed has already checked that "version" is a string, so get_ref cannot fail here.
  const std::string& offered = doc["version"].get_ref<const std::string&>();
  auto theirs = numbers(offered);
  auto ours = numbers(current);
  // Only strictly newer counts. std::array compares element by element, so 1.10.0 beats 1.9.9, and
  // an equal version or an unparsable one on either side gives nothing.
  if (!theirs || !ours || !(*ours < *theirs)) return std::nullopt;
  return std::string(bare_version(offered));
}

std::string clean_notes(std::string_view notes) {
  std::string out;
  std::size_t kept = 0;
  std::size_t pos = 0;
  // kept counts scalars, not bytes, so the 300 limit holds for multi-byte text; the loop stops as
  // soon as 300 have been kept.
  while (pos < notes.size() && kept < 300) {
    std::size_t start = pos;
    char32_t c = model::next_scalar(notes, pos);
    // C0 controls (0..31, tab and line feed included) and DEL plus C1 controls (127..159) are
    // dropped and do not count toward the limit.
    if (c <= 31 || (c >= 127 && c <= 159)) continue;
    out.append(notes.substr(start, pos - start));
    ++kept;
  }
  return out;
}

}  // namespace

std::optional<Numbers> numbers(std::string_view version) {
  std::string_view v = bare_version(version);
  Numbers out{};
  for (std::size_t i = 0; i < 3; ++i) {
    std::size_t dot = v.find('.');
    if ((i < 2) != (dot != std::string_view::npos)) return std::nullopt;
    auto n = number(v.substr(0, dot));
    if (!n) return std::nullopt;
    out[i] = *n;
    // For "v1.2.3", bare_version leaves "1.2.3". 1 and 2 are cut before their dots, and the
    // remaining "3" is read whole because substr(0, npos) takes the rest.
    v = i < 2 ? v.substr(dot + 1) : std::string_view{};
  }
  return out;
}

std::string how_to_update(std::string_view package_kind) {
  // Any kind named neither here nor in updates_itself falls through to "download".
  if (package_kind == "deb" || package_kind == "rpm") return "system";
  if (updates_itself(package_kind)) return "install";
  return "download";
}

bool updates_itself(std::string_view package_kind) {
  return package_kind == "appimage" || package_kind == "dmg" || package_kind == "exe";
}

std::string to_json(const std::optional<Available>& offer) {
  if (!offer) return "null";
  nlohmann::ordered_json j;
  j["version"] = offer->version;
  j["notes"] = offer->notes;
  j["how"] = offer->how;
  j["package"] = offer->package;
  // ordered_json keeps the members in insertion order. -1 gives compact output, and the replace
  // handler writes invalid UTF-8 as U+FFFD instead of throwing.
  return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::optional<Available> read(std::string_view feed, std::string_view current, std::string_view package_kind) {
  auto doc = parse_feed(feed);
  if (!doc) return std::nullopt;
  auto version = newer_version(*doc, current);
  if (!version) return std::nullopt;
  Available offer;
  offer.version = *version;
  // A missing "notes" becomes the empty string before cleaning.
  offer.notes = clean_notes(doc->value("notes", std::string()));
  offer.how = how_to_update(package_kind);
  offer.package = std::string(package_kind);
  return offer;
}

std::optional<Release> release_for(std::string_view feed, std::string_view current, std::string_view platform) {
  auto doc = parse_feed(feed);
  // Unlike read, an unreadable feed is an error here, while a readable feed that is not newer
  // gives nothing.
  if (!doc) throw Error("The update feed could not be read.");
  auto version = newer_version(*doc, current);
  if (!version) return std::nullopt;
  auto platforms = doc->find("platforms");
  // A feed without "platforms" offers nothing, but one whose "platforms" is not an object is
  // refused.
  if (platforms == doc->end()) return std::nullopt;
  if (!platforms->is_object()) throw Error("The update feed could not be read.");
  auto entry = platforms->find(std::string(platform));
  if (entry == platforms->end()) return std::nullopt;
  if (!entry->is_object()) throw Error("The update feed could not be read.");
  auto url = entry->find("url");
  auto signature = entry->find("signature");
  if (url == entry->end() || signature == entry->end() || !url->is_string() || !signature->is_string())
    throw Error("The update feed could not be read.");
  return Release{*version, url->get<std::string>(), signature->get<std::string>()};
}

}  // namespace updates
