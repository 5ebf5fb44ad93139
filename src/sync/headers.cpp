#include "sync/headers.hpp"

#include "platform/connection_errors.hpp"

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include <asio/experimental/awaitable_operators.hpp>
#include <nlohmann/json.hpp>

#include "actions/actions.hpp"
#include "blocked/blocked.hpp"
#include "db/accounts_folders.hpp"
#include "db/bodies.hpp"
#include "db/messages.hpp"
#include "db/queue.hpp"
#include "db/rules_signatures.hpp"
#include "db/settings.hpp"
#include "imap/fetch.hpp"
#include "imap/names.hpp"
#include "model/text.hpp"
#include "parse/header.hpp"
#include "platform/offload.hpp"
#include "rules/rules.hpp"
#include "sync/bodies.hpp"

inline namespace quillmere {
namespace sync {
namespace {

using namespace asio::experimental::awaitable_operators;

// Rows read or changed per hold of the database lock, so that no hold grows
// with the mailbox and the page's commands never wait long behind the sync.
constexpr std::size_t rows_per_hold = 2000;

bool has_attribute(const imap::ListEntry& entry, std::string_view name) {
  for (const auto& a : entry.attributes)
    if (model::ascii_iequals(a, name)) return true;
  return false;
}

struct Folder {
  std::int64_t id = 0;
  std::string path;
  std::string name;
};

// A stored message of the folder: its states as the store has them.
struct LocalState {
  bool unread = true;
  bool flagged = false;
};

// What the new-mail step works with, read once per folder.
struct FolderSettings {
  std::vector<std::string> blocked;
  std::vector<Rule> rules;
  bool focused_inbox = true;
  std::map<std::string, bool> overrides;  // db::focus_key of the sender -> focused
};

FolderSettings read_settings(db::Connection& conn, bool inbox) {
  FolderSettings s;
  if (inbox) {
    s.blocked = blocked::list(conn);
    s.rules = db::list_rules(conn);
  }
  s.focused_inbox = db::get_setting(conn, "focused_inbox") != "off";
  if (auto text = db::get_setting(conn, db::focus_overrides_key)) {
    auto json = nlohmann::json::parse(*text, nullptr, false);
    if (json.is_object()) {
      for (const auto& [key, value] : json.items())
        if (value.is_boolean()) s.overrides[db::focus_key(key)] = value.get<bool>();
    }
  }
  return s;
}

// The folder's stored UIDs with their states, read a page at a time.
std::map<std::uint32_t, LocalState> read_local(const Run& run, std::int64_t folder_id) {
  std::map<std::uint32_t, LocalState> local;
  std::int64_t after = -1;
  while (true) {
    db::Guard db = run.lock();
    db::Statement select = db->cached(
        "SELECT mf.uid, m.unread, m.flagged FROM message_folders mf JOIN messages m ON m.id = mf.message_id\n"
        " WHERE mf.folder_id = ?1 AND mf.uid > ?2 ORDER BY mf.uid LIMIT ?3");
    select.bind_all(folder_id, after, static_cast<std::int64_t>(rows_per_hold));
    std::size_t rows = 0;
    while (select.step()) {
      ++rows;
      std::uint32_t uid = select.uint32(0);
      local[uid] = LocalState{select.boolean(1), select.boolean(2)};
      after = uid;
    }
    if (rows < rows_per_hold) break;
  }
  return local;
}

// UIDs of the folder whose flags the user changed and the server has not been
// told yet: the refresh must not flip them back. `all_read` when a "mark
// all read" waits for the folder.
struct PendingFlags {
  std::set<std::uint32_t> uids;
  bool all_read = false;
};

PendingFlags pending_flags(db::Connection& conn, std::int64_t account, std::string_view path) {
  PendingFlags out;
  db::Statement select = conn.cached(
      "SELECT kind, json_extract(payload, '$.uid') FROM pending_ops\n"
      " WHERE account_id = ?1 AND kind IN ('flag', 'mark-read') AND json_extract(payload, '$.srcPath') = ?2");
  select.bind_all(account, path);
  while (select.step()) {
    if (select.text(0) == db::op_kind::mark_read) {
      out.all_read = true;
    } else if (auto uid = select.opt_int64(1); uid && *uid > 0 && *uid <= UINT32_MAX) {
      out.uids.insert(static_cast<std::uint32_t>(*uid));
    }
  }
  return out;
}

struct NewMail {
  std::vector<std::int64_t> blocked;
  std::vector<std::pair<std::int64_t, parse::Header>> candidates;
  std::vector<MailItem> items;
};

// One fetched answer, parsed before the lock is taken.
struct Fetched {
  std::uint32_t uid = 0;
  parse::Header header;
  bool unread = true;
  bool flagged = false;
  std::int64_t date = 0;
  std::uint32_t size = 0;
};

// One chunk's answers as fetched; the messages the server refused wait for
// a later round.
struct Chunk {
  std::size_t asked = 0;
  std::vector<Fetched> answers;
  std::vector<imap::Refusal> refused;
};

class FolderSync {
 public:
  FolderSync(Run& run, imap::Session& session, const Folder& folder)
      : run_(run), session_(session), folder_(folder), inbox_(is_inbox(folder.path)) {}

  asio::awaitable<void> go();

 private:
  // Whether STATUS shows the folder as the last full comparison left it;
  // `told` gets what STATUS said.
  asio::awaitable<bool> unchanged(std::optional<imap::MailboxStatus>& told);
  asio::awaitable<std::vector<std::uint32_t>> server_uids(const imap::Mailbox& box,
                                                          const std::map<std::uint32_t, LocalState>& local,
                                                          bool& complete);
  void remove_gone(const std::vector<std::uint32_t>& gone);
  // The folder's stored UIDs from `first` on.
  std::set<std::uint32_t> stored_from(std::uint32_t first);
  // Flags of the set from the server into the store; `local`, when given,
  // holds the stored states to compare with.
  asio::awaitable<void> refresh_flags(const std::map<std::uint32_t, LocalState>* local, std::string_view set,
                                      std::string_view query);
  // With CONDSTORE, the UIDs that came since the last full comparison, or
  // none when messages also left (only a full comparison finds which).
  asio::awaitable<std::optional<std::vector<std::uint32_t>>> added_since(const FolderState& last,
                                                                         const FolderState& now);
  // Fetches and parses one chunk of headers; stores them in one transaction.
  asio::awaitable<Chunk> fetch_chunk(const std::vector<std::uint32_t>& uids);
  void store_chunk(const Chunk& chunk, bool synced_before, NewMail& mail);
  std::int64_t store(db::WriteBatch& batch, const Fetched& f, bool synced_before, NewMail& mail);
  void act_on_new_mail(NewMail& mail);

  Run& run_;
  imap::Session& session_;
  const Folder& folder_;
  bool inbox_;
  FolderSettings settings_;
  std::uint32_t uid_validity_ = 0;
  // New messages whose header the server refused before.
  db::HeaderRefusals header_refusals_;
};

asio::awaitable<bool> FolderSync::unchanged(std::optional<imap::MailboxStatus>& told) {
  auto last = run_.seen.find(folder_.path);
  if (last == run_.seen.end()) co_return false;
  // Without HIGHESTMODSEQ only the flag refresh can find flag changes, and
  // that needs the folder selected anyway, unless this round skips it.
  bool modseq = last->second.highest_modseq.has_value();
  if (!modseq && !run_.draining) co_return false;
  {
    // A header given up on a day ago is due again: only a full comparison
    // finds it, since it lies below UIDNEXT.
    db::Guard db = run_.lock();
    if (db::header_refusals(*db, folder_.id, last->second.uid_validity, unix_now()).any_due()) co_return false;
  }
  // STATUS tells the same numbers as SELECT without opening the folder
  // (RFC 3501 6.3.10); the selected folder's are at hand on the server, where
  // a SELECT of a large one costs the server as much as a first look.
  if (session_.selected() == folder_.path) {
    // Dovecot answers STATUS of the selected folder from the session's view,
    // which only a command such as NOOP brings up to date (RFC 3501 6.1.2).
    const imap::Command noop("NOOP");
    imap::expect_ok(co_await session_.run(noop, nullptr));
  }
  imap::StatusResult now = co_await session_.status(
      folder_.path, modseq ? "MESSAGES UIDNEXT UIDVALIDITY HIGHESTMODSEQ" : "MESSAGES UIDNEXT UIDVALIDITY");
  if (!now.completion.ok() || !now.status) co_return false;
  told = now.status;
  const imap::MailboxStatus& st = *now.status;
  const FolderState& was = last->second;
  bool same_set = st.uid_validity == was.uid_validity && st.uid_next == was.uid_next && st.messages == was.exists;
  co_return same_set && (!modseq || st.highest_modseq == was.highest_modseq);
}

asio::awaitable<void> FolderSync::go() {
  std::optional<imap::MailboxStatus> told;
  if (co_await unchanged(told)) co_return;
  imap::Mailbox box;
  if (told && session_.selected() == folder_.path && told->uid_validity && told->uid_next && told->messages) {
    // Selected already (IDLE watches INBOX): STATUS told what a SELECT would,
    // and the searches and fetches below see the folder as it is now.
    box.exists = *told->messages;
    box.exists_known = true;
    box.uid_validity = told->uid_validity;
    box.uid_next = told->uid_next;
    box.highest_modseq = told->highest_modseq;
  } else {
    box = co_await session_.select(folder_.path);
  }
  if (!box.uid_validity) {
    // RFC 3501 requires UIDVALIDITY; without it no stored UID can be trusted
    // or thrown away, so the folder is left as it is.
    throw Error("The server did not give the UIDVALIDITY of the folder \"" + folder_.path + "\".");
  }
  if (!box.uid_next || !box.exists_known) {
    // Some servers leave UIDNEXT out of SELECT; STATUS gives it (and the
    // count, if that was missing too), so that later rounds and the wait
    // before IDLE can still see that nothing came or went.
    imap::StatusResult status = co_await session_.status(
        folder_.path, box.exists_known ? "UIDNEXT" : box.uid_next ? "MESSAGES" : "MESSAGES UIDNEXT");
    if (status.completion.ok() && status.status) {
      if (!box.uid_next) box.uid_next = status.status->uid_next;
      if (!box.exists_known && status.status->messages) {
        box.exists = *status.status->messages;
        box.exists_known = true;
      }
    }
  }
  bool synced_before = false;
  {
    db::Guard db = run_.lock();
    settings_ = read_settings(*db, inbox_);
    auto stored = db::folder_uid_validity(*db, folder_.id);
    synced_before = stored && *stored == *box.uid_validity;
    if (stored && !synced_before) db::delete_folder_messages(*db, folder_.id);
    db->cached("UPDATE folders SET uid_validity = ?2 WHERE id = ?1").bind_all(folder_.id, *box.uid_validity).run();
    uid_validity_ = *box.uid_validity;
    header_refusals_ = db::header_refusals(*db, folder_.id, uid_validity_, unix_now());
    // Those of an earlier UIDVALIDITY name other messages.
    if (!synced_before) db::clear_header_refusals(*db, folder_.id, uid_validity_, {});
  }
  if (!synced_before) run_.seen.erase(folder_.path);

  // Same UIDVALIDITY, UIDNEXT and EXISTS as after the last full comparison:
  // no message came or went, so neither the server's UID list nor the stored
  // one needs reading; with CONDSTORE an unchanged HIGHESTMODSEQ also shows
  // that no flag changed.
  std::optional<FolderState> now;
  if (box.uid_next && box.exists_known) {
    now = FolderState{*box.uid_validity, *box.uid_next, box.exists, box.highest_modseq};
  }
  auto last = run_.seen.find(folder_.path);
  // A refused header due to be asked again lies below UIDNEXT, where neither
  // shortcut looks; and only the server's own UID list tells whether it is
  // still there.
  const bool refusals_due = header_refusals_.any_due();
  bool same_set = !refusals_due && now && last != run_.seen.end() && last->second.uid_validity == now->uid_validity &&
                  last->second.uid_next == now->uid_next && last->second.exists == now->exists;
  bool same_flags = same_set && now->highest_modseq && last->second.highest_modseq == now->highest_modseq;
  if (same_set && (same_flags || run_.draining)) {
    run_.seen[folder_.path] = *now;
    co_return;
  }

  std::set<std::uint32_t> pending;
  {
    db::Guard db = run_.lock();
    pending = db::pending_move_uids(*db, run_.account, folder_.path);
  }
  bool complete = true;  // whether the server's whole UID list was read
  std::vector<std::uint32_t> fresh;
  // With HIGHESTMODSEQ before and now, and no message gone, only what came
  // and what changed since are read: new mail costs the same in any size
  // of folder.
  std::optional<std::vector<std::uint32_t>> added;
  if (now && last != run_.seen.end() && !run_.draining && !refusals_due && synced_before &&
      last->second.highest_modseq && now->highest_modseq && last->second.uid_validity == now->uid_validity &&
      last->second.uid_next <= now->uid_next) {
    added = co_await added_since(last->second, *now);
  }
  if (added) {
    if (now->highest_modseq != last->second.highest_modseq && last->second.uid_next > 1) {
      // RFC 7162 3.1.4: only the messages whose flags changed since.
      std::string set = "1:" + std::to_string(last->second.uid_next - 1);
      std::string query = "(UID FLAGS) (CHANGEDSINCE " + std::to_string(*last->second.highest_modseq) + ")";
      co_await refresh_flags(nullptr, set, query);
    }
    // A message moved here by the replay may hold its new UID already
    // (COPYUID): it is stored, and must not be stored a second time.
    std::set<std::uint32_t> stored_above = stored_from(last->second.uid_next);
    for (std::uint32_t uid : *added)
      if (!pending.count(uid) && !stored_above.count(uid)) fresh.push_back(uid);
  } else {
    std::map<std::uint32_t, LocalState> local = read_local(run_, folder_.id);
    std::vector<std::uint32_t> server;
    if (same_set) {
      for (const auto& [uid, state] : local) server.push_back(uid);
    } else {
      server = co_await server_uids(box, local, complete);
    }
    std::vector<std::uint32_t> gone;
    if (complete) {
      std::unordered_set<std::uint32_t> on_server(server.begin(), server.end());
      for (const auto& [uid, state] : local)
        if (!on_server.count(uid)) gone.push_back(uid);
      remove_gone(gone);
      for (std::uint32_t uid : gone) local.erase(uid);
      // A refused header is never stored, so the stored list standing in
      // for the server's (nothing came or went) always lacks it: only the
      // server's own list can tell that it is gone.
      std::vector<std::uint32_t> refused_gone;
      if (!same_set) {
        for (std::uint32_t uid : header_refusals_.counted)
          if (!on_server.count(uid)) refused_gone.push_back(uid);
      }
      if (!refused_gone.empty()) {
        db::Guard db = run_.lock();
        db::clear_header_refusals(*db, folder_.id, uid_validity_, refused_gone);
      }
    }
    if (!local.empty() && !run_.draining) co_await refresh_flags(&local, "1:*", "(UID FLAGS)");
    for (std::uint32_t uid : server)
      if (!local.count(uid) && !pending.count(uid)) fresh.push_back(uid);
  }
  std::sort(fresh.begin(), fresh.end(), std::greater<>());
  fresh.erase(std::unique(fresh.begin(), fresh.end()), fresh.end());
  // A header the server kept refusing is not asked for again for a while;
  // without it the folder counts as in line, so later rounds take the
  // quick check instead of comparing it in full again.
  std::erase_if(fresh, [&](std::uint32_t uid) { return header_refusals_.given_up.count(uid) != 0; });

  NewMail mail;
  std::size_t done = 0, stored = 0;
  const auto total = static_cast<std::uint32_t>(fresh.size());
  // Each chunk is stored on a blocking thread while the next one is fetched
  // and parsed, so the network, the parser and the store work side by side.
  auto store_on_the_side = [&](const Chunk& chunk) {
    return platform::offload([this, &chunk, synced_before, &mail] { store_chunk(chunk, synced_before, mail); });
  };
  auto stored_now = [&](const Chunk& chunk) {
    run_.after_commit();
    run_.served += chunk.answers.size();
    for (const imap::Refusal& r : chunk.refused) {
      run_.refused_fetch(RefusedFetch::header(folder_.id, uid_validity_, folder_.path, r.uid, r.alone),
                         r.completion);
    }
    if (!chunk.answers.empty()) {
      run_.bodies_complete = false;
      run_.stored_since_learning = true;
    }
    act_on_new_mail(mail);
    stored += chunk.answers.size();
    done += chunk.asked;
    report(run_.notifier, run_.account, "headers", static_cast<std::uint32_t>(done), total, folder_.name);
    run_.notifier.changed(run_.account);
  };
  std::optional<Chunk> ready;  // fetched, not stored yet
  for (std::size_t start = 0; start < fresh.size(); start += header_chunk) {
    std::vector<std::uint32_t> uids(fresh.begin() + start,
                                    fresh.begin() + std::min(fresh.size(), start + header_chunk));
    if (!ready) {
      ready = co_await fetch_chunk(uids);
      continue;
    }
    auto fetching = fetch_chunk(uids);
    auto storing = store_on_the_side(*ready);
    Chunk next = co_await (std::move(storing) && std::move(fetching));
    stored_now(*ready);
    ready = std::move(next);
  }
  if (ready) {
    auto storing = store_on_the_side(*ready);
    co_await std::move(storing);
    stored_now(*ready);
  }

  {
    db::Guard db = run_.lock();
    // Local copies whose move reached the server and whose UID was not found
    // above: the server's copy was stored anew. A "move" payload without a
    // message id must not stop the clean-up (NOT IN with a NULL is never true).
    db->cached(
          "DELETE FROM messages WHERE id IN (SELECT message_id FROM message_folders WHERE folder_id = ?2 AND uid IS "
          "NULL)\n"
          "AND id NOT IN (SELECT json_extract(payload, '$.messageId') FROM pending_ops WHERE account_id = ?1 AND "
          "kind = 'move' AND json_extract(payload, '$.messageId') IS NOT NULL)")
        .bind_all(run_.account, folder_.id)
        .run();
    if (db->changes() > 0) run_.notifier.changed(run_.account);
  }
  if (!mail.items.empty()) run_.notifier.new_mail(run_.account, mail.items);

  // Remembered only when the folder is now fully in line with the server.
  if (now && complete && stored == fresh.size()) {
    run_.seen[folder_.path] = *now;
  } else {
    run_.seen.erase(folder_.path);
  }
}

asio::awaitable<std::vector<std::uint32_t>> FolderSync::server_uids(const imap::Mailbox& box,
                                                                    const std::map<std::uint32_t, LocalState>& local,
                                                                    bool& complete) {
  complete = true;
  if (box.exists_known && box.exists == 0) co_return std::vector<std::uint32_t>{};
  imap::Command search("UID SEARCH");
  std::uint32_t highest = local.empty() ? 0 : local.rbegin()->first;
  if (run_.draining && highest > 0 && highest < UINT32_MAX) {
    // A round that only works off a backlog looks for new UIDs alone.
    complete = false;
    search.raw("UID " + std::to_string(highest + 1) + ":*");
  } else {
    search.raw("ALL");
  }
  imap::Searched found = co_await session_.uid_search(search);
  imap::expect_ok(found.completion);
  if (!complete) {
    // "n:*" also matches the highest UID when it is below n (RFC 3501 6.4.8).
    std::erase_if(found.uids, [&](std::uint32_t uid) { return uid <= highest; });
  }
  co_return std::move(found.uids);
}

asio::awaitable<std::optional<std::vector<std::uint32_t>>> FolderSync::added_since(const FolderState& last,
                                                                                   const FolderState& now) {
  std::vector<std::uint32_t> added;
  if (now.uid_next > last.uid_next) {
    imap::Command search("UID SEARCH");
    search.raw("UID " + std::to_string(last.uid_next) + ":*");
    imap::Searched found = co_await session_.uid_search(search);
    imap::expect_ok(found.completion);
    // "n:*" also matches the highest UID when it is below n (RFC 3501 6.4.8).
    for (std::uint32_t uid : found.uids)
      if (uid >= last.uid_next) added.push_back(uid);
  }
  // Every message the last comparison knew is still there only when the
  // count grew by exactly the new ones (a message that came after the
  // STATUS or SELECT makes it differ too, and so a full comparison).
  if (static_cast<std::uint64_t>(now.exists) != static_cast<std::uint64_t>(last.exists) + added.size()) {
    co_return std::nullopt;
  }
  co_return added;
}

std::set<std::uint32_t> FolderSync::stored_from(std::uint32_t first) {
  std::set<std::uint32_t> uids;
  db::Guard db = run_.lock();
  db::Statement select = db->cached("SELECT uid FROM message_folders WHERE folder_id = ?1 AND uid >= ?2");
  select.bind_all(folder_.id, static_cast<std::int64_t>(first));
  while (select.step()) uids.insert(select.uint32(0));
  return uids;
}

void FolderSync::remove_gone(const std::vector<std::uint32_t>& gone) {
  if (gone.empty()) return;
  for (std::size_t start = 0; start < gone.size(); start += rows_per_hold) {
    std::span<const std::uint32_t> part(gone.data() + start, std::min(rows_per_hold, gone.size() - start));
    db::Guard db = run_.lock();
    db::delete_uids(*db, folder_.id, part);
  }
  run_.notifier.changed(run_.account);
}

asio::awaitable<void> FolderSync::refresh_flags(const std::map<std::uint32_t, LocalState>* local,
                                               std::string_view set, std::string_view query) {
  PendingFlags protect;
  {
    db::Guard db = run_.lock();
    protect = pending_flags(*db, run_.account, folder_.path);
  }
  struct Change {
    std::uint32_t uid;
    LocalState state;
  };
  std::vector<Change> changes;
  const std::function<void(imap::Fetch&&)> each = [&](imap::Fetch&& f) {
    if (!f.flags || protect.uids.count(*f.uid)) return;
    auto [unread, flagged] = imap::flags_of(f);
    if (local) {
      auto it = local->find(*f.uid);
      if (it == local->end()) return;
      if (protect.all_read) unread = it->second.unread && unread;
      if (unread == it->second.unread && flagged == it->second.flagged) return;
    }
    changes.push_back({*f.uid, {unread, flagged}});
  };
  auto completion = co_await session_.uid_fetch(set, query, each);
  imap::expect_ok(completion);
  bool changed = false;
  for (std::size_t start = 0; start < changes.size(); start += rows_per_hold) {
    db::Guard db = run_.lock();
    for (std::size_t i = start; i < std::min(changes.size(), start + rows_per_hold); ++i) {
      // ?5: a pending "mark all read" keeps read messages read.
      db->cached(
            "UPDATE messages SET unread = (?3 AND NOT (?5 AND unread = 0)), flagged = ?4\n"
            "WHERE id IN (SELECT message_id FROM message_folders WHERE folder_id = ?1 AND uid = ?2)\n"
            "AND (unread != (?3 AND NOT (?5 AND unread = 0)) OR flagged != ?4)")
          .bind_all(folder_.id, changes[i].uid, changes[i].state.unread, changes[i].state.flagged, protect.all_read)
          .run();
      changed = changed || db->changes() > 0;
    }
  }
  if (changed) run_.notifier.changed(run_.account);
}

asio::awaitable<Chunk> FolderSync::fetch_chunk(const std::vector<std::uint32_t>& uids) {
  Chunk chunk;
  chunk.asked = uids.size();
  std::unordered_set<std::uint32_t> seen;
  const std::function<void(imap::Fetch&&)> each = [&](imap::Fetch&& f) {
        // Only an answer that carries the header asked for is stored; a UID
        // answered twice is stored once.
        const imap::BodySection* header = f.section("HEADER");
        if (!header || !header->data || !seen.insert(*f.uid).second) return;
        Fetched out;
        out.uid = *f.uid;
        out.header = parse::parse_header(*header->data);
        std::tie(out.unread, out.flagged) = imap::flags_of(f);
        out.date = f.internal_date.value_or(0);
        out.size = static_cast<std::uint32_t>(std::min<std::uint64_t>(f.size.value_or(0), UINT32_MAX));
        chunk.answers.push_back(std::move(out));
      };
  // A message the server refuses is left out: the folder is then not in line,
  // and the next round asks for it again; the refusal counts when the round
  // ends.
  chunk.refused = co_await imap::fetch_each(
      session_, uids, "(UID FLAGS INTERNALDATE RFC822.SIZE " + header_item() + ")", "HEADER", each);
  co_return chunk;
}

void FolderSync::store_chunk(const Chunk& chunk, bool synced_before, NewMail& mail) {
  db::Guard db = run_.lock();
  db::WriteBatch batch(*db);
  std::vector<std::uint32_t> refused_before;
  for (const Fetched& f : chunk.answers) {
    store(batch, f, synced_before, mail);
    if (header_refusals_.counted.count(f.uid)) refused_before.push_back(f.uid);
  }
  // Served at last: its refusals no longer count.
  if (!refused_before.empty()) db::clear_header_refusals(batch.conn(), folder_.id, uid_validity_, refused_before);
  batch.commit();
}

std::int64_t FolderSync::store(db::WriteBatch& batch, const Fetched& f, bool synced_before, NewMail& mail) {
  db::Connection& conn = batch.conn();
  if (f.header.message_id) {
    // A local copy waiting for its UID (moved here locally) takes this one.
    // The Message-ID is the sender's to choose, so the size must match too:
    // another message with the same id does not take over a trusted row.
    db::Statement adopt = conn.cached(
        "UPDATE message_folders SET uid = ?3\n"
        "WHERE rowid = (SELECT mf.rowid FROM message_folders mf JOIN messages m ON m.id = mf.message_id\n"
        "WHERE mf.folder_id = ?1 AND mf.uid IS NULL AND m.message_id = ?2 AND m.size = ?4 LIMIT 1)");
    adopt.bind_all(folder_.id, *f.header.message_id, f.uid, f.size).run();
    if (conn.changes() > 0) return 0;
  }
  db::NewMessage message;
  message.uid = f.uid;
  message.header = f.header;
  auto override = settings_.overrides.find(db::focus_key(f.header.from_address));
  if (override != settings_.overrides.end()) message.header.focused = override->second;
  message.account_id = run_.account;
  message.folder_id = folder_.id;
  message.fallback_date = f.date;
  message.size = f.size;
  message.unread = f.unread;
  message.flagged = f.flagged;
  std::int64_t id = db::insert_message(batch, message);
  if (inbox_ && synced_before) {
    if (blocked::is_blocked(settings_.blocked, f.header.from_address)) {
      mail.blocked.push_back(id);
    } else if (f.unread) {
      if (message.header.focused || !settings_.focused_inbox) mail.items.emplace_back(f.header.from_name, f.header.subject);
      mail.candidates.emplace_back(id, message.header);
    }
  }
  return id;
}

// Junk moves and rules for the messages stored so far; they are done chunk
// by chunk, so a large backlog does not keep every new header in memory
// until the folder ends.
void FolderSync::act_on_new_mail(NewMail& mail) {
  std::int64_t now = unix_now();
  for (std::int64_t id : mail.blocked) {
    run_.check();
    try {
      actions::move_to_role(*run_.state.db, id, "junk", now - actions::undo_hold_seconds);
    } catch (const Error&) {
      // No Junk folder, or the message moved meanwhile: it stays where it is.
    }
  }
  for (const auto& [id, header] : mail.candidates) {
    run_.check();
    try {
      rules::apply(*run_.state.db, settings_.rules, run_.account, id, header, now);
    } catch (const Error&) {
      // One rule that cannot act must not cost the later messages their rules
      // and the notification.
    }
  }
  mail.blocked.clear();
  mail.candidates.clear();
}

}  // namespace

std::vector<ListedFolder> listed_folders(const std::vector<imap::ListEntry>& entries, bool whole) {
  std::vector<ListedFolder> out;
  bool inbox = false;
  for (const imap::ListEntry& e : entries) {
    if (has_attribute(e, "\\Noselect") || has_attribute(e, "\\NonExistent") || has_attribute(e, "\\All") ||
        has_attribute(e, "\\Flagged"))
      continue;
    const std::string& name = e.name;
    if (name.size() >= 10 && name.compare(name.size() - 10, 10, "/Important") == 0 && name.compare(0, 2, "[G") == 0)
      continue;
    ListedFolder f;
    f.path = name;
    if (is_inbox(name)) {
      inbox = true;
      f.name = "Inbox";
      f.role = "inbox";
    } else {
      std::string leaf = name;
      if (e.delimiter && *e.delimiter != '\0') {
        auto at = name.rfind(*e.delimiter);
        if (at != std::string::npos) leaf = name.substr(at + 1);
      }
      f.name = imap::decode_folder_name(leaf);
      f.role = imap::role_from_attributes(e.attributes);
    }
    out.push_back(std::move(f));
  }
  if (!inbox && whole) throw Error("The server's folder list has no INBOX.");
  std::set<std::string> held;
  for (const ListedFolder& f : out)
    if (!f.role.empty()) held.insert(f.role);
  for (ListedFolder& f : out) {
    if (!f.role.empty()) continue;
    std::string role = imap::role_from_name(f.name);
    f.role = held.count(role) ? "custom" : role;
    held.insert(f.role);
  }
  return out;
}

asio::awaitable<void> sync_headers(Run& run, imap::Session& session) {
  run.bodies_left = round_bodies;
  report(run.notifier, run.account, "folders", 0, 0, "");
  imap::Listed listed = co_await session.list();
  // An entry that could not be read is passed over: the folders that were
  // read are synced, and no stored folder is deleted this round, since the
  // one not read may be any of them.
  if (listed.completion.status != imap::Status::ok) {
    throw Error(platform::session_failure(session.server(), "refused to list the folders",
                                          imap::in_plain_words(listed.completion.describe())));
  }
  const bool whole = !listed.completion.unreadable;
  run.unlisted = listed.unreadable;
  std::vector<ListedFolder> listed_list = listed_folders(listed.folders, whole);
  std::vector<Folder> folders;
  bool folders_changed = false;
  {
    db::Guard db = run.lock();
    std::int64_t before = db->total_changes();
    std::vector<std::int64_t> ids;
    for (const ListedFolder& f : listed_list) {
      std::int64_t id = db::upsert_folder(*db, run.account, f.path, f.name, f.role);
      ids.push_back(id);
      folders.push_back(Folder{id, f.path, f.name});
    }
    if (whole) db::keep_only_folders(*db, run.account, ids);
    folders_changed = db->total_changes() != before;
  }
  // The page reloads on "mail-changed": only for a folder list that changed,
  // so that news found later in this round is not held back behind it.
  if (folders_changed) run.notifier.changed(run.account);
  std::stable_sort(folders.begin(), folders.end(),
                   [](const Folder& a, const Folder& b) { return is_inbox(a.path) && !is_inbox(b.path); });
  for (const Folder& folder : folders) {
    run.check();
    // Refused already this round (by INBOX's body step).
    if (run.unreadable.count(folder.path)) continue;
    try {
      FolderSync step(run, session, folder);
      co_await step.go();
    } catch (const Cancelled&) {
      throw;
    } catch (const Error& e) {
      run.skip_folder(folder.path, e);
      continue;
    }
    if (run.bodies_complete) continue;
    bool inbox = is_inbox(folder.path);
    if (inbox) run.bodies_complete = co_await sync_bodies(run, session, 0, 60) == 0;
    if (!run.bodies_complete && session.selected() == folder.path) {
      // The folder's own newest bodies while it is open: the body step
      // would otherwise open it again, which costs about a second on some
      // servers. INBOX may take the round's whole share, any other folder
      // 60 of it. A folder left unopened (nothing changed) waits for the
      // body step.
      std::uint32_t limit = inbox ? run.bodies_left : std::min<std::uint32_t>(60, run.bodies_left);
      run.bodies_left -= co_await sync_folder_bodies(run, session, folder.id, folder.path, run.body_cutoff, limit);
    }
  }
}

asio::awaitable<void> sync_headers(AppState& state, std::int64_t account, imap::Session& session,
                                   Notifier& notifier) {
  Run run{state, account, notifier};
  co_await sync_headers(run, session);
}

}  // namespace sync
}  // namespace quillmere
