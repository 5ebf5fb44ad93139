/*
 * Reduces a message's first Authentication-Results header to a short sender check, such as
 * "id=mx.example.net;spf=pass;dkim=pass;dmarc=pass", and later decides whether a stored check
 * confirms the sender. header_info parses the raw message and header_info_of reads the top-level
 * headers. sender_check blanks comments and quoted strings, splits the value at ";" and keeps the
 * first result of each method. It marks a passing DKIM result as "unaligned" when no signer domain
 * matches the From domain. The same pass gathers the first https and mailto List-Unsubscribe links
 * and the one-click flag into JSON. sender_confirmed reads only the stored check string.
 */
#include "parse/sender_check.hpp"
#include "model/text.hpp"

#include <vector>

#include "model/json_write.hpp"
#include "model/records.hpp"

#include "parse/mime.hpp"
#include "parse/utf8.hpp"

namespace parse {

namespace {

// Splits at each `sep` and keeps empty pieces, so the result always has at least one element:
// "a;;b" gives "a", "", "b", and "" gives one empty piece. The views point into `text`.
std::vector<std::string_view> split(std::string_view text, char sep) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    std::size_t at = text.find(sep, start);
    if (at == std::string_view::npos) {
      parts.push_back(text.substr(start));
      return parts;
    }
    parts.push_back(text.substr(start, at - start));
    start = at + 1;
  }
}

// Words separated by white space (ASCII and Unicode), empty words skipped.
std::vector<std::string_view> words(std::string_view s) {
  std::vector<std::string_view> out;
  std::size_t pos = 0, start = std::string_view::npos;
  while (pos < s.size()) {
    // next_scalar moves `pos` past one scalar. `here` keeps where that scalar began, so a word
    // ends exactly before the space that closes it.
    std::size_t here = pos;
    char32_t c = model::next_scalar(s, pos);
    if (model::is_unicode_space(c)) {
      if (start != std::string_view::npos) out.push_back(s.substr(start, here - start));
      start = std::string_view::npos;
    } else if (start == std::string_view::npos) {
      start = here;
    }
  }
  // A word that runs to the end of `s` has no space after it to close it.
  if (start != std::string_view::npos) out.push_back(s.substr(start));
  return out;
}

// The first element that begins with `prefix`, if any.
std::optional<std::string_view> first_with(const std::vector<std::string_view>& elements,
                                           std::string_view prefix) {
  for (auto e : elements)
    if (e.starts_with(prefix)) return e;
  return std::nullopt;
}

// Drops leading and trailing dots, so a fully qualified "example.org." compares equal to
// "example.org".
std::string_view strip_dots(std::string_view s) {
  while (!s.empty() && s.front() == '.') s.remove_prefix(1);
  while (!s.empty() && s.back() == '.') s.remove_suffix(1);
  return s;
}

// Whether `longer` is a strict sub-domain of `shorter`: it must end with `shorter` and have a dot
// just before it. So "mail.example.org" matches "example.org", "notexample.org" does not, and
// equal strings never do.
bool ends_with_subdomain(std::string_view longer, std::string_view shorter) {
  return longer.size() > shorter.size() && longer.ends_with(shorter) &&
         longer[longer.size() - shorter.size() - 1] == '.';
}

// Comments and quoted strings blanked (RFC 8601 values may hold ";" and
// method-looking words in both), then lower-cased.
std::string blank_comments(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  // `depth` counts nested comments. Inside a comment or a quoted string a backslash hides the next
  // character, so "\)" does not close a comment.
  int depth = 0;
  bool quoted = false, escaped = false;
  for (char c : value) {
    if (escaped) {
      escaped = false;
    } else if (c == '\\' && (depth > 0 || quoted)) {
      escaped = true;
    } else if (quoted) {
      if (c == '"') quoted = false;
    } else if (c == '(') {
      ++depth;
    } else if (c == ')') {
      // A closing bracket ends a comment with one space, keeping the words on either side apart. A
      // stray one outside any comment is kept as text.
      if (depth > 0) {
        --depth;
        out += ' ';
      } else {
        out += c;
      }
    } else if (depth > 0) {
      // inside a comment
    } else if (c == '"') {
      // A quoted string leaves only an empty pair of quotes and its content is dropped. An
      // unclosed quote or comment blanks the rest of the value.
      out += "\"\"";
      quoted = true;
    } else {
      out += c;
    }
  }
  // Lower-casing after blanking lets "DKIM=Pass" match the lower-case comparisons below.
  return model::ascii_lower(out);
}

// The result word right after "=": the run of ASCII letters there.
std::string result_after_equals(std::string_view word) {
  // Callers pass only words that contain '='. Only a-z are taken, which relies on the value
  // already being lower-cased. "dmarc=pass" gives "pass"; "spf=" gives an empty result, which
  // sender_check leaves out.
  std::string_view rest = word.substr(word.find('=') + 1);
  std::size_t n = 0;
  while (n < rest.size() && rest[n] >= 'a' && rest[n] <= 'z') ++n;
  return std::string(rest.substr(0, n));
}

// The From domain in both of its forms: as GMime decodes it (international
// names in Unicode) and as DNS and DKIM write it (A-labels, "xn--").
struct FromDomain {
  std::string unicode;
  std::string ascii;
};

// Whether a DKIM signing domain is the From domain, a parent or a sub-domain.
bool aligned_with(std::string_view signer, std::string_view domain) {
  // Both empty checks matter: a message without a From mailbox gives empty domains, and an empty
  // signer must not count as aligned with them.
  return !signer.empty() && !domain.empty() &&
         (signer == domain || ends_with_subdomain(domain, signer) || ends_with_subdomain(signer, domain));
}

// Example: "mx.example.net; spf=pass; dkim=pass header.d=mail.example.org; dmarc=pass" with From
// domain "example.org" gives "id=mx.example.net;spf=pass;dkim=pass;dmarc=pass". With
// header.d=other.com instead, the dkim element becomes "dkim=unaligned".
std::string sender_check(std::string_view raw_value, const FromDomain& from) {
  const std::string value = blank_comments(raw_value);
  const auto segments = split(value, ';');

  std::string id;
  auto head = words(segments.front());
  // The id is the first word before the first ';', taken only when it holds no '='. A header that
  // starts straight with a method result has no id, and sender_confirmed never confirms such a
  // check.
  if (!head.empty() && head.front().find('=') == std::string_view::npos) id = head.front();

  std::optional<std::string> spf, dkim, dmarc;
  bool aligned = false;
  for (std::size_t i = 1; i < segments.size(); ++i) {
    auto method_words = words(segments[i]);
    if (method_words.empty() || method_words.front().find('=') == std::string_view::npos) continue;
    std::string_view first = method_words.front();
    std::string_view method = first.substr(0, first.find('='));
    std::string result = result_after_equals(first);
    // For SPF, DMARC and non-passing DKIM, the first result wins and later ones are ignored.
    if (method == "spf") {
      if (!spf) spf = result;
    } else if (method == "dkim" && result == "pass") {
      // Any passing DKIM result overrides an earlier failing one, and `aligned` stays true once
      // any passing signature has matched. Only the first header.d or header.i word is examined;
      // for header.i, only the part after its last '@' counts.
      for (std::size_t w = 1; w < method_words.size(); ++w) {
        std::string_view word = method_words[w];
        std::string_view signer;
        if (word.starts_with("header.d=")) {
          signer = word.substr(9);
        } else if (word.starts_with("header.i=")) {
          signer = word.substr(9);
          if (auto at = signer.rfind('@'); at != std::string_view::npos) signer = signer.substr(at + 1);
        } else {
          continue;
        }
        signer = strip_dots(signer);
        if (aligned_with(signer, from.unicode) || aligned_with(signer, from.ascii)) aligned = true;
        break;
      }
      dkim = "pass";
    } else if (method == "dkim") {
      if (!dkim) dkim = result;
    } else if (method == "dmarc") {
      if (!dmarc) dmarc = result;
    }
  }
  // A pass with no aligned signature is stored as "unaligned", which sender_confirmed does not
  // accept.
  if (dkim == "pass" && !aligned) dkim = "unaligned";

  std::vector<std::string> elements;
  // A missing id and empty results are left out.
  if (!id.empty()) elements.push_back("id=" + id);
  if (spf && !spf->empty()) elements.push_back("spf=" + *spf);
  if (dkim && !dkim->empty()) elements.push_back("dkim=" + *dkim);
  if (dmarc && !dmarc->empty()) elements.push_back("dmarc=" + *dmarc);
  std::string out;
  for (const auto& e : elements) {
    if (!out.empty()) out += ';';
    out += e;
  }
  return out;
}

struct RawHeader {
  std::string_view name;
  std::string_view value;
};

// Reads the message's own headers in the header list's order. The views point into strings the
// list holds, so they are good only while `message` lives. A null name or value becomes an empty
// view.
std::vector<RawHeader> top_headers(GMimeMessage* message) {
  std::vector<RawHeader> out;
  GMimeHeaderList* list = g_mime_object_get_header_list(GMIME_OBJECT(message));
  int count = g_mime_header_list_get_count(list);
  out.reserve(count);
  for (int i = 0; i < count; ++i) {
    GMimeHeader* header = g_mime_header_list_get_header_at(list, i);
    const char* name = g_mime_header_get_name(header);
    const char* value = g_mime_header_get_raw_value(header);
    out.push_back({name ? name : "", value ? value : ""});
  }
  return out;
}

std::string domain_of(const char* address) {
  std::string addr = mime::utf8(address);
  std::string_view domain = addr;
  if (auto at = domain.rfind('@'); at != std::string_view::npos) domain = domain.substr(at + 1);
  return std::string(strip_dots(model::ascii_lower(domain)));
}

FromDomain from_domain(GMimeMessage* message) {
  InternetAddressList* from = g_mime_message_get_from(message);
  // The first mailbox, looking into groups as parse_header does.
  for (int i = 0; from && i < internet_address_list_length(from); ++i) {
    InternetAddress* address = internet_address_list_get_address(from, i);
    // For a group only its first member is looked at. An empty group, or one whose first member is
    // not a mailbox, moves on to the next address.
    if (INTERNET_ADDRESS_IS_GROUP(address)) {
      InternetAddressList* members = internet_address_group_get_members(INTERNET_ADDRESS_GROUP(address));
      if (!members || internet_address_list_length(members) == 0) continue;
      address = internet_address_list_get_address(members, 0);
    }
    if (!INTERNET_ADDRESS_IS_MAILBOX(address)) continue;
    auto* mailbox = INTERNET_ADDRESS_MAILBOX(address);
    return {domain_of(internet_address_mailbox_get_addr(mailbox)),
            domain_of(internet_address_mailbox_get_idn_addr(mailbox))};
  }
  // With no mailbox both forms are empty, and aligned_with never matches those.
  return {};
}

}  // namespace

namespace detail {

HeaderInfo header_info_of(GMimeMessage* message) {
  HeaderInfo info;
  const auto headers = top_headers(message);

  for (const auto& h : headers) {
    // Only the first Authentication-Results header that is valid UTF-8 is read, and from_domain
    // runs only when one is found.
    if (model::ascii_iequals(h.name, "Authentication-Results") && text::is_utf8(h.value)) {
      info.auth = sender_check(h.value, from_domain(message));
      break;
    }
  }

  Unsubscribe links;
  const RawHeader* list = nullptr;
  for (const auto& h : headers) {
    if (model::ascii_iequals(h.name, "List-Unsubscribe") && text::is_utf8(h.value)) {
      list = &h;
      break;
    }
  }
  // Without a List-Unsubscribe header, List-Unsubscribe-Post is not read and `unsubscribe` stays
  // unset.
  if (!list) return info;
  // Each link sits between '<' and '>'. Text before the first '<' is skipped, and a missing '>'
  // takes the rest of the segment. White space inside, such as a folded line break, is removed.
  auto segments = split(list->value, '<');
  for (std::size_t i = 1; i < segments.size(); ++i) {
    std::string_view segment = segments[i];
    segment = segment.substr(0, segment.find('>'));
    std::string link;
    for (std::size_t pos = 0; pos < segment.size();) {
      std::size_t start = pos;
      if (!model::is_unicode_space(model::next_scalar(segment, pos))) link.append(segment.substr(start, pos - start));
    }
    if (link.empty()) continue;
    const std::string lower = model::ascii_lower(link);
    // Schemes compare case-insensitively, but the link keeps its own case. Only the first https
    // link and the first mailto link are kept.
    if (lower.starts_with("https://") && !links.https)
      links.https = text::valid_utf8(link);
    else if (lower.starts_with("mailto:") && !links.mailto)
      links.mailto = text::valid_utf8(link);
  }
  // Any List-Unsubscribe-Post header that mentions "one-click", in any case, sets the flag.
  for (const auto& h : headers) {
    if (model::ascii_iequals(h.name, "List-Unsubscribe-Post") && text::is_utf8(h.value) &&
        model::ascii_lower(h.value).find("one-click") != std::string::npos)
      links.one_click = true;
  }
  if (links.https || links.mailto) info.unsubscribe = model::to_json(links);
  return info;
}

}  // namespace detail

HeaderInfo header_info(std::string_view raw) {
  auto message = mime::parse_message(raw);
  // A message that cannot be parsed gives an empty HeaderInfo.
  if (!message) return {};
  return detail::header_info_of(message.get());
}

bool sender_confirmed(std::string_view check, const std::optional<std::string>& expected) {
  if (!expected) return false;
  const auto elements = split(check, ';');
  auto id = first_with(elements, "id=");
  // The id must equal the text after "id=" exactly, and it was stored lower-cased.
  if (!id || id->substr(3) != *expected) return false;
  // A DMARC result decides on its own, so "dmarc=fail" refuses even when DKIM passed.
  // "dkim=unaligned" never confirms.
  if (auto dmarc = first_with(elements, "dmarc=")) return *dmarc == "dmarc=pass";
  if (auto dkim = first_with(elements, "dkim=")) return *dkim == "dkim=pass";
  return false;
}

}  // namespace parse
