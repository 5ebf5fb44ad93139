#pragma once

#include "db/lock.hpp"

// Shared application state, created once at start-up and kept until exit.
struct AppState {
  // The database connection behind its lock.
  db::Handle db;
};

namespace db {
inline Guard lock(const AppState& state) { return lock(*state.db); }
}  // namespace db
