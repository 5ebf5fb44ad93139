#include "drafts/from_message.hpp"

#include <span>

#include "error/error.hpp"
#include "model/text.hpp"
#include "parse/body.hpp"
#include "parse/sanitize.hpp"
#include "platform/encoding.hpp"
#include "platform/private_file.hpp"
#include "smtp/message.hpp"

namespace drafts {
namespace {

bool blank(const parse::TopLevelNode& node) {
  return node.element.empty() && model::trim_unicode_space(node.outer).empty();
}

// The longest file name the file systems in use take, in bytes.
constexpr std::size_t kLongestName = 255;

// The first `size` bytes of `text`, or fewer: never half a UTF-8 character.
std::string_view whole_characters(std::string_view text, std::size_t size) {
  if (text.size() <= size) return text;
  while (size > 0 && (static_cast<unsigned char>(text[size]) & 0xc0) == 0x80) --size;
  return text.substr(0, size);
}

// A file name that stays inside its folder and that the file system takes: a
// name too long is shortened before its extension (the mail's name goes
// with the draft).
std::string file_name(const std::string& name) {
  std::string out;
  for (char c : name) out += (c == '/' || static_cast<unsigned char>(c) < 0x20 || c == 0x7f) ? '_' : c;
  if (out.empty() || out == "." || out == "..") return "attachment";
  if (out.size() <= kLongestName) return out;
  const std::size_t dot = out.rfind('.');
  const std::string extension = dot != std::string::npos && dot > 0 && out.size() - dot <= 16 ? out.substr(dot) : "";
  return std::string(whole_characters(out, kLongestName - extension.size())) + extension;
}

std::string escaped(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '&') out += "&amp;";
    else if (c == '<') out += "&lt;";
    else if (c == '>') out += "&gt;";
    else if (c == '\n') out += "<br>";
    else if (c != '\r') out += c;
  }
  return out;
}

// Writes each file into a folder of its own, so equal names do not meet;
// gives their paths, and the mail's name of each file whose name on disk is
// another.
std::vector<std::string> keep_files(const std::vector<parse::AttachmentPart>& files, const std::filesystem::path& dir,
                                    nlohmann::ordered_json& names) {
  std::vector<std::string> paths;
  try {
    for (std::size_t index = 0; index < files.size(); ++index) {
      const std::filesystem::path folder = dir / std::to_string(index);
      const std::string name = file_name(files[index].name);
      const std::filesystem::path file = folder / name;
      const std::string& bytes = files[index].bytes;
      platform::write_private(folder, file,
                              std::span(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()));
      paths.push_back(file.string());
      if (name != files[index].name && !files[index].name.empty())
        names.push_back({{"path", file.string()}, {"name", files[index].name}});
    }
  } catch (const Error& e) {
    throw Error("Could not keep the attachments of the message: " + e.message());
  }
  return paths;
}

// The type a picture is sent inline with, when a message can carry it inline
// (the types a message is sent with), and its content id can name it there.
std::optional<std::string> inline_type(const parse::InlinePicture& picture) {
  if (!smtp::is_content_id(picture.content_id)) return std::nullopt;
  const std::string type = model::ascii_lower(picture.mime_type);
  if (type == "image/png" || type == "image/jpeg" || type == "image/gif") return type;
  if (type == "image/jpg") return "image/jpeg";
  return std::nullopt;
}

}  // namespace

SentHtml split_sent_html(std::string_view html) {
  std::vector<parse::TopLevelNode> nodes = parse::top_level_nodes(html);
  while (!nodes.empty() && blank(nodes.back())) nodes.pop_back();
  std::size_t n = nodes.size();
  SentHtml out;
  if (n >= 3 && nodes[n - 1].element == "blockquote" && nodes[n - 1].has_attributes && nodes[n - 2].element == "p" &&
      nodes[n - 3].element == "br") {
    out.quote = nodes[n - 2].outer + nodes[n - 1].outer;
    n -= 3;
  }
  if (n >= 2 && nodes[n - 1].element == "div" && !nodes[n - 1].has_attributes && nodes[n - 2].element == "br") {
    out.signature = nodes[n - 1].inner;
    n -= 2;
  }
  for (std::size_t i = 0; i < n; ++i) out.text += nodes[i].outer;
  return out;
}

std::vector<std::string> put_body(nlohmann::ordered_json& content, std::string_view raw, BodyOrigin origin,
                                  const std::filesystem::path& files_dir) {
  parse::DraftParts parts = parse::draft_parts(raw);
  SentHtml html;
  if (!parts.html) {
    html.text = "<p>" + escaped(parts.text) + "</p>";
  } else if (origin == BodyOrigin::sent_here) {
    html = split_sent_html(*parts.html);
  } else {
    html.text = *parts.html;
  }
  // The line end the body part was written with is no part of the text.
  while (!html.text.empty() && (html.text.back() == '\n' || html.text.back() == '\r' || html.text.back() == ' '))
    html.text.pop_back();

  // Every picture the HTML shows stays inline, wherever it is drawn (the
  // text, the signature, the quote); only one no message can carry inline
  // becomes a file.
  nlohmann::ordered_json inline_images = nlohmann::ordered_json::array();
  for (auto& picture : parts.pictures) {
    if (const std::optional<std::string> type = inline_type(picture)) {
      nlohmann::ordered_json image{{"cid", picture.content_id},
                                   {"dataUrl", "data:" + *type + ";base64," + platform::base64(picture.bytes)}};
      if (!picture.name.empty()) image["name"] = picture.name;
      inline_images.push_back(std::move(image));
    } else {
      if (picture.name.empty()) picture.name = "attachment";
      parts.attachments.push_back({std::move(picture.name), std::move(picture.mime_type), std::move(picture.bytes)});
    }
  }
  nlohmann::ordered_json names = nlohmann::ordered_json::array();
  std::vector<std::string> paths = keep_files(parts.attachments, files_dir, names);

  content["html"] = html.text;
  content["quote"] = html.quote;
  content["ownSignature"] = html.signature;
  content["inlineImages"] = inline_images;
  content["attachments"] = paths;
  if (!names.empty()) content["attachmentNames"] = names;
  return paths;
}

std::string draft_content(const parse::Header& header, const std::string& bcc, std::string_view raw, BodyOrigin origin,
                          const std::filesystem::path& files_dir, std::vector<std::string>& files) {
  // The fields of a draft as the composer saves them.
  nlohmann::ordered_json content;
  content["to"] = header.to_addresses;
  content["cc"] = header.cc_addresses;
  content["bcc"] = bcc;
  content["subject"] = header.subject;
  files = put_body(content, raw, origin, files_dir);
  content["inReplyTo"] = header.in_reply_to ? nlohmann::json(*header.in_reply_to) : nlohmann::json(nullptr);
  content["references"] = header.references ? nlohmann::json(*header.references) : nlohmann::json(nullptr);
  content["isReply"] = header.in_reply_to.has_value();
  return content.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

LocalDraft made_draft(std::int64_t draft_id, std::int64_t account_id, std::string content, const SaveContext& context) {
  if (context.wake_later) context.wake_later(account_id, kUploadWake);
  LocalDraft draft;
  draft.id = draft_id;
  draft.account_id = account_id;
  draft.content = std::move(content);
  draft.updated_at = context.now ? context.now() : ::now();
  return draft;
}

}  // namespace drafts
