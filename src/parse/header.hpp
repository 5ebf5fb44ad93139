#pragma once

#include <gmime/gmime.h>

#include <optional>
#include <string>
#include <string_view>

#include "parse/records.hpp"

namespace parse {

// What is kept of one message's fields, whatever the sender wrote: a Subject
// of at most subject_limit bytes, an address list of at most list_limit
// mailboxes. A Subject or a list shown for display that was cut ends in
// cut_mark; a recipient line is cut without one, so it stays a list of
// addresses.
inline constexpr std::size_t subject_limit = 4000;
inline constexpr std::size_t list_limit = 2000;
inline constexpr std::string_view cut_mark = "\u2026";

// Parses a raw header block (a whole message is accepted too), bounded as
// mime::bounded_header says; `header_cut` tells whether it was cut. Never
// fails: input that cannot be read as a message gives the empty record (cut
// or not).
Header parse_header(std::string_view raw);

// A mailbox list for display: each mailbox's name, else its address, joined
// by "; ", and "; " with cut_mark after list_limit mailboxes. Empty for no
// list. `written` is the header's raw text, lower-cased: addresses whose
// domain it holds in A-label form ("xn--") keep that form.
std::string people(InternetAddressList* list, std::string_view written = {});

// A mailbox list as a ready-made recipient line: "Name <addr>" (the name
// quoted when it holds a comma or another special) or the bare address,
// joined by ", "; no more than list_limit mailboxes. Empty for no list.
std::string mailboxes(InternetAddressList* list, std::string_view written = {});

// Message ids of an In-Reply-To or References value, bare and joined by single
// spaces; none when the value holds no id.
std::optional<std::string> ids(const char* value);

// Whether `id`, written in angle brackets as a Message-ID or a reference,
// reads back as exactly `id` ("x@example." would read as "x@example",
// "a@b@example.org" as "a@b").
bool message_id_reads_back(std::string_view id);

}  // namespace parse
