#pragma once

#include "db/connection.hpp"

// Counts kept in step with the mail tables, so that the window and every sync
// round read a handful of rows instead of scanning the mailbox.
//
// They live in TEMP tables of the connection (memory only, never in the
// file), are filled from the mail tables the first time they are needed and
// are then kept in step by TEMP triggers that fire for every writer of the
// connection. Being TEMP objects they take part in transactions like the
// rows they count, and a rollback that removes them makes the next call
// build them again.
//
// Writers must not use REPLACE on these tables (INSERT OR REPLACE, REPLACE
// INTO): the rows it deletes fire no delete triggers (unless recursive
// triggers are on), so the counts would drift until the next start.
namespace db {

// temp.qm_folder_unread(folder_id, n): unread messages placed in each folder.
void ensure_unread_counts(Connection& conn);

// Built together from one pass over the messages:
// temp.qm_account_counts(account_id, messages, bodies): each account's
// messages and how many of them have a stored body;
// temp.qm_unchecked(message_id): messages whose sender check is still to be
// read (auth IS NULL); temp.qm_auth_servers(account_id, server, n): how many
// of an account's stored checks name each receiving server (";" for checks
// without "id=").
void ensure_mail_counts(Connection& conn);

}  // namespace db
