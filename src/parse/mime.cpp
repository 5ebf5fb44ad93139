#include "parse/mime.hpp"
#include "model/text.hpp"

#include <mutex>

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

}  // namespace

Ref<GMimeMessage> parse_message(std::string_view raw) {
  ensure_initialised();
  Ref<GMimeStream> stream(g_mime_stream_mem_new_with_buffer(raw.data(), raw.size()));
  Ref<GMimeParser> parser(g_mime_parser_new_with_stream(stream.get()));
  g_mime_parser_set_format(parser.get(), GMIME_FORMAT_MESSAGE);
  return Ref<GMimeMessage>(g_mime_parser_construct_message(parser.get(), parser_options()));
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
