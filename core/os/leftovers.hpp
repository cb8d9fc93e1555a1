#pragma once
// What a process killed midway leaves behind: temporary names "<stem>.<owner><suffix>" that carry
// their maker (core/os/owner.hpp), and the sweep that removes those whose maker is gone while
// those of a process that still runs stay.

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/os/owner.hpp"

namespace torv::os {

// "<stem>.<owner><suffix>" for this process: the shape of a temporary file named after what it
// stands for (a zip of a world, a download's part file). A stem too long for the name to fit in
// NAME_MAX is shortened with a digest (fit_name_part).
std::string owned_file_name(std::string_view stem, std::string_view suffix);

// Reads a name "<prefix><stem>.<owner><suffix>" back. With `older_forms`, a name that does not read
// so may be "<prefix><stem>.<older owner><suffix>" or, for a stem without a dot,
// "<prefix><stem><suffix>" (owner pid 0). A folder that holds names chosen outside (mods/, saves/,
// cache/) reads only today's form.
struct OwnedName {
  std::string_view stem;
  Owner owner;
};
std::optional<OwnedName> read_owned_file_name(std::string_view name, std::string_view prefix, std::string_view suffix,
                                              bool older_forms);

// Who left a temporary name: its owner (pid 0 for a name of an older form that carries none,
// taken as left by a process long gone), none for a name that is not a temporary one.
using TempOwner = std::function<std::optional<Owner>(std::string_view name)>;

// Removes the plain files of `folder` that `owner_of` attributes to a process instance that is
// gone. Those of this process and of other live processes (which may be writing them now) stay.
// Returns how many were removed.
std::size_t remove_files_of_dead_owners(const std::filesystem::path& folder, const TempOwner& owner_of);

}  // namespace torv::os
