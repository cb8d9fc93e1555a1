#pragma once
// Keeping paths that come from outside (documents, archives, stored data) inside the folder they
// belong to: checks on single names, on relative paths by their words, and on where a path
// lands once the symbolic links already on disk are followed. Every check of that kind in the
// program lives here, so a fix reaches all callers; a caller that reads names more loosely says
// how through the rules it passes. The few readings of a format of their own (a web experience's
// paths, the assistant's sandbox, zips made on Windows) say beside them how they differ and why.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace torv::os {

// How strictly a single name is read. The defaults are the strict reading; a caller that lets
// the file system judge more of the name says so.
struct FileNameRules {
  // At most 255 bytes and no NUL or control characters (else the file system decides).
  bool refuse_control_and_length = true;
  // No drive prefix ("C:" and more): a name written for Windows.
  bool refuse_drive_prefix = false;
};

// A single path component: not empty, no '/' or '\', and not "." or ".."; by default also at most
// 255 bytes with no NUL or control characters.
bool is_plain_file_name(std::string_view name, FileNameRules rules = {});

// Whether a name read the way Windows reads it, "/" and "\" both separating, names exactly one
// entry below its folder: no root, share, device or drive prefix, and after dropping empty parts
// and the "." parts past the first, one part is left that is not "." or "..". So "a/." and "a\\"
// name "a", while "./a", "a/b", ".." and "C:a" do not name one entry.
bool names_one_entry_windows_style(std::string_view path);

// Whether the last component of a path (what filename() gives) names an entry: not empty and not
// "." or "..".
bool names_an_entry(const std::filesystem::path& last_component);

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

// The most bytes a name may have on the file systems the program runs on (NAME_MAX).
inline constexpr std::size_t kNameMax = 255;

// `text` as a part of a name the program makes, in at most `room` bytes: itself when it fits and
// does not end as a shortened one does ("~" and 16 hex digits), else its first bytes (cut between
// UTF-8 characters) and "~" with 16 hex digits of its SHA-256, so two long texts that begin alike
// still give two names, and no text gives another's shortened form. `room` is at least 17.
std::string fit_name_part(std::string_view text, std::size_t room);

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

}  // namespace torv::os
