/*
 * WriteBatch holds back full-text rows of messages and bodies and writes them only in commit,
 * inside the transaction opened at construction: message rows first, then bodies, then the commit,
 * then both lists are cleared. Each free function adds a text's terms to the term list before its
 * index write.
 */
#include "db/write_batch.hpp"

#include "db/search_terms.hpp"

namespace db {

WriteBatch::WriteBatch(Connection& conn) : conn_(conn), transaction_(conn) {}

void WriteBatch::index_message(std::int64_t id, std::string subject, std::string sender, std::string recipients) {
  messages_.push_back(Message{id, std::move(subject), std::move(sender), std::move(recipients)});
}

void WriteBatch::index_body(std::int64_t id, std::string text) { bodies_.push_back(Body{id, std::move(text)}); }

void WriteBatch::commit() {
  // New rows first: a body of this batch may belong to a message of it.
  for (const Message& m : messages_) write_message_index(conn_, m.id, m.subject, m.sender, m.recipients);
  for (const Body& b : bodies_) write_body_index(conn_, b.id, b.text);
  // A write that throws skips both the commit and the clearing.
  transaction_.commit();
  messages_.clear();
  bodies_.clear();
}

void write_message_index(Connection& conn, std::int64_t id, const std::string& subject, const std::string& sender,
                         const std::string& recipients) {
  note_terms(conn, {subject, sender, recipients});
  conn.cached("INSERT INTO search_index (rowid, subject, sender, recipients, body) VALUES (?1, ?2, ?3, ?4, '')")
      .bind_all(id, subject, sender, recipients)
      .run();
}

void write_body_index(Connection& conn, std::int64_t id, const std::string& text) {
  note_terms(conn, {text});
  // Updates an existing row only: a body whose message row was never inserted changes nothing.
  conn.cached("UPDATE search_index SET body = ?2 WHERE rowid = ?1").bind_all(id, text).run();
}

}  // namespace db
