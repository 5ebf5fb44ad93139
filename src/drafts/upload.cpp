#include "drafts/upload.hpp"

#include <algorithm>
#include <functional>
#include <vector>

#include "db/accounts_folders.hpp"
#include "db/outbox_drafts.hpp"
#include "db/rules_signatures.hpp"
#include "error/error.hpp"
#include "model/json_read.hpp"
#include "parse/header.hpp"
#include "smtp/send.hpp"

namespace drafts {
namespace {

// The Message-ID of a fetched header block, bare; empty when there is none.
std::string header_message_id(std::string_view header) {
  auto parsed = parse::parse_header(header);
  return parsed.message_id.value_or("");
}

// Flags the message \Deleted and expunges it: only that UID where the server
// has UIDPLUS (RFC 4315), else with EXPUNGE.
asio::awaitable<void> remove_uid(imap::Session& session, std::uint32_t uid) {
  std::string set = std::to_string(uid);
  auto flagging = session.uid_store(set, true, "\\Deleted");
  imap::expect_ok(co_await std::move(flagging));
  auto capabilities = session.capability();
  imap::CapabilityList list = co_await std::move(capabilities);
  if (list.has("UIDPLUS")) {
    auto expunging = session.uid_expunge(set);
    co_await std::move(expunging);
  } else {
    auto expunging = session.expunge();
    co_await std::move(expunging);
  }
}

}  // namespace

std::optional<Upload> build(const db::Handle& db, std::int64_t draft_id, const smtp::BuildContext& context) {
  std::optional<db::StoredDraft> draft;
  std::optional<db::FolderRef> folder;
  db::Identity identity;
  {
    auto guard = db::lock(*db);
    draft = db::draft(*guard, draft_id);
    if (!draft || !draft->message_id) return std::nullopt;
    folder = db::folder_by_role(*guard, draft->account_id, "drafts");
    if (!folder) return std::nullopt;
    identity = db::account_identity(*guard, draft->account_id);
  }
  auto message_id = smtp::bare_message_id(*draft->message_id);
  if (!message_id) return std::nullopt;
  auto content = model::read_column<DraftContent>(draft->content);

  smtp::Outgoing message;
  for (const auto& path : content.attachments) {
    bool picked = false;
    try {
      auto guard = db::lock(*db);
      picked = db::was_picked(*guard, path);
    } catch (const std::exception&) {
    }
    if (!picked) continue;
    auto name = smtp::file_name_of(path);
    if (!name) continue;
    std::string bytes;
    try {
      bytes = smtp::read_file_bytes(path);
    } catch (const Error&) {
      continue;
    }
    message.attachments.push_back(smtp::FilePart{*name, smtp::mime_for(*name), std::move(bytes)});
  }
  message.from_name = identity.display_name;
  message.from_address = identity.address;
  message.to = content.to;
  message.cc = content.cc;
  message.bcc = content.bcc;
  message.subject = content.subject;
  message.html = content.quote.empty() ? content.html : content.html + "<br>" + content.quote;
  message.in_reply_to = content.in_reply_to;
  message.references = content.references;
  message.message_id = *message_id;
  message.draft = true;
  smtp::Built built = smtp::build(message, context);
  return Upload{folder->path, *message_id, std::move(built.raw)};
}

asio::awaitable<void> remove_copies(imap::Session& session, std::string path, std::string message_id,
                                    bool keep_newest) {
  std::string cleaned;
  for (char c : message_id)
    if (c != '"' && c != '\\' && c != '\r' && c != '\n') cleaned += c;
  auto bare = smtp::bare_message_id(cleaned);
  // An empty search text would match every message that has a Message-ID.
  if (!bare) co_return;

  auto selecting = session.select(path);
  co_await std::move(selecting);
  imap::Command search("UID SEARCH");
  search.raw("HEADER Message-ID").string(*bare, "the Message-ID");
  auto searching = session.uid_search(search);
  imap::Searched found = co_await std::move(searching);
  imap::expect_ok(found.completion);
  std::vector<std::uint32_t> uids = found.uids;
  std::sort(uids.begin(), uids.end());
  uids.erase(std::unique(uids.begin(), uids.end()), uids.end());
  if (uids.empty()) co_return;

  // The search matched substrings: keep only exact Message-IDs.
  std::vector<std::uint32_t> exact;
  std::string set;
  for (auto uid : uids) set += (set.empty() ? "" : ",") + std::to_string(uid);
  // Named: the session keeps a reference to it until the fetch is done.
  const std::function<void(imap::Fetch&&)> each = [&](imap::Fetch&& fetch) {
    if (!fetch.uid) return;
    for (const auto& section : fetch.sections) {
      if (section.data && header_message_id(*section.data) == *bare) {
        exact.push_back(*fetch.uid);
        return;
      }
    }
  };
  auto fetching = session.uid_fetch(set, "(UID BODY.PEEK[HEADER.FIELDS (MESSAGE-ID)])", each);
  imap::expect_ok(co_await std::move(fetching));
  std::sort(exact.begin(), exact.end());
  if (keep_newest && !exact.empty()) exact.pop_back();
  for (auto uid : exact) {
    auto removing = remove_uid(session, uid);
    co_await std::move(removing);
  }
}

asio::awaitable<void> upload(const db::Handle& db, imap::Session& session, std::int64_t draft_id) {
  auto built = build(db, draft_id);
  if (!built) co_return;
  auto appending = session.append(built->folder_path, "\\Draft \\Seen", built->raw);
  co_await std::move(appending);
  auto removing = remove_copies(session, built->folder_path, built->message_id, true);
  co_await std::move(removing);
}

}  // namespace drafts
