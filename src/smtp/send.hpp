#pragma once

// Sending a message from the composer: the message is built and queued in
// the outbox; the outbox worker delivers it once its send time has come.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include <asio/awaitable.hpp>

#include "app/app_state.hpp"
#include "db/outbox_drafts.hpp"
#include "model/records.hpp"
#include "platform/runtime.hpp"
#include "smtp/message.hpp"

namespace smtp {

// The sender and the addressing of a composed message, the same for a message
// sent and for the copy of a draft kept on the server.
template <class Composed>
void address_from(Outgoing& message, const std::string& name, const std::string& address, const Composed& composed) {
  message.from_name = name;
  message.from_address = address;
  message.to = composed.to;
  message.cc = composed.cc;
  message.bcc = composed.bcc;
  message.subject = composed.subject;
  message.in_reply_to = composed.in_reply_to;
  message.references = composed.references;
}

// The outbox row of a built message.
db::NewOutgoing outbox_row(std::int64_t account_id, const Built& built, std::int64_t send_after, std::string to_list,
                           std::string subject);

struct SendContext {
  AppState* state = nullptr;
  platform::WakeSignal* outbox_waker = nullptr;
  // The raw source of a stored message from its server, for forwarded
  // attachments.
  std::function<asio::awaitable<std::string>(std::int64_t message_id)> fetch_raw;
  BuildContext build;
};

// Builds the draft and queues it; answers the outbox id. Throws Error with
// the store's text, kNoOutgoingServer for an account that cannot send, the texts for unpicked or unreadable files, for a
// forwarded attachment that is missing, for a picture that is not PNG, JPEG
// or GIF, or the build's text. Nothing is queued on failure.
asio::awaitable<std::int64_t> send_message(const SendContext& context, const OutgoingDraft& draft);

struct DecodedImage {
  std::string mime;
  std::string bytes;
};

// Reads a "data:image/png;base64,..." URL (PNG, JPEG or GIF only, strict
// Base64). Throws Error "The picture must be a PNG, JPEG or GIF image.".
DecodedImage decode_image(std::string_view data_url);

// The picture as the message's inline part, under its content id and file
// name. Throws decode_image's Error.
FilePart inline_part(const InlineImage& image);

// The last component of a path when it is valid UTF-8 and not empty.
std::optional<std::string> file_name_of(std::string_view path);
// The name a file is attached with: its entry in `names` when it has one
// (not empty), else file_name_of.
std::optional<std::string> attachment_name(std::string_view path, const std::vector<AttachmentName>& names);

// Reads a whole file. Throws Error with the system's text.
std::string read_file_bytes(const std::string& path);

// Reads a whole file on the pool for blocking work. Throws Error with the
// system's text, or "background task failed".
asio::awaitable<std::string> read_whole_file(std::string path);

}  // namespace smtp
