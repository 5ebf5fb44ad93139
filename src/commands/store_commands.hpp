#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/app_state.hpp"
#include "desktop/desktop.hpp"
#include "model/records.hpp"

// Commands that are one store operation each, under the database lock.
namespace commands {

inline constexpr std::uint32_t contact_suggestions = 8;

std::vector<Account> list_accounts(AppState& state);
// Every folder, each right after the folder it is shown under (its
// `parent_id`) and that folder's earlier children; otherwise in the store's
// order.
std::vector<Folder> list_folders(AppState& state);
// The same order and parents for folders in the store's order, given their
// server paths by id.
std::vector<Folder> nested_folders(std::vector<Folder> folders, const std::map<std::int64_t, std::string>& paths);
void reorder_accounts(AppState& state, const std::vector<std::int64_t>& ids);

std::optional<std::string> get_setting(AppState& state, const std::string& key);
// Stores the value as given, unless db::check_setting refuses it;
// "start_at_login" also writes ("off": removes) the login entry, after the
// lock is released.
void set_setting(AppState& state, desktop::Autostart& autostart, const std::string& key, const std::string& value);

std::vector<Rule> list_rules(AppState& state);
// Refuses a rule without a name or without anything to match; answers the
// rule's id.
std::int64_t save_rule(AppState& state, const Rule& rule);
void delete_rule(AppState& state, std::int64_t id);

std::vector<Signature> list_signatures(AppState& state);
void delete_signature(AppState& state, std::int64_t id);
std::vector<SignatureDefaults> signature_defaults(AppState& state);
void set_signature_defaults(AppState& state, const SignatureDefaults& defaults);

std::vector<LocalDraft> list_drafts(AppState& state);
// Wakes the draft's account and announces the change when a draft was
// deleted.
void delete_draft(AppState& state, desktop::Events& events, desktop::Waker& waker, std::int64_t id);

std::vector<OutboxItem> list_outbox(AppState& state);
// True when a queued message was removed before it was sent; false when no
// row has that id. Throws Error with a sentence for the page when the message
// is being handed to the server or may already have been delivered: such a
// row stays as it is.
bool cancel_send(AppState& state, std::int64_t id);

inline constexpr const char* kAlreadySending = "This message is already being sent.";
inline constexpr const char* kMayHaveArrived =
    "This message may already have been delivered, so it cannot be taken back.";

std::vector<Contact> suggest_contacts(AppState& state, const std::string& typed);

}  // namespace commands
