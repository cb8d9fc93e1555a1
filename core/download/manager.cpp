/*
 * Turns blocking download calls into jobs for the shared transfer engine and maps each job's
 * outcome back to a result. Single fetches go through one helper that submits a batch of one;
 * fetch_batch submits its whole list at once and then waits on the completions one by one.
 * Transfers, retries and checks happen on the engine's side, so the calling thread only waits
 * here. The part file helpers build and recognise names that carry a process owner, which is how
 * leftovers can be told from files in use.
 */
#include "core/download/manager.hpp"

#include <fmt/format.h>

#include "core/download/engine.hpp"
#include "core/os/confine.hpp"
#include "core/os/leftovers.hpp"

namespace torv::download {

namespace fs = std::filesystem;

namespace {
constexpr std::string_view kPartSuffix = ".part";
}  // namespace

fs::path part_file_path(const fs::path& dest) {
  // The last real component: trailing separators and "." do not name a file.
  fs::path trimmed = dest;
  // For "mods/a.jar/./" this steps through "mods/a.jar/." to "mods/a.jar", whose last component is
  // a real name.
  while (!trimmed.empty() && trimmed.has_relative_path() && (trimmed.filename().empty() || trimmed.filename() == ".")) {
    fs::path parent = trimmed.parent_path();
    // A path that is its own parent would otherwise keep the loop running forever.
    if (parent == trimmed) break;
    trimmed = parent;
  }
  fs::path name = trimmed.has_relative_path() ? trimmed.filename() : fs::path();
  // With no usable name the part file goes inside `dest` itself, not beside it.
  if (!os::names_an_entry(name)) return dest / os::owned_file_name("download", kPartSuffix);
  return trimmed.parent_path() / os::owned_file_name(name.string(), kPartSuffix);
}

std::size_t remove_dead_part_files(const fs::path& folder) {
  return os::remove_files_of_dead_owners(folder, [](std::string_view name) -> std::optional<os::Owner> {
    // Only names that carry an owner: a plain "<name>.part" may be the user's own file.
    auto read = os::read_owned_file_name(name, "", kPartSuffix, false);
    if (!read) return std::nullopt;
    return read->owner;
  });
}

namespace {

// A failure's error is passed on unchanged, unlike in fetch_batch, which wraps it.
Result<void> single(const net::HttpClient& client, DownloadTask task, ByteProgress progress,
                    const DownloadTimings& timings) {
  std::vector<detail::JobSpec> specs;
  specs.push_back(detail::JobSpec{std::move(task), client, timings, std::move(progress)});
  auto completions = detail::submit(std::move(specs), std::nullopt, {});
  detail::Outcome outcome = completions.front()->wait();
  switch (outcome.kind) {
    case detail::Outcome::Kind::Ok:
      return {};
    case detail::Outcome::Kind::Failed:
      // Only a Failed outcome carries an error to dereference; an Abnormal one has just its
      // description.
      return fail(std::move(*outcome.error));
    case detail::Outcome::Kind::Abnormal:
      return fail(CoreError::download(fmt::format(kTaskPanicked, outcome.description)));
  }
  return {};
}

}  // namespace

Result<void> download_with_retry(const net::HttpClient& client, const std::string& url, const fs::path& dest_path,
                                 std::optional<std::uint64_t> expected_size, const std::optional<Checksum>& checksum,
                                 ByteProgress progress, ExistingFile existing, const DownloadTimings& timings) {
  // https_or_loopback keeps its default here, so a caller that needs redirects held to that rule
  // must use the overload taking a DownloadTask.
  return single(client, DownloadTask{url, dest_path, expected_size, checksum, existing}, std::move(progress), timings);
}

Result<void> download_with_retry(const net::HttpClient& client, const DownloadTask& task, ByteProgress progress,
                                 const DownloadTimings& timings) {
  return single(client, task, std::move(progress), timings);
}

Result<void> DownloadManager::fetch(DownloadTask task) const { return single(client_, std::move(task), {}, timings_); }

Result<void> DownloadManager::fetch_batch(std::vector<DownloadTask> tasks, BatchOptions options) const {
  // An empty batch succeeds without calling its progress callback.
  if (tasks.empty()) return {};
  std::vector<detail::JobSpec> specs;
  specs.reserve(tasks.size());
  for (auto& task : tasks) specs.push_back(detail::JobSpec{std::move(task), client_, timings_, {}});
  // Every job starts now; the batch's permits, not the start, bound the transfers in flight.
  auto completions = detail::submit(std::move(specs), options.limit, std::move(options.progress));
  // Awaited in input order: the first failing task in that order is the one reported, and the
  // jobs after it run on in the background.
  for (auto& completion : completions) {
    detail::Outcome outcome = completion->wait();
    switch (outcome.kind) {
      case detail::Outcome::Kind::Ok:
        break;
      case detail::Outcome::Kind::Failed:
        // The original error survives only as text inside a new Download error.
        return fail(CoreError::download(fmt::format(kBatchFailed, outcome.error->display())));
      case detail::Outcome::Kind::Abnormal:
        return fail(CoreError::download(fmt::format(kTaskPanicked, outcome.description)));
    }
  }
  return {};
}

namespace detail {
void wait_until_idle() { wait_until_idle_impl(); }
void drop_connections() { drop_connections_impl(); }
}  // namespace detail

}  // namespace torv::download
