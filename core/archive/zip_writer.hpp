#pragma once
// Writing ZIP archives from files on disk, streamed: each file is copied in bounded chunks, so
// memory does not grow with its size. Every entry carries the same fixed time (1980-01-01
// 00:00) and fixed attributes, so packing unchanged files twice gives the same bytes.

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

struct archive;

namespace torv::archive {

// Why writing stopped; callers word it for their users.
struct ZipWriteFailure {
  enum class Kind {
    Create,      // the archive file could not be created
    StartEntry,  // the writer refused a new entry
    OpenFile,    // a source file could not be opened
    ReadFile,    // a source file could not be read
    WriteEntry,  // writing into the archive failed
    Finish,      // the central directory could not be written or the file closed
  };
  Kind kind;
  std::string text;  // the system's or libarchive's text
};

class ZipWriter {
 public:
  ZipWriter();
  ~ZipWriter();
  ZipWriter(const ZipWriter&) = delete;
  ZipWriter& operator=(const ZipWriter&) = delete;

  // Sees every byte of the archive, in file order, as it goes to disk: a digest taken here
  // spares reading the finished file again.
  using ByteObserver = std::function<void(std::string_view)>;

  // Creates (or truncates) the archive file.
  std::expected<void, ZipWriteFailure> open(const std::filesystem::path& zip_path, ByteObserver observer = {});
  // Adds `file` under `name` ("/"-separated), stored or deflated at the default level.
  std::expected<void, ZipWriteFailure> add_file(const std::string& name, const std::filesystem::path& file,
                                                bool stored);
  // Writes the central directory and closes the file.
  std::expected<void, ZipWriteFailure> finish();

 private:
  struct Impl;
  static ssize_t write_block(struct archive* a, void* client, const void* data, std::size_t size);
  std::unique_ptr<Impl> impl_;
};

}  // namespace torv::archive
