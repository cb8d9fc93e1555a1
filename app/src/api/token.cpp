/*
 * Turns fresh random bytes into token text, keeping no copy here.
 */
#include "app/src/api/token.hpp"

#include "core/util/hex.hpp"

namespace torv::app::api {

std::string generate_api_token() { return util::to_hex(util::random_bytes(32)); }

}  // namespace torv::app::api
