#pragma once
// The Minecraft identity a party connection announces: the active account with the newest
// update, read on a connection the caller has locked.

#include <string>
#include <utility>

#include "core/error.hpp"
#include "core/state/db.hpp"

namespace torv::parties::realtime {

// (id, username) of the active `minecraft_account` row updated last; no row is an error.
Result<std::pair<std::string, std::string>> query_active_minecraft_account(state::Connection& c);

}  // namespace torv::parties::realtime
