#include "sync/bodies.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

#include <asio/experimental/awaitable_operators.hpp>

#include "db/accounts_folders.hpp"
#include "db/bodies.hpp"
#include "imap/fetch.hpp"
#include "imap/names.hpp"
#include "parse/body.hpp"
#include "parse/mime.hpp"
#include "parse/sender_check.hpp"
#include "platform/offload.hpp"
#include "sync/task.hpp"

inline namespace quillmere {
namespace sync {
namespace {

using namespace asio::experimental::awaitable_operators;

// What the download works ahead of the store, at most: parsed bodies waiting
// for their commit, so that one lock hold and the memory held stay bounded
// whatever the mailbox holds.
constexpr std::size_t ahead_bodies = 4 * body_chunk;
constexpr std::size_t ahead_bytes = 32u << 20;

// Rows of a backlog grouped by folder path, each group in backlog order.
std::map<std::string, std::vector<BodyPair>> by_folder(const std::vector<db::Fetchable>& rows, std::size_t from,
                                                       std::size_t to) {
  std::map<std::string, std::vector<BodyPair>> groups;
  for (std::size_t i = from; i < to; ++i) groups[rows[i].path].emplace_back(rows[i].message_id, rows[i].uid);
  return groups;
}

// The folder's pairs as fetches of up to a chunk each, appended in order.
void add_chunks(std::vector<std::pair<std::string, std::vector<BodyPair>>>& fetches, std::string_view path,
                const std::vector<BodyPair>& pairs) {
  for (std::size_t start = 0; start < pairs.size(); start += body_chunk) {
    auto from = pairs.begin() + static_cast<std::ptrdiff_t>(start);
    auto to = pairs.begin() + static_cast<std::ptrdiff_t>(std::min(pairs.size(), start + body_chunk));
    fetches.emplace_back(std::string(path), std::vector<BodyPair>(from, to));
  }
}

std::vector<std::uint32_t> uids_of(const std::vector<BodyPair>& pairs, std::size_t from, std::size_t to) {
  std::vector<std::uint32_t> uids;
  for (std::size_t i = from; i < to; ++i) uids.push_back(pairs[i].second);
  return uids;
}

// One UID FETCH of a folder's messages: the raw messages as they arrived and
// those the server refused, or the failure that ended the fetch.
struct Arrived {
  const std::vector<BodyPair>* pairs = nullptr;
  std::unordered_map<std::uint32_t, std::string> raw;
  std::size_t bytes = 0;
  std::vector<imap::Refusal> refused;
  // The folder could not be read this round: nothing of it is stored.
  bool skipped = false;
  std::exception_ptr failure;
};

// The same, parsed and ready to store.
struct Parsed {
  const std::vector<BodyPair>* pairs = nullptr;
  std::unordered_map<std::uint32_t, parse::Body> bodies;
  std::size_t bytes = 0;
  std::vector<imap::Refusal> refused;
  bool skipped = false;
};

asio::awaitable<Arrived> fetch_raw(imap::Session& session, std::string_view path, const std::vector<BodyPair>& pairs) {
  Arrived out;
  out.pairs = &pairs;
  co_await select_once(session, path);
  // Only kept here: parsing waits until the answer is read, so the socket is
  // drained at full speed.
  const std::function<void(imap::Fetch&&)> each = [&](imap::Fetch&& f) {
    for (imap::BodySection& section : f.sections) {
      if (section.section.empty() && section.data) {
        out.bytes += section.data->size();
        out.raw[*f.uid] = std::move(*section.data);
        return;
      }
    }
  };
  out.refused = co_await imap::fetch_each(session, uids_of(pairs, 0, pairs.size()), "(UID BODY.PEEK[])", "", each);
  co_return out;
}

// Runs on a blocking thread, never on the loop that fetched the answer.
Parsed parse_arrived(Arrived&& arrived, const std::function<void()>& parsing) {
  Parsed out;
  out.pairs = arrived.pairs;
  out.bytes = arrived.bytes;
  out.refused = std::move(arrived.refused);
  out.skipped = arrived.skipped;
  for (auto& [uid, raw] : arrived.raw) {
    if (parsing) parsing();
    out.bodies[uid] = parse::parse_body(raw);
    std::string().swap(raw);
  }
  return out;
}

// Stores fetched bodies in one transaction, each fetch's all or none. A
// message whose body did not come keeps none and waits for a later round
// (its refusal counts when the round ends): only the header step's UID list
// read from the server tells that a message is gone. Returns the number of
// bodies stored.
std::size_t store_parsed(const Run& run, const std::vector<Parsed>& fetched) {
  std::size_t stored = 0;
  // One commit for them all, not one (and its WAL sync) per body.
  db::Guard db = run.lock();
  db::WriteBatch batch(*db);
  for (const Parsed& p : fetched) {
    if (p.skipped) continue;
    for (const auto& [message_id, uid] : *p.pairs) {
      auto it = p.bodies.find(uid);
      if (it == p.bodies.end()) continue;
      db::save_body(batch, message_id, it->second);
      db::clear_refusals(batch.conn(), message_id);
      ++stored;
    }
  }
  batch.commit();
  return stored;
}

// The download of a backlog: the next fetches run while the store commits
// what came before, and each fetched answer is parsed on a blocking thread
// while the next one is read.
class Pipeline {
 public:
  Pipeline(Run& run, imap::Session& session, std::vector<std::pair<std::string, std::vector<BodyPair>>> fetches)
      : run_(run), session_(session), fetches_(std::move(fetches)) {}

  asio::awaitable<void> go();

 private:
  struct Stored {
    std::size_t count = 0;
    std::exception_ptr failure;
  };

  bool room() const { return waiting_bodies_ < ahead_bodies && waiting_bytes_ < ahead_bytes; }
  bool more() const { return next_ < fetches_.size() && !stop_; }
  // Fetches (and parses) ahead until the store is done with its batch, or
  // the waiting bodies fill the bound; at least one when nothing waits.
  asio::awaitable<void> fetch_ahead(std::shared_ptr<std::atomic<bool>> store_done);
  asio::awaitable<Arrived> fetch_next();
  void wait(Parsed&& parsed);
  asio::awaitable<Stored> store(std::vector<Parsed>& batch, std::shared_ptr<std::atomic<bool>> done);

  Run& run_;
  imap::Session& session_;
  std::vector<std::pair<std::string, std::vector<BodyPair>>> fetches_;
  std::size_t next_ = 0;
  std::optional<Arrived> arrived_;  // read, not parsed yet
  std::vector<Parsed> waiting_;     // parsed, not stored yet
  std::size_t waiting_bodies_ = 0, waiting_bytes_ = 0;
  // A fetch failed: nothing more is fetched.
  bool stop_ = false;
  std::exception_ptr failure_;
};

asio::awaitable<Arrived> Pipeline::fetch_next() {
  const auto& [path, pairs] = fetches_[next_++];
  Arrived arrived;
  arrived.pairs = &pairs;
  arrived.skipped = run_.unreadable.count(path) != 0;
  if (arrived.skipped) co_return arrived;
  try {
    run_.check();
    arrived = co_await fetch_raw(session_, path, pairs);
  } catch (const Cancelled&) {
    arrived.failure = std::current_exception();
  } catch (const Error& e) {
    try {
      run_.skip_folder(path, e);
      arrived.skipped = true;
    } catch (...) {
      arrived.failure = std::current_exception();
    }
  } catch (...) {
    arrived.failure = std::current_exception();
  }
  if (arrived.failure) stop_ = true;
  co_return arrived;
}

void Pipeline::wait(Parsed&& parsed) {
  waiting_bodies_ += parsed.pairs->size();
  waiting_bytes_ += parsed.bytes;
  waiting_.push_back(std::move(parsed));
}

asio::awaitable<void> Pipeline::fetch_ahead(std::shared_ptr<std::atomic<bool>> store_done) {
  auto parse_on_the_side = [this](Arrived&& a) {
    return platform::offload([a = std::move(a), &parsing = run_.parsing]() mutable {
      return parse_arrived(std::move(a), parsing);
    });
  };
  while (more() && ((waiting_.empty() && !arrived_) || (!*store_done && room()))) {
    if (!arrived_) {
      arrived_ = co_await fetch_next();
    } else {
      auto parsing = parse_on_the_side(std::move(*arrived_));
      arrived_.reset();
      auto fetching = fetch_next();
      auto [parsed, next] = co_await (std::move(parsing) && std::move(fetching));
      wait(std::move(parsed));
      arrived_ = std::move(next);
    }
    if (arrived_->failure) {
      // What came whole before the failure is still stored.
      failure_ = arrived_->failure;
      arrived_.reset();
    }
  }
  // The last answer read is parsed while the next batch is stored, unless
  // that batch would be empty without it.
  if (arrived_ && (waiting_.empty() || !more())) {
    auto parsing = parse_on_the_side(std::move(*arrived_));
    arrived_.reset();
    wait(co_await std::move(parsing));
  }
}

asio::awaitable<Pipeline::Stored> Pipeline::store(std::vector<Parsed>& batch,
                                                  std::shared_ptr<std::atomic<bool>> done) {
  Stored out;
  if (!batch.empty()) {
    try {
      auto storing = platform::offload([this, &batch] { return store_parsed(run_, batch); });
      out.count = co_await std::move(storing);
    } catch (...) {
      out.failure = std::current_exception();
    }
  }
  *done = true;
  co_return out;
}

asio::awaitable<void> Pipeline::go() {
  std::optional<db::BodyCounts> counts;
  std::vector<Parsed> batch;
  while (true) {
    auto store_done = std::make_shared<std::atomic<bool>>(false);
    auto storing = store(batch, store_done);
    auto fetching = fetch_ahead(store_done);
    Stored stored = co_await (std::move(storing) && std::move(fetching));
    if (stored.failure) std::rethrow_exception(stored.failure);
    run_.filled += stored.count;
    for (const Parsed& p : batch) {
      run_.served += p.bodies.size();
      for (const imap::Refusal& r : p.refused) {
        for (const auto& [message_id, uid] : *p.pairs) {
          if (uid != r.uid) continue;
          run_.refused.insert(message_id);
          run_.refused_fetch(RefusedFetch::message(message_id, uid, r.alone), r.completion);
        }
      }
    }
    if (!batch.empty()) {
      run_.after_commit();
      // Counted once per call; the batches' stores are added to it.
      if (!counts) {
        db::Guard db = run_.lock();
        counts = db::body_counts(*db, run_.account);
      } else {
        counts->with_body += static_cast<std::uint32_t>(stored.count);
      }
      report(run_.notifier, run_.account, "bodies", counts->with_body, counts->all, "");
      run_.notifier.changed(run_.account);
    }
    if (waiting_.empty()) break;
    batch = std::move(waiting_);
    waiting_.clear();
    waiting_bodies_ = waiting_bytes_ = 0;
  }
  if (failure_) std::rethrow_exception(failure_);
}

}  // namespace

std::string header_item() { return "BODY.PEEK[HEADER]<0." + std::to_string(parse::mime::header_limit + 2) + ">"; }

asio::awaitable<std::size_t> fetch_bodies(const Run& run, imap::Session& session, std::string_view path,
                                          const std::vector<BodyPair>& pairs) {
  if (pairs.empty()) co_return 0;
  Arrived arrived = co_await fetch_raw(session, path, pairs);
  // Parsed and stored on a blocking thread: the loop that asked (the page's
  // commands share one) goes on answering while a hostile message is read.
  std::vector<Parsed> fetched;
  auto parsing = platform::offload([&run, &fetched, a = std::move(arrived)]() mutable {
    fetched.push_back(parse_arrived(std::move(a), run.parsing));
    return store_parsed(run, fetched);
  });
  const std::size_t stored = co_await std::move(parsing);
  run.after_commit();
  // Asked for now (the message is being opened): a refusal is the caller's error.
  if (!fetched.front().refused.empty()) imap::expect_ok(fetched.front().refused.front().completion);
  co_return stored;
}

asio::awaitable<std::size_t> fetch_bodies(AppState& state, imap::Session& session, std::string_view path,
                                          const std::vector<BodyPair>& pairs) {
  SilentNotifier silent;
  Run run{state, 0, silent};
  if (state.engine) run.parsing = state.engine->parsing;
  co_return co_await fetch_bodies(run, session, path, pairs);
}

asio::awaitable<std::uint32_t> sync_bodies(Run& run, imap::Session& session, std::int64_t cutoff,
                                           std::uint32_t limit) {
  std::vector<db::Fetchable> rows;
  {
    db::Guard db = run.lock();
    rows = db::missing_bodies(*db, run.account, limit, cutoff, unix_now());
  }
  std::erase_if(rows, [&](const db::Fetchable& row) { return run.refused.count(row.message_id) != 0; });
  // The round's share of the backlog (its newest messages) is fetched folder
  // by folder, each folder's newest first in chunks: each folder is
  // selected once, which costs much on servers with a slow SELECT. The
  // folder the session has selected comes first, the others in the order
  // of their newest message.
  std::vector<std::string> order;
  std::map<std::string, std::vector<BodyPair>> groups = by_folder(rows, 0, rows.size());
  for (const db::Fetchable& row : rows)
    if (std::find(order.begin(), order.end(), row.path) == order.end()) order.push_back(row.path);
  if (auto at = std::find(order.begin(), order.end(), session.selected().value_or(std::string()));
      at != order.end()) {
    std::rotate(order.begin(), at, at + 1);
  }
  std::vector<std::pair<std::string, std::vector<BodyPair>>> fetches;
  for (const std::string& path : order) add_chunks(fetches, path, groups[path]);
  if (!fetches.empty()) {
    Pipeline pipeline(run, session, std::move(fetches));
    co_await pipeline.go();
  }
  db::Guard db = run.lock();
  co_return static_cast<std::uint32_t>(db::missing_bodies(*db, run.account, 1, cutoff, unix_now()).size());
}

asio::awaitable<std::uint32_t> sync_bodies(AppState& state, std::int64_t account, imap::Session& session,
                                           Notifier& notifier, std::int64_t cutoff, std::uint32_t limit) {
  Run run{state, account, notifier};
  co_return co_await sync_bodies(run, session, cutoff, limit);
}

asio::awaitable<std::uint32_t> sync_folder_bodies(Run& run, imap::Session& session, std::int64_t folder_id,
                                                   std::string_view path, std::int64_t cutoff, std::uint32_t limit) {
  if (limit == 0) co_return 0;
  std::vector<BodyPair> pairs;
  {
    db::Guard db = run.lock();
    for (const db::BodylessUid& row :
         db::missing_folder_bodies(*db, run.account, folder_id, limit, cutoff, unix_now()))
      if (!run.refused.count(row.message_id)) pairs.emplace_back(row.message_id, row.uid);
  }
  std::vector<std::pair<std::string, std::vector<BodyPair>>> fetches;
  add_chunks(fetches, path, pairs);
  if (fetches.empty()) co_return 0;
  Pipeline pipeline(run, session, std::move(fetches));
  co_await pipeline.go();
  co_return static_cast<std::uint32_t>(pairs.size());
}

asio::awaitable<void> ensure_body(AppState& state, imap::Session& session, std::int64_t message_id) {
  std::optional<db::Location> where;
  std::optional<std::uint32_t> stored_validity;
  {
    db::Guard db = db::lock(state);
    if (db::has_body(*db, message_id)) co_return;
    where = db::location(*db, message_id);
    if (where) stored_validity = db::uid_validity_at(*db, where->account_id, where->path);
  }
  if (!where) throw Error("This message is no longer on the server.");
  std::vector<BodyPair> pair{{message_id, where->uid}};
  // Under another UIDVALIDITY than the one stored, the stored UID may name
  // another message (the folder was renumbered on the server and the sync
  // has not caught up): its body must not be stored as this one's.
  const auto same_folder = [&] { return !stored_validity || session.mailbox().uid_validity == stored_validity; };
  // A session that kept the folder selected from earlier work knows the
  // folder as it was then: a server tells it of mail that arrived since
  // only when it asks, and answers a UID it does not know yet with nothing.
  // Another session (the sync's) may have stored that message's header
  // meanwhile, so an empty answer there is asked once more after a SELECT,
  // which shows the folder as it is now on every server (a NOOP announces
  // nothing on some). Nothing came, so nothing is stored twice.
  const bool kept_selected = session.selected() == where->path;
  co_await select_once(session, where->path);
  if (!same_folder()) throw Error("This message is no longer on the server.");
  std::size_t stored = co_await fetch_bodies(state, session, where->path, pair);
  if (stored == 0 && kept_selected) {
    co_await session.select(where->path);
    if (!same_folder()) throw Error("This message is no longer on the server.");
    stored = co_await fetch_bodies(state, session, where->path, pair);
  }
  // Completed OK without the message: nothing to show, and nothing stored
  // in its place, so that it is asked for again.
  if (stored == 0) throw Error("The server did not send this message. Try again later.");
}

asio::awaitable<std::uint32_t> sync_header_info(Run& run, imap::Session& session, std::uint32_t limit) {
  std::vector<db::Fetchable> rows;
  {
    db::Guard db = run.lock();
    rows = db::missing_header_info(*db, run.account, limit, unix_now());
  }
  std::erase_if(rows, [&](const db::Fetchable& row) { return run.refused.count(row.message_id) != 0; });
  for (const auto& [path, pairs] : by_folder(rows, 0, rows.size())) {
    run.check();
    if (run.unreadable.count(path)) continue;
    try {
      co_await select_once(session, path);
    } catch (const Cancelled&) {
      throw;
    } catch (const Error& e) {
      run.skip_folder(path, e);
      continue;
    }
    for (std::size_t start = 0; start < pairs.size(); start += info_chunk) {
      std::size_t end = std::min(pairs.size(), start + info_chunk);
      std::unordered_map<std::uint32_t, parse::HeaderInfo> infos;
      const std::function<void(imap::Fetch&&)> each = [&](imap::Fetch&& f) {
        const imap::BodySection* header = f.section("HEADER");
        if (header && header->data) infos[*f.uid] = parse::header_info(*header->data);
      };
      const std::vector<imap::Refusal> refusals =
          co_await imap::fetch_each(session, uids_of(pairs, start, end), "(UID " + header_item() + ")", "HEADER", each);
      std::unordered_map<std::uint32_t, const imap::Refusal*> refused;
      for (const imap::Refusal& r : refusals) refused[r.uid] = &r;
      {
        db::Guard db = run.lock();
        db::Transaction transaction(*db);
        for (std::size_t i = start; i < end; ++i) {
          auto it = infos.find(pairs[i].second);
          // A message whose header did not come waits for a later round
          // (its refusal counts when the round ends); its sender check is
          // not written empty.
          if (it == infos.end()) {
            if (auto r = refused.find(pairs[i].second); r != refused.end()) {
              run.refused.insert(pairs[i].first);
              run.refused_fetch(RefusedFetch::message(pairs[i].first, pairs[i].second, r->second->alone),
                                r->second->completion);
            }
            continue;
          }
          db->cached("UPDATE messages SET auth = ?2, unsubscribe = ?3 WHERE id = ?1")
              .bind_all(pairs[i].first, it->second.auth, it->second.unsubscribe)
              .run();
          db::clear_refusals(*db, pairs[i].first);
          ++run.served;
          ++run.filled;
        }
        transaction.commit();
      }
      run.after_commit();
    }
  }
  db::Guard db = run.lock();
  co_return static_cast<std::uint32_t>(db::missing_header_info(*db, run.account, 1, unix_now()).size());
}

}  // namespace sync
}  // namespace quillmere
