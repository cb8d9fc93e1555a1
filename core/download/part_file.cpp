/*
 * Ties a file on disk to its open descriptor, with created_ telling whether the name is still this
 * object's to remove. create() sets the flag only once an open has succeeded, move_to() and keep()
 * clear it, and discard(), which the destructor also runs, unlinks only while it is set.
 */
#include "core/download/part_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "core/os/files.hpp"

namespace torv::download {

namespace fs = std::filesystem;

int PartFile::create(const fs::path& path, mode_t mode, bool make_parent) {
  // Must come before path_ changes, or the unlink would hit the new name instead of the earlier
  // file.
  discard();
  path_ = path;
  // O_EXCL: an existing name, a symbolic link included, is never opened through; it is taken
  // away below and the file made afresh.
  constexpr int kFlags = O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC;
  int fd = ::open(path.c_str(), kFlags, mode);
  if (fd < 0 && errno == ENOENT && make_parent && !path.parent_path().empty()) {
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);  // a failure shows in the open below
    fd = ::open(path.c_str(), kFlags, mode);
  }
  // The unlink's result is not checked: a folder of this name stays, and the second open returns
  // EEXIST.
  if (fd < 0 && errno == EEXIST) {
    ::unlink(path.c_str());
    fd = ::open(path.c_str(), kFlags, mode);
  }
  if (fd < 0) return errno;
  fd_.reset(fd);
  created_ = true;
  return 0;
}

int PartFile::write(std::string_view bytes) { return os::write_all(fd_.get(), bytes); }

int PartFile::close(std::optional<mode_t> exact_mode, bool sync) {
  if (!fd_.valid()) return 0;
  int err = 0;
  // fchmod ignores the umask: under umask 022, 0666 gives 0644 through create() but 0666 here.
  if (exact_mode && ::fchmod(fd_.get(), *exact_mode) != 0) err = errno;
  if (err == 0 && sync && ::fsync(fd_.get()) != 0) err = errno;
  // Runs even after a failed fchmod or fsync, whose errno is then the one returned.
  if (fd_.close() != 0 && err == 0) err = errno;
  return err;
}

int PartFile::move_to(const fs::path& dest) {
  if (::rename(path_.c_str(), dest.c_str()) != 0) return errno;
  created_ = false;
  return 0;
}

void PartFile::keep() {
  close();
  created_ = false;
}

void PartFile::discard() {
  fd_.reset();
  if (created_) ::unlink(path_.c_str());
  created_ = false;
}

}  // namespace torv::download
