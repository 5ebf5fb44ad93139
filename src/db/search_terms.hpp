#pragma once

#include <cstddef>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/connection.hpp"

// The words of the full-text index, kept beside it, so that a typed prefix
// is turned into the index's own terms by a range scan of a small table.
// The index's vocabulary can list its terms too, but stepping past a term
// there reads every match of it: tens of milliseconds for a common word in a
// large mailbox.
//
// qm_search_terms(term): every term the index holds, and possibly terms it
// no longer holds. The index cannot carry triggers, so its writers add the
// terms of the text they write (`note_terms`); a message's terms are not
// taken out when it goes, as other messages may hold them. A term no message
// holds matches nothing, so the list may hold stale terms without changing
// any answer; `terms_starting` drops those it comes across when a prefix
// starts too many terms. `keep_search_terms` builds the list from the index
// when a file lacks it.
namespace db {

// The terms the index's tokenizer makes of `text`, in order, repeats kept.
std::vector<std::string> index_tokens(Connection& conn, std::string_view text);

// The tokens as one quoted phrase of a full-text expression.
std::string index_phrase(const std::vector<std::string>& tokens);

// Adds the terms of the texts about to be written to the full-text index.
// Nothing is done on a file without the list (a later schema's file).
void note_terms(Connection& conn, std::initializer_list<std::string_view> texts);

// Creates the list, filled from the index, when the file lacks it. Only for
// a file at the schema this program knows.
void keep_search_terms(Connection& conn);

// The terms of the index that start with `prefix`, in byte order; none when
// there are more than `max_terms`.
std::optional<std::vector<std::string>> terms_starting(Connection& conn, const std::string& prefix,
                                                       std::size_t max_terms);

}  // namespace db
