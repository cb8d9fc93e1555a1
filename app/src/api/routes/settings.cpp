// Generic read and write of the setting table for local tools: the same operations as the
// get_setting and set_setting commands, mapped to HTTP.

#include "core/state/settings.hpp"

#include <fmt/format.h>

#include "app/src/api/router.hpp"
#include "app/src/app_state.hpp"
#include "core/state/db.hpp"

namespace torv::app::api {
namespace {

constexpr std::string_view kSettingNotFound = "setting {} not found";

const Route get_setting_route(Method::Get, "/v1/settings/{key}", [](Request& req) -> Reply {
  const std::string& key = req.param("key");
  auto value = state::get_setting(*req.app().db, key);
  if (!value) return api_error_from_message(value.error().display());
  if (!*value) return ApiError::not_found(fmt::format(kSettingNotFound, key));
  return Response::json(state::SettingEntry{key, std::move(**value)});
});

const Route put_setting_route(Method::Put, "/v1/settings/{key}",
                              [](Request& req, Json<state::PutSettingBody> body) -> Reply {
                                auto written = state::set_setting(*req.app().db, req.param("key"), body->value);
                                if (!written) return api_error_from_message(written.error().display());
                                return Response::no_content();
                              });

}  // namespace
}  // namespace torv::app::api
