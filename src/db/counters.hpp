#pragma once

#include "db/connection.hpp"

// Counts kept in step with the mail tables, so that the window and every sync
// round read a handful of rows instead of scanning the mailbox.
//
// They are tables of the database file, kept in step by triggers of the file,
// so they cost nothing to open and fire for every writer of the file, and
// they take part in transactions like the rows they count. They hold nothing
// the mail tables do not: `keep_counts` creates them, filled from the mail
// tables, whenever a file lacks any of them (a new file, an older file after
// its migrations, a file written by another program).
//
// Writers must not use REPLACE on the mail tables (INSERT OR REPLACE,
// REPLACE INTO) unless recursive triggers are on: the rows it deletes would
// fire no delete triggers and the counts would drift.
//
// qm_folder_unread(folder_id, n): unread messages placed in each folder.
// qm_account_counts(account_id, messages, bodies): each account's messages
// and how many of them have a stored body.
// qm_unchecked(message_id): messages whose sender check is still to be read
// (auth IS NULL).
// qm_auth_servers(account_id, server, n): how many of an account's stored
// checks name each receiving server (";" for checks without "id=").
// Besides them the index qm_messages_by_sender (from_address, account_id)
// finds a sender's messages.
namespace db {

// Creates whatever of the kept counts, their triggers and the sender index
// the file lacks (all of them again when one is missing), in one savepoint.
// Only for a file at the schema this program knows.
void keep_counts(Connection& conn);

// Makes the counts readable on this connection: those of the file, or for a
// file of a later schema without them, TEMP copies built now and kept in
// step by TEMP triggers (nothing is written to that file).
void ensure_counts(Connection& conn);

}  // namespace db
