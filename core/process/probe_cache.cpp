#include "core/process/probe_cache.hpp"

#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string_view>
#include <utility>

namespace torv::process {

namespace {

// The file the program would run from, with its metadata (links followed): the path itself when
// it names a folder part, else the first executable regular file of that name along PATH, as the
// process start searches it.
std::optional<std::pair<std::string, struct stat>> resolve(const std::string& program) {
  if (program.empty()) return std::nullopt;
  struct stat st {};
  if (program.find('/') != std::string::npos) {
    if (::stat(program.c_str(), &st) != 0) return std::nullopt;
    return std::pair{program, st};
  }
  const char* path = std::getenv("PATH");
  std::string_view dirs = path ? path : "/usr/local/bin:/usr/bin:/bin";
  while (true) {
    const std::size_t colon = dirs.find(':');
    std::string_view dir = dirs.substr(0, colon);
    std::string candidate = fmt::format("{}/{}", dir.empty() ? "." : dir, program);
    if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(candidate.c_str(), X_OK) == 0)
      return std::pair{std::move(candidate), st};
    if (colon == std::string_view::npos) return std::nullopt;
    dirs.remove_prefix(colon + 1);
  }
}

std::string metadata_text(const std::string& file, const struct stat& st) {
  return fmt::format("{}|{}:{}:{:o}:{}:{}.{}:{}.{}", file, st.st_dev, st.st_ino, st.st_mode, st.st_size,
                     st.st_mtim.tv_sec, st.st_mtim.tv_nsec, st.st_ctim.tv_sec, st.st_ctim.tv_nsec);
}

// Where the resolved file is and what it holds, as far as its metadata tells (switching a link
// to another Java is a change too), followed by each companion's, or its absence.
std::optional<std::string> identity(const std::string& program, const std::vector<std::filesystem::path>& companions) {
  auto found = resolve(program);
  if (!found) return std::nullopt;
  std::string out = metadata_text(found->first, found->second);
  for (const auto& c : companions) {
    struct stat st {};
    out += '\n';
    out += ::stat(c.c_str(), &st) == 0 ? metadata_text(c.string(), st) : c.string() + "|absent";
  }
  return out;
}

}  // namespace

Result<std::string> ProbeCache::run(const std::string& program, const std::vector<std::string>& args,
                                    const Probe& probe, const runtime::Clock& clock,
                                    const std::vector<std::filesystem::path>& companions) {
  std::string key = program;
  for (const auto& a : args) key += '\0' + a;
  const auto before = identity(program, companions);
  if (before) {
    std::lock_guard lock(mutex_);
    if (auto it = entries_.find(key); it != entries_.end()) {
      const auto age = clock.now() - it->second.ran_at;
      if (it->second.identity == *before && age >= std::chrono::seconds(0) && age < max_age_) return it->second.output;
    }
  }
  const auto started = clock.now();
  auto result = probe();
  // Kept only when nothing changed while it ran, so the output belongs to that identity.
  const bool keep = result && before && identity(program, companions) == before;
  std::lock_guard lock(mutex_);
  if (keep)
    entries_[key] = Entry{*before, started, *result};
  else
    entries_.erase(key);
  return result;
}

}  // namespace torv::process
