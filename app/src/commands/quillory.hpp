#pragma once
// The platform account as the commands and the local API routes use it: one place that turns
// the shared state into the token source, and the token hand-out of every platform feature.

#include <expected>
#include <optional>
#include <string>

#include "app/src/app_state.hpp"
#include "core/auth/quillory.hpp"

namespace torv::app {

// The database, secret store, HTTP client, platform URL, client id and clock of the state.
auth::QuilloryTokenSource quillory_token_source(AppState& state);

// The platform access token (refreshed when it has 300 seconds or less left), or the plain
// text "Not signed in to Quillory. Please sign in again.".
std::expected<std::string, std::string> require_quillory_token(AppState& state);

// Bodies shared by the IPC commands and their local API routes.
Result<std::optional<auth::QuilloryAccountInfo>> get_quillory_account_body(AppState& state);
Result<void> logout_quillory_body(AppState& state);
std::expected<auth::QuilloryAccountInfo, std::string> dev_login_quillory_body(
    AppState& state, const std::optional<std::string>& username);

}  // namespace torv::app
