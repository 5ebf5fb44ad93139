#include "parse/header.hpp"
#include "model/text.hpp"

#include <vector>

#include "parse/comments.hpp"
#include "parse/encoded_words.hpp"
#include "parse/mime.hpp"
#include "parse/sender_check.hpp"
#include "parse/utf8.hpp"

namespace parse {

namespace {

struct Mailbox {
  std::string name;     // empty when the mailbox has no display name
  std::string address;  // empty when it has none
};

// GMime turns A-label domains ("xn--") into Unicode; an address keeps the
// form its header was written in (`written`: the raw header, lower-cased),
// so replies and comparisons use what the sender wrote.
std::string address_as_written(InternetAddressMailbox* mailbox, std::string_view written) {
  std::string addr = mime::utf8(internet_address_mailbox_get_addr(mailbox));
  const char* idn = internet_address_mailbox_get_idn_addr(mailbox);
  if (!idn || written.empty() || addr == idn) return addr;
  std::string ascii = mime::utf8(idn);
  return written.find(model::ascii_lower(ascii)) != std::string_view::npos ? ascii : addr;
}

// Folding undone (RFC 5322 section 2.2.3): a line break followed by a space
// or tab is removed. GMime keeps the folds inside a name, so a name folded
// between its words would otherwise come out with three spaces there.
std::string unfolded(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    std::size_t next = s[i] == '\r' && i + 1 < s.size() && s[i + 1] == '\n' ? i + 2 : s[i] == '\n' ? i + 1 : i;
    if (next != i && next < s.size() && (s[next] == ' ' || s[next] == '\t')) {
      i = next - 1;
      continue;
    }
    out += s[i];
  }
  return out;
}

// The mailboxes of a list in order, groups expanded. Names and addresses are
// UTF-8 with control characters turned into spaces: a decoded encoded word
// may hold CR LF, and these texts end up in recipient lines. A name closes
// every bidirectional override, embedding and isolate it opens
// (model::with_bidi_closed), so that in those lines, and wherever a name is
// shown before an address or another name, it turns nothing after it around.
// At most list_limit of them; `more` tells whether there were more.
std::vector<Mailbox> flatten(InternetAddressList* list, std::string_view written, bool* more = nullptr) {
  std::vector<Mailbox> out;
  if (more) *more = false;
  if (!list) return out;
  // Iterative, so a crafted nest of groups cannot exhaust the stack.
  std::vector<std::pair<InternetAddressList*, int>> stack{{list, 0}};
  while (!stack.empty()) {
    auto& [current, index] = stack.back();
    if (index >= internet_address_list_length(current)) {
      stack.pop_back();
      continue;
    }
    InternetAddress* address = internet_address_list_get_address(current, index++);
    if (INTERNET_ADDRESS_IS_GROUP(address)) {
      InternetAddressList* members = internet_address_group_get_members(INTERNET_ADDRESS_GROUP(address));
      if (members && stack.size() < 16) stack.push_back({members, 0});
      continue;
    }
    if (!INTERNET_ADDRESS_IS_MAILBOX(address)) continue;
    if (out.size() == list_limit) {
      if (more) *more = true;
      break;
    }
    Mailbox box;
    box.name = model::with_bidi_closed(
        text::without_controls(unfolded(mime::utf8(internet_address_get_name(address)))));
    box.address = text::without_controls(address_as_written(INTERNET_ADDRESS_MAILBOX(address), written));
    out.push_back(std::move(box));
  }
  return out;
}

// The raw values of every header with this name, lower-cased.
std::string written_text(GMimeObject* object, const char* name) {
  GMimeHeaderList* headers = g_mime_object_get_header_list(object);
  std::string out;
  int count = g_mime_header_list_get_count(headers);
  for (int i = 0; i < count; ++i) {
    GMimeHeader* header = g_mime_header_list_get_header_at(headers, i);
    const char* raw = g_mime_header_get_raw_value(header);
    if (raw && model::ascii_iequals(mime::utf8(g_mime_header_get_name(header)), name)) out += model::ascii_lower(raw);
  }
  return out;
}

// Precedence: the last such header's value, trimmed and lower-cased.
std::string precedence(GMimeObject* object) {
  GMimeHeaderList* headers = g_mime_object_get_header_list(object);
  std::string value;
  int count = g_mime_header_list_get_count(headers);
  for (int i = 0; i < count; ++i) {
    GMimeHeader* header = g_mime_header_list_get_header_at(headers, i);
    if (model::ascii_iequals(mime::utf8(g_mime_header_get_name(header)), "Precedence"))
      value = model::ascii_lower(model::trim_unicode_space(mime::utf8(g_mime_header_get_value(header))));
  }
  return value;
}

// Whether the header exists with a non-blank value.
bool has_value(GMimeObject* object, const char* name) {
  const char* value = g_mime_object_get_header(object, name);
  return value && !model::trim_unicode_space(mime::utf8(value)).empty();
}

// The display name of a From header whose address is empty ("Name <>", also
// with a comment after it), which GMime drops as no mailbox at all.
std::string name_without_address(GMimeObject* object) {
  const std::string value = without_comments(mime::utf8(g_mime_object_get_header(object, "From")));
  std::string_view rest = model::trim_unicode_space(value);
  if (rest.size() < 2 || rest.substr(rest.size() - 2) != "<>") return {};
  std::string_view name = model::trim_unicode_space(rest.substr(0, rest.size() - 2));
  std::string out;
  if (name.size() >= 2 && name.front() == '"' && name.back() == '"') {
    name = name.substr(1, name.size() - 2);
    for (std::size_t i = 0; i < name.size(); ++i) {
      if (name[i] == '\\' && i + 1 < name.size()) ++i;
      out += name[i];
    }
  } else {
    out = name;
  }
  return model::with_bidi_closed(text::without_controls(out));
}

// The first bytes of valid UTF-8, cut at a character's start, and cut_mark
// after them when anything was left out.
std::string cut_text(std::string text, std::size_t limit) {
  if (text.size() <= limit) return text;
  std::size_t end = limit;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  text.resize(end);
  text += cut_mark;
  return text;
}

std::string people_of(const std::vector<Mailbox>& boxes, bool more) {
  std::string out;
  for (const Mailbox& box : boxes) {
    const std::string& shown = box.name.empty() ? box.address : box.name;
    if (shown.empty()) continue;
    if (!out.empty()) out += "; ";
    out += shown;
  }
  if (more) {
    out += "; ";
    out += cut_mark;
  }
  return out;
}

std::string mailboxes_of(const std::vector<Mailbox>& boxes) {
  std::string out;
  for (const Mailbox& box : boxes) {
    if (box.address.empty()) continue;
    if (!out.empty()) out += ", ";
    if (!box.name.empty() && box.name != box.address) {
      // A name holding a character that means something in an address list
      // is quoted, so that "Lindqvist, Maya" keeps its comma and stays one
      // recipient when the line is split again.
      if (box.name.find_first_of("()<>[]:;@\\,.\"") == std::string::npos) {
        out += box.name;
      } else {
        out += '"';
        for (char c : box.name) {
          if (c == '"' || c == '\\') out += '\\';
          out += c;
        }
        out += '"';
      }
      out += " <" + box.address + ">";
    } else {
      out += box.address;
    }
  }
  return out;
}

}  // namespace

std::string people(InternetAddressList* list, std::string_view written) {
  bool more = false;
  const std::vector<Mailbox> boxes = flatten(list, written, &more);
  return people_of(boxes, more);
}

std::string mailboxes(InternetAddressList* list, std::string_view written) {
  return mailboxes_of(flatten(list, written));
}

std::optional<std::string> ids(const char* value) {
  if (!value) return std::nullopt;
  GMimeReferences* refs = g_mime_references_parse(nullptr, value);
  if (!refs) return std::nullopt;
  std::string out;
  int count = g_mime_references_length(refs);
  for (int i = 0; i < count; ++i) {
    std::string id = text::without_controls(mime::utf8(g_mime_references_get_message_id(refs, i)));
    if (id.empty()) continue;
    if (!out.empty()) out += ' ';
    out += id;
  }
  g_mime_references_free(refs);
  if (out.empty()) return std::nullopt;
  return out;
}

bool message_id_reads_back(std::string_view id) {
  std::string written = "<";
  written.append(id);
  written += '>';
  // Parsing the header first also sets GMime up for the reference parser.
  if (parse_header("Message-ID: " + written + "\r\n\r\n").message_id != id) return false;
  return ids(written.c_str()) == id;
}

Header parse_header(std::string_view raw) {
  Header h;
  // Bounded before anything reads it, the rewriting of encoded words too.
  // What was cut shows in the fields that lost something (Subject, lists)
  // and in the record's mark, also when nothing of the block can be read.
  std::string bounded_copy;
  raw = mime::bounded_header(raw, bounded_copy, h.header_cut);
  const std::optional<std::string> rewritten = encoded_words::decodable_alone(raw);
  auto message = mime::parse_message(rewritten ? std::string_view(*rewritten) : raw);
  if (!message) return h;
  GMimeMessage* m = message.get();
  GMimeObject* object = GMIME_OBJECT(m);

  HeaderInfo info = detail::header_info_of(m);
  h.auth = std::move(info.auth);
  h.unsubscribe = std::move(info.unsubscribe);

  auto from = flatten(g_mime_message_get_from(m), written_text(object, "From"));
  if (!from.empty()) {
    h.from_address = from.front().address;
    h.from_name = from.front().name.empty() ? h.from_address : from.front().name;
  } else {
    h.from_name = name_without_address(object);
  }

  const std::string prec = precedence(object);
  h.focused = !has_value(object, "List-Unsubscribe") && !has_value(object, "List-Id") &&
              prec != "bulk" && prec != "list" && prec != "junk";

  const std::string to = written_text(object, "To"), cc = written_text(object, "Cc");
  bool more_to = false, more_cc = false;
  const std::vector<Mailbox> to_boxes = flatten(g_mime_message_get_to(m), to, &more_to);
  const std::vector<Mailbox> cc_boxes = flatten(g_mime_message_get_cc(m), cc, &more_cc);
  h.to_list = people_of(to_boxes, more_to);
  h.cc_list = people_of(cc_boxes, more_cc);
  h.to_addresses = mailboxes_of(to_boxes);
  h.cc_addresses = mailboxes_of(cc_boxes);
  h.subject = cut_text(mime::utf8(g_mime_message_get_subject(m)), subject_limit);

  if (GDateTime* date = g_mime_message_get_date(m)) h.date = g_date_time_to_unix(date);

  if (const char* id = g_mime_message_get_message_id(m)) {
    std::string bare = text::without_controls(mime::utf8(id));
    if (!bare.empty()) h.message_id = std::move(bare);
  }
  h.in_reply_to = ids(g_mime_object_get_header(object, "In-Reply-To"));
  h.references = ids(g_mime_object_get_header(object, "References"));

  // GMime keeps the Content-* headers on the top-level part, not the message.
  GMimeObject* top = g_mime_message_get_mime_part(m);
  if (top && mime::has_content_type(top)) {
    GMimeContentType* type = g_mime_object_get_content_type(top);
    const char* sub = type ? g_mime_content_type_get_media_subtype(type) : nullptr;
    h.has_attachment = sub && model::ascii_iequals(mime::utf8(g_mime_content_type_get_media_type(type)), "multipart") &&
                       model::ascii_iequals(sub, "mixed");
  }
  return h;
}

}  // namespace parse
