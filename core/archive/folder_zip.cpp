/*
 * Packs a folder into a zip, unpacks a zip over a folder, and hashes single files. Packing runs
 * from collect, which walks the tree and gathers candidates in a Walk, through sorted_files, which
 * orders them, to list_folder_files, which turns them into entry names; zip_folder then feeds that
 * list to a ZipWriter while a hasher observes the output bytes. Unpacking empties the target first
 * and leaves the entries to extract, with is_enclosed_entry_name as the judge of names. Failures
 * of both lower layers are turned into Instance errors here, partly with the caller's format
 * strings.
 */
#include "core/archive/folder_zip.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <set>
#include <utility>
#include <vector>

#include "core/archive/extract.hpp"
#include "core/archive/zip_writer.hpp"
#include "core/download/checksum.hpp"
#include "core/os/fd.hpp"
#include "core/util/os_error.hpp"
#include "core/util/utf8.hpp"

namespace torv::archive {

namespace fs = std::filesystem;

namespace {

struct FoundFile {
  std::vector<std::string> parts;  // components below the root
  fs::path path;
  // Taken through links, so it describes the file a link points to; all zero when stat failed.
  struct stat st {};
};

// State shared by the whole recursion. on_path holds the device and inode of the folders between
// the root and the current one, because a path text differs each time a link leads back to the
// same folder.
struct Walk {
  const FolderPackRules& skip;
  std::vector<FoundFile> files;
  std::set<std::pair<dev_t, ino_t>> on_path;
};

// Depth-first walk. `parts` is one shared stack of names: an entry pushes its name, recursion
// extends it, and the pop at the end of the loop body restores it. An error return leaves it
// unpopped, which is harmless only because the error ends the whole walk.
Result<void> collect(Walk& w, const fs::path& dir, std::vector<std::string>& parts) {
  DIR* d = ::opendir(dir.c_str());
  if (!d) return fail(CoreError::instance(fmt::format("Read {}: {}", dir.string(), util::os_error_text(errno))));
  // Closes the folder on each way out, including an error passed up from a subfolder.
  struct Closer {
    DIR* d;
    ~Closer() { ::closedir(d); }
  } closer{d};
  for (;;) {
    // readdir returns null both at the end and on error, and only errno tells them apart. It is
    // cleared in each round because the calls made for the previous entry may have left a value in
    // it.
    errno = 0;
    struct dirent* e = ::readdir(d);
    if (!e) {
      if (errno != 0)
        return fail(CoreError::instance(fmt::format("Iterate {}: {}", dir.string(), util::os_error_text(errno))));
      break;
    }
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    const bool top = parts.empty();
    // A skipped top folder is never descended into, so its whole subtree stays out. Names that are
    // not UTF-8 are not shown to the rules; they stay in the list, and zip_folder then fails on
    // them.
    if (top && w.skip.skip_top && util::is_valid_utf8(name) && w.skip.skip_top(name)) continue;
    fs::path path = dir / name;
    struct stat st {};
    parts.push_back(name);
    const bool seen = ::stat(path.c_str(), &st) == 0;
    if (seen && S_ISDIR(st.st_mode)) {
      // A folder already on the way down (a link back up) is not entered again: the walk ends.
      auto key = std::make_pair(st.st_dev, st.st_ino);
      if (w.on_path.insert(key).second) {
        auto r = collect(w, path, parts);
        // Erased on the way back up, so only ancestors block entry. Two sibling links to the same
        // folder are both walked and its files are listed twice, once under each name.
        w.on_path.erase(key);
        if (!r) return r;
      }
    } else if (!(w.skip.skip_file && util::is_valid_utf8(name) && w.skip.skip_file(name))) {
      // A file that cannot be looked at is still packed: its failure is the packing's to tell.
      if (!seen) st = {};
      w.files.push_back(FoundFile{parts, path, st});
    }
    parts.pop_back();
  }
  return {};
}

// readdir gives no dependable order, so the sort is what makes the list repeatable for the same
// tree. Comparing components differs from comparing joined names: "a/b" comes before "a-b" here,
// since "a" is a prefix of "a-b", while as plain text "-" sorts before "/".
Result<std::vector<FoundFile>> sorted_files(const fs::path& root, const FolderPackRules& skip) {
  Walk w{skip, {}, {}};
  struct stat st {};
  // The root counts as being on the path too, so a link inside it that points back to it is not
  // entered.
  if (::stat(root.c_str(), &st) == 0) w.on_path.insert({st.st_dev, st.st_ino});
  std::vector<std::string> parts;
  TORV_TRY_VOID(collect(w, root, parts));
  // Component by component, each as bytes; a path that is a prefix of another comes first.
  std::sort(w.files.begin(), w.files.end(), [](const FoundFile& a, const FoundFile& b) { return a.parts < b.parts; });
  // A member of a local is not moved implicitly on return; without the move the whole list would
  // be copied.
  return std::move(w.files);
}

// Words a writer failure for the caller. `file` matters for OpenFile alone, so the calls made
// outside any entry pass an empty path. The caller's texts are known only at run time, hence
// fmt::runtime.
CoreError write_failure(const ZipWriteFailure& f, const FolderPackTexts& texts, const fs::path& file) {
  using Kind = ZipWriteFailure::Kind;
  switch (f.kind) {
    case Kind::Create:
      return CoreError::instance(fmt::format(fmt::runtime(texts.create), f.text));
    case Kind::StartEntry:
      return CoreError::instance(fmt::format("Start zip entry: {}", f.text));
    case Kind::OpenFile:
      return CoreError::instance(fmt::format("Open {}: {}", file.string(), f.text));
    case Kind::ReadFile:
      return CoreError::instance(fmt::format(fmt::runtime(texts.read_entry), f.text));
    case Kind::WriteEntry:
      return CoreError::instance(fmt::format("Write zip entry: {}", f.text));
    case Kind::Finish:
      return CoreError::instance(fmt::format(fmt::runtime(texts.finish), f.text));
  }
  return CoreError::instance(f.text);
}

// True for "C:\x" and also for "c:x", which has no separator after the colon; "1:x" is no drive.
// The size test comes first because it guards both index reads.
bool has_drive_prefix(std::string_view name) {
  return name.size() >= 2 && name[1] == ':' &&
         ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z'));
}

}  // namespace

Result<std::vector<FolderFile>> list_folder_files(const fs::path& root, const FolderPackRules& rules) {
  TORV_TRY(auto found, sorted_files(root, rules));
  std::vector<FolderFile> files;
  files.reserve(found.size());
  for (auto& f : found) {
    std::string name;
    // The separator goes before each part but the first: "a" and "b.txt" give "a", then "a/b.txt".
    for (const auto& part : f.parts) name += (name.empty() ? "" : "/") + part;
    // Widened to 64 bits before the multiplication: 2 s and 5 ns become 2000000005.
    const auto ns = static_cast<std::int64_t>(f.st.st_mtim.tv_sec) * 1'000'000'000 + f.st.st_mtim.tv_nsec;
    files.push_back(FolderFile{std::move(name), std::move(f.path), static_cast<std::uint64_t>(f.st.st_size), ns});
  }
  return files;
}

Result<PackedZip> zip_folder(const fs::path& root, const fs::path& zip_path, const FolderPackRules& rules,
                             const FolderPackTexts& texts) {
  // The digest is taken from the bytes as they are written: a folder of hundreds of megabytes is
  // not read back from disk for it. The hasher outlives the writer that feeds it.
  download::ChecksumHasher hasher(download::HashAlgorithm::sha256);
  ZipWriter writer;
  auto opened = writer.open(zip_path, [&hasher](std::string_view bytes) { hasher.update(bytes); });
  if (!opened) return fail(write_failure(opened.error(), texts, {}));
  TORV_TRY(auto files, list_folder_files(root, rules));
  for (const auto& f : files) {
    if (!util::is_valid_utf8(f.name)) return fail(CoreError::instance(texts.non_utf8));
    if (auto added = writer.add_file(f.name, f.path, rules.stored && rules.stored(f.name)); !added)
      return fail(write_failure(added.error(), texts, f.path));
  }
  // The digest and the size are taken only after this succeeds, because finish still writes the
  // zip's closing directory through the observer.
  if (auto done = writer.finish(); !done) return fail(write_failure(done.error(), texts, {}));
  struct stat st {};
  if (::stat(zip_path.c_str(), &st) != 0)
    return fail(CoreError::instance(fmt::format(fmt::runtime(texts.stat), util::os_error_text(errno))));
  return PackedZip{static_cast<std::uint64_t>(st.st_size), std::move(hasher).finish()};
}

// Not os/confine's words_stay_below: zips made on Windows separate with "\", and a ".." that
// only climbs back out of a folder it entered is accepted here.
bool is_enclosed_entry_name(std::string_view name) {
  // A string_view can carry a NUL, but a C interface would stop at it and see a shorter name than
  // the one checked here.
  if (name.find('\0') != std::string_view::npos) return false;
  // A leading separator covers the root, shares ("\\server\share") and device paths ("\\?\").
  if (!name.empty() && (name.front() == '/' || name.front() == '\\')) return false;
  if (has_drive_prefix(name)) return false;
  // Folders entered so far. "a/../b" runs 1, 0, 1 and passes; "a/../../b" runs 1, 0, -1 and is
  // refused at once, even though a later part would climb down again.
  int depth = 0;
  std::size_t start = 0;
  for (;;) {
    std::size_t end = name.find_first_of("/\\", start);
    std::string_view part = name.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (part == "..") {
      // Empty and "." parts must not count as folders: in "a//../.." they would raise the depth to
      // 2 and hide the climb above the start.
      if (--depth < 0) return false;
    } else if (!part.empty() && part != ".") {
      ++depth;
    }
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return true;
}

// The file is opened a second time only after hashing failed, to choose between the two messages;
// a successful hash returns first.
Result<std::string> sha256_file_hex(const fs::path& path) {
  auto digest = download::hash_file_hex(path, download::HashAlgorithm::sha256);
  if (digest) return digest;
  // Tell an unopenable file from one that fails while being read.
  if (const os::Fd fd{::open(path.c_str(), O_RDONLY | O_CLOEXEC)}; !fd.valid())
    return fail(CoreError::instance(fmt::format("Open {}: {}", path.string(), util::os_error_text(errno))));
  return fail(CoreError::instance(fmt::format("Read for hash: {}", digest.error().message())));
}

Result<void> unzip_to_folder(const fs::path& zip_path, const fs::path& target, const FolderUnzipTexts& texts,
                             std::uint64_t max_bytes) {
  std::error_code ec;
  struct stat st {};
  // lstat looks at the target itself, so a link, even a dangling one, is found and removed as a
  // link, and what it points to is left alone.
  if (::lstat(target.c_str(), &st) == 0) {
    fs::remove_all(target, ec);
    if (ec) return fail(CoreError::instance(fmt::format(fmt::runtime(texts.clear), util::os_error_text(ec.value()))));
  }
  fs::create_directories(target, ec);
  if (ec) return fail(CoreError::instance(fmt::format(fmt::runtime(texts.create), util::os_error_text(ec.value()))));

  ExtractOptions options;
  options.zip_only = true;
  options.keep_permissions = false;
  // The folder was made just above. With this off, extract does not treat it as its own, so a
  // failure leaves the entries already unpacked in place.
  options.create_destination = false;
  options.max_total_bytes = max_bytes;
  // Replaces extract's own name check, so a name like "a/../b" is accepted and lands at "b".
  options.enclosed = [](const std::string& name) { return is_enclosed_entry_name(name); };
  auto done = extract(zip_path, target, options);
  if (done) return {};
  using Kind = ExtractFailure::Kind;
  const auto& f = done.error();
  const std::string cause = f.cause.empty() ? std::string("damaged") : f.cause;
  // Failures that come before an output file is known fall back to the entry's place below the
  // target.
  const std::string out = (f.output.empty() ? target / f.relative : f.output).string();
  switch (f.kind) {
    case Kind::OpenFile:
      return fail(CoreError::instance(fmt::format(fmt::runtime(texts.open), util::os_error_text(f.error))));
    case Kind::OpenArchive:
      return fail(CoreError::instance(fmt::format(fmt::runtime(texts.read), cause)));
    case Kind::ReadHeader:
      return fail(CoreError::instance(fmt::format("Read zip entry {}: {}", f.index, cause)));
    case Kind::AbsoluteName:
    case Kind::ClimbsOut:
    case Kind::Link:
    case Kind::Escapes:
      return fail(CoreError::instance(fmt::format("Zip entry has unsafe path: {}", f.entry)));
    case Kind::CreateFolder:
      return fail(CoreError::instance(fmt::format("Mkdir {}: {}", out, util::os_error_text(f.error))));
    case Kind::CreateFile:
    case Kind::CreateLink:
      return fail(CoreError::instance(fmt::format("Create {}: {}", out, util::os_error_text(f.error))));
    // max_entry_bytes keeps its default of UINT64_MAX, so max_bytes is the limit that matters and
    // the one the message names.
    case Kind::EntryTooLarge:
    case Kind::TotalTooLarge:
      return fail(CoreError::instance(fmt::format("Extract {}: more than {} bytes unpacked", out, max_bytes)));
    case Kind::ReadData: {
      // An entry that gave no byte at all could not be opened (encrypted, unknown method).
      struct stat written {};
      if (::stat(out.c_str(), &written) == 0 && written.st_size == 0)
        return fail(CoreError::instance(fmt::format("Read zip entry {}: {}", f.index, cause)));
      // Reached when some bytes did arrive, or when the output cannot be looked at; the message
      // then names the file instead of the entry's position.
      return fail(CoreError::instance(fmt::format("Extract {}: {}", out, cause)));
    }
    case Kind::WriteFile:
      return fail(CoreError::instance(fmt::format("Extract {}: {}", out, util::os_error_text(f.error))));
  }
  return fail(CoreError::instance(fmt::format(fmt::runtime(texts.read), "damaged")));
}

}  // namespace torv::archive
