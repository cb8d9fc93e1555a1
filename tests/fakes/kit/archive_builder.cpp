/*
 * Writes test archives in two ways: write_archive hands entries to libarchive, and
 * utf8_flagged_zip lays out the ZIP bytes by hand so that the flags and raw names are under its
 * control. The second gathers the central directory in its own string while the entries go out,
 * then appends it with the end record that points back to it.
 */
#include "tests/fakes/kit/archive_builder.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <zlib.h>

#include <cstdint>
#include <stdexcept>

namespace torv::testing {

void write_archive(const std::filesystem::path& out, const std::string& format,
                   const std::vector<ArchiveEntry>& entries) {
  struct archive* a = archive_write_new();
  if (format == "zip") {
    archive_write_set_format_zip(a);
  } else {
    archive_write_set_format_pax_restricted(a);
    archive_write_add_filter_gzip(a);
  }
  if (archive_write_open_filename(a, out.c_str()) != ARCHIVE_OK) throw std::runtime_error("cannot write archive");
  for (const auto& e : entries) {
    struct archive_entry* en = archive_entry_new();
    archive_entry_set_pathname(en, e.path.c_str());
    // The target decides first, then a trailing slash, so a symlink's path may end in '/', and a
    // path such as "bin/" becomes a directory with 0755 whatever its mode says.
    if (!e.symlink_target.empty()) {
      archive_entry_set_filetype(en, AE_IFLNK);
      archive_entry_set_symlink(en, e.symlink_target.c_str());
      archive_entry_set_perm(en, 0777);
      archive_entry_set_size(en, 0);
    } else if (!e.path.empty() && e.path.back() == '/') {
      archive_entry_set_filetype(en, AE_IFDIR);
      archive_entry_set_perm(en, 0755);
    } else {
      archive_entry_set_filetype(en, AE_IFREG);
      archive_entry_set_perm(en, e.mode);
      archive_entry_set_size(en, static_cast<la_int64_t>(e.content.size()));
    }
    archive_write_header(a, en);
    if (!e.content.empty()) archive_write_data(a, e.content.data(), e.content.size());
    archive_entry_free(en);
  }
  archive_write_close(a);
  archive_write_free(a);
}

namespace {
void put16(std::string& s, unsigned v) {
  s += static_cast<char>(v & 0xff);
  s += static_cast<char>((v >> 8) & 0xff);
}
void put32(std::string& s, std::uint32_t v) {
  put16(s, v & 0xffff);
  put16(s, v >> 16);
}
}  // namespace

// A stored ZIP whose entries carry the "name is UTF-8" flag, whatever bytes the names are.
std::string utf8_flagged_zip(const std::vector<std::pair<std::string, std::string>>& entries) {
  std::string out, central;
  for (const auto& [name, content] : entries) {
    const auto crc = static_cast<std::uint32_t>(
        ::crc32(0, reinterpret_cast<const Bytef*>(content.data()), static_cast<uInt>(content.size())));
    // Taken before the local header is appended, since the central record points at that header.
    // The header is 30 bytes plus the name, so after a first entry "a" holding "hi" the next
    // offset is 30 + 1 + 2 = 33.
    const auto offset = static_cast<std::uint32_t>(out.size());
    // Both headers hold these 26 bytes in the same order; stored data makes the two sizes equal.
    auto common = [&](std::string& s) {
      put16(s, 20);      // version needed
      put16(s, 0x0800);  // flags: UTF-8 names
      put16(s, 0);       // stored
      put16(s, 0);       // time
      put16(s, 0x21);    // date
      put32(s, crc);
      put32(s, static_cast<std::uint32_t>(content.size()));
      put32(s, static_cast<std::uint32_t>(content.size()));
      put16(s, static_cast<unsigned>(name.size()));
      put16(s, 0);  // extra
    };
    put32(out, 0x04034b50);
    common(out);
    out += name;
    out += content;
    put32(central, 0x02014b50);
    put16(central, 0x0314);  // made by: unix
    common(central);
    put16(central, 0);  // comment
    put16(central, 0);  // disk
    put16(central, 0);  // internal attributes
    // The upper half holds the Unix mode, which readers heed because of the Unix "made by" value
    // above.
    put32(central, 0100644u << 16);
    put32(central, offset);
    central += name;
  }
  const auto cd_offset = static_cast<std::uint32_t>(out.size());
  out += central;
  put32(out, 0x06054b50);
  put16(out, 0);
  put16(out, 0);
  // Once for this disk and once for the whole archive; the fields are 16 bits, so at most 65535
  // entries fit.
  put16(out, static_cast<unsigned>(entries.size()));
  put16(out, static_cast<unsigned>(entries.size()));
  put32(out, static_cast<std::uint32_t>(central.size()));
  put32(out, cd_offset);
  put16(out, 0);
  return out;
}

}  // namespace torv::testing
