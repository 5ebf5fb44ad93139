#pragma once

#include <gmime/gmime.h>

#include <optional>
#include <string>
#include <string_view>

#include "parse/records.hpp"

namespace parse {

// Parses a raw header block (a whole message is accepted too). Never fails:
// input that cannot be read as a message gives the empty record.
Header parse_header(std::string_view raw);

// A mailbox list for display: each mailbox's name, else its address, joined
// by "; ". Empty for no list. `written` is the header's raw text, lower-cased:
// addresses whose domain it holds in A-label form ("xn--") keep that form.
std::string people(InternetAddressList* list, std::string_view written = {});

// A mailbox list as a ready-made recipient line: "Name <addr>" (the name
// quoted when it holds a comma or another special) or the bare address,
// joined by ", ". Empty for no list.
std::string mailboxes(InternetAddressList* list, std::string_view written = {});

// Message ids of an In-Reply-To or References value, bare and joined by single
// spaces; none when the value holds no id.
std::optional<std::string> ids(const char* value);

// Whether `id`, written in angle brackets as a Message-ID or a reference,
// reads back as exactly `id` ("x@example." would read as "x@example",
// "a@b@example.org" as "a@b").
bool message_id_reads_back(std::string_view id);

}  // namespace parse
