#pragma once
// Redaction of log text: access tokens become "<redacted>", the user-name part of home-folder
// paths becomes "<user>". Works on a line or a whole file; no pattern crosses a line break.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace torv::log {

// Redacts with the current user's home folder (from $HOME or the password database), looked
// up on every call.
std::string censor_log_line(std::string_view text);

// Tokens first, then the given home folder's exact paths, then any user folder.
std::string censor_with_home(std::string_view text, const std::optional<std::filesystem::path>& home);

}  // namespace torv::log
