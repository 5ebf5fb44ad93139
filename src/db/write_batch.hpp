#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "db/connection.hpp"

// Many messages or bodies stored in one transaction, with their full-text
// index writes held back until just before the commit. FTS5 writes the terms
// it holds out as a new index segment at every savepoint, and every
// statement that fires triggers opens one inside a transaction: full-text
// writes between the other rows of each message would cost an index segment
// per message (and the merging of them all later); held back, a batch makes
// one.
namespace db {

class WriteBatch {
 public:
  explicit WriteBatch(Connection& conn);
  WriteBatch(const WriteBatch&) = delete;
  WriteBatch& operator=(const WriteBatch&) = delete;

  Connection& conn() { return conn_; }
  // The full-text row of a new message, and the body text of a stored one.
  void index_message(std::int64_t id, std::string subject, std::string sender, std::string recipients);
  void index_body(std::int64_t id, std::string text);
  // Writes the held-back index rows, then commits. Left without commit
  // (also by an exception), nothing of the batch stays.
  void commit();

 private:
  struct Message {
    std::int64_t id;
    std::string subject, sender, recipients;
  };
  struct Body {
    std::int64_t id;
    std::string text;
  };
  Connection& conn_;
  Transaction transaction_;
  std::vector<Message> messages_;
  std::vector<Body> bodies_;
};

// The full-text row of a new message, and a stored message's body text in
// it, with their terms noted (see search_terms.hpp).
void write_message_index(Connection& conn, std::int64_t id, const std::string& subject, const std::string& sender,
                         const std::string& recipients);
void write_body_index(Connection& conn, std::int64_t id, const std::string& text);

}  // namespace db
