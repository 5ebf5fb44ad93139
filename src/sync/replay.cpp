#include "sync/replay.hpp"

#include <cstdio>
#include <optional>
#include <set>
#include <string>
#include <variant>

#include <nlohmann/json.hpp>

#include "db/accounts_folders.hpp"
#include "db/bodies.hpp"
#include "db/messages.hpp"
#include "db/outbox_drafts.hpp"
#include "db/queue.hpp"
#include "drafts/upload.hpp"
#include "model/json_write.hpp"
#include "parse/header.hpp"
#include "smtp/outbox.hpp"
#include "sync/run.hpp"
#include "sync/task.hpp"

namespace quillmere::sync {
namespace {

// How one operation ended.
struct Done {};
struct Failed {
  std::string text;
};
struct Drop {
  std::string text;
  // The server no longer shows the message under the change's UID.
  bool gone = false;
};
struct Wait {};  // not yet possible; neither success nor failure
using Outcome = std::variant<Done, Failed, Drop, Wait>;

// Payload members, read strictly: a value of the wrong type counts as
// missing, and a missing value is never replaced by a default that would
// still reach the server.
std::optional<std::string> text_member(const nlohmann::json& payload, const char* key) {
  auto it = payload.find(key);
  if (it == payload.end() || !it->is_string()) return std::nullopt;
  std::string value = it->get<std::string>();
  if (value.empty()) return std::nullopt;
  return value;
}

std::optional<std::uint32_t> uid_member(const nlohmann::json& payload, const char* key) {
  auto it = payload.find(key);
  if (it == payload.end() || !it->is_number_unsigned()) return std::nullopt;
  std::uint64_t value = it->get<std::uint64_t>();
  if (value == 0 || value > 0xFFFFFFFFu) return std::nullopt;
  return static_cast<std::uint32_t>(value);
}

std::optional<std::int64_t> id_member(const nlohmann::json& payload, const char* key) {
  auto it = payload.find(key);
  if (it == payload.end() || !it->is_number_integer()) return std::nullopt;
  if (it->is_number_unsigned() && it->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
  std::int64_t value = it->get<std::int64_t>();
  if (value <= 0) return std::nullopt;
  return value;
}

std::optional<bool> bool_member(const nlohmann::json& payload, const char* key) {
  auto it = payload.find(key);
  if (it == payload.end() || !it->is_boolean()) return std::nullopt;
  return it->get<bool>();
}

// A present but malformed UIDVALIDITY is as bad as a malformed UID.
bool validity_member(const nlohmann::json& payload, std::optional<std::uint32_t>& out) {
  if (!payload.contains("uidValidity")) return true;
  out = uid_member(payload, "uidValidity");
  return out.has_value();
}

Drop malformed(const db::Op& op) { return Drop{"validate: the queued \"" + op.kind + "\" is malformed"}; }

void record_failure(db::Connection& conn, std::int64_t id, const std::string& text) {
  conn.cached("UPDATE pending_ops SET attempts = attempts + 1, last_error = ?2 WHERE id = ?1").bind_all(id, text).run();
}

// Gives the moved message's local copy the UID the server gave it, when the
// destination folder is stored under the same UIDVALIDITY and no other
// message holds that UID there; otherwise the header step adopts it later by
// its Message-ID.
void adopt_landing(db::Connection& conn, std::int64_t account_id, std::int64_t message_id, std::string_view destination,
                   const Landing& landed) {
  conn.cached(
          "UPDATE message_folders SET uid = ?4 WHERE message_id = ?1 AND uid IS NULL AND folder_id ="
          " (SELECT id FROM folders WHERE account_id = ?2 AND path = ?3 AND uid_validity = ?5)"
          " AND NOT EXISTS (SELECT 1 FROM message_folders o WHERE o.folder_id = message_folders.folder_id"
          " AND o.uid = ?4)")
      .bind_all(message_id, account_id, destination, landed.uid, landed.uid_validity)
      .run();
}

// The first UID above those the store knows in the destination, under the
// UIDVALIDITY it holds for it; none when it holds none.
std::optional<Mark> mark_of(db::Connection& conn, std::int64_t account_id, std::string_view destination) {
  db::Statement known = conn.cached(
      "SELECT f.uid_validity, ifnull(max(mf.uid), 0) + 1 FROM folders f\n"
      "LEFT JOIN message_folders mf ON mf.folder_id = f.id WHERE f.account_id = ?1 AND f.path = ?2\n"
      "GROUP BY f.id HAVING f.uid_validity IS NOT NULL");
  known.bind_all(account_id, destination);
  if (!known.step()) return std::nullopt;
  const std::int64_t validity = known.int64(0), next = known.int64(1);
  if (validity <= 0 || validity > 0xFFFFFFFF || next > 0xFFFFFFFF) return std::nullopt;
  return Mark{static_cast<std::uint32_t>(validity), static_cast<std::uint32_t>(next)};
}

// The mark a move's payload recorded when its COPY or MOVE was sent.
std::optional<Mark> recorded_mark(const nlohmann::json& payload) {
  auto next = uid_member(payload, "dstMark");
  auto validity = uid_member(payload, "dstMarkValidity");
  if (!next || !validity) return std::nullopt;
  return Mark{*validity, *next};
}

class Replay {
 public:
  Replay(AppState& state, std::int64_t account_id, imap::Session& session, const std::function<bool()>& owned)
      : state_(state), account_id_(account_id), session_(session), owned_(owned) {}

  // The database lock, only while the task still owns the account id: a
  // removed account's id may already belong to a new account.
  db::Guard lock() const {
    db::Guard guard = db::lock(state_);
    if (owned_ && !owned_()) throw Cancelled();
    return guard;
  }

  asio::awaitable<Outcome> carry_out(const db::Op& op) {
    if (!op.payload.is_object()) {
      // Not JSON at all: nothing in it can be carried out.
      if (is_known(op.kind)) co_return malformed(op);
    }
    try {
      if (op.kind == db::op_kind::move) co_return co_await move(op);
      if (op.kind == db::op_kind::expunge) co_return co_await expunge(op);
      if (op.kind == db::op_kind::flag) co_return co_await flag(op);
      if (op.kind == db::op_kind::mark_read) co_return co_await mark_read(op);
      if (op.kind == db::op_kind::draft_upload) co_return co_await draft_upload(op);
      if (op.kind == db::op_kind::draft_delete) co_return co_await draft_delete(op);
      if (op.kind == db::op_kind::sent_copy) co_return co_await sent_copy(op);
      co_return Done{};  // a kind this version does not know: nothing to send
    } catch (const Gone& e) {
      co_return Drop{e.message(), true};
    } catch (const Dropped& e) {
      co_return Drop{e.message()};
    } catch (const Error& e) {
      co_return Failed{e.message()};
    }
  }

  // A removal dropped after its sixth failure: a move whose copy was made
  // leaves the message in both folders, so the \Deleted flag an attempt set
  // on the source is taken back (best effort). Gives the folders whose
  // messages the store no longer matches: the next round compares them in
  // full, since their numbers on the server did not move.
  asio::awaitable<std::vector<std::string>> give_up(const db::Op& op) {
    std::vector<std::string> folders;
    const auto& p = op.payload;
    if (!p.is_object() || (op.kind != db::op_kind::move && op.kind != db::op_kind::expunge)) co_return folders;
    auto source = text_member(p, "srcPath");
    auto uid = uid_member(p, "uid");
    if (!source || !uid) co_return folders;
    folders.push_back(*source);
    if (auto destination = text_member(p, "dstPath")) folders.push_back(*destination);
    if (op.kind == db::op_kind::move && bool_member(p, "copied").value_or(false)) {
      std::optional<std::uint32_t> validity;
      validity_member(p, validity);
      const Target target{*source, *uid, validity};
      try {
        co_await store_flag(session_, target, "\\Deleted", false);
      } catch (const Error&) {
        // Gone or out of reach: nothing of ours is left marked then.
      }
    }
    co_return folders;
  }

  // A move dropped before its copy was made: the server holds the message
  // where it was, or (`gone`) no longer under the move's UID. Its local copy,
  // waiting without a UID in the destination, goes back to the source under
  // that UID, or goes away; a copy the server made is left for the
  // destination's comparison to adopt. Gives both folders: their numbers on
  // the server did not move, so only a full comparison brings them in line.
  std::vector<std::string> dropped_move(const db::Op& op, bool gone) const {
    std::vector<std::string> folders;
    const auto& p = op.payload;
    if (op.kind != db::op_kind::move || !p.is_object()) return folders;
    auto source = text_member(p, "srcPath");
    auto destination = text_member(p, "dstPath");
    if (source) folders.push_back(*source);
    if (destination && destination != source) folders.push_back(*destination);
    auto message_id = id_member(p, "messageId");
    if (!message_id || bool_member(p, "copied").value_or(false)) return folders;
    // Gone from the source after a MOVE whose answer was lost: most likely
    // moved. The local copy waits for the destination's comparison, which
    // adopts it by its Message-ID, or removes it when the server has none.
    if (gone && bool_member(p, "copySent").value_or(false)) return folders;
    auto conn = lock();
    db::Statement waiting = conn->cached(
        "SELECT 1 FROM message_folders mf JOIN messages m ON m.id = mf.message_id\n"
        "WHERE mf.message_id = ?1 AND m.account_id = ?2 AND mf.uid IS NULL");
    waiting.bind_all(*message_id, account_id_);
    if (!waiting.step()) return folders;  // put back or moved on meanwhile
    waiting.reset();
    std::optional<std::int64_t> back_to;
    auto uid = uid_member(p, "uid");
    std::optional<std::uint32_t> validity;
    if (!gone && source && uid && validity_member(p, validity)) {
      // The source as the store knows it, under the UIDVALIDITY the UID
      // belongs to, and with no other message holding that UID.
      db::Statement folder = conn->cached(
          "SELECT f.id FROM folders f WHERE f.account_id = ?1 AND f.path = ?2\n"
          "AND (?3 IS NULL OR f.uid_validity = ?3)\n"
          "AND NOT EXISTS (SELECT 1 FROM message_folders o WHERE o.folder_id = f.id AND o.uid = ?4)");
      folder.bind_all(account_id_, *source, validity, *uid);
      if (folder.step()) back_to = folder.int64(0);
    }
    if (back_to) {
      db::move_local(*conn, *message_id, *back_to, *uid);
    } else {
      conn->cached("DELETE FROM messages WHERE id = ?1").bind(1, *message_id).run();
    }
    return folders;
  }

  // A "sent-copy" that ends here (saved, dropped, or failed for the last
  // time): the accepted message's row goes, and a copy that was not saved
  // is reported. Called under the database lock with the outcome; gives the
  // event's payload to emit once the lock is released, if any.
  std::optional<std::string> settle_sent_copy(db::Connection& conn, const db::Op& op, const Outcome& outcome) {
    auto outbox_id = id_member(op.payload, "outboxId");
    if (!outbox_id) return std::nullopt;
    std::optional<db::SentCopy> copy = db::sent_copy(conn, *outbox_id);
    db::finish_sent_copy(conn, *outbox_id);
    if (!copy || std::holds_alternative<Done>(outcome)) return std::nullopt;
    // In the words of the round's report: the server named, what it said
    // apart, never the client's own shorthand.
    const std::string error =
        round_failure(session_.server(), std::holds_alternative<Failed>(outcome) ? std::get<Failed>(outcome).text
                                                                                  : std::get<Drop>(outcome).text);
    std::fprintf(stderr, "Sent, but no copy was saved in Sent: %s\n", error.c_str());
    return smtp::send_failed_json(*outbox_id, copy->subject, error);
  }

 private:
  // Without UID EXPUNGE, a \Deleted flag an earlier attempt of a queued
  // removal left in the folder is ours.
  std::vector<std::uint32_t> removals_in(const std::string& path) const {
    auto conn = lock();
    const std::set<std::uint32_t> uids = db::queued_removal_uids(*conn, account_id_, path);
    return std::vector<std::uint32_t>(uids.begin(), uids.end());
  }

  static bool is_known(std::string_view kind) {
    for (std::string_view k : {db::op_kind::move, db::op_kind::expunge, db::op_kind::flag, db::op_kind::mark_read,
                               db::op_kind::draft_upload, db::op_kind::draft_delete, db::op_kind::sent_copy}) {
      if (k == kind) return true;
    }
    return false;
  }

  asio::awaitable<Outcome> move(const db::Op& op) {
    const auto& p = op.payload;
    auto source = text_member(p, "srcPath");
    auto destination = text_member(p, "dstPath");
    auto uid = uid_member(p, "uid");
    std::optional<std::uint32_t> validity;
    auto copied = p.contains("copied") ? bool_member(p, "copied") : std::optional<bool>(false);
    if (!source || !destination || !uid || !copied || !validity_member(p, validity) || *source == *destination) {
      co_return malformed(op);
    }
    const std::optional<std::int64_t> message_id = id_member(p, "messageId");
    const std::vector<std::uint32_t> queued = removals_in(*source);
    const Target target{*source, *uid, validity, queued};
    // Marked as on its way before anything is sent: a deletion for good
    // from now on leaves the move alone and asks it to remove the message
    // wherever it lands ("expungeAfter", set under the same lock).
    bool expunge_after = false;
    MoveSteps steps;
    steps.copied = *copied;
    {
      auto conn = lock();
      std::optional<db::Op> current = db::get_op(*conn, op.id);
      if (!current || !current->payload.is_object()) co_return Done{};
      expunge_after = bool_member(current->payload, "expungeAfter").value_or(false);
      // An earlier attempt sent its COPY or MOVE and did not hear how it
      // ended: what it may have put in the destination counts.
      steps.sent = bool_member(current->payload, "copySent").value_or(false);
      steps.mark = steps.sent ? recorded_mark(current->payload) : mark_of(*conn, account_id_, *destination);
      if (!expunge_after) {
        nlohmann::json sending = current->payload;
        sending["sending"] = true;
        db::rewrite_payload(*conn, op.id, sending);
      }
    }
    if (expunge_after && !*copied) {
      // Deleted for good while an earlier attempt was on the wire, and that
      // attempt failed: the message is still in the source, and in the
      // destination too if the server carried out a COPY whose answer was
      // lost. That copy is removed after it.
      if (steps.sent) {
        if (std::optional<Landing> landed = co_await landed_copy(session_, target, *destination, steps.mark)) {
          auto conn = lock();
          nlohmann::json removal = {{"srcPath", *destination}, {"uid", landed->uid}, {"uidValidity", landed->uid_validity}};
          db::enqueue_op(*conn, account_id_, db::op_kind::expunge, removal, 0);
          followed_ = true;
        }
      }
      co_await remove_on_server(session_, target);
      co_return Done{};
    }
    steps.on_the_wire = [&](bool sending) {
      auto conn = lock();
      std::optional<db::Op> current = db::get_op(*conn, op.id);
      nlohmann::json marked = current && current->payload.is_object() ? current->payload : p;
      marked["copySent"] = sending;
      if (steps.mark) marked["dstMark"] = steps.mark->uid_next, marked["dstMarkValidity"] = steps.mark->uid_validity;
      db::rewrite_payload(*conn, op.id, marked);
    };
    steps.after_copy = [&](const std::optional<Landing>& landed) {
      auto conn = lock();
      std::optional<db::Op> current = db::get_op(*conn, op.id);
      nlohmann::json marked = current && current->payload.is_object() ? current->payload : p;
      marked["copied"] = true;
      if (landed) marked["dstUid"] = landed->uid, marked["dstUidValidity"] = landed->uid_validity;
      db::rewrite_payload(*conn, op.id, marked);
    };
    std::optional<Landing> landed = co_await move_on_server(session_, target, *destination, steps);
    auto conn = lock();
    std::optional<db::Op> after = db::get_op(*conn, op.id);
    const nlohmann::json settled = after && after->payload.is_object() ? after->payload : p;
    if (!landed && bool_member(settled, "copied").value_or(false)) {
      auto dst_uid = uid_member(settled, "dstUid");
      auto dst_validity = uid_member(settled, "dstUidValidity");
      if (dst_uid && dst_validity) landed = Landing{*dst_validity, *dst_uid};
    }
    if (bool_member(settled, "expungeAfter").value_or(false)) {
      // Deleted for good while the move was on the wire: its removal follows
      // the message to where the server put it. Where that is unknown (no
      // COPYUID), the destination's comparison brings the message back.
      if (landed) {
        nlohmann::json removal = {{"srcPath", *destination}, {"uid", landed->uid}, {"uidValidity", landed->uid_validity}};
        db::enqueue_op(*conn, account_id_, db::op_kind::expunge, removal, 0);
        followed_ = true;
      }
      co_return Done{};
    }
    if (landed && message_id) adopt_landing(*conn, account_id_, *message_id, *destination, *landed);
    co_return Done{};
  }


 public:
  // Whether an operation queued another that is due at once.
  bool followed() const { return followed_; }
  void clear_followed() { followed_ = false; }

 private:

  asio::awaitable<Outcome> expunge(const db::Op& op) {
    const auto& p = op.payload;
    auto source = text_member(p, "srcPath");
    auto uid = uid_member(p, "uid");
    std::optional<std::uint32_t> validity;
    if (!source || !uid || !validity_member(p, validity)) co_return malformed(op);
    const std::vector<std::uint32_t> queued = removals_in(*source);
    const Target target{*source, *uid, validity, queued};
    co_await remove_on_server(session_, target);
    co_return Done{};
  }

  asio::awaitable<Outcome> flag(const db::Op& op) {
    const auto& p = op.payload;
    auto flag = text_member(p, "flag");
    auto on = bool_member(p, "on");
    if (!flag || !settable_flag(*flag) || !on) co_return malformed(op);
    if (!p.contains("srcPath") && !p.contains("uid")) co_return co_await flag_of_message(op, *flag, *on);
    auto source = text_member(p, "srcPath");
    auto uid = uid_member(p, "uid");
    std::optional<std::uint32_t> validity;
    if (!source || !uid || !validity_member(p, validity)) co_return malformed(op);
    const Target target{*source, *uid, validity};
    co_await store_flag(session_, target, *flag, *on);
    co_return Done{};
  }

  // A flag change queued by message while the message's move had not reached
  // the server: it goes where the message is now.
  asio::awaitable<Outcome> flag_of_message(const db::Op& op, const std::string& flag, bool on) {
    auto message_id = id_member(op.payload, "messageId");
    if (!message_id) co_return malformed(op);
    std::optional<db::Location> where;
    std::optional<std::uint32_t> validity;
    {
      auto conn = lock();
      where = db::location(*conn, *message_id);
      if (!where) {
        if (!db::placement(*conn, *message_id)) co_return Drop{"The message is no longer stored."};
        co_return Wait{};
      }
      validity = db::uid_validity_at(*conn, where->account_id, where->path);
    }
    if (where->account_id != account_id_) co_return Drop{"The message belongs to another account."};
    const Target target{where->path, where->uid, validity};
    co_await store_flag(session_, target, flag, on);
    co_return Done{};
  }

  asio::awaitable<Outcome> mark_read(const db::Op& op) {
    const auto& p = op.payload;
    auto source = text_member(p, "srcPath");
    std::optional<std::uint32_t> validity;
    std::optional<std::uint32_t> last_uid;
    if (p.contains("lastUid")) {
      last_uid = uid_member(p, "lastUid");
      if (!last_uid) co_return malformed(op);
    }
    if (!source || !validity_member(p, validity)) co_return malformed(op);
    co_await mark_all_read(session_, *source, validity, last_uid);
    co_return Done{};
  }

  asio::awaitable<Outcome> draft_upload(const db::Op& op) {
    auto draft_id = id_member(op.payload, "draftId");
    if (!draft_id) co_return malformed(op);
    if (owned_ && !owned_()) throw Cancelled();
    co_await drafts::upload(state_.db, session_, *draft_id);
    co_return Done{};
  }

  asio::awaitable<Outcome> draft_delete(const db::Op& op) {
    auto folder = text_member(op.payload, "dstPath");
    auto message_id = text_member(op.payload, "messageIdHeader");
    if (!folder || !message_id) co_return malformed(op);
    co_await remove_draft_copies(session_, *folder, *message_id, false);
    co_return Done{};
  }

  // The copy for Sent of a message the server accepted. It never sends mail;
  // an attempt whose answer was lost may have stored the copy, so a later
  // attempt looks for it by its Message-ID before appending again.
  asio::awaitable<Outcome> sent_copy(const db::Op& op) {
    auto outbox_id = id_member(op.payload, "outboxId");
    if (!outbox_id) co_return malformed(op);
    std::optional<db::SentCopy> copy;
    std::optional<db::FolderRef> sent;
    {
      auto conn = lock();
      copy = db::sent_copy(*conn, *outbox_id);
      if (copy) sent = db::folder_by_role(*conn, account_id_, "sent");
    }
    if (!copy) co_return Done{};
    if (!sent) co_return Drop{"The account no longer has a Sent folder."};
    const std::string_view raw(reinterpret_cast<const char*>(copy->raw.data()), copy->raw.size());
    const std::optional<std::string> message_id = parse::parse_header(raw).message_id;
    if (message_id && bool_member(op.payload, "started").value_or(false)) {
      auto looking = holds_message(session_, sent->path, *message_id);
      if (co_await std::move(looking)) co_return Done{};
    }
    {
      nlohmann::json marked = op.payload;
      marked["started"] = true;
      auto conn = lock();
      db::rewrite_payload(*conn, op.id, marked);
    }
    std::optional<std::string_view> id;
    if (message_id) id = *message_id;
    co_await append_message(session_, sent->path, "\\Seen", raw, id);
    co_return Done{};
  }

  AppState& state_;
  std::int64_t account_id_;
  imap::Session& session_;
  const std::function<bool()>& owned_;
  bool followed_ = false;
};

}  // namespace

asio::awaitable<std::vector<std::string>> run_ops(AppState& state, std::int64_t account_id, imap::Session& session,
                                                  std::function<bool()> owned) {
  Replay replay(state, account_id, session, owned);
  std::vector<std::string> compare_in_full;
  std::vector<db::Op> due;
  {
    auto conn = replay.lock();
    due = db::due_ops(*conn, account_id, now());
  }
  std::set<std::int64_t> tried;
  // A refusal can end the connection too: a server that refuses an upload
  // while it is being sent, and closes.
  auto lost = [&session](const std::string& failure) { return connection_gone(failure) || session.ended_by(); };
  std::size_t next = 0;
  while (true) {
    if (next == due.size()) {
      // An operation queued another to do at once (a removal that follows
      // a moved message): done in this round, before the round compares
      // the folder it is in.
      if (!replay.followed()) break;
      replay.clear_followed();
      auto conn = replay.lock();
      for (db::Op& more : db::due_ops(*conn, account_id, now()))
        if (!tried.count(more.id)) due.push_back(std::move(more));
      if (next == due.size()) break;
    }
    const db::Op listed = due[next++];
    tried.insert(listed.id);
    std::optional<db::Op> op;
    {
      // An undo may have taken it back since the list was read.
      auto conn = replay.lock();
      op = db::get_op(*conn, listed.id);
    }
    if (!op) continue;
    Outcome outcome = co_await replay.carry_out(*op);
    if (auto* dropped = std::get_if<Drop>(&outcome)) {
      std::vector<std::string> folders = replay.dropped_move(*op, dropped->gone);
      compare_in_full.insert(compare_in_full.end(), folders.begin(), folders.end());
    }
    if (auto* failed = std::get_if<Failed>(&outcome); failed && op->attempts + 1 >= kMaxAttempts) {
      // The attempt may have marked its COPY as made in the payload.
      std::optional<db::Op> last;
      {
        auto conn = replay.lock();
        last = db::get_op(*conn, op->id);
      }
      std::vector<std::string> folders;
      if (last && !lost(failed->text)) folders = co_await replay.give_up(*last);
      // A move given up before its copy was made leaves the server holding
      // the message where it was: its local copy goes back there as for a
      // dropped move. Not asked of the server, which may be out of reach: the
      // full comparison of the source removes the copy if the message is gone.
      if (last) {
        std::vector<std::string> restored = replay.dropped_move(*last, false);
        if (folders.empty()) folders = std::move(restored);
      }
      compare_in_full.insert(compare_in_full.end(), folders.begin(), folders.end());
    }
    std::optional<std::string> copy_failed;
    {
      auto conn = replay.lock();
      const bool last = !std::holds_alternative<Failed>(outcome) || op->attempts + 1 >= kMaxAttempts;
      if (last && op->kind == db::op_kind::sent_copy && !std::holds_alternative<Wait>(outcome)) {
        db::Transaction transaction(*conn);
        copy_failed = replay.settle_sent_copy(*conn, *op, outcome);
        db::delete_op(*conn, op->id);
        transaction.commit();
      } else if (std::holds_alternative<Done>(outcome) || std::holds_alternative<Drop>(outcome)) {
        db::delete_op(*conn, op->id);
      } else if (auto* failed = std::get_if<Failed>(&outcome)) {
        if (op->attempts + 1 >= kMaxAttempts) {
          db::delete_op(*conn, op->id);
        } else {
          record_failure(*conn, op->id, failed->text);
        }
      }
    }
    if (copy_failed && state.engine && state.engine->events)
      state.engine->events->emit("sent-copy-failed", std::move(*copy_failed));
    // With the connection gone, the later operations would fail without
    // being tried, and six such rounds (a flaky network) would drop them.
    if (auto* failed = std::get_if<Failed>(&outcome); failed && lost(failed->text)) break;
  }
  co_return compare_in_full;
}

}  // namespace quillmere::sync
