#include "sync/server_ops.hpp"

#include <algorithm>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "imap/command.hpp"
#include "imap/fetch.hpp"
#include "imap/names.hpp"
#include "imap/uidplus.hpp"
#include "model/text.hpp"

namespace quillmere::sync {
namespace {

constexpr std::size_t kStoreChunk = 500;

// Header white space (RFC 5322 3.2.2) at both ends removed.
std::string_view trim_blanks(std::string_view text) {
  auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

std::string quoted_path(std::string_view path) { return "\"" + std::string(path) + "\""; }

// SELECT, then the checks that make the UID safe to write to.
asio::awaitable<imap::Mailbox> select_target(imap::Session& session, const Target& target) {
  if (target.path.empty()) throw Dropped("validate: the folder name is empty");
  if (target.uid == 0) throw Dropped("validate: the message has no UID");
  imap::Mailbox mailbox = co_await session.select(target.path);
  if (target.uid_validity) {
    // RFC 3501 2.3.1.1: without the same UIDVALIDITY, the UID may now name
    // another message.
    if (!mailbox.uid_validity) {
      throw Error("The server did not tell the UIDVALIDITY of " + quoted_path(target.path) + ".");
    }
    if (*mailbox.uid_validity != *target.uid_validity) {
      throw Gone("The folder " + quoted_path(target.path) +
                 " was renumbered on the server since this change was made.");
    }
  }
  if (mailbox.uid_next && target.uid >= *mailbox.uid_next) {
    throw Gone("The message " + std::to_string(target.uid) + " is not in " + quoted_path(target.path) +
               " on the server.");
  }
  // A UID expunged elsewhere is below UIDNEXT too, and some servers apply a
  // write for it to another message: the UID is looked up first. A UID FETCH
  // of a UID that is gone answers nothing (RFC 3501 6.4.8).
  const std::string set = std::to_string(target.uid);
  bool found = false;
  const std::function<void(imap::Fetch&&)> each = [&](imap::Fetch&& f) { found = found || f.uid == target.uid; };
  imap::Completion looked = co_await session.uid_fetch(set, "(UID)", each);
  if (looked.status == imap::Status::bad) throw Dropped(looked.describe());
  imap::expect_ok(looked);
  if (!found) {
    throw Gone("The message " + std::to_string(target.uid) + " is no longer in " + quoted_path(target.path) +
               " on the server.");
  }
  co_return mailbox;
}

std::optional<Landing> landing_of(const imap::Completion& completion, std::uint32_t uid) {
  auto code = imap::copy_uid(completion.code);
  if (!code) return std::nullopt;
  auto destination = code->destination_of(uid);
  if (!destination) return std::nullopt;
  return Landing{code->uid_validity, *destination};
}

asio::awaitable<bool> offers_uid_expunge(imap::Session& session) {
  co_return co_await session.supports("UIDPLUS") || co_await session.supports("IMAP4REV2");
}

// Plain EXPUNGE removes every \Deleted message of the folder, also those
// another client marked; it may run only when each one is ours: being removed
// now, or by another queued removal.
asio::awaitable<void> refuse_others_deleted(imap::Session& session, std::string_view path,
                                            const std::vector<std::uint32_t>& uids,
                                            std::span<const std::uint32_t> queued) {
  const imap::Command deleted = imap::Command("UID SEARCH").raw("DELETED");
  imap::Searched found = co_await session.uid_search(deleted);
  imap::expect_ok(found.completion);
  for (std::uint32_t uid : found.uids) {
    if (std::find(uids.begin(), uids.end(), uid) == uids.end() &&
        std::find(queued.begin(), queued.end(), uid) == queued.end()) {
      throw Error("Other messages in " + quoted_path(path) +
                  " are marked as deleted, and this server can only remove them all together.");
    }
  }
}

// Marks the UIDs of the selected folder \Deleted and expunges them. Without
// UID EXPUNGE, a removal that cannot go ahead leaves nothing marked.
asio::awaitable<void> remove_selected(imap::Session& session, std::string_view path,
                                      const std::vector<std::uint32_t>& uids,
                                      std::span<const std::uint32_t> queued = {}) {
  const std::string set = imap::uid_set(uids);
  const bool by_uid = co_await offers_uid_expunge(session);
  if (!by_uid) co_await refuse_others_deleted(session, path, uids, queued);
  imap::expect_ok(co_await session.uid_store(set, true, "\\Deleted"));
  if (by_uid) {
    co_await session.uid_expunge(set);
    co_return;
  }
  // Another client may have marked one since the first look.
  std::optional<Error> refused;
  try {
    co_await refuse_others_deleted(session, path, uids, queued);
  } catch (const Error& e) {
    refused = e;
  }
  if (refused) {
    co_await session.uid_store(set, false, "\\Deleted");
    throw *refused;
  }
  imap::expect_ok(co_await session.expunge());
}

// The value of the Message-ID field of a header block, unfolded and trimmed;
// none when the block has no such field.
std::optional<std::string> message_id_of(std::string_view header) {
  std::optional<std::string> value;
  bool in_field = false;
  while (!header.empty()) {
    auto eol = header.find('\n');
    std::string_view line = header.substr(0, eol);
    header = eol == std::string_view::npos ? std::string_view() : header.substr(eol + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!line.empty() && (line[0] == ' ' || line[0] == '\t')) {
      if (in_field) *value += std::string(line);
      continue;
    }
    in_field = false;
    auto colon = line.find(':');
    if (colon == std::string_view::npos || value) continue;
    if (model::ascii_iequals(trim_blanks(line.substr(0, colon)), "Message-ID")) {
      value = std::string(line.substr(colon + 1));
      in_field = true;
    }
  }
  if (value) value = std::string(trim_blanks(*value));
  return value;
}

// A Message-ID without its blanks and its one pair of angle brackets: a
// draft's own id is kept bare, the header holds it bracketed.
std::string_view bare_id(std::string_view id) {
  id = trim_blanks(id);
  if (id.size() >= 2 && id.front() == '<' && id.back() == '>') id = trim_blanks(id.substr(1, id.size() - 2));
  return id;
}

}  // namespace

bool settable_flag(std::string_view flag) {
  for (std::string_view known : {"\\Seen", "\\Flagged", "\\Answered", "\\Draft", "\\Deleted"}) {
    if (model::ascii_iequals(flag, known)) return true;
  }
  return false;
}

asio::awaitable<void> store_flag(imap::Session& session, const Target& target, std::string_view flag, bool on) {
  // The flag goes into the command line as it is.
  if (!settable_flag(flag)) throw Dropped("validate: the flag is not one that can be set");
  co_await select_target(session, target);
  const std::string set = std::to_string(target.uid);
  imap::expect_ok(co_await session.uid_store(set, on, flag));
}

asio::awaitable<void> store_flag(imap::Session& session, std::string_view path, std::uint32_t uid,
                                 std::string_view flag, bool on) {
  const Target target{path, uid, std::nullopt};
  co_await store_flag(session, target, flag, on);
}

asio::awaitable<void> remove_on_server(imap::Session& session, const Target& target) {
  co_await select_target(session, target);
  const std::vector<std::uint32_t> uids{target.uid};
  co_await remove_selected(session, target.path, uids, target.queued_removals);
}

asio::awaitable<void> remove_on_server(imap::Session& session, std::string_view path, std::uint32_t uid) {
  const Target target{path, uid, std::nullopt};
  co_await remove_on_server(session, target);
}

asio::awaitable<std::optional<Landing>> move_on_server(imap::Session& session, const Target& source,
                                                       std::string_view destination, const MoveSteps& steps) {
  if (destination.empty()) throw Dropped("validate: the destination folder name is empty");
  if (destination == source.path) throw Dropped("validate: the message is already in that folder");
  // The copy was made by an earlier attempt: only the source is removed.
  if (steps.copied) {
    co_await remove_on_server(session, source);
    co_return std::nullopt;
  }
  if (steps.sent) {
    // The answer to an earlier attempt's COPY or MOVE was lost: the server
    // may have carried it out.
    if (std::optional<Landing> landed = co_await landed_copy(session, source, destination, steps.mark)) {
      if (steps.after_copy) steps.after_copy(landed);
      co_await remove_on_server(session, source);
      co_return landed;
    }
  }
  co_await select_target(session, source);
  const std::string set = std::to_string(source.uid);
  auto on_the_wire = [&](bool sending) {
    if (steps.on_the_wire) steps.on_the_wire(sending);
  };
  if (co_await session.supports("MOVE")) {
    bool moved = false;
    std::optional<Landing> landed;
    on_the_wire(true);
    try {
      imap::Completion done = co_await session.uid_move(set, destination);
      landed = landing_of(done, source.uid);
      moved = true;
    } catch (const Error& e) {
      // Without its answer, the MOVE may have been carried out.
      if (!imap::is_refusal(e.message())) throw;
      // A server may refuse a MOVE it offers (RFC 6851 3.3); COPY follows.
    }
    if (moved) co_return landed;
  }
  on_the_wire(true);
  imap::Completion copied;
  try {
    copied = co_await session.uid_copy(set, destination);
  } catch (const Error& e) {
    if (imap::is_refusal(e.message())) on_the_wire(false);
    throw;
  }
  const std::optional<Landing> landed = landing_of(copied, source.uid);
  if (steps.after_copy) steps.after_copy(landed);
  co_await remove_on_server(session, source);
  co_return landed;
}

asio::awaitable<std::optional<Landing>> move_on_server(imap::Session& session, std::string_view source,
                                                       std::uint32_t uid, std::string_view destination) {
  const Target target{source, uid, std::nullopt};
  const MoveSteps steps;
  co_return co_await move_on_server(session, target, destination, steps);
}

asio::awaitable<void> mark_all_read(imap::Session& session, std::string_view path,
                                    std::optional<std::uint32_t> uid_validity, std::optional<std::uint32_t> last_uid) {
  if (path.empty()) throw Dropped("validate: the folder name is empty");
  imap::Mailbox mailbox = co_await session.select(path);
  if (uid_validity && mailbox.uid_validity != uid_validity) {
    throw Dropped("The folder " + quoted_path(path) + " was renumbered on the server since this change was made.");
  }
  const imap::Command unseen = imap::Command("UID SEARCH").raw("UNSEEN");
  imap::Searched found = co_await session.uid_search(unseen);
  imap::expect_ok(found.completion);
  std::vector<std::uint32_t> uids;
  for (std::uint32_t uid : found.uids) {
    if (mailbox.uid_next && uid >= *mailbox.uid_next) continue;  // arrived after the SELECT
    if (last_uid && uid > *last_uid) continue;                    // arrived after the user's choice
    uids.push_back(uid);
  }
  std::sort(uids.begin(), uids.end());
  uids.erase(std::unique(uids.begin(), uids.end()), uids.end());
  for (std::size_t start = 0; start < uids.size(); start += kStoreChunk) {
    std::vector<std::uint32_t> chunk(uids.begin() + static_cast<std::ptrdiff_t>(start),
                                     uids.begin() + static_cast<std::ptrdiff_t>(std::min(uids.size(), start + kStoreChunk)));
    const std::string set = imap::uid_set(chunk);
    imap::expect_ok(co_await session.uid_store(set, true, "\\Seen"));
  }
}

asio::awaitable<void> mark_all_read(imap::Session& session, std::string_view path) {
  co_await mark_all_read(session, path, std::nullopt, std::nullopt);
}

namespace {

// The UIDs of the folder's messages whose Message-ID header is exactly the
// given one, ascending; selects the folder. A search whose matches could not
// be read at all is an error, never "no copies".
asio::awaitable<std::vector<std::uint32_t>> exact_copies(imap::Session& session, std::string_view path,
                                                         const std::string& wanted) {
  imap::Mailbox mailbox = co_await session.select(path);
  imap::Command search("UID SEARCH");
  search.raw("HEADER Message-ID").string(wanted, "the Message-ID");
  imap::Searched found = co_await session.uid_search(search);
  imap::expect_ok(found.completion);
  std::vector<std::uint32_t> candidates;
  for (std::uint32_t uid : found.uids) {
    if (!mailbox.uid_next || uid < *mailbox.uid_next) candidates.push_back(uid);
  }
  std::vector<std::uint32_t> exact;
  if (candidates.empty()) co_return exact;
  std::sort(candidates.begin(), candidates.end());
  candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());
  const std::string set = imap::uid_set(candidates);
  imap::Fetched headers = co_await imap::fetch(session, set, "(UID BODY.PEEK[HEADER.FIELDS (MESSAGE-ID)])");
  imap::expect_ok(headers.completion);
  bool read_any = false;
  for (const imap::Fetch& message : headers.messages) {
    const imap::BodySection* header = message.section("HEADER.FIELDS (MESSAGE-ID)");
    if (!header || !header->data || !message.uid) continue;
    read_any = true;
    const auto found_id = message_id_of(*header->data);
    if (found_id && bare_id(*found_id) == bare_id(wanted)) exact.push_back(*message.uid);
  }
  if (!read_any) {
    throw Error("The server found copies of the message in " + quoted_path(path) +
                " but did not show their Message-ID.");
  }
  std::sort(exact.begin(), exact.end());
  exact.erase(std::unique(exact.begin(), exact.end()), exact.end());
  co_return exact;
}

// The message of the selected folder at `uid` as a copy of it would show:
// its Message-ID, size and arrival time.
struct Likeness {
  std::optional<std::string> message_id;
  std::optional<std::uint64_t> size;
  std::optional<std::int64_t> internal_date;
};

asio::awaitable<Likeness> likeness_of(imap::Session& session, std::uint32_t uid) {
  const std::string set = std::to_string(uid);
  imap::Fetched fetched =
      co_await imap::fetch(session, set, "(UID RFC822.SIZE INTERNALDATE BODY.PEEK[HEADER.FIELDS (MESSAGE-ID)])");
  imap::expect_ok(fetched.completion);
  Likeness out;
  for (const imap::Fetch& answer : fetched.messages) {
    if (answer.uid != uid) continue;
    out.size = answer.size;
    out.internal_date = answer.internal_date;
    const imap::BodySection* header = answer.section("HEADER.FIELDS (MESSAGE-ID)");
    if (header && header->data) out.message_id = message_id_of(*header->data);
  }
  if (out.message_id && bare_id(*out.message_id).empty()) out.message_id.reset();
  co_return out;
}

// Stores the flags the message at `uid` of the selected folder lacks.
asio::awaitable<void> complete_flags(imap::Session& session, std::uint32_t uid, const std::vector<std::string>& wanted) {
  const std::string set = std::to_string(uid);
  imap::Fetched fetched = co_await imap::fetch(session, set, "(UID FLAGS)");
  imap::expect_ok(fetched.completion);
  std::string missing;
  for (const imap::Fetch& answer : fetched.messages) {
    if (answer.uid != uid) continue;
    for (const std::string& flag : wanted) {
      bool has = false;
      for (const std::string& present : answer.flags.value_or(std::vector<std::string>{})) {
        has = has || model::ascii_iequals(present, flag);
      }
      if (!has) missing += (missing.empty() ? "" : " ") + flag;
    }
  }
  if (!missing.empty()) imap::expect_ok(co_await session.uid_store(set, true, missing));
}

std::string checked_message_id(std::string_view message_id) {
  // HEADER Message-ID "" matches every message of the folder.
  std::string wanted(trim_blanks(message_id));
  if (bare_id(wanted).empty()) throw Dropped("validate: the Message-ID is empty");
  return wanted;
}

}  // namespace

asio::awaitable<void> remove_draft_copies(imap::Session& session, std::string_view path, std::string_view message_id,
                                          bool keep_newest, std::optional<std::uint32_t> keep) {
  const std::string wanted = checked_message_id(message_id);
  if (path.empty()) throw Dropped("validate: the folder name is empty");
  std::vector<std::uint32_t> exact = co_await exact_copies(session, path, wanted);
  if (keep) {
    std::erase(exact, *keep);
  } else if (keep_newest && !exact.empty()) {
    exact.pop_back();
  }
  if (exact.empty()) co_return;
  co_await remove_selected(session, path, exact);
}

asio::awaitable<bool> holds_message(imap::Session& session, std::string_view path, std::string_view message_id) {
  const std::string wanted = checked_message_id(message_id);
  if (path.empty()) throw Dropped("validate: the folder name is empty");
  co_return !(co_await exact_copies(session, path, wanted)).empty();
}

asio::awaitable<std::optional<Landing>> landed_copy(imap::Session& session, const Target& source,
                                                    std::string_view destination, const std::optional<Mark>& mark) {
  co_await select_target(session, source);
  const Likeness wanted = co_await likeness_of(session, source.uid);
  std::vector<std::uint32_t> candidates;
  if (wanted.message_id) {
    candidates = co_await exact_copies(session, destination, *wanted.message_id);
  } else {
    if (!mark || !wanted.size || !wanted.internal_date) co_return std::nullopt;
    co_await session.select(destination);
    // "n:*" names the last message even when all are below n (RFC 3501 9):
    // the UIDs are checked against the mark below.
    const std::string set = std::to_string(mark->uid_next) + ":*";
    imap::Fetched fetched = co_await imap::fetch(session, set, "(UID RFC822.SIZE INTERNALDATE)");
    imap::expect_ok(fetched.completion);
    for (const imap::Fetch& answer : fetched.messages) {
      if (answer.uid && answer.size == wanted.size && answer.internal_date == wanted.internal_date)
        candidates.push_back(*answer.uid);
    }
    std::sort(candidates.begin(), candidates.end());
  }
  const std::optional<std::uint32_t> validity = session.mailbox().uid_validity;
  if (!validity) co_return std::nullopt;
  const bool marked = mark && mark->uid_validity == *validity;
  // Without a mark that still holds, the message's Message-ID alone tells,
  // as for an APPEND whose answer was lost.
  if (!marked && !wanted.message_id) co_return std::nullopt;
  for (std::uint32_t uid : candidates) {
    if (!marked || uid >= mark->uid_next) co_return Landing{*validity, uid};
  }
  co_return std::nullopt;
}

asio::awaitable<std::optional<Landing>> append_message(imap::Session& session, std::string_view path,
                                                       std::string_view flags, std::string_view message,
                                                       std::optional<std::string_view> message_id) {
  std::vector<std::string> wanted;
  for (std::string_view rest = flags; !rest.empty();) {
    auto space = rest.find(' ');
    std::string_view flag = rest.substr(0, space);
    rest = space == std::string_view::npos ? std::string_view() : rest.substr(space + 1);
    if (flag.empty()) continue;
    // The flags go into the command line as they are.
    if (!settable_flag(flag)) throw Dropped("validate: the flag is not one that can be set");
    wanted.emplace_back(flag);
  }
  if (path.empty()) throw Dropped("validate: the folder name is empty");
  std::optional<std::string> id;
  if (message_id) id = checked_message_id(*message_id);
  imap::Completion done = co_await session.append(path, flags, message);
  auto appended = imap::append_uid(done.code);
  if (!appended) {
    // Without APPENDUID the new copy is the newest with its Message-ID.
    if (wanted.empty() || !id) co_return std::nullopt;
    std::vector<std::uint32_t> copies = co_await exact_copies(session, path, *id);
    if (!copies.empty()) co_await complete_flags(session, copies.back(), wanted);
    co_return std::nullopt;
  }
  const Landing landed{appended->uid_validity, appended->uid};
  if (wanted.empty()) co_return landed;
  imap::Mailbox mailbox = co_await session.select(path);
  if (mailbox.uid_validity != appended->uid_validity) co_return std::nullopt;
  co_await complete_flags(session, appended->uid, wanted);
  co_return landed;
}

}  // namespace quillmere::sync
