#pragma once

#include <string>
#include <vector>

namespace db {

// A JSON column holding an array of texts (categories, outbox recipients):
// anything else, including an array holding another kind, reads as [].
std::vector<std::string> read_string_list(const std::string& text);

}  // namespace db
