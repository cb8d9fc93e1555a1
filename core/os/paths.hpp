#pragma once
// Known folders and the data directory.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/error.hpp"

namespace torv::os {

// The environment variable's value when set and valid UTF-8; unset otherwise.
std::optional<std::string> env_var(const char* name);

// The user's per-application data folder: $XDG_DATA_HOME, else ~/.local/share. None when
// neither can be found.
std::optional<std::filesystem::path> user_data_folder();
// The user's home folder from $HOME or the password database.
std::optional<std::filesystem::path> home_folder();

// The running program's file (/proc/self/exe, links resolved). Once that file has been
// replaced on disk the kernel reports it with " (deleted)"; the name without it is returned,
// which is where the replacement lies. Empty when it cannot be read.
std::filesystem::path current_executable();

// `TORV_DATA_DIR` when set and not empty (unchanged); else <user data folder>/Torv; else ./Torv.
std::filesystem::path resolve_data_dir();

// The sub-folders created at start, in creation order.
const std::vector<std::string>& data_subfolders();

// Creates the data directory (0700, with parents) and its sub-folders, ignoring sub-folder
// failures. An existing directory is used as it is; when it is open to others a warning is
// logged. Fails only when the data directory itself cannot be created.
Result<void> prepare_data_dir(const std::filesystem::path& dir);

}  // namespace torv::os
