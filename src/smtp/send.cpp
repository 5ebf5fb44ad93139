/*
 * Turns a composer draft into a queued outbox row. send_message checks the account and reads its
 * identity and any stored draft id under short locks, gathers attachments from disk and from a
 * forwarded message, and decodes inline pictures. It then builds the message, queues it and wakes
 * the outbox. The helpers that can fail throw Error with a text for the user.
 */
#include "smtp/send.hpp"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

#include "db/accounts_folders.hpp"
#include "db/outbox_drafts.hpp"
#include "db/rules_signatures.hpp"
#include "error/error.hpp"
#include "parse/body.hpp"
#include "platform/encoding.hpp"
#include "platform/offload.hpp"
#include "smtp/client.hpp"

namespace smtp {
namespace {

constexpr const char* kNotAPicture = "The picture must be a PNG, JPEG or GIF image.";

}  // namespace

// For "data:image/png;base64,<data>" the type is the text between "data:" and ";base64,", and the
// Base64 is everything after that eight-character marker. The type is compared exactly, so a
// parameter or upper-case letters are refused.
DecodedImage decode_image(std::string_view url) {
  constexpr std::string_view scheme = "data:";
  if (url.substr(0, scheme.size()) != scheme) throw Error(kNotAPicture);
  auto marker = url.find(";base64,", scheme.size());
  if (marker == std::string_view::npos) throw Error(kNotAPicture);
  std::string mime(url.substr(scheme.size(), marker - scheme.size()));
  if (mime != "image/png" && mime != "image/jpeg" && mime != "image/gif") throw Error(kNotAPicture);
  auto bytes = platform::from_base64(url.substr(marker + 8));
  if (!bytes) throw Error(kNotAPicture);
  return DecodedImage{std::move(mime), std::move(*bytes)};
}

// The content id becomes the part's name; a picture with no name gets an empty file name.
FilePart inline_part(const InlineImage& image) {
  DecodedImage decoded = decode_image(image.data_url);
  return FilePart{image.cid, std::move(decoded.mime), std::move(decoded.bytes), image.name.value_or("")};
}

// Example: "/tmp/report.pdf" gives "report.pdf"; "/tmp/", ".", ".." and names that are not valid
// UTF-8 give none.
std::optional<std::string> file_name_of(std::string_view path) {
  auto slash = path.rfind('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (name.empty() || name == "." || name == ".." || !platform::is_valid_utf8(name)) return std::nullopt;
  return std::string(name);
}

// The first non-empty entry for the exact path wins; entries with an empty name are passed over.
std::optional<std::string> attachment_name(std::string_view path, const std::vector<AttachmentName>& names) {
  for (const AttachmentName& entry : names)
    if (entry.path == path && !entry.name.empty()) return entry.name;
  return file_name_of(path);
}

std::string read_file_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw Error(std::strerror(errno));
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) throw Error(std::strerror(errno));
  return bytes;
}

asio::awaitable<std::string> read_whole_file(std::string path) {
  // The lambda copies the path because it runs on the blocking pool while this coroutine is
  // suspended.
  auto job = [path]() { return read_file_bytes(path); };
  try {
    co_return co_await platform::run_blocking(std::move(job));
  } catch (const Error&) {
    throw;
  } catch (const std::exception&) {
    throw Error("background task failed");
  }
}

db::NewOutgoing outbox_row(std::int64_t account_id, const Built& built, std::int64_t send_after, std::string to_list,
                           std::string subject) {
  db::NewOutgoing row;
  row.account_id = account_id;
  row.raw.assign(built.raw.begin(), built.raw.end());
  row.send_after = send_after;
  row.mail_from = built.mail_from;
  row.recipients = built.recipients;
  row.to_list = std::move(to_list);
  row.subject = std::move(subject);
  return row;
}

asio::awaitable<std::int64_t> send_message(const SendContext& context, const OutgoingDraft& draft) {
  db::Identity identity;
  std::optional<std::string> draft_message_id;
  {
    // Each guard lives only inside its block, so the store is never locked across a co_await on
    // files, the server or the pool.
    auto guard = db::lock(*context.state);
    identity = db::account_identity(*guard, draft.account_id);
    // Refused before anything is built or queued: it could never leave.
    if (!db::account_settings(*guard, draft.account_id).second.smtp) throw Error(kNoOutgoingServer);
    // A draft missing from the store lends no id, and build then makes a new one because this
    // message is not marked as a draft.
    if (draft.draft_id)
      if (auto stored = db::draft(*guard, *draft.draft_id)) draft_message_id = stored->message_id;
  }
  Outgoing message;
  address_from(message, identity.display_name, identity.address, draft);
  message.html = draft.html;
  // A draft being sent keeps its id; any other message gets a new one.
  message.message_id = draft_message_id;

  for (const auto& path : draft.attachments) {
    bool picked;
    {
      auto guard = db::lock(*context.state);
      // Each path is checked just before its file is read; one not chosen through Attach fails the
      // whole send.
      picked = db::was_picked(*guard, path);
    }
    if (!picked) throw Error(path + " was not chosen with \"Attach\". Remove it and attach it again.");
    // A path with no usable name is attached as "attachment", and its MIME type is guessed from
    // that name.
    std::string name = attachment_name(path, draft.attachment_names).value_or("attachment");
    std::string bytes;
    try {
      auto reading = read_whole_file(path);
      bytes = co_await std::move(reading);
    } catch (const Error& e) {
      throw Error("Could not read " + name + ": " + e.message());
    }
    message.attachments.push_back(FilePart{name, mime_for(name), std::move(bytes)});
  }

  // The raw message is fetched only when some attachment is forwarded; parts come back in index
  // order, and one unreadable part fails the send.
  if (draft.forwarded && !draft.forwarded->indexes.empty()) {
    if (!context.fetch_raw) throw Error("An attachment of the forwarded message could not be read.");
    auto fetching = context.fetch_raw(draft.forwarded->message_id);
    std::string raw = co_await std::move(fetching);
    // Read on a blocking thread, off the loop of the page's commands.
    auto reading = platform::offload([raw = std::move(raw), indexes = draft.forwarded->indexes] {
      std::vector<std::optional<parse::AttachmentPart>> parts;
      for (auto index : indexes) parts.push_back(parse::attachment_part(raw, index));
      return parts;
    });
    for (auto& part : co_await std::move(reading)) {
      if (!part) throw Error("An attachment of the forwarded message could not be read.");
      message.attachments.push_back(FilePart{part->name, part->mime_type, std::move(part->bytes)});
    }
  }

  for (const auto& image : draft.inline_images) message.inline_images.push_back(inline_part(image));

  // Recipient and sender problems surface here, after every file is read, and queueing comes
  // later, so a throw at any step leaves the outbox untouched.
  Built built = build(message, context.build);

  const db::NewOutgoing row = outbox_row(draft.account_id, built, draft.send_at, draft.to, draft.subject);
  std::int64_t id;
  {
    auto guard = db::lock(*context.state);
    id = db::queue_outgoing(*guard, row);
  }
  // Without this wake, a message due now would wait for the worker's next one-second tick.
  if (context.outbox_waker) context.outbox_waker->wake();
  co_return id;
}

}  // namespace smtp
