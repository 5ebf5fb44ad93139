#pragma once

// Strict readers of the records that come from the page (command arguments)
// and from the JSON columns of the database. Each member of a record is
// required, optional (absent or null: none) or defaulted (absent: the
// default; null refused); integers are range-checked, never wrapped or
// truncated; members a record does not list are skipped. A record may also be
// given as an array of its members' values in order.

#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "error/error.hpp"
#include "model/records.hpp"

namespace model {

// A refused value. The message says what was wrong, for example
// "missing field `sendAt`"; for a column text it ends with
// " at line L column C".
class ReadError : public Error {
 public:
  using Error::Error;
};

// Reads an already parsed command argument. Its object members are visited in
// the parsed value's (sorted) key order; a repeated member name has already
// been reduced to its last value by the parser.
//
// Records: NewAccount, ServerSettings, Security, OutgoingDraft,
// ForwardedFiles, InlineImage, Signature, SignatureDefaults, SearchFilters,
// AccountSettings, DraftContent, Unsubscribe, Rule.
template <class Record>
Record read_argument(const nlohmann::json& value);

// Reads the JSON text of a column: exactly one JSON value with only white
// space around it. Members are visited in written order; a member the record
// lists that appears twice is refused. Text that is not valid UTF-8 inside
// strings is read with U+FFFD in place of each bad sequence.
template <class Record>
Record read_column(std::string_view text);

}  // namespace model
