#include "sync/bodies.hpp"

#include <functional>
#include <map>
#include <string>
#include <unordered_map>

#include "db/bodies.hpp"
#include "imap/names.hpp"
#include "parse/body.hpp"
#include "parse/sender_check.hpp"

inline namespace quillmere {
namespace sync {
namespace {

// Rows of a backlog grouped by folder path, each group in backlog order.
std::map<std::string, std::vector<BodyPair>> by_folder(const std::vector<db::Fetchable>& rows, std::size_t from,
                                                       std::size_t to) {
  std::map<std::string, std::vector<BodyPair>> groups;
  for (std::size_t i = from; i < to; ++i) groups[rows[i].path].emplace_back(rows[i].message_id, rows[i].uid);
  return groups;
}

std::vector<std::uint32_t> uids_of(const std::vector<BodyPair>& pairs, std::size_t from, std::size_t to) {
  std::vector<std::uint32_t> uids;
  for (std::size_t i = from; i < to; ++i) uids.push_back(pairs[i].second);
  return uids;
}

}  // namespace

asio::awaitable<std::size_t> fetch_bodies(const Run& run, imap::Session& session, std::string_view path,
                                          const std::vector<BodyPair>& pairs) {
  if (pairs.empty()) co_return 0;
  co_await select_once(session, path);
  std::unordered_map<std::uint32_t, parse::Body> bodies;
  auto set = imap::uid_set(uids_of(pairs, 0, pairs.size()));
  const std::function<void(imap::Fetch&&)> each = [&](imap::Fetch&& f) {
    const imap::BodySection* whole = f.section("");
    if (whole && whole->data) bodies[*f.uid] = parse::parse_body(*whole->data);
  };
  auto completion = co_await session.uid_fetch(set, "(UID BODY.PEEK[])", each);
  // Empty bodies stand in for missing messages only after an OK completion.
  bool answered = completion.ok();
  std::size_t stored = 0;
  {
    // One commit for the chunk, not one (and its WAL sync) per body.
    db::Guard db = run.lock();
    db::Transaction transaction(*db);
    for (const auto& [message_id, uid] : pairs) {
      auto it = bodies.find(uid);
      if (it != bodies.end()) {
        db::save_body(*db, message_id, it->second);
      } else if (answered) {
        db::save_body(*db, message_id, parse::Body{});
      } else {
        continue;
      }
      ++stored;
    }
    transaction.commit();
  }
  run.after_commit();
  imap::expect_ok(completion);
  co_return stored;
}

asio::awaitable<std::size_t> fetch_bodies(AppState& state, imap::Session& session, std::string_view path,
                                          const std::vector<BodyPair>& pairs) {
  SilentNotifier silent;
  Run run{state, 0, silent};
  co_return co_await fetch_bodies(run, session, path, pairs);
}

asio::awaitable<std::uint32_t> sync_bodies(Run& run, imap::Session& session, std::int64_t cutoff,
                                           std::uint32_t limit) {
  std::vector<db::Fetchable> rows;
  {
    db::Guard db = run.lock();
    rows = db::missing_bodies(*db, run.account, limit, cutoff);
  }
  std::optional<db::BodyCounts> counts;
  for (std::size_t start = 0; start < rows.size(); start += body_chunk) {
    std::size_t end = std::min(rows.size(), start + body_chunk);
    std::size_t stored = 0;
    for (const auto& [path, pairs] : by_folder(rows, start, end)) {
      run.check();
      stored += co_await fetch_bodies(run, session, path, pairs);
    }
    // Counted once per call; the chunks' stores are added to it.
    if (!counts) {
      db::Guard db = run.lock();
      counts = db::body_counts(*db, run.account);
    } else {
      counts->with_body += static_cast<std::uint32_t>(stored);
    }
    report(run.notifier, run.account, "bodies", counts->with_body, counts->all, "");
    run.notifier.changed(run.account);
  }
  db::Guard db = run.lock();
  co_return static_cast<std::uint32_t>(db::missing_bodies(*db, run.account, 1, cutoff).size());
}

asio::awaitable<std::uint32_t> sync_bodies(AppState& state, std::int64_t account, imap::Session& session,
                                           Notifier& notifier, std::int64_t cutoff, std::uint32_t limit) {
  Run run{state, account, notifier};
  co_return co_await sync_bodies(run, session, cutoff, limit);
}

asio::awaitable<void> ensure_body(AppState& state, imap::Session& session, std::int64_t message_id) {
  std::optional<db::Location> where;
  {
    db::Guard db = db::lock(state);
    if (db::has_body(*db, message_id)) co_return;
    where = db::location(*db, message_id);
  }
  if (!where) throw Error("This message is no longer on the server.");
  std::vector<BodyPair> pair{{message_id, where->uid}};
  co_await fetch_bodies(state, session, where->path, pair);
}

asio::awaitable<std::uint32_t> sync_header_info(Run& run, imap::Session& session, std::uint32_t limit) {
  std::vector<db::Fetchable> rows;
  {
    db::Guard db = run.lock();
    rows = db::missing_header_info(*db, run.account, limit);
  }
  for (const auto& [path, pairs] : by_folder(rows, 0, rows.size())) {
    run.check();
    co_await select_once(session, path);
    for (std::size_t start = 0; start < pairs.size(); start += info_chunk) {
      std::size_t end = std::min(pairs.size(), start + info_chunk);
      std::unordered_map<std::uint32_t, parse::HeaderInfo> infos;
      auto set = imap::uid_set(uids_of(pairs, start, end));
      const std::function<void(imap::Fetch&&)> each = [&](imap::Fetch&& f) {
        const imap::BodySection* header = f.section("HEADER");
        if (header && header->data) infos[*f.uid] = parse::header_info(*header->data);
      };
      auto completion = co_await session.uid_fetch(set, "(UID BODY.PEEK[HEADER])", each);
      bool answered = completion.ok();
      {
        db::Guard db = run.lock();
        db::Transaction transaction(*db);
        for (std::size_t i = start; i < end; ++i) {
          auto it = infos.find(pairs[i].second);
          // Empty texts stand in for a missing answer only after an OK
          // completion; otherwise the message waits for the next round.
          if (it == infos.end() && !answered) continue;
          parse::HeaderInfo info = it == infos.end() ? parse::HeaderInfo{} : it->second;
          db->cached("UPDATE messages SET auth = ?2, unsubscribe = ?3 WHERE id = ?1")
              .bind_all(pairs[i].first, info.auth, info.unsubscribe)
              .run();
        }
        transaction.commit();
      }
      run.after_commit();
      imap::expect_ok(completion);
    }
  }
  db::Guard db = run.lock();
  co_return static_cast<std::uint32_t>(db::missing_header_info(*db, run.account, 1).size());
}

}  // namespace sync
}  // namespace quillmere
