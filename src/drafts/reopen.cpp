#include "drafts/reopen.hpp"

#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "db/outbox_drafts.hpp"
#include "db/rules_signatures.hpp"
#include "error/error.hpp"
#include "model/text.hpp"
#include "parse/body.hpp"
#include "parse/header.hpp"
#include "platform/private_file.hpp"
#include "smtp/address.hpp"

namespace drafts {
namespace {

// The bare addresses of a recipient line, read as the sending path reads it.
std::set<std::string> addresses_of(std::string_view line) {
  std::set<std::string> out;
  for (const std::string& entry : smtp::split_address_list(line)) {
    try {
      out.insert(model::ascii_lower(smtp::parse_mailbox(entry).address));
    } catch (const Error&) {
      // Not a mailbox: it was not a recipient either.
    }
  }
  return out;
}

// Envelope recipients that are in neither To nor Cc: the Bcc recipients,
// which no header names.
std::string blind_copies(const parse::Header& header, const std::vector<std::string>& recipients) {
  std::set<std::string> named = addresses_of(header.to_addresses);
  named.merge(addresses_of(header.cc_addresses));
  std::string bcc;
  for (const auto& address : recipients) {
    if (!named.insert(model::ascii_lower(address)).second) continue;
    if (!bcc.empty()) bcc += ", ";
    bcc += address;
  }
  return bcc;
}

// A file name that stays inside its folder.
std::string file_name(const std::string& name) {
  std::string out;
  for (char c : name) out += (c == '/' || static_cast<unsigned char>(c) < 0x20 || c == 0x7f) ? '_' : c;
  if (out.empty() || out == "." || out == "..") return "attachment";
  return out;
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

// Writes the listed attachments (not the pictures the body shows) each into
// a folder of its own, so equal names do not meet; gives their paths.
std::vector<std::string> write_attachments(std::string_view raw, const parse::Body& body,
                                           const std::filesystem::path& dir) {
  std::vector<std::string> paths;
  std::uint64_t index = 0;
  for (const auto& meta : body.attachments) {
    if (meta.content_id) continue;
    auto part = parse::attachment_part(raw, index);
    if (!part) break;
    const std::filesystem::path folder = dir / std::to_string(index);
    const std::filesystem::path file = folder / file_name(part->name);
    platform::write_private(folder, file,
                            std::span(reinterpret_cast<const unsigned char*>(part->bytes.data()), part->bytes.size()));
    paths.push_back(file.string());
    ++index;
  }
  return paths;
}

}  // namespace

LocalDraft reopen_held_send(const db::Handle& db, std::int64_t outbox_id, const std::filesystem::path& files_dir,
                            const SaveContext& context) {
  std::optional<db::HeldMessage> held;
  {
    auto guard = db::lock(*db);
    held = db::held_message(*guard, outbox_id);
  }
  if (!held) throw Error(kNotHeld);
  const std::string_view raw(reinterpret_cast<const char*>(held->raw.data()), held->raw.size());
  const parse::Header header = parse::parse_header(raw);
  const parse::Body body = parse::parse_body(raw);

  std::vector<std::string> attachments;
  try {
    attachments = write_attachments(raw, body, files_dir / std::to_string(outbox_id));
  } catch (const Error& e) {
    throw Error("Could not keep the attachments of the message: " + e.message());
  }

  // The fields of a draft as the composer saves them.
  nlohmann::ordered_json content;
  content["to"] = header.to_addresses;
  content["cc"] = header.cc_addresses;
  content["bcc"] = blind_copies(header, held->recipients);
  content["subject"] = header.subject;
  // The line end the body part was written with is no part of the text.
  std::string html = body.html ? *body.html : "<p>" + escaped(body.text) + "</p>";
  while (!html.empty() && (html.back() == '\n' || html.back() == '\r' || html.back() == ' ')) html.pop_back();
  content["html"] = html;
  content["quote"] = "";
  content["inReplyTo"] = header.in_reply_to ? nlohmann::json(*header.in_reply_to) : nlohmann::json(nullptr);
  content["references"] = header.references ? nlohmann::json(*header.references) : nlohmann::json(nullptr);
  content["attachments"] = attachments;
  content["isReply"] = header.in_reply_to.has_value();
  const std::string text = content.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);

  LocalDraft draft;
  {
    auto guard = db::lock(*db);
    db::Transaction transaction(*guard);
    for (const auto& path : attachments) db::remember_picked(*guard, path);
    draft.id = save_draft_in(*guard, std::nullopt, held->account_id, text, header.message_id, context);
    // Taken back by another call meanwhile: that call made the draft.
    if (!db::remove_held(*guard, outbox_id)) throw Error(kNotHeld);
    transaction.commit();
  }
  if (context.wake_later) context.wake_later(held->account_id, kUploadWake);
  draft.account_id = held->account_id;
  draft.content = text;
  draft.updated_at = context.now ? context.now() : ::now();
  return draft;
}

}  // namespace drafts
