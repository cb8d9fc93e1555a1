/*
 * Picks a single account even when several rows are flagged active, by sorting on updated_at and
 * taking the first, and passes a query error on.
 */
#include "core/parties/realtime/active_account.hpp"

#include <tuple>

namespace torv::parties::realtime {

Result<std::pair<std::string, std::string>> query_active_minecraft_account(state::Connection& c) {
  using Row = std::tuple<std::string, std::string>;
  TORV_TRY(auto row, c.query_one<Row>("SELECT id, username FROM minecraft_account WHERE is_active = 1 "
                                      "ORDER BY updated_at DESC LIMIT 1"));
  return std::pair(std::move(std::get<0>(row)), std::move(std::get<1>(row)));
}

}  // namespace torv::parties::realtime
