#pragma once
// A scratch folder per fuzz process, removed at exit, for the parsers that read files, and the
// listings the extraction targets compare before and after.

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <string_view>

namespace fuzz {

inline const std::filesystem::path& scratch_dir() {
  static const std::filesystem::path dir = [] {
    // RAM-backed where there is one: extraction runs write many small files.
    std::string base = std::filesystem::is_directory("/dev/shm") ? "/dev/shm" : std::filesystem::temp_directory_path();
    std::string tmpl = base + "/torv-fuzz-XXXXXX";
    if (!mkdtemp(tmpl.data())) std::abort();
    static const std::string keep = tmpl;
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(keep, ec);
    });
    return std::filesystem::path(tmpl);
  }();
  return dir;
}

inline void write_bytes(const std::filesystem::path& file, std::string_view bytes) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// The names directly in a folder.
inline std::set<std::string> listing(const std::filesystem::path& dir) {
  std::set<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) names.insert(e.path().filename().string());
  return names;
}

// Every entry below a folder with its link target or size, to see that nothing changed.
inline std::string tree_of(const std::filesystem::path& dir) {
  std::string out;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir)) {
    out += e.path().lexically_relative(dir).string();
    if (e.is_symlink())
      out += " -> " + std::filesystem::read_symlink(e.path()).string();
    else if (e.is_regular_file())
      out += " " + std::to_string(e.file_size());
    out += "\n";
  }
  return out;
}

// Fills `dir` with a few files that an extraction beside it must leave alone; answers their tree.
inline std::string make_canary(const std::filesystem::path& dir) {
  std::filesystem::create_directories(dir / "inner");
  write_bytes(dir / "keep.txt", "canary");
  write_bytes(dir / "inner" / "keep.txt", "canary");
  return tree_of(dir);
}

}  // namespace fuzz
