#pragma once
// The file a body is written into while it arrives: created afresh (a leftover of the same name
// is replaced and a symbolic link there is never followed), written in full, closed with its
// mode set and optionally flushed, then either kept, moved into place or removed. Whatever has
// not been kept or moved when the object goes away is removed, so no failure path can leave a
// half-written file behind. Failures are errno values; each user words them its way.

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string_view>

#include "core/os/fd.hpp"

namespace torv::download {

class PartFile {
 public:
  PartFile() = default;
  ~PartFile() { discard(); }
  PartFile(const PartFile&) = delete;
  PartFile& operator=(const PartFile&) = delete;

  // Creates `path` with `mode` (the umask applies). With `make_parent` a missing folder is made
  // when the first open says it is missing, so a file into a known folder costs one call.
  // Returns 0 or the errno of the failing open.
  int create(const std::filesystem::path& path, mode_t mode, bool make_parent = false);
  const std::filesystem::path& path() const { return path_; }

  // Writes all of `bytes`; 0 or the errno of the failing write.
  int write(std::string_view bytes);
  // Sets exactly `exact_mode` when given, flushes to the disk when `sync`, and closes; 0 or the
  // first errno. The file stays until it is kept, moved or discarded.
  int close(std::optional<mode_t> exact_mode = std::nullopt, bool sync = false);
  // Renames the closed file onto `dest`; afterwards it is no longer this object's. 0 or errno.
  int move_to(const std::filesystem::path& dest);
  // Leaves the file where it is.
  void keep();
  // Closes the file and removes it.
  void discard();

 private:
  os::Fd fd_;
  bool created_ = false;
  std::filesystem::path path_;
};

}  // namespace torv::download
