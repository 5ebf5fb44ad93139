#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "db/connection.hpp"
#include "model/records.hpp"

// The outbox (built messages waiting for their send time) and the drafts
// kept on this computer.
namespace db {

// An outgoing message to queue. The envelope and display texts are named
// fields: several strings in a row would let a swap compile.
struct NewOutgoing {
  std::int64_t account_id = 0;
  std::vector<unsigned char> raw;  // the complete message
  std::int64_t send_after = 0;
  std::string mail_from;                // envelope sender
  std::vector<std::string> recipients;  // envelope recipients
  std::string to_list;                  // To line for display
  std::string subject;
};

// A due outbox row for the outbox worker.
struct Queued {
  std::int64_t id = 0;
  std::int64_t account_id = 0;
  std::vector<unsigned char> raw;
  std::string mail_from;
  std::vector<std::string> recipients;  // [] when the stored list is unreadable
  std::string to_list;
  std::string subject;
  std::int64_t attempts = 0;
};

struct StoredDraft {
  std::int64_t account_id = 0;
  std::string content;
  std::optional<std::string> message_id;
  // The name, under the taken-up files' folder, of the folder of its own
  // that holds the files of the message this draft was taken up from.
  std::optional<std::string> taken_folder = std::nullopt;
  bool operator==(const StoredDraft&) const = default;
};

// A draft save.
struct DraftSave {
  std::optional<std::int64_t> id;  // none for a new draft
  std::int64_t account_id = 0;
  std::string content;     // DraftContent JSON text, stored as given
  std::int64_t updated_at = 0;
  std::string message_id;  // kept only when the draft is first stored
  // The folder of its own holding the files it was taken up with (by its
  // name under the taken-up files' folder); none keeps the stored one.
  std::optional<std::string> taken_folder = std::nullopt;
};

std::int64_t queue_outgoing(Connection& conn, const NewOutgoing& message);
// Waiting rows whose send time has come, by send time, then id. Rows being
// sent, or interrupted while being sent, are never due.
std::vector<Queued> due_outgoing(Connection& conn, std::int64_t now);

// Where an outbox row stands (column `sending`).
enum class SendState : std::int64_t {
  waiting = 0,  // queued until its send time; due then
  in_hand = 1,  // being handed to the server, or accepted and not yet deleted
  unsure = 2,   // the server may have accepted it: never sent again on its own
  refused = 3,  // the client cannot hand it to this server: never sent again
  accepted = 4, // the server accepted it; kept only for its queued copy to Sent
};

// Marks a waiting row as being sent; false when it is gone (cancelled) or
// already being sent.
bool mark_sending(Connection& conn, std::int64_t outbox_id);
// A failed attempt: the row waits again until `retry_at`, one attempt more,
// with the failure's text.
void record_send_failure(Connection& conn, std::int64_t outbox_id, std::string_view error, std::int64_t retry_at);
// The server may have accepted the row's message (its reply to the end of
// the message never came): the row is kept with the note and is never due
// again; the user may take it back as a draft.
void hold_unconfirmed_send(Connection& conn, std::int64_t outbox_id, std::string_view note);
// The client can never hand the message to this server (too large, or 8-bit
// text the server cannot take): kept with the reason, one attempt more, never
// due again; the user may take it back as a draft.
void hold_refused_send(Connection& conn, std::int64_t outbox_id, std::string_view reason);
// Records that the server accepted the row being sent: the row leaves the
// outbox, or, when `copy_to_sent`, stays only as the source of a queued
// "sent-copy" operation (all or nothing). Such a row is never due, listed,
// held or cancelled again.
void accept_send(Connection& conn, std::int64_t outbox_id, bool copy_to_sent);

// An accepted message whose copy for the Sent folder waits.
struct SentCopy {
  std::int64_t account_id = 0;
  std::vector<unsigned char> raw;
  std::string subject;
};
// None when the row is gone or not accepted.
std::optional<SentCopy> sent_copy(Connection& conn, std::int64_t outbox_id);
// Deletes the accepted row once its copy is saved or given up.
void finish_sent_copy(Connection& conn, std::int64_t outbox_id);
// Rows left "being sent" by a program that stopped mid-delivery become
// unsure: the server may have accepted them, so they are not sent again; the
// user sees the note and may take them back as drafts. Returns how many.
int interrupt_unfinished_sends(Connection& conn, std::string_view note);

enum class CancelResult { removed, absent, in_hand, unsure };
// Removes a row that never reached a server (waiting, or refused by the
// client); a row being handed over or one that may have been delivered stays.
// An accepted row counts as gone (absent).
CancelResult cancel_outgoing(Connection& conn, std::int64_t outbox_id);

// A row held for the user (unsure or refused), as the page is told of it.
struct HeldSend {
  std::int64_t id = 0;
  std::int64_t account_id = 0;
  std::string subject;
  std::string error;
  bool operator==(const HeldSend&) const = default;
};
// Held rows, oldest first.
std::vector<HeldSend> held_sends(Connection& conn);

// The parts of a row needed to make it a draft again.
struct HeldMessage {
  std::int64_t account_id = 0;
  std::vector<unsigned char> raw;
  std::vector<std::string> recipients;
};
// The message of a row that no server is handling: held, or waiting for
// its send time (a scheduled message taken back); none when the row is gone,
// being sent or sent.
std::optional<HeldMessage> held_message(Connection& conn, std::int64_t outbox_id);
// Deletes such a row; false when it is gone or no longer such a row.
bool remove_held(Connection& conn, std::int64_t outbox_id);
// The rows not yet accepted by a server, by send time, then id.
std::vector<OutboxItem> list_outbox(Connection& conn);
// Whether a row waiting for its send time is the message with that
// Message-ID (without angle brackets), read from the message's own header:
// a message its Undo may still take back.
bool waits_in_outbox(Connection& conn, std::string_view message_id);

// Updates the draft (its Message-ID stays) or, without an id or when no row
// has it any more, stores a new one; returns the draft id.
std::int64_t save_draft(Connection& conn, const DraftSave& draft);
// Most recently saved first.
std::vector<LocalDraft> list_drafts(Connection& conn);
std::optional<StoredDraft> draft(Connection& conn, std::int64_t draft_id);
// Whether a draft other than `except_id` has that Message-ID.
bool draft_message_id_taken(Connection& conn, std::string_view message_id, std::optional<std::int64_t> except_id);
// The server copy the draft replaces, as the payload of an "expunge"
// (srcPath, uid, uidValidity); none when there is nothing to remove.
std::optional<nlohmann::json> draft_replaces(Connection& conn, std::int64_t draft_id);
// Sets it, or with none clears it (once the copy is gone).
void set_draft_replaces(Connection& conn, std::int64_t draft_id, const std::optional<nlohmann::json>& target);
// Deletes the draft, its queued uploads and its local Drafts copy, and queues
// the removal of its server copies and of the copy it replaces; all or
// nothing. Returns the account whose sync task now has work, or none.
std::optional<std::int64_t> delete_draft(Connection& conn, std::int64_t draft_id);

}  // namespace db
