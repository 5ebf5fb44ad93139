/*
 * Routes each command the page sends by name to a body that decodes its arguments, calls the
 * store, sync, draft, update or desktop code, and returns the answer as JSON text. A static table
 * pairs each name with a Command, and find indexes that table once by name. dispatch looks a
 * command up and, by its Runs, either runs it at once or hands it to the context's task starter.
 * run catches what the body throws and rejects the reply with a message; a store "no rows" error
 * becomes the command's own gone sentence. The with_store and with_desktop wrappers check that the
 * application state exists before the body decodes anything.
 */
#include "commands/command_table.hpp"

#include <map>
#include <nlohmann/json.hpp>

#include "app/app_state.hpp"
#include "app/startup_timing.hpp"
#include "autostart/autostart.hpp"
#include "blocked/blocked.hpp"
#include "commands/accounts.hpp"
#include "commands/app_info.hpp"
#include "commands/arguments.hpp"
#include "commands/links.hpp"
#include "commands/mail_commands.hpp"
#include "commands/picked_files.hpp"
#include "commands/pooled_message_server.hpp"
#include "commands/server_raw_fetcher.hpp"
#include "commands/store_commands.hpp"
#include "commands/unsubscribe.hpp"
#include "db/accounts_folders.hpp"
#include "db/connection.hpp"
#include "db/messages.hpp"
#include "db/outbox_drafts.hpp"
#include "db/rules_signatures.hpp"
#include "db/settings.hpp"
#include "desktop/desktop.hpp"
#include "drafts/edit.hpp"
#include "drafts/reopen.hpp"
#include "drafts/save.hpp"
#include "drafts/signature.hpp"
#include "drafts/taken_files.hpp"
#include "model/json_write.hpp"
#include "platform/run_to_end.hpp"
#include "platform/user_dirs.hpp"
#include "smtp/outbox.hpp"
#include "smtp/send.hpp"
#include "sync/server_search.hpp"
#include "sync/wake.hpp"
#include "updates/check.hpp"
#include "updates/feed.hpp"
#include "updates/install.hpp"

namespace commands {
namespace {

using nlohmann::json;

// A body: decodes its arguments, does its work and gives the answer's JSON
// text. Failures are thrown as Error.
using Body = std::function<std::string(Context&, const std::string& name, const Arguments&)>;

// One table entry: how the command is scheduled, the work it does, and its optional sentence for a
// stale id.
struct Command {
  // Runs::sync runs inside dispatch on the caller's thread. Runs::async goes to context.start_task
  // and Runs::in_order to context.start_in_order, but only when that starter is set.
  Runs runs;
  Body body;
  // What the store's "no such row" means for this command's arguments, in
  // the page's words; none for the general sentence.
  const char* gone = nullptr;
};

// The gone sentence for commands whose arguments name a message by id.
constexpr const char* message_gone = "This message no longer exists.";
constexpr const char* account_gone = "This account no longer exists.";
constexpr const char* folder_gone = "This folder no longer exists.";
// Used by run when a command has no gone sentence of its own, as delete_messages does.
constexpr const char* anything_gone = "This item no longer exists.";

// Turns a context piece that is not yet set into an Error naming the command; run catches Error
// and rejects the reply with that text.
template <class Piece>
Piece& needed(Piece* piece, const std::string& name) {
  if (!piece) throw Error("The application is still starting; command " + name + " cannot run yet.");
  return *piece;
}

// AppState is null until start-up finishes, so every store-backed command is refused until then.
AppState& state_of(Context& context, const std::string& name) { return needed(context.state, name); }

// The desktop pieces of the context, each looked up only when the body asks
// for it, so that a command's arguments are decoded (and refused) first.
struct Desktop {
  // Both references come from the wrapper's call, so a Desktop is only valid while the body it was
  // made for is running.
  Context& context;
  const std::string& name;
  desktop::Events& events() const { return needed(context.events, name); }
  desktop::Waker& waker() const { return needed(context.waker, name); }
  desktop::Opener& opener() const { return needed(context.opener, name); }
  desktop::FileDialogs& dialogs() const { return needed(context.dialogs, name); }
};

// The user's login entry (autostart), as set_setting writes it.
class LoginEntry final : public desktop::Autostart {
 public:
  // Forwards the setting's on/off value to the platform autostart, without letting an exception
  // escape.
  void apply(bool enabled) noexcept override { autostart::apply(enabled); }
};

// The JSON literal null, the answer of every command that has no value to return.
std::string null_answer() { return "null"; }

// Saving a draft wakes its account's sync task when the upload may start.
drafts::SaveContext draft_saving(const Desktop& d) {
  // Calls d.waker() at once, so it throws if no waker is set yet. Callers do this after decoding
  // their arguments, so an argument error is still reported first.
  drafts::SaveContext save;
  // The lambda holds a reference to the context's waker, not to the Desktop, so it stays valid
  // after draft_saving returns.
  save.wake_later = [&waker = d.waker()](std::int64_t account_id, std::chrono::seconds delay) {
    // Wakes a one-account list after the delay in whole seconds. For example, account 5 and a
    // delay of 30s gives wake_later({5}, 30).
    waker.wake_later({account_id}, delay.count());
  };
  return save;
}

// The state as the sync tasks hold it. It lives until the program exits, so
// the pointer owns nothing.
std::shared_ptr<AppState> shared(AppState& state) { return std::shared_ptr<AppState>(std::shared_ptr<AppState>(), &state); }

// Renders an absent value as null and a present one as a quoted, escaped JSON string. For example,
// a missing setting gives null.
std::string text_or_null(const std::optional<std::string>& text) {
  std::string out;
  model::JsonWriter(out).optional_string(text);
  return out;
}

// Decimal digits are valid JSON as they are, so 42 becomes 42 with no quoting.
std::string integer_answer(std::int64_t n) { return std::to_string(n); }

// Gives a compact JSON array, so ids 3 and 7 become [3,7] and an empty list becomes [].
std::string integers_answer(const std::vector<std::int64_t>& ids) { return json(ids).dump(); }

std::string boolean_answer(bool b) { return b ? "true" : "false"; }

// A body that runs one store operation under the database lock.
template <class F>
Body with_store(F work) {
  // The work is copied into the closure, so the body stays usable for as long as the static table
  // holds it.
  return [work](Context& context, const std::string& name, const Arguments& args) -> std::string {
    // The state is checked before any argument is decoded, so before start-up the page hears
    // "still starting" rather than an argument error.
    AppState& state = state_of(context, name);
    return work(state, args);
  };
}

// A body that also needs the page's events, the wake-ups or the opener.
template <class F>
Body with_desktop(F work) {
  // Same as with_store, but the body also gets a Desktop whose events, waker, opener and dialogs
  // are looked up only when the body asks for them.
  return [work](Context& context, const std::string& name, const Arguments& args) -> std::string {
    AppState& state = state_of(context, name);
    return work(state, Desktop{context, name}, args);
  };
}

// A function-local static, built on first use; C++ makes that first build thread-safe.
const std::vector<std::pair<std::string_view, Command>>& table() {
  // The names are string literals viewed by string_view, so they live as long as the program and
  // can be keys in find's map. The order of entries is the order command_names reports.
  static const std::vector<std::pair<std::string_view, Command>> commands = {
      // Accounts, folders and application.
      {"app_info", {Runs::sync, with_store([](AppState& s, const Arguments&) {
                      return model::to_json(app_info(s));
                    })}},
      {"list_accounts", {Runs::sync, with_store([](AppState& s, const Arguments&) {
                           // The locked handle stays in scope until the lambda returns, so both
                           // the listing and its conversion to JSON happen while the lock is held.
                           auto db = db::lock(s);
                           return model::to_json(db::list_accounts(*db));
                         })}},
      {"add_account", {Runs::async, with_store([](AppState& s, const Arguments& a) {
                         // The record is decoded before any work starts, so a malformed account is
                         // refused with nothing changed.
                         auto account = a.record<NewAccount>("account");
                         // run_on_command_loop returns the operation's result, so the body waits
                         // here. The shared pointer from shared owns nothing and never deletes the
                         // state.
                         return model::to_json(platform::run_on_command_loop(add_account(shared(s), std::move(account))));
                       })}},
      {"google_sign_in", {Runs::async, with_desktop([](AppState& s, const Desktop& d, const Arguments& a) {
                            auto address = a.text("address");
                            auto display_name = a.text("displayName");
                            AccountServices services;
                            // Only the opener is filled in for sign-in; the other services stay at
                            // their defaults.
                            services.opener = &d.opener();
                            return model::to_json(platform::run_on_command_loop(
                                google_sign_in(shared(s), std::move(address), std::move(display_name), services)));
                          })}},
      {"remove_account", {Runs::async, with_desktop([](AppState& s, const Desktop& d, const Arguments& a) {
                            const auto id = a.integer("id");
                            AccountServices services;
                            // Removal gets only the events service, so the page can hear of the
                            // change.
                            services.events = &d.events();
                            platform::run_on_command_loop(remove_account(shared(s), id, services));
                            return null_answer();
                          }), account_gone}},
      {"reorder_accounts", {Runs::sync, with_store([](AppState& s, const Arguments& a) {
                              const auto ids = a.integers("ids");
                              auto db = db::lock(s);
                              db::reorder_accounts(*db, ids);
                              return null_answer();
                            })}},
      {"sync_now", {Runs::sync, with_store([](AppState& s, const Arguments&) {
                      // Runs inline, so the page gets null as soon as sync_now returns.
                      sync::sync_now(s);
                      return null_answer();
                    })}},
      {"list_folders", {Runs::sync, with_store([](AppState& s, const Arguments&) {
                          return model::to_json(list_folders(s));
                        })}},
      {"set_favorite", {Runs::sync, with_desktop([](AppState& s, const Desktop& d, const Arguments& a) {
                          const auto folder = a.integer("folderId");
                          const auto favorite = a.boolean("favorite");
                          // A stale folder id that surfaces as "no rows" is reported with
                          // folder_gone.
                          set_favorite(s, d.events(), folder, favorite);
                          return null_answer();
                        }), folder_gone}},
      {"mark_folder_read", {Runs::sync, with_desktop([](AppState& s, const Desktop& d, const Arguments& a) {
                              const auto folder = a.integer("folderId");
                              mark_folder_read(s, d.events(), d.waker(), folder);
                              return null_answer();
                            }), folder_gone}},
      {"mark_ready", {Runs::sync, [](Context& c, const std::string&, const Arguments&) {
                        // A plain body rather than a wrapper, so it runs even while the state is
                        // still null. It only needs the context's end_program.
                        entry::mark_ready(c.end_program);
                        return null_answer();
                      }}},
      {"open_link", {Runs::sync, with_desktop([](AppState&, const Desktop& d, const Arguments& a) {
                       const auto url = a.text("url");
                       open_link(d.opener(), url);
                       return null_answer();
                     })}},
      {"get_setting", {Runs::sync, with_store([](AppState& s, const Arguments& a) {
                         const auto key = a.text("key");
                         auto db = db::lock(s);
                         // Answers null when the key has no stored value, otherwise the value as a
                         // JSON string.
                         return text_or_null(db::get_setting(*db, key));
                       })}},
      {"set_setting", {Runs::sync, with_store([](AppState& s, const Arguments& a) {
                         const auto key = a.text("key");
                         const auto value = a.text("value");
                         // A local autostart hook handed to set_setting, which can use it to apply
                         // a login-entry change.
                         LoginEntry entry;
                         set_setting(s, entry, key, value);
                         return null_answer();
                       })}},
      {"update_status", {Runs::sync, with_store([](AppState& s, const Arguments&) {
                           // Reads the current status without waiting on the network; check_update
                           // is the async command that contacts the feed.
                           return updates::to_json(updates::update_status(s));
                         })}},
      {"check_update", {Runs::async, with_store([](AppState& s, const Arguments&) {
                          return updates::to_json(platform::run_on_command_loop(updates::check_update(s)));
                        })}},
      {"install_update", {Runs::async, with_store([](AppState& s, const Arguments&) {
                            platform::run_on_command_loop(updates::install_update(s));
                            return null_answer();
                          })}},
      // Message lists and message actions.
      {"list_messages", {Runs::sync, with_store([](AppState& s, const Arguments& a) {
                           const auto folder = a.integer("folderId");
                           const auto focused = a.optional_boolean("focused");
                           // Limit and offset are decoded as counts, while focused and only may be
                           // absent.
                           const auto limit = a.count("limit");
                           const auto offset = a.count("offset");
                           const auto only = a.optional_text("only");
                           return model::to_json(list_messages(s, folder, focused, limit, offset, only));
                         })}},
      {"list_pinned", {Runs::sync, with_store([](AppState& s, const Arguments& a) {
                         const auto folder = a.integer("folderId");
                         const auto focused = a.optional_boolean("focused");
                         return model::to_json(list_pinned(s, folder, focused));
                       })}},
      {"search_messages", {Runs::sync, with_store([](AppState& s, const Arguments& a) {
                             const auto query = a.text("query");
                             const auto filters = a.record<SearchFilters>("filters");
                             return model::to_json(search_messages(s, query, filters));
                           })}},
      {"search_server", {Runs::async, with_desktop([](AppState& s, const Desktop& d, const Arguments& a) {
                           const auto query = a.text("query");
                           const auto account = a.optional_integer("accountId");
                           // The events reference is taken before the search starts, so a missing
                           // events service refuses the command before anything is sent to the
                           // server.
                           desktop::Events& events = d.events();
                           const sync::ServerSearchSteps steps =
                               sync::search_steps([&events](std::int64_t id) { events.mail_changed(id); });
                           // Answers with the integer that search_server returns.
                           return integer_answer(platform::run_on_command_loop(sync::search_server(s, query, account, steps)));
                         })}},
      {"get_message", {Runs::async, with_store([](AppState& s, const Arguments& a) {
                         const auto id = a.integer("id");
                         // A new server object for each call. It lives on the body's stack, which
                         // is safe because the body waits for get_message to finish.
                         PooledMessageServer server(s);
                         return model::to_json(platform::run_on_command_loop(get_message(s, server, id)));
                       }), message_gone}},
      {"thread_messages", {Runs::sync, with_store([](AppState& s, const Arguments& a) {
                             const auto id = a.integer("id");
                             return model::to_json(thread_messages(s, id));
                           }), message_gone}},
      {"set_flags", {Runs::async, with_desktop([](AppState& s, const Desktop& d, const Arguments& a) {
                       const auto id = a.integer("id");
                       const auto unread = a.optional_boolean("unread");
                       const auto flagged = a.optional_boolean("flagged");
                       const auto pinned = a.optional_boolean("pinned");
                       PooledMessageServer server(s);
                       // Each of the three flags is decoded as optional before the server call.
                       platform::run_on_command_loop(set_flags(s, server, d.events(), id, unread, flagged, pinned));
                       return null_answer();
                     }), message_gone}},
      {"move_messages", {Runs::sync, with_desktop([](AppState& s, const Desktop& d, const Arguments& a) {
                           const auto ids = a.integers("ids");
                           const auto folder = a.optional_integer("folderId");
                           const auto role = a.optional_text("role");
                           // Exactly one of folderId or role may be given; the answer is the
                           // integer list that move_messages returns.
                           return integers_answer(move_messages(s, d.events(), d.waker(), ids, folder, role));
                         }), folder_gone}},
      {"delete_messages", {Runs::sync, with_desktop([](AppState& s, const Desktop& d, const Arguments& a) {
                             const auto ids = a.integers("ids");
                             // With no gone sentence, a "no rows" error here is reported with the
                             // general item sentence.
                             return integers_answer(delete_messages(s, d.events(), d.waker(), ids));
                           })}},
      {"undo_moves", {Runs::sync, with_desktop([](AppState& s, const Desktop& d, const Arguments& a) {
                        const auto ops = a.integers("ops");
                        // Takes a list of integers and answers with a single integer count from
                        // undo_moves.
                        return integer_answer(undo_moves(s, d.events(), ops));
                      })}},
      {"sweep", {Runs::sync, with_desktop([](AppState& s, const Desktop& d, const Arguments& a) {
                   const auto id = a.integer("id");
                   // Answers with the integer list that sweep returns.
                   return integers_answer(sweep(s, d.events(), d.waker(), id));
                 }), message_gone}},
      {"set_categories", {Runs::sync, with_desktop([](AppState& s, const Desktop& d, const Arguments& a) {
                            const auto id = a.integer("id");
                            // Categories are decoded as a list of texts.
                            const auto categories = a.texts("categories");
                            set_categories(s, d.events(), id, categories);
                            return null_answer();
                          }), message_gone}},
      {"snooze", {Runs::sync, with_desktop([](AppState& s, const Desktop& d, const Arguments& a) {
                    const auto id = a.integer("id");
                    // until may be absent.
                    const auto until = a.optional_integer("until");
                    snooze(s, d.events(), id, until);
                    return null_answer();
                  }), message_gone}},
      {"set_sender_focus", {Runs::sync, with_desktop([](AppState& s, const Desktop& d, const Arguments& a) {
                              const auto id = a.integer("id");
                              const auto focused = a.boolean("focused");
                              set_sender_focus(s, d.events(), id, focused);
                              return null_answer();
                            }), message_gone}},
      {"block_sender", {Runs::sync, with_desktop([](AppState& s, const Desktop& d, const Arguments& a) {
                          const auto id = a.integer("id");
                          const auto whole_domain = a.boolean("wholeDomain");
                          // block_sender returns the affected accounts, a hold value, and op ids.
                          const auto blocked = blocked::block_sender(*s.db, id, whole_domain);
                          // One event for the whole change, also when nothing moved: the
                          // page reloads the list and the blocked senders alike.
                          d.events().mail_changed(0);
                          // The waker is looked up only when some account's mail moved, so a block
                          // with no moves needs no waker.
                          if (!blocked.accounts.empty())
                            d.waker().wake_later(blocked.accounts, move_wake_seconds(blocked.hold));
                          // The answer is the op id list, which may be empty.
                          return integers_answer(blocked.op_ids);
                        }), message_gone}},
      {"unsubscribe", {Runs::async, with_desktop([](AppState& s, const Desktop& d, const Arguments& a) {
                         const auto id = a.integer("id");
                         // Gathers the opener, the waker, a message builder and the one-click
                         // network client for unsubscribe to use.
                         const UnsubscribeServices services{d.opener(), d.waker(), build_message, one_click_network()};
                         std::string out;
                         // The text result is written as one JSON string, quoted and escaped.
                         model::append_json_string(out, platform::run_on_command_loop(unsubscribe(s, services, id)));
                         return out;
                       }), message_gone}},
      // Attachments, files and message source.
      {"open_attachment", {Runs::async, with_desktop([](AppState& s, const Desktop& d, const Arguments& a) {
                             const auto id = a.integer("id");
                             // The attachment is chosen by its index, decoded as a non-negative
                             // position, while name is the file name to use.
                             const auto index = a.index("index");
                             const auto name = a.text("name");
                             // Fetches raw message text from the server. It lives on the body's
                             // stack for the whole wait.
                             ServerRawFetcher source(s);
                             platform::run_on_command_loop(
                                 open_attachment(source, d.opener(), opened_attachments_dir(), id, index, name));
                             return null_answer();
                           }), message_gone}},
      {"save_attachment", {Runs::async, with_desktop([](AppState& s, const Desktop& d, const Arguments& a) {
                             const auto id = a.integer("id");
                             const auto index = a.index("index");
                             const auto name = a.text("name");
                             ServerRawFetcher source(s);
                             // Answers true or false with save_attachment's own result.
                             return boolean_answer(platform::run_on_command_loop(save_attachment(source, d.dialogs(), id, index, name)));
                           }), message_gone}},
      {"save_message", {Runs::async, with_desktop([](AppState& s, const Desktop& d, const Arguments& a) {
                          const auto id = a.integer("id");
                          const auto name = a.text("name");
                          ServerRawFetcher source(s);
                          // Answers true or false with save_message's own result.
                          return boolean_answer(platform::run_on_command_loop(save_message(source, d.dialogs(), id, name)));
                        }), message_gone}},
      {"message_source", {Runs::async, with_store([](AppState& s, const Arguments& a) {
                            const auto id = a.integer("id");
                            ServerRawFetcher source(s);
                            std::string out;
                            // The message source goes back as one JSON string.
                            model::append_json_string(out, platform::run_on_command_loop(message_source(source, id)));
                            return out;
                          }), message_gone}},
      {"pick_attachments", {Runs::async, with_desktop([](AppState& s, const Desktop& d, const Arguments&) {
                              const std::vector<std::string> paths = platform::run_on_command_loop(pick_attachments(s, d.dialogs()));
                              // Compact output. error_handler_t::replace substitutes invalid UTF-8
                              // bytes in a path instead of throwing, so an oddly named file cannot
                              // fail the whole pick.
                              return json(paths).dump(-1, ' ', false, json::error_handler_t::replace);
                            })}},
      {"open_picked_file", {Runs::sync, with_desktop([](AppState& s, const Desktop& d, const Arguments& a) {
                              const auto path = a.text("path");
                              open_picked_file(s, d.opener(), path);
                              return null_answer();
                            })}},
      // Composing, drafts, outbox and contacts.
      {"send_message", {Runs::async, with_desktop([](AppState& s, const Desktop& d, const Arguments& a) {
                          const auto draft = a.record<OutgoingDraft>("draft");
                          // Looked up before sending, so a missing waker refuses the command
                          // before anything is queued.
                          desktop::Waker& waker = d.waker();
                          ServerRawFetcher source(s);
                          smtp::SendContext send;
                          send.state = &s;
                          // Captures source by reference; this is valid because the body waits for
                          // send_message before source goes out of scope.
                          send.fetch_raw = [&source](std::int64_t id) { return source.fetch_raw(id); };
                          const std::int64_t id = platform::run_on_command_loop(smtp::send_message(send, draft));
                          // Reached only if send_message returned. A thrown send skips the wake
                          // and is rejected by run.
                          waker.wake_outbox();
                          return integer_answer(id);
                        }), account_gone}},
      {"cancel_send", {Runs::sync, with_store([](AppState& s, const Arguments& a) {
                         const auto id = a.integer("id");
                         // Answers true or false with cancel_send's result.
                         return boolean_answer(cancel_send(s, id));
                       })}},
      {"list_outbox", {Runs::sync, with_store([](AppState& s, const Arguments&) {
                         auto db = db::lock(s);
                         return model::to_json(db::list_outbox(*db));
                       })}},
      {"held_sends", {Runs::sync, with_store([](AppState& s, const Arguments&) {
                        std::vector<db::HeldSend> held;
                        {
                          auto db = db::lock(s);
                          held = db::held_sends(*db);
                        }
                        // out starts as "[", so its size exceeds one only after the first entry.
                        // Two held sends give "[a,b]" and none gives "[]".
                        std::string out = "[";
                        for (const auto& h : held) {
                          if (out.size() > 1) out += ',';
                          // Each held send is written in the same JSON shape as a send-failure
                          // report, with its id, subject and error.
                          out += smtp::send_failed_json(h.id, h.subject, h.error);
                        }
                        return out + "]";
                      })}},
      {"reopen_send", {Runs::sync, with_desktop([](AppState& s, const Desktop& d, const Arguments& a) {
                         const auto id = a.integer("id");
                         // Built after the id is decoded, so draft wake-ups are ready before the
                         // held send is reopened.
                         const drafts::SaveContext save = draft_saving(d);
                         const LocalDraft draft =
                             drafts::reopen_held_send(s.db, id, drafts::taken_files_dir(), save);
                         // The page hears about the account of the reopened draft.
                         d.events().mail_changed(draft.account_id);
                         return model::to_json(draft);
                       })}},
      {"edit_draft", {Runs::async, with_desktop([](AppState& s, const Desktop& d, const Arguments& a) {
                        const auto id = a.integer("id");
                        const drafts::SaveContext save = draft_saving(d);
                        ServerRawFetcher source(s);
                        // The raw message is fetched and waited for before the draft is built from
                        // it.
                        const std::string raw = platform::run_on_command_loop(source.fetch_raw(id));
                        // Builds the local draft from the fetched raw text and the given id.
                        const LocalDraft draft = drafts::edit_server_draft(
                            s.db, id, raw, drafts::taken_files_dir(), save);
                        d.events().mail_changed(draft.account_id);
                        return model::to_json(draft);
                      }), message_gone}},
      // A long body's draft is written while the user types: off the event
      // loop, which draws the keys they type meanwhile.
      {"save_draft", {Runs::in_order, with_desktop([](AppState& s, const Desktop& d, const Arguments& a) {
                        // A null id means a draft not yet saved; every argument is decoded before
                        // any work begins.
                        const auto id = a.optional_integer("id");
                        const auto account = a.integer("accountId");
                        const auto content = a.text("content");
                        const auto message_id = a.optional_text("messageId");
                        const drafts::SaveContext save = draft_saving(d);
                        // Answers with the integer that save_draft returns.
                        return integer_answer(drafts::save_draft(s.db, id, account, content, message_id, save));
                      }), account_gone}},
      {"list_drafts", {Runs::sync, with_store([](AppState& s, const Arguments&) {
                         auto db = db::lock(s);
                         return model::to_json(db::list_drafts(*db));
                       })}},
      {"delete_draft", {Runs::in_order, with_desktop([](AppState& s, const Desktop& d, const Arguments& a) {
                          const auto id = a.integer("id");
                          delete_draft(s, d.events(), d.waker(), id);
                          return null_answer();
                        })}},
      {"suggest_contacts", {Runs::sync, with_store([](AppState& s, const Arguments& a) {
                              const auto typed = a.text("typed");
                              // Suggests contacts from the text typed so far.
                              return model::to_json(suggest_contacts(s, typed));
                            })}},
      // Signatures and rules.
      {"list_signatures", {Runs::sync, with_store([](AppState& s, const Arguments&) {
                             auto db = db::lock(s);
                             return model::to_json(db::list_signatures(*db));
                           })}},
      {"save_signature", {Runs::sync, with_store([](AppState& s, const Arguments& a) {
                            const auto signature = a.record<Signature>("signature");
                            // Answers with the integer that save_signature returns.
                            return integer_answer(drafts::save_signature(s.db, signature));
                          })}},
      {"delete_signature", {Runs::sync, with_store([](AppState& s, const Arguments& a) {
                              const auto id = a.integer("id");
                              auto db = db::lock(s);
                              db::delete_signature(*db, id);
                              return null_answer();
                            })}},
      {"signature_defaults", {Runs::sync, with_store([](AppState& s, const Arguments&) {
                                auto db = db::lock(s);
                                return model::to_json(db::signature_defaults(*db));
                              })}},
      {"set_signature_defaults", {Runs::sync, with_store([](AppState& s, const Arguments& a) {
                                    const auto defaults = a.record<SignatureDefaults>("defaults");
                                    // Goes through set_signature_defaults with the whole state
                                    // rather than taking the store lock here.
                                    set_signature_defaults(s, defaults);
                                    return null_answer();
                                  })}},
      {"list_rules", {Runs::sync, with_store([](AppState& s, const Arguments&) {
                        auto db = db::lock(s);
                        return model::to_json(db::list_rules(*db));
                      })}},
      {"save_rule", {Runs::sync, with_store([](AppState& s, const Arguments& a) {
                       const auto rule = a.record<Rule>("rule");
                       // Answers with the integer that save_rule returns.
                       return integer_answer(save_rule(s, rule));
                     })}},
      {"delete_rule", {Runs::sync, with_store([](AppState& s, const Arguments& a) {
                         const auto id = a.integer("id");
                         auto db = db::lock(s);
                         db::delete_rule(*db, id);
                         return null_answer();
                       })}},
  };
  // The vector is never changed after it is built, so pointers to its entries stay valid for find.
  return commands;
}

const Command* find(std::string_view name) {
  // Built once from table, so each lookup is a map search rather than a scan. If a name appeared
  // twice, emplace would keep the first entry.
  static const std::map<std::string_view, const Command*> by_name = [] {
    std::map<std::string_view, const Command*> m;
    for (const auto& [n, c] : table()) m.emplace(n, &c);
    return m;
  }();
  const auto it = by_name.find(name);
  // An unknown name gives nullptr, which dispatch, is_served and runs_of each check for.
  return it == by_name.end() ? nullptr : it->second;
}

void run(Context& context, const Command& command, const std::string& name, const json& args, Reply& reply) {
  try {
    // Arguments are built inside the try block, so a decoding Error is turned into a rejection
    // like any other failure.
    reply.resolve(command.body(context, name, Arguments(name, args)));
  } catch (const db::SqlError& e) {
    // A stale id: the page hears what is gone, never the store's own text.
    if (db::is_no_rows(e))
      reply.reject(command.gone ? command.gone : anything_gone);
    else
      reply.reject(e.message());
  } catch (const Error& e) {
    // Error carries a page-ready message, such as needed's "still starting" sentence.
    reply.reject(e.message());
  } catch (const std::exception& e) {
    // Any other standard exception is rejected with its what() text. Exceptions not derived from
    // std::exception are not caught here.
    reply.reject(e.what());
  }
}

}  // namespace

// True exactly for the names in the table.
bool is_served(std::string_view name) { return find(name) != nullptr; }

Runs runs_of(std::string_view name) {
  const Command* c = find(name);
  // An unknown name reports sync; dispatch still rejects it by name.
  return c ? c->runs : Runs::sync;
}

const std::vector<std::string_view>& command_names() {
  static const std::vector<std::string_view> names = [] {
    std::vector<std::string_view> out;
    // Lists the names in table order, built once on first call.
    for (const auto& [n, c] : table()) out.push_back(n);
    return out;
  }();
  return names;
}

void dispatch(Context& context, const std::string& name, const json& args, Reply reply) {
  const Command* command = find(name);
  if (!command) {
    // Unknown names are rejected at once and never reach run.
    reply.reject("Command " + name + " not found");
    return;
  }
  // Each kind of command has its own starter: in_order uses start_in_order, and async uses
  // start_task.
  const auto& start = command->runs == Runs::in_order ? context.start_in_order : context.start_task;
  // With no starter set, even an async command runs inline, so it is still answered rather than
  // dropped.
  if (command->runs == Runs::sync || !start) {
    run(context, *command, name, args, reply);
    return;
  }
  // The task owns the invocation from here on; the handler keeps nothing.
  auto task = [&context, command, name, args, reply = std::make_shared<Reply>(std::move(reply))]() mutable {
    run(context, *command, name, args, *reply);
  };
  // After this, the reply is answered only by the task's call to run.
  start(std::move(task));
}

}  // namespace commands
