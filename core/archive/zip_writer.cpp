/*
 * Writes files one after another into a new zip through libarchive. The calls go open, then
 * add_file per file, then finish, all on one Impl that holds the archive, the output descriptor
 * and a reusable read buffer. libarchive hands its finished blocks to write_block, which writes
 * them to the descriptor and then shows them to the observer, so an observer can digest the zip
 * without reading it back. Each step returns a ZipWriteFailure whose kind says which stage broke.
 */
#include "core/archive/zip_writer.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <vector>

#include "core/error.hpp"
#include "core/os/fd.hpp"
#include "core/util/os_error.hpp"

namespace torv::archive {

namespace fs = std::filesystem;
using Kind = ZipWriteFailure::Kind;

namespace {

constexpr std::size_t kBlockBytes = 8 * 1024;
constexpr std::size_t kChunkBytes = 64 * 1024;

std::unexpected<ZipWriteFailure> failure(Kind kind, std::string text) {
  return std::unexpected(ZipWriteFailure{kind, std::move(text)});
}

// archive_error_string may return null when no text was set, and a std::string must not be built
// from null.
std::string text_of(struct archive* a) {
  const char* s = archive_error_string(a);
  return s ? s : "archive error";
}

// The ZIP format stores local time; 1980-01-01 00:00 in this zone is the earliest it can hold.
std::time_t fixed_entry_time() {
  std::tm tm{};
  // tm_year counts from 1900, so 80 is 1980. Every entry gets this one time, so the sources'
  // modification times do not show in the zip.
  tm.tm_year = 80;
  tm.tm_mon = 0;
  tm.tm_mday = 1;
  // Lets mktime work out whether daylight saving applied on that day in this zone.
  tm.tm_isdst = -1;
  return std::mktime(&tm);
}

}  // namespace

struct ZipWriter::Impl {
  struct archive* a = nullptr;
  os::Fd fd;
  std::vector<char> buf = std::vector<char>(kChunkBytes);
  std::time_t entry_time = fixed_entry_time();
  ByteObserver observer;

  ~Impl() {
    // An archive given up on still flushes its tail here; nobody wants those bytes, and what
    // the observer feeds may be gone already.
    observer = nullptr;
    // The destructor body runs before the members are destroyed, so the descriptor is still open
    // if libarchive writes its tail through write_block.
    if (a) archive_write_free(a);
  }
};

// libarchive's ZIP writer only appends, so the bytes reach this callback in file order.
ssize_t ZipWriter::write_block(struct archive* a, void* client, const void* data, size_t size) {
  auto* impl = static_cast<Impl*>(client);
  const char* bytes = static_cast<const char*>(data);
  // write may take less than asked: of 8192 bytes it may take 5000, and the next round then sends
  // the remaining 3192.
  for (std::size_t done = 0; done < size;) {
    ssize_t n = ::write(impl->fd.get(), bytes + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Saved first, since later calls may change errno. Setting it on the archive is what lets
      // text_of return the system's text to add_file or finish.
      const int err = errno;
      archive_set_error(a, err, "%s", util::os_error_text(err).c_str());
      return -1;
    }
    done += static_cast<std::size_t>(n);
  }
  // Called only once the whole block is written, and once per block, so a short write never shows
  // the observer the same bytes twice.
  if (impl->observer) impl->observer(std::string_view(bytes, size));
  return static_cast<ssize_t>(size);
}

ZipWriter::ZipWriter() : impl_(std::make_unique<Impl>()) {}
ZipWriter::~ZipWriter() = default;

std::expected<void, ZipWriteFailure> ZipWriter::open(const fs::path& zip_path, ByteObserver observer) {
  impl_->fd.reset(::open(zip_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (!impl_->fd.valid()) return failure(Kind::Create, util::os_error_text(errno));
  impl_->observer = std::move(observer);
  impl_->a = archive_write_new();
  if (!impl_->a) return failure(Kind::Create, "out of memory");
  archive_write_set_format_zip(impl_->a);
  archive_write_set_bytes_per_block(impl_->a, static_cast<int>(kBlockBytes));
  // No padding after the central directory.
  archive_write_set_bytes_in_last_block(impl_->a, 1);
  // libarchive keeps the pointer to Impl for its callbacks, so that object must stay at the same
  // address until the archive is freed. No close callback is given: the descriptor is closed by
  // finish or by Impl's destructor.
  if (archive_write_open2(impl_->a, impl_.get(), nullptr, write_block, nullptr, nullptr) != ARCHIVE_OK)
    return failure(Kind::Create, text_of(impl_->a));
  return {};
}

std::expected<void, ZipWriteFailure> ZipWriter::add_file(const std::string& name, const fs::path& file, bool stored) {
  struct archive* a = impl_->a;
  // Opened before the header is written, so a file that cannot be opened leaves no started entry
  // in the zip.
  const os::Fd in{::open(file.c_str(), O_RDONLY | O_CLOEXEC)};
  if (!in.valid()) return failure(Kind::OpenFile, util::os_error_text(errno));
  struct stat st {};
  if (::fstat(in.get(), &st) != 0) return failure(Kind::ReadFile, util::os_error_text(errno));

  // The setting stays on the archive for later entries, so it is set both ways for each file and
  // before its header; otherwise one stored file would make the following ones stored too.
  if (stored)
    archive_write_zip_set_compression_store(a);
  else
    archive_write_zip_set_compression_deflate(a);
  std::unique_ptr<struct archive_entry, void (*)(struct archive_entry*)> entry(archive_entry_new(), archive_entry_free);
  archive_entry_set_pathname_utf8(entry.get(), name.c_str());
  archive_entry_set_filetype(entry.get(), AE_IFREG);
  archive_entry_set_perm(entry.get(), 0644);
  archive_entry_set_size(entry.get(), st.st_size);
  archive_entry_set_mtime(entry.get(), impl_->entry_time, 0);
  if (archive_write_header(a, entry.get()) != ARCHIVE_OK) return failure(Kind::StartEntry, text_of(a));

  for (;;) {
    ssize_t n = ::read(in.get(), impl_->buf.data(), impl_->buf.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return failure(Kind::ReadFile, util::os_error_text(errno));
    }
    if (n == 0) break;
    if (archive_write_data(a, impl_->buf.data(), static_cast<std::size_t>(n)) < 0)
      return failure(Kind::WriteEntry, text_of(a));
  }
  // Ends the entry here, so a failure is reported for this file and not at the next header.
  if (archive_write_finish_entry(a) != ARCHIVE_OK) return failure(Kind::WriteEntry, text_of(a));
  return {};
}

// The order matters: closing the archive writes the central directory through write_block, which
// needs the descriptor open. The descriptor's own close is checked as well, because some file
// systems report a failed write only then.
std::expected<void, ZipWriteFailure> ZipWriter::finish() {
  if (archive_write_close(impl_->a) != ARCHIVE_OK) return failure(Kind::Finish, text_of(impl_->a));
  if (impl_->fd.close() != 0) return failure(Kind::Finish, util::os_error_text(errno));
  return {};
}

}  // namespace torv::archive
