#include "parse/body.hpp"
#include "model/text.hpp"

#include <algorithm>
#include <unordered_map>
#include <vector>

#include "parse/mime.hpp"
#include "parse/picture_source.hpp"
#include "parse/sanitize.hpp"
#include "parse/utf8.hpp"

namespace parse {

namespace {

// Multiparts nested deeper than this are listed as one opaque attachment
// instead of being walked (GMime itself stops at 1024 levels).
constexpr int kMaxDepth = 64;

bool is_type(GMimeObject* part, const char* type, const char* subtype) {
  GMimeContentType* ct = g_mime_object_get_content_type(part);
  return ct && g_mime_content_type_is_type(ct, type, subtype);
}

bool is_media(GMimeObject* part) {
  return is_type(part, "image", "*") || is_type(part, "audio", "*") || is_type(part, "video", "*");
}

std::optional<std::string> part_name(GMimeObject* part) {
  if (const char* file = g_mime_object_get_content_disposition_parameter(part, "filename"); file && *file)
    return mime::utf8(file);
  if (const char* name = g_mime_object_get_content_type_parameter(part, "name"); name && *name)
    return mime::utf8(name);
  return std::nullopt;
}

struct Structure {
  std::vector<GMimeObject*> text;
  std::vector<GMimeObject*> html;
  std::vector<GMimeObject*> attachments;
};

// Sorts the parts of a message into text bodies, HTML bodies and attachments
// the way RFC 8621 (section 4.1.4) describes, with one change: an inline
// picture, sound or video is always listed as an attachment too, so that a
// picture placed between two text parts can still be seen and opened.
void parse_structure(const std::vector<GMimeObject*>& parts, std::string_view multipart_type,
                     bool in_alternative, std::vector<GMimeObject*>* html, std::vector<GMimeObject*>* text,
                     std::vector<GMimeObject*>& attachments, int depth) {
  const std::size_t text_length = text ? text->size() : 0;
  const std::size_t html_length = html ? html->size() : 0;

  for (std::size_t i = 0; i < parts.size(); ++i) {
    GMimeObject* part = parts[i];
    if (GMIME_IS_MULTIPART(part) && depth < kMaxDepth) {
      GMimeMultipart* multipart = GMIME_MULTIPART(part);
      std::vector<GMimeObject*> children;
      for (int c = 0; c < g_mime_multipart_get_count(multipart); ++c)
        children.push_back(g_mime_multipart_get_part(multipart, c));
      GMimeContentType* ct = g_mime_object_get_content_type(part);
      std::string sub = model::ascii_lower(mime::utf8(ct ? g_mime_content_type_get_media_subtype(ct) : ""));
      parse_structure(children, sub, in_alternative || sub == "alternative", html, text, attachments,
                      depth + 1);
      continue;
    }
    const char* disposition = g_mime_object_get_disposition(part);
    const bool is_attachment = disposition && model::ascii_iequals(disposition, "attachment");
    const bool plain = GMIME_IS_PART(part) && is_type(part, "text", "plain");
    const bool rich = GMIME_IS_PART(part) && is_type(part, "text", "html");
    const bool media = GMIME_IS_PART(part) && is_media(part);
    const bool inline_part = !is_attachment && (plain || rich || media) &&
                             (i == 0 || (multipart_type != "related" && (media || !part_name(part))));
    if (!inline_part) {
      attachments.push_back(part);
      continue;
    }
    if (multipart_type == "alternative") {
      if (plain && text) text->push_back(part);
      else if (rich && html) html->push_back(part);
      else if (!plain && !rich) attachments.push_back(part);
      continue;
    }
    std::vector<GMimeObject*>* text_here = text;
    std::vector<GMimeObject*>* html_here = html;
    if (in_alternative) {
      if (plain) html_here = nullptr;
      if (rich) text_here = nullptr;
    }
    if (text_here) text_here->push_back(part);
    if (html_here) html_here->push_back(part);
    if (media) attachments.push_back(part);
  }

  if (multipart_type == "alternative" && text && html) {
    if (text_length == text->size() && html_length != html->size())
      text->insert(text->end(), html->begin() + static_cast<std::ptrdiff_t>(html_length), html->end());
    if (html_length == html->size() && text_length != text->size())
      html->insert(html->end(), text->begin() + static_cast<std::ptrdiff_t>(text_length), text->end());
  }
}

Structure structure_of(GMimeMessage* message) {
  Structure s;
  GMimeObject* top = g_mime_message_get_mime_part(message);
  if (!top) return s;
  parse_structure({top}, "mixed", false, &s.html, &s.text, s.attachments, 0);
  return s;
}

// A message parsed for its content, with its parts sorted; the parts point
// into the parse, which this keeps.
struct ReadMessage {
  mime::Ref<GMimeMessage> message;
  Structure parts;
};

std::optional<ReadMessage> read_message(std::string_view raw) {
  auto message = mime::parse_message(raw);
  if (!message) return std::nullopt;
  mime::read_unsplit_as_text(message.get(), raw);
  Structure parts = structure_of(message.get());
  return ReadMessage{std::move(message), std::move(parts)};
}

std::string attachment_name(GMimeObject* part) { return part_name(part).value_or("attachment"); }

// A part without a Content-Type is application/octet-stream here, except an
// enclosed message, which only a multipart/digest's default makes of it
// (RFC 2046 section 5.1.5).
std::string attachment_type(GMimeObject* part) {
  return mime::has_content_type(part) || GMIME_IS_MESSAGE_PART(part) ? mime::mime_type(part)
                                                                      : "application/octet-stream";
}

std::optional<std::string> content_id(GMimeObject* part) {
  const char* id = g_mime_object_get_content_id(part);
  if (!id) return std::nullopt;
  return mime::utf8(id);
}

// The contents of an attachment: decoded bytes of a leaf, the source of an
// enclosed message, the written form of anything else.
std::string attachment_contents(GMimeObject* part) {
  if (GMIME_IS_PART(part)) return mime::decoded_bytes(GMIME_PART(part));
  GMimeObject* source = part;
  if (GMIME_IS_MESSAGE_PART(part)) {
    GMimeMessage* inner = g_mime_message_part_get_message(GMIME_MESSAGE_PART(part));
    if (!inner) return {};
    source = GMIME_OBJECT(inner);
  }
  mime::Ref<GMimeStream> sink(g_mime_stream_mem_new());
  g_mime_object_write_to_stream(source, nullptr, sink.get());
  GByteArray* array = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(sink.get()));
  return std::string(reinterpret_cast<const char*>(array->data), array->len);
}

std::string body_text(GMimeObject* part) {
  if (!GMIME_IS_PART(part)) return {};
  if (is_type(part, "text", "plain")) return mime::part_text(GMIME_PART(part));
  if (is_type(part, "text", "html")) return html_to_text(mime::part_text(GMIME_PART(part)));
  return {};
}

std::string base64(std::string_view bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  const auto at = [&](std::size_t k) { return static_cast<unsigned char>(bytes[k]); };
  for (; i + 2 < bytes.size(); i += 3) {
    unsigned v = (at(i) << 16) | (at(i + 1) << 8) | at(i + 2);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  if (i + 1 == bytes.size()) {
    unsigned v = at(i) << 16;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += "==";
  } else if (i + 2 == bytes.size()) {
    unsigned v = (at(i) << 16) | (at(i + 1) << 8);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += '=';
  }
  return out;
}

// The Content-ID of a part without its angle brackets, as a cid: reference
// names it. None without a usable Content-ID.
std::optional<std::string> bare_content_id(GMimeObject* part) {
  auto id = content_id(part);
  if (!id) return std::nullopt;
  std::string_view bare = *id;
  while (!bare.empty() && (bare.front() == '<' || bare.front() == '>')) bare.remove_prefix(1);
  while (!bare.empty() && (bare.back() == '<' || bare.back() == '>')) bare.remove_suffix(1);
  if (bare.empty()) return std::nullopt;
  return std::string(bare);
}

// The message's HTML body part, when its first HTML body is a real HTML part.
GMimeObject* html_body(const Structure& s) {
  if (s.html.empty() || !GMIME_IS_PART(s.html.front()) || !is_type(s.html.front(), "text", "html")) return nullptr;
  return s.html.front();
}

struct Picture {
  std::size_t attachment;  // index into the attachments
  std::string subtype;     // lower-cased
  std::uint64_t size;
};

// Which cid: references of the cleaned HTML are replaced by the pictures they
// name. A reference is the source of a picture that names the part's
// Content-ID, read as every picture source is (`content_id_named`). Pictures are
// charged per embedded occurrence: a picture referenced a thousand times
// would otherwise multiply the stored HTML a thousand times.
struct Embedding {
  struct Occurrence {
    std::size_t begin, end, picture;
    bool embed = false;
  };
  std::vector<Picture> pictures;
  std::vector<Occurrence> occurrences;  // every reference to a picture, in document order
  // Per attachment: shown inside the HTML rather than offered as a file, so
  // left out of the list and of the attachment index. Only a part that was
  // embedded at least once and is not marked as an attachment; any other
  // part (a PDF or a picture of another type named by cid:, one over the
  // budget) is listed, so it can be opened.
  std::vector<bool> shown;
};

Embedding plan_embedding(const std::optional<std::string>& html, const std::vector<GMimeObject*>& attachments,
                         const std::vector<std::uint64_t>& sizes) {
  Embedding plan;
  plan.shown.assign(attachments.size(), false);
  if (!html) return plan;
  std::unordered_map<std::string, std::size_t> by_reference;  // Content-ID -> picture
  for (std::size_t i = 0; i < attachments.size(); ++i) {
    GMimeObject* part = attachments[i];
    auto reference = bare_content_id(part);
    if (!reference || !mime::has_content_type(part) || !GMIME_IS_PART(part)) continue;
    GMimeContentType* ct = g_mime_object_get_content_type(part);
    if (!model::ascii_iequals(mime::utf8(g_mime_content_type_get_media_type(ct)), "image")) continue;
    std::string sub = model::ascii_lower(mime::utf8(g_mime_content_type_get_media_subtype(ct)));
    if (sub != "png" && sub != "jpg" && sub != "jpeg" && sub != "gif" && sub != "webp") continue;
    if (by_reference.emplace(*reference, plan.pictures.size()).second) plan.pictures.push_back({i, sub, sizes[i]});
  }
  if (plan.pictures.empty()) return plan;

  for_each_picture_source(*html, [&](std::size_t begin, std::size_t end, const std::string& source) {
    auto id = content_id_named(source);
    auto found = id ? by_reference.find(*id) : by_reference.end();
    if (found != by_reference.end()) plan.occurrences.push_back({begin, end, found->second});
  });

  // Budget in the order of the attachments, then of the document.
  std::uint64_t budget = kInlinePictureBudget;
  std::vector<std::vector<std::size_t>> of_picture(plan.pictures.size());
  for (std::size_t i = 0; i < plan.occurrences.size(); ++i) of_picture[plan.occurrences[i].picture].push_back(i);
  for (std::size_t p = 0; p < plan.pictures.size(); ++p) {
    for (std::size_t index : of_picture[p]) {
      if (plan.pictures[p].size > budget) continue;
      budget -= plan.pictures[p].size;
      plan.occurrences[index].embed = true;
      std::size_t attachment = plan.pictures[p].attachment;
      const char* disposition = g_mime_object_get_disposition(attachments[attachment]);
      if (!disposition || !model::ascii_iequals(disposition, "attachment")) plan.shown[attachment] = true;
    }
  }
  return plan;
}

// The cleaned HTML with the planned references replaced by data: URLs.
std::string embed_pictures(const std::string& html, const Embedding& plan,
                           const std::vector<GMimeObject*>& attachments) {
  std::vector<std::string> urls(plan.pictures.size());
  std::size_t extra = 0;
  for (const auto& o : plan.occurrences) {
    if (!o.embed) continue;
    const Picture& picture = plan.pictures[o.picture];
    if (urls[o.picture].empty())
      urls[o.picture] = "data:image/" + picture.subtype + ";base64," +
                        base64(mime::decoded_bytes(GMIME_PART(attachments[picture.attachment])));
    extra += urls[o.picture].size();
  }
  if (extra == 0) return html;

  std::string out;
  out.reserve(html.size() + extra);
  std::size_t copied = 0;
  for (const auto& o : plan.occurrences) {
    if (!o.embed) continue;
    out.append(html, copied, o.begin - copied);
    out += urls[o.picture];
    copied = o.end;
  }
  out.append(html, copied, std::string::npos);
  return out;
}

std::vector<std::uint64_t> decoded_sizes(const std::vector<GMimeObject*>& attachments) {
  std::vector<std::uint64_t> sizes;
  sizes.reserve(attachments.size());
  for (GMimeObject* part : attachments) sizes.push_back(mime::decoded_size(part));
  return sizes;
}

}  // namespace

std::string preview_of(std::string_view text) {
  std::string preview;
  std::size_t chars = 0;
  std::size_t pos = 0;
  while (pos < text.size()) {
    // Skip white space, then take one word.
    while (pos < text.size()) {
      std::size_t here = pos;
      if (!model::is_unicode_space(model::next_scalar(text, pos))) {
        pos = here;
        break;
      }
    }
    const std::size_t start = pos;
    std::size_t word_chars = 0;
    while (pos < text.size()) {
      std::size_t here = pos;
      if (model::is_unicode_space(model::next_scalar(text, pos))) {
        pos = here;
        break;
      }
      ++word_chars;
      if (chars + word_chars > 200) return preview;  // this word does not fit
    }
    if (word_chars == 0) break;
    if (!preview.empty()) {
      preview += ' ';
      ++chars;
    }
    preview.append(text.substr(start, pos - start));
    chars += word_chars;
  }
  return preview;
}

Body parse_body(std::string_view raw) {
  Body body;
  const auto read = read_message(raw);
  if (!read) return body;
  const Structure& s = read->parts;

  // Cleaned first: which parts it refers to decides which are listed.
  GMimeObject* html = html_body(s);
  std::optional<std::string> cleaned;
  if (html && !s.text.empty() && s.text.front() == html) {
    // An HTML-only message: its text comes from the same parse.
    CleanedHtml both = sanitize_with_text(mime::part_text(GMIME_PART(html)));
    cleaned = std::move(both.html);
    body.text = std::move(both.text);
  } else {
    if (html) cleaned = sanitize_html(mime::part_text(GMIME_PART(html)));
    if (!s.text.empty()) body.text = body_text(s.text.front());
  }

  const std::vector<std::uint64_t> sizes = decoded_sizes(s.attachments);
  const Embedding plan = plan_embedding(cleaned, s.attachments, sizes);
  for (std::size_t i = 0; i < s.attachments.size(); ++i) {
    GMimeObject* part = s.attachments[i];
    AttachmentMeta meta;
    meta.name = attachment_name(part);
    meta.mime_type = attachment_type(part);
    meta.size = sizes[i];
    if (plan.shown[i]) meta.content_id = content_id(part);
    body.attachments.push_back(std::move(meta));
  }

  if (cleaned) body.html = embed_pictures(*cleaned, plan, s.attachments);
  body.preview = preview_of(body.text);
  return body;
}

std::optional<AttachmentPart> attachment_part(std::string_view raw, std::uint64_t index) {
  const auto read = read_message(raw);
  if (!read) return std::nullopt;
  const Structure& s = read->parts;
  // The same choice of inline parts as parse_body, so the index the user saw
  // is the index counted here.
  std::optional<std::string> cleaned;
  if (GMimeObject* html = html_body(s)) cleaned = sanitize_html(mime::part_text(GMIME_PART(html)));
  const Embedding plan = plan_embedding(cleaned, s.attachments, decoded_sizes(s.attachments));
  std::uint64_t n = 0;
  for (std::size_t i = 0; i < s.attachments.size(); ++i) {
    if (plan.shown[i]) continue;
    GMimeObject* part = s.attachments[i];
    if (n++ == index)
      return AttachmentPart{attachment_name(part), attachment_type(part), attachment_contents(part)};
  }
  return std::nullopt;
}

DraftParts draft_parts(std::string_view raw) {
  DraftParts parts;
  const auto read = read_message(raw);
  if (!read) return parts;
  const Structure& s = read->parts;
  GMimeObject* html = html_body(s);
  if (html) parts.html = sanitize_html(mime::part_text(GMIME_PART(html)));
  if (!s.text.empty()) parts.text = body_text(s.text.front());
  const Embedding plan = plan_embedding(parts.html, s.attachments, decoded_sizes(s.attachments));
  for (std::size_t i = 0; i < s.attachments.size(); ++i) {
    GMimeObject* part = s.attachments[i];
    std::optional<std::string> id = plan.shown[i] ? bare_content_id(part) : std::nullopt;
    if (id) {
      parts.pictures.push_back(
          InlinePicture{std::move(*id), part_name(part).value_or(""), attachment_type(part), attachment_contents(part)});
    } else {
      parts.attachments.push_back(AttachmentPart{attachment_name(part), attachment_type(part), attachment_contents(part)});
    }
  }
  return parts;
}

std::optional<std::string> attachment_bytes(std::string_view raw, std::uint64_t index) {
  auto part = attachment_part(raw, index);
  if (!part) return std::nullopt;
  return std::move(part->bytes);
}

}  // namespace parse
