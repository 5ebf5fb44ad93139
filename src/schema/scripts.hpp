#pragma once

#include <array>
#include <cstddef>
#include <string_view>

namespace schema {

// The migration scripts; scripts[n - 1] brings a database from version n - 1
// to version n. Their text is embedded from src/schema/NN_*.sql at build time.
inline constexpr std::size_t script_count = 20;
extern const std::array<std::string_view, script_count> scripts;

}  // namespace schema
