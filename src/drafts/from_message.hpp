#pragma once

// A message taken up again as a draft: a message the outbox held, or a draft
// another client left in Drafts. Its body, pictures and attachments come back
// to the composer's draft, so nothing of it is lost when it is sent.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "drafts/save.hpp"
#include "model/records.hpp"
#include "parse/records.hpp"

namespace drafts {

// HTML the composer sent, read back into its three places: the text written,
// the signature it added below ("<br><div>" signature "</div>") and the reply
// quote below both ("<br>" quote: a paragraph and a styled block quote, which
// the editor cannot write). Parts not found stay in `text`.
struct SentHtml {
  std::string text;
  std::string signature;
  std::string quote;
};
SentHtml split_sent_html(std::string_view html);

// How the message's body comes back.
enum class BodyOrigin {
  // Sent by this program: its signature and quote go back to their places.
  sent_here,
  // Written by another program: the whole body is the text.
  elsewhere,
};

// Writes the draft's body fields into `content`: "html", "quote",
// "ownSignature" (the signature the message carries apart from the text; empty
// when it has none there), "inlineImages" (every picture the HTML shows, in
// the text, the signature or the quote: its content id, a data: URL of its
// type, and its file name when it has one), "attachments" (the message's
// files, and a shown picture no message can carry inline, written each into
// its own folder under `files_dir`, given as paths), and "attachmentNames"
// when a file's name on disk is not the mail's (each a path and the mail's
// name: a name too long for the file system). Gives those paths, for the
// caller to remember as chosen files. Throws Error "Could not keep the
// attachments of the message: " and the system's text.
std::vector<std::string> put_body(nlohmann::ordered_json& content, std::string_view raw, BodyOrigin origin,
                                  const std::filesystem::path& files_dir);

// The composer's draft for the message as JSON text: the header's
// recipients (with `bcc`), subject and threading headers, and put_body's
// fields. The kept files' paths go to `files`.
std::string draft_content(const parse::Header& header, const std::string& bcc, std::string_view raw, BodyOrigin origin,
                          const std::filesystem::path& files_dir, std::vector<std::string>& files);

// The answer for a draft just made from a message, whose account's sync task
// is woken for its upload.
LocalDraft made_draft(std::int64_t draft_id, std::int64_t account_id, std::string content, const SaveContext& context);

}  // namespace drafts
