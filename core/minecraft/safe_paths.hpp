#pragma once
// Checks on names that come from outside documents before they become paths under the caches.

#include <filesystem>
#include <optional>
#include <string_view>

namespace torv::minecraft {

// A single path component: not empty, at most 255 bytes, no NUL or control characters, no '/'
// or '\', and not "." or "..".
bool is_plain_file_name(std::string_view name);

// A SHA-1 digest as 40 hexadecimal digits (either case).
bool is_sha1_hex(std::string_view text);

// An asset index id: 1 to 128 of [A-Za-z0-9._-] (real ids carry dots, such as "1.12").
bool is_safe_index_id(std::string_view id);

// `base` joined with a relative path of plain components separated by '/', or none when the
// path is empty, absolute, holds an unsafe component, or resolves (through symlinks already on
// disk) to a place outside `base`.
std::optional<std::filesystem::path> path_under(const std::filesystem::path& base, std::string_view relative);

}  // namespace torv::minecraft
