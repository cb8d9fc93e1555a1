#pragma once
// Atomic replacement and copies of files, the file chores many parts of the program share (the
// whole-file reader, read_whole_file, is in core/os/fd.hpp, below the owner code that reads /proc
// with it). Failures are errno values so each caller words them as its users expect.

#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/os/fd.hpp"
#include "core/os/owner.hpp"

namespace torv::os {

struct AtomicWriteOptions {
  // Mode the new file is created with (the umask applies unless `exact_mode`).
  mode_t mode = 0644;
  // Sets exactly `mode` on the file before it replaces the old one (secrets: 0600 whatever
  // the umask says).
  bool exact_mode = false;
  // Flushes the file before the rename, so a crash leaves the old or the new content whole.
  bool sync_file = true;
  // Flushes the folder after the rename, so the new name survives a crash too.
  bool sync_folder = true;
};

// Writes all of `bytes` to `fd`, going on after an interrupted call. Returns 0 when all were
// written, else the errno of the failing write (ENOSPC for a write that took nothing).
int write_all(int fd, std::string_view bytes);

// Writes a whole buffer the way write_all does (0, or the errno of the failing write).
using WriteAll = std::function<int(int fd, std::string_view bytes)>;

// Copies the content of the regular file `from` into `to` (created, or truncated, with `from`'s
// permission bits). A failure is the errno of the call that failed, so a copy that runs out of
// space says ENOSPC; std::filesystem::copy_file reports a short sendfile as EIO. Whatever was
// written of `to` before a failure stays for the caller to remove. `write` stands in for
// write_all (a test makes it fail as a full disk does).
std::expected<void, int> copy_file_data(const std::filesystem::path& from, const std::filesystem::path& to,
                                        const WriteAll& write = {});

// A fresh temporary name beside `target` (".<name>.<owner>.<n>.tmp", the owner as
// own_owner_tag() of core/os/owner.hpp writes it), the kind of name
// write_file_atomically writes before its rename; read_atomic_temp_name reads it back.
std::filesystem::path atomic_temp_path(const std::filesystem::path& target);

// Replaces `target` with `bytes` through a temporary file in the same folder
// (".<name>.<owner>.<n>.tmp") renamed over it: a reader sees the old or the new content, never
// half of one. The temporary file is removed on failure. Returns the errno of a failure.
std::expected<void, int> write_file_atomically(const std::filesystem::path& target, std::string_view bytes,
                                               const AtomicWriteOptions& options = {});

// A temporary name of atomic_temp_path read back: the target's name as it stands in it (shortened
// when long) and the process instance that wrote it. With `older_forms` the owner may be of a form
// older builds wrote (a bare pid, "<pid>-<start>-<boot>"); a folder that holds names chosen
// outside reads only today's.
struct AtomicTempName {
  std::string_view stem;
  Owner owner;
};
std::optional<AtomicTempName> read_atomic_temp_name(std::string_view name, bool older_forms);

// Whether `name` is a temporary file name write_file_atomically uses (or an older build used,
// with a bare pid) for `target_name`, and if so the process instance that wrote it.
std::optional<Owner> atomic_temp_owner(std::string_view name, std::string_view target_name);

// Removes the temporary files of earlier writes of `target` that were cut off (the writing
// process was killed): those in the target's folder named like write_file_atomically's
// temporaries whose process instance is gone. This process's own are left alone, and so are
// those of other live processes. Returns how many were removed.
std::size_t remove_stale_atomic_temps(const std::filesystem::path& target);

// A file rewritten from time to time: the temporaries of earlier writes cut off by a kill go,
// then write_file_atomically. Returns the errno of a failure.
std::expected<void, int> replace_file(const std::filesystem::path& target, std::string_view bytes,
                                      const AtomicWriteOptions& options = {});

}  // namespace torv::os
