#include "parse/mime.hpp"
#include "model/text.hpp"

#include <algorithm>
#include <mutex>
#include <utility>
#include <vector>

#include "parse/comments.hpp"
#include "parse/utf8.hpp"

namespace parse::mime {

namespace {

void ensure_initialised() {
  static std::once_flag once;
  std::call_once(once, [] { g_mime_init(); });
}

// GMime's defaults, except that 8-bit header text in no declared charset is
// tried as UTF-8 and then as Windows-1252 instead of the process locale's
// charset, so the result does not depend on the environment.
GMimeParserOptions* parser_options() {
  static GMimeParserOptions* options = [] {
    GMimeParserOptions* o = g_mime_parser_options_new();
    const char* charsets[] = {"UTF-8", "windows-1252", nullptr};
    g_mime_parser_options_set_fallback_charsets(o, charsets);
    return o;
  }();
  return options;
}

std::string to_utf8(std::string_view bytes, const char* charset) {
  if (charset && *charset && !model::ascii_iequals(charset, "utf-8") &&
      !model::ascii_iequals(charset, "us-ascii")) {
    const char* name = g_mime_charset_iconv_name(charset);
    gsize written = 0;
    GError* error = nullptr;
    gchar* converted = g_convert(bytes.data(), static_cast<gssize>(bytes.size()), "UTF-8", name,
                                 nullptr, &written, &error);
    if (converted) {
      std::string out = text::valid_utf8(std::string_view(converted, written));
      g_free(converted);
      return out;
    }
    g_clear_error(&error);
    // Unknown charset or bytes that do not fit it: keep what reads as UTF-8,
    // else read the bytes as Windows-1252 (the usual truth behind wrong labels).
    if (!text::is_utf8(bytes)) {
      converted = g_convert(bytes.data(), static_cast<gssize>(bytes.size()), "UTF-8",
                            "windows-1252", nullptr, &written, &error);
      if (converted) {
        std::string out = text::valid_utf8(std::string_view(converted, written));
        g_free(converted);
        return out;
      }
      g_clear_error(&error);
    }
  }
  return text::valid_utf8(bytes);
}

// GMime keeps header values as C strings, so a NUL would end the value there.
// NULs in the message's header block become U+FFFD instead; the body, which
// may be binary, is left alone.
std::size_t header_block_end(std::string_view raw) {
  return std::min(raw.find("\n\n"), raw.find("\n\r\n"));
}

std::string_view without_header_nul(std::string_view raw, std::string& copy) {
  const std::string_view block = raw.substr(0, header_block_end(raw));
  if (block.find('\0') == std::string_view::npos) return raw;
  copy.reserve(raw.size() + 16);
  for (char c : block) {
    if (c == '\0')
      copy += "\xEF\xBF\xBD";
    else
      copy += c;
  }
  copy.append(raw.substr(block.size()));
  return copy;
}

// The RFC 2045 token at `i` (after white space), `i` moved past it.
std::string_view token_at(std::string_view text, std::size_t& i) {
  while (i < text.size() && text::is_ascii_space(text[i])) ++i;
  const std::size_t start = i;
  while (i < text.size() && static_cast<unsigned char>(text[i]) > 0x20 && static_cast<unsigned char>(text[i]) < 0x7f &&
         std::string_view("()<>@,;:\\\"/[]?=").find(text[i]) == std::string_view::npos)
    ++i;
  return text.substr(start, i - start);
}

// Whether GMime could not read the part's Content-Type and fell back to
// application/octet-stream ("text" without a subtype, "image; name=...").
// Type and subtype are tokens: white space and comments may stand around
// them and around the "/" (RFC 2045 section 5.1).
bool unusable_type(GMimeObject* part, std::string_view written) {
  GMimeContentType* type = g_mime_object_get_content_type(part);
  if (!type || !g_mime_content_type_is_type(type, "application", "octet-stream")) return false;
  const std::string value = without_comments(written);
  std::size_t i = 0;
  if (!model::ascii_iequals(token_at(value, i), "application")) return true;
  while (i < value.size() && text::is_ascii_space(value[i])) ++i;
  if (i == value.size() || value[i] != '/') return true;
  ++i;
  return !model::ascii_iequals(token_at(value, i), "octet-stream");
}

// A text/plain part holding `bytes` as they are, in the charset `from`
// names, if any.
Ref<GMimeObject> plain_part(std::string_view bytes, GMimeObject* from) {
  Ref<GMimeObject> part(GMIME_OBJECT(g_mime_part_new_with_type("text", "plain")));
  if (const char* charset = g_mime_object_get_content_type_parameter(from, "charset"))
    g_mime_object_set_content_type_parameter(part.get(), "charset", charset);
  Ref<GMimeStream> stream(g_mime_stream_mem_new_with_buffer(bytes.data(), bytes.size()));
  Ref<GMimeDataWrapper> content(g_mime_data_wrapper_new_with_stream(stream.get(), GMIME_CONTENT_ENCODING_DEFAULT));
  g_mime_part_set_content(GMIME_PART(part.get()), content.get());
  return part;
}

// A multipart that no boundary splits: without a boundary parameter, with an
// empty one, or one that never occurs (GMime then has no parts, and the
// whole body as prologue).
bool unsplit(GMimeMultipart* multipart) {
  const char* boundary = g_mime_object_get_content_type_parameter(GMIME_OBJECT(multipart), "boundary");
  return !boundary || !*boundary || g_mime_multipart_get_count(multipart) == 0;
}

std::string content_bytes(GMimeObject* object) {
  Ref<GMimeStream> sink(g_mime_stream_mem_new());
  g_mime_object_write_content_to_stream(object, nullptr, sink.get());
  GByteArray* array = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(sink.get()));
  return std::string(reinterpret_cast<const char*>(array->data), array->len);
}

// RFC 2045 section 5.2 reads an unusable Content-Type as text/plain; the
// parameters that can be read are kept (a file name, a charset).
void read_unusable_type_as_text(GMimeObject* part) {
  const char* written = g_mime_object_get_header(part, "Content-Type");
  if (!written || !unusable_type(part, written)) return;
  std::string_view value = written;
  std::size_t semicolon = value.find(';');
  std::string plain = "text/plain";
  if (semicolon != std::string_view::npos) plain.append(value.substr(semicolon));
  Ref<GMimeContentType> type(g_mime_content_type_parse(parser_options(), plain.c_str()));
  if (type) g_mime_object_set_content_type(part, type.get());
}

// Calls `each(parent, index, part)` for every part under the message's top
// part (parent null for the top part itself), parents before children.
template <class Each>
void for_each_part(GMimeMessage* message, Each each) {
  GMimeObject* top = g_mime_message_get_mime_part(message);
  if (!top) return;
  each(nullptr, 0, top);
  top = g_mime_message_get_mime_part(message);  // `each` may have replaced it
  std::vector<GMimeMultipart*> pending;
  if (GMIME_IS_MULTIPART(top)) pending.push_back(GMIME_MULTIPART(top));
  while (!pending.empty()) {
    GMimeMultipart* multipart = pending.back();
    pending.pop_back();
    for (int i = 0; i < g_mime_multipart_get_count(multipart); ++i) {
      each(multipart, i, g_mime_multipart_get_part(multipart, i));
      GMimeObject* part = g_mime_multipart_get_part(multipart, i);
      if (GMIME_IS_MULTIPART(part)) pending.push_back(GMIME_MULTIPART(part));
    }
  }
}

}  // namespace

std::string_view bounded_header(std::string_view raw, std::string& copy, bool& cut) {
  cut = false;
  const std::size_t end = header_block_end(raw);
  const std::size_t block = end == std::string_view::npos ? raw.size() : end + 1;
  if (block <= header_limit) return raw;
  cut = true;
  // Cut inside the line that runs over, so that a long field keeps its start.
  std::size_t kept = header_limit;
  if (raw[kept - 1] == '\r') --kept;
  copy.clear();
  copy.reserve(kept + 1 + header_limit + (raw.size() - block));
  copy.append(raw.substr(0, kept));
  if (raw[kept - 1] != '\n') copy += '\n';
  // One field at a time: its first line and the folded lines after it. The
  // first is the rest of the field that was cut.
  std::size_t more = 0;
  bool rest_of_cut = raw[kept - 1] != '\n' || raw[kept] == ' ' || raw[kept] == '\t';
  for (std::size_t at = kept; at < block;) {
    std::size_t next = at;
    do {
      const std::size_t nl = raw.find('\n', next);
      next = nl == std::string_view::npos || nl >= block ? block : nl + 1;
    } while (next < block && (raw[next] == ' ' || raw[next] == '\t'));
    const std::string_view field = raw.substr(at, next - at);
    at = next;
    if (std::exchange(rest_of_cut, false)) continue;
    const std::string_view name = field.substr(0, std::min(field.find(':'), field.size()));
    const bool shapes_body =
        model::ascii_iequals(name.substr(0, 8), "content-") || model::ascii_iequals(text::trim_ascii(name), "mime-version");
    if (!shapes_body || more + field.size() > header_limit) continue;
    more += field.size();
    copy.append(field);
  }
  copy.append(raw.substr(block));
  return copy;
}

Ref<GMimeMessage> parse_message(std::string_view raw, bool* cut) {
  ensure_initialised();
  std::string bounded_copy, copy;
  bool was_cut = false;
  raw = bounded_header(raw, bounded_copy, was_cut);
  if (cut) *cut = was_cut;
  raw = without_header_nul(raw, copy);
  Ref<GMimeStream> stream(g_mime_stream_mem_new_with_buffer(raw.data(), raw.size()));
  Ref<GMimeParser> parser(g_mime_parser_new_with_stream(stream.get()));
  g_mime_parser_set_format(parser.get(), GMIME_FORMAT_MESSAGE);
  Ref<GMimeMessage> message(g_mime_parser_construct_message(parser.get(), parser_options()));
  if (message)
    for_each_part(message.get(), [](GMimeMultipart*, int, GMimeObject* part) {
      if (GMIME_IS_PART(part)) read_unusable_type_as_text(part);
    });
  return message;
}

void read_unsplit_as_text(GMimeMessage* message, std::string_view raw) {
  for_each_part(message, [&](GMimeMultipart* parent, int index, GMimeObject* part) {
    if (!GMIME_IS_MULTIPART(part) || !unsplit(GMIME_MULTIPART(part))) return;
    if (!parent) {
      // The whole body as it came, which GMime's reading of an empty
      // boundary would have cut apart.
      const std::size_t end = header_block_end(raw);
      std::string_view body = end == std::string_view::npos ? std::string_view{} : raw.substr(end);
      body.remove_prefix(body.starts_with("\n\r\n") ? 3 : std::min<std::size_t>(body.size(), 2));
      Ref<GMimeObject> text = plain_part(body, part);
      g_mime_message_set_mime_part(message, text.get());
    } else {
      Ref<GMimeObject> text = plain_part(content_bytes(part), part);
      Ref<GMimeObject> old(g_mime_multipart_replace(parent, index, text.get()));
    }
  });
}

std::string utf8(const char* text) {
  if (!text) return {};
  return text::valid_utf8(text);
}

std::string decoded_bytes(GMimePart* part) {
  GMimeDataWrapper* content = g_mime_part_get_content(part);
  if (!content) return {};
  Ref<GMimeStream> sink(g_mime_stream_mem_new());
  g_mime_data_wrapper_write_to_stream(content, sink.get());
  GByteArray* array = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(sink.get()));
  return std::string(reinterpret_cast<const char*>(array->data), array->len);
}

std::uint64_t decoded_size(GMimeObject* object) {
  Ref<GMimeStream> sink(g_mime_stream_null_new());
  if (GMIME_IS_PART(object)) {
    GMimeDataWrapper* content = g_mime_part_get_content(GMIME_PART(object));
    if (!content) return 0;
    g_mime_data_wrapper_write_to_stream(content, sink.get());
  } else if (GMIME_IS_MESSAGE_PART(object)) {
    GMimeMessage* inner = g_mime_message_part_get_message(GMIME_MESSAGE_PART(object));
    if (!inner) return 0;
    g_mime_object_write_to_stream(GMIME_OBJECT(inner), nullptr, sink.get());
  } else {
    g_mime_object_write_to_stream(object, nullptr, sink.get());
  }
  return GMIME_STREAM_NULL(sink.get())->written;
}

std::string part_text(GMimePart* part) {
  const std::string bytes = decoded_bytes(part);
  return to_utf8(bytes, g_mime_object_get_content_type_parameter(GMIME_OBJECT(part), "charset"));
}

bool has_content_type(GMimeObject* object) {
  return g_mime_object_get_header(object, "Content-Type") != nullptr;
}

std::string mime_type(GMimeObject* object) {
  GMimeContentType* type = g_mime_object_get_content_type(object);
  if (!type) return "application/octet-stream";
  std::string out = utf8(g_mime_content_type_get_media_type(type));
  const char* sub = g_mime_content_type_get_media_subtype(type);
  if (sub && *sub) {
    out += '/';
    out += utf8(sub);
  }
  return out;
}

}  // namespace parse::mime
