#include "commands/command_table.hpp"

#include <map>
#include <nlohmann/json.hpp>

#include "autostart/autostart.hpp"
#include "commands/arguments.hpp"
#include "db/accounts_folders.hpp"
#include "db/messages.hpp"
#include "db/outbox_drafts.hpp"
#include "db/rules_signatures.hpp"
#include "db/settings.hpp"
#include "lib/app_state.hpp"
#include "lib/startup_timing.hpp"
#include "model/json_write.hpp"

namespace commands {
namespace {

using nlohmann::json;

// A body: decodes its arguments, does its work and gives the answer's JSON
// text. Failures are thrown as Error.
using Body = std::function<std::string(Context&, const std::string& name, const Arguments&)>;

struct Command {
  Runs runs;
  Body body;
};

AppState& state_of(Context& context, const std::string& name) {
  if (!context.state) throw Error("The application is still starting; command " + name + " cannot run yet.");
  return *context.state;
}

std::string null_answer() { return "null"; }

std::string text_or_null(const std::optional<std::string>& text) {
  std::string out;
  model::JsonWriter(out).optional_string(text);
  return out;
}

std::string integer_answer(std::int64_t n) { return std::to_string(n); }

// A command whose body is not part of this build yet: its arguments are
// still decoded (and refused) as the finished command will.
using Decode = void (*)(const Arguments&);
Body not_built(Decode decode = nullptr) {
  return [decode](Context& context, const std::string& name, const Arguments& args) -> std::string {
    state_of(context, name);
    if (decode) decode(args);
    throw Error("The command " + name + " is not available in this version of Quillmere.");
  };
}

// A body that runs one store operation under the database lock.
template <class F>
Body with_store(F work) {
  return [work](Context& context, const std::string& name, const Arguments& args) -> std::string {
    AppState& state = state_of(context, name);
    return work(state, args);
  };
}

const std::vector<std::pair<std::string_view, Command>>& table() {
  static const std::vector<std::pair<std::string_view, Command>> commands = {
      // Accounts, folders and application.
      {"app_info", {Runs::sync, not_built()}},
      {"list_accounts", {Runs::sync, with_store([](AppState& s, const Arguments&) {
                           auto db = db::lock(s);
                           return model::to_json(db::list_accounts(*db));
                         })}},
      {"add_account", {Runs::async, not_built([](const Arguments& a) { a.record<NewAccount>("account"); })}},
      {"google_sign_in", {Runs::async, not_built([](const Arguments& a) { a.text("address"); a.text("displayName"); })}},
      {"remove_account", {Runs::async, not_built([](const Arguments& a) { a.integer("id"); })}},
      {"reorder_accounts", {Runs::sync, with_store([](AppState& s, const Arguments& a) {
                              const auto ids = a.integers("ids");
                              auto db = db::lock(s);
                              db::reorder_accounts(*db, ids);
                              return null_answer();
                            })}},
      {"sync_now", {Runs::sync, not_built()}},
      {"list_folders", {Runs::sync, with_store([](AppState& s, const Arguments&) {
                          auto db = db::lock(s);
                          return model::to_json(db::list_folders(*db));
                        })}},
      {"set_favorite", {Runs::sync, not_built([](const Arguments& a) { a.integer("folderId"); a.boolean("favorite"); })}},
      {"mark_folder_read", {Runs::sync, not_built([](const Arguments& a) { a.integer("folderId"); })}},
      {"mark_ready", {Runs::sync, [](Context& c, const std::string&, const Arguments&) {
                        entry::mark_ready(c.end_program);
                        return null_answer();
                      }}},
      {"open_link", {Runs::sync, not_built([](const Arguments& a) { a.text("url"); })}},
      {"get_setting", {Runs::sync, with_store([](AppState& s, const Arguments& a) {
                         const auto key = a.text("key");
                         auto db = db::lock(s);
                         return text_or_null(db::get_setting(*db, key));
                       })}},
      {"set_setting", {Runs::sync, with_store([](AppState& s, const Arguments& a) {
                         const auto key = a.text("key");
                         const auto value = a.text("value");
                         {
                           auto db = db::lock(s);
                           db::set_setting(*db, key, value);
                         }
                         // Outside the lock: it only touches its own file.
                         if (key == "start_at_login") autostart::apply(value != "off");
                         return null_answer();
                       })}},
      {"update_status", {Runs::sync, not_built()}},
      {"check_update", {Runs::async, not_built()}},
      {"install_update", {Runs::async, not_built()}},
      // Message lists and message actions.
      {"list_messages", {Runs::sync, with_store([](AppState& s, const Arguments& a) {
                           const auto folder = a.integer("folderId");
                           const auto focused = a.optional_boolean("focused");
                           const auto limit = a.count("limit");
                           const auto offset = a.count("offset");
                           const auto only = a.optional_text("only");
                           auto db = db::lock(s);
                           return model::to_json(db::list_filtered(*db, folder, focused, only, limit, offset, now()));
                         })}},
      {"list_pinned", {Runs::sync, with_store([](AppState& s, const Arguments& a) {
                         const auto folder = a.integer("folderId");
                         const auto focused = a.optional_boolean("focused");
                         auto db = db::lock(s);
                         return model::to_json(db::list_pinned(*db, folder, focused));
                       })}},
      {"search_messages", {Runs::sync, not_built([](const Arguments& a) { a.text("query"); a.record<SearchFilters>("filters"); })}},
      {"search_server", {Runs::async, not_built([](const Arguments& a) { a.text("query"); a.optional_integer("accountId"); })}},
      {"get_message", {Runs::async, not_built([](const Arguments& a) { a.integer("id"); })}},
      {"thread_messages", {Runs::sync, with_store([](AppState& s, const Arguments& a) {
                             const auto id = a.integer("id");
                             auto db = db::lock(s);
                             return model::to_json(db::thread_messages(*db, id));
                           })}},
      {"set_flags", {Runs::async, not_built([](const Arguments& a) { a.integer("id"); a.optional_boolean("unread"); a.optional_boolean("flagged"); a.optional_boolean("pinned"); })}},
      {"move_messages", {Runs::sync, not_built([](const Arguments& a) { a.integers("ids"); a.optional_integer("folderId"); a.optional_text("role"); })}},
      {"delete_messages", {Runs::sync, not_built([](const Arguments& a) { a.integers("ids"); })}},
      {"undo_moves", {Runs::sync, not_built([](const Arguments& a) { a.integers("ops"); })}},
      {"sweep", {Runs::sync, not_built([](const Arguments& a) { a.integer("id"); })}},
      {"set_categories", {Runs::sync, not_built([](const Arguments& a) { a.integer("id"); a.texts("categories"); })}},
      {"snooze", {Runs::sync, not_built([](const Arguments& a) { a.integer("id"); a.optional_integer("until"); })}},
      {"set_sender_focus", {Runs::sync, not_built([](const Arguments& a) { a.integer("id"); a.boolean("focused"); })}},
      {"block_sender", {Runs::sync, not_built([](const Arguments& a) { a.integer("id"); a.boolean("wholeDomain"); })}},
      {"unsubscribe", {Runs::async, not_built([](const Arguments& a) { a.integer("id"); })}},
      // Attachments, files and message source.
      {"open_attachment", {Runs::async, not_built([](const Arguments& a) { a.integer("id"); a.index("index"); a.text("name"); })}},
      {"save_attachment", {Runs::async, not_built([](const Arguments& a) { a.integer("id"); a.index("index"); a.text("name"); })}},
      {"save_message", {Runs::async, not_built([](const Arguments& a) { a.integer("id"); a.text("name"); })}},
      {"message_source", {Runs::async, not_built([](const Arguments& a) { a.integer("id"); })}},
      {"pick_attachments", {Runs::async, not_built()}},
      {"open_picked_file", {Runs::sync, not_built([](const Arguments& a) { a.text("path"); })}},
      // Composing, drafts, outbox and contacts.
      {"send_message", {Runs::async, not_built([](const Arguments& a) { a.record<OutgoingDraft>("draft"); })}},
      {"cancel_send", {Runs::sync, not_built([](const Arguments& a) { a.integer("id"); })}},
      {"list_outbox", {Runs::sync, with_store([](AppState& s, const Arguments&) {
                         auto db = db::lock(s);
                         return model::to_json(db::list_outbox(*db));
                       })}},
      {"save_draft", {Runs::sync, not_built([](const Arguments& a) { a.optional_integer("id"); a.integer("accountId"); a.text("content"); a.optional_text("messageId"); })}},
      {"list_drafts", {Runs::sync, with_store([](AppState& s, const Arguments&) {
                         auto db = db::lock(s);
                         return model::to_json(db::list_drafts(*db));
                       })}},
      {"delete_draft", {Runs::sync, not_built([](const Arguments& a) { a.integer("id"); })}},
      {"suggest_contacts", {Runs::sync, not_built([](const Arguments& a) { a.text("typed"); })}},
      // Signatures and rules.
      {"list_signatures", {Runs::sync, with_store([](AppState& s, const Arguments&) {
                             auto db = db::lock(s);
                             return model::to_json(db::list_signatures(*db));
                           })}},
      {"save_signature", {Runs::sync, not_built([](const Arguments& a) { a.record<Signature>("signature"); })}},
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
                                    auto db = db::lock(s);
                                    db::set_signature_defaults(*db, defaults);
                                    return null_answer();
                                  })}},
      {"list_rules", {Runs::sync, with_store([](AppState& s, const Arguments&) {
                        auto db = db::lock(s);
                        return model::to_json(db::list_rules(*db));
                      })}},
      {"save_rule", {Runs::sync, not_built([](const Arguments& a) { a.record<Rule>("rule"); })}},
      {"delete_rule", {Runs::sync, with_store([](AppState& s, const Arguments& a) {
                         const auto id = a.integer("id");
                         auto db = db::lock(s);
                         db::delete_rule(*db, id);
                         return null_answer();
                       })}},
  };
  return commands;
}

const Command* find(std::string_view name) {
  static const std::map<std::string_view, const Command*> by_name = [] {
    std::map<std::string_view, const Command*> m;
    for (const auto& [n, c] : table()) m.emplace(n, &c);
    return m;
  }();
  const auto it = by_name.find(name);
  return it == by_name.end() ? nullptr : it->second;
}

void run(Context& context, const Command& command, const std::string& name, const json& args, Reply& reply) {
  try {
    reply.resolve(command.body(context, name, Arguments(name, args)));
  } catch (const Error& e) {
    reply.reject(e.message());
  } catch (const std::exception& e) {
    reply.reject(e.what());
  }
}

}  // namespace

bool is_served(std::string_view name) { return find(name) != nullptr; }

Runs runs_of(std::string_view name) {
  const Command* c = find(name);
  return c ? c->runs : Runs::sync;
}

const std::vector<std::string_view>& command_names() {
  static const std::vector<std::string_view> names = [] {
    std::vector<std::string_view> out;
    for (const auto& [n, c] : table()) out.push_back(n);
    return out;
  }();
  return names;
}

void dispatch(Context& context, const std::string& name, const json& args, Reply reply) {
  const Command* command = find(name);
  if (!command) {
    reply.reject("Command " + name + " not found");
    return;
  }
  if (command->runs == Runs::sync || !context.start_task) {
    run(context, *command, name, args, reply);
    return;
  }
  // The task owns the invocation from here on; the handler keeps nothing.
  auto task = [&context, command, name, args, reply = std::make_shared<Reply>(std::move(reply))]() mutable {
    run(context, *command, name, args, *reply);
  };
  context.start_task(std::move(task));
}

}  // namespace commands
