#pragma once
// Keeping paths that come from outside (documents, archives, stored data) inside the folder they
// belong to: checks on single names, on relative paths by their words, and on where a path
// lands once the symbolic links already on disk are followed. Every check of that kind in the
// program lives here, so a fix reaches all callers.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace torv::platform {

// A single path component: not empty, at most 255 bytes, no NUL or control characters, no '/'
// or '\', and not "." or "..".
bool is_plain_file_name(std::string_view name);

// A SHA-1 digest as 40 hexadecimal digits (either case).
bool is_sha1_hex(std::string_view text);

// An asset index id: 1 to 128 of [A-Za-z0-9._-] (real ids carry dots, such as "1.12").
bool is_safe_index_id(std::string_view id);

// A version (or a release named by its version) used as a folder or file name: 1 to 128 of
// [A-Za-z0-9._+-], and not "." or "..".
bool is_safe_version_name(std::string_view name);

// An id as written by another system (a platform id, a profile id from the page): 1 to 128 of
// [A-Za-z0-9_-].
bool is_plain_id(std::string_view id);

// An id as one part of a file name: itself when it is a plain id, else the SHA-256 of its bytes in
// lowercase hexadecimal, so an id from outside never picks a path.
std::string id_for_file_name(std::string_view id);

// Whether a relative '/'-separated path stays below its folder by its words alone: not empty,
// not absolute, no '\' and no ".." component. Nothing on disk is looked at.
bool words_stay_below(std::string_view path);

// Whether `p` is `base` or lies below it, comparing the components as written (both are taken
// as already resolved; a trailing separator of `base` is ignored).
bool lies_within(const std::filesystem::path& base, const std::filesystem::path& p);

// True when `p`, resolved (links followed as far as the path exists), lies strictly below the
// resolved `base` (the base itself does not count).
bool resolves_under(const std::filesystem::path& base, const std::filesystem::path& p);

// `base` joined with a relative path of plain components separated by '/', or none when the
// path is empty, absolute, holds an unsafe component, or resolves (through symlinks already on
// disk) to a place outside `base`.
std::optional<std::filesystem::path> path_under(const std::filesystem::path& base, std::string_view relative);

}  // namespace torv::platform
