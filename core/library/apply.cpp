// Installing a ready iteration's JAR into its instance.
#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "core/auth/quillory.hpp"
#include "core/download/checksum.hpp"
#include "core/instance/artifact.hpp"
#include "core/json/write.hpp"
#include "core/library/iterations.hpp"
#include "core/library/platform.hpp"
#include "core/util/utf8.hpp"

namespace torv::library {

namespace {

namespace fs = std::filesystem;

// Keeps two failures apart: a database error is passed on as it is, while a query that worked but
// found no row becomes kIterationNotFound. On success the caller holds a real row.
Result<library::PendingIteration> read_row(const IterationServices& svc, const std::string& id) {
  auto row = svc.db->with([&](state::Connection& c) { return library::get_pending_iteration(c, id); });
  if (!row) return fail(std::move(row).error());
  if (!*row) return fail(CoreError::library(kIterationNotFound));
  return std::move(**row);
}

// The JAR of the expected version, else the latest one (with a warning).
Result<library::DownloadResponse> find_jar(const IterationServices& svc, const std::string& token,
                                           const library::PendingIteration& row) {
  auto exact = library::get_mod_download_url(svc.platform, token, row.generation_id, row.expected_version);
  if (exact) return std::move(*exact);
  // Kept as text because the second lookup may fail too, and the final error then names both
  // causes.
  const std::string first = exact.error().display();
  spdlog::warn("{} iteration_id={} expected_version={}", fmt::format(kVersionLookupFallbackLog, first), row.id,
               row.expected_version);
  auto latest = library::get_mod_download_url(svc.platform, token, row.generation_id, std::nullopt);
  if (latest) return std::move(*latest);
  return fail(CoreError::library(fmt::format(kRegeneratedJarLookupFailed, first, latest.error().display())));
}

// What the platform says the JAR is, so that a damaged or swapped file is never installed.
instance::ArtifactExpectation expectation_of(const library::DownloadResponse& jar) {
  instance::ArtifactExpectation expect;
  // A missing or negative size leaves the expectation unset. Without the sign check, -1 would be
  // cast to 18446744073709551615, a size no file can match.
  if (jar.file_size && *jar.file_size >= 0) expect.size = static_cast<std::uint64_t>(*jar.file_size);
  if (jar.sha256) expect.checksum = download::Checksum{download::HashAlgorithm::sha256, *jar.sha256};
  return expect;
}

// Called once the files are in place. Sets the same version on the instance and on the iteration,
// then marks the iteration applied; the first statement that fails skips the ones after it.
Result<void> record_applied(const IterationServices& svc, const std::string& iteration_id,
                            const std::string& instance_id, std::int32_t version) {
  // applied_at comes from the service's clock, held at 0 or above, while the instance's updated_at
  // is taken from the database's own unixepoch().
  const std::int64_t now = std::max<std::int64_t>(0, svc.clock->unix_seconds());
  return svc.db->with([&](state::Connection& c) -> Result<void> {
    auto updated =
        c.execute("UPDATE instance SET mod_version = ?1, updated_at = unixepoch() WHERE id = ?2", version, instance_id);
    if (!updated) return fail(std::move(updated).error().without_prefix());
    if (auto r = library::set_iteration_expected_version(c, iteration_id, version); !r)
      return fail(std::move(r).error());
    if (auto r = library::mark_iteration_applied(c, iteration_id, now); !r) return fail(std::move(r).error());
    return {};
  });
}

// Steps from the status check on; the caller holds the instance's artifact lock.
Result<ApplyIterationResult> apply_locked(const IterationServices& svc, const std::string& iteration_id) {
  // Read again under the lock: the row apply_iteration saw may have been applied by another call
  // while this one waited.
  auto row = read_row(svc, iteration_id);
  if (!row) return fail(std::move(row).error());
  // A repeated apply ends here, as the first one has left the row applied rather than ready.
  if (row->status != library::IterationStatus::Ready)
    return fail(CoreError::library(fmt::format(kIterationNotReady, library::iteration_status_text(row->status))));
  auto token = svc.token ? svc.token() : std::nullopt;
  if (!token) return fail(CoreError::library(auth::kNotSignedInToQuillory));
  auto jar = find_jar(svc, *token, *row);
  if (!jar) return fail(std::move(jar).error());
  // The file name outranks the row, because find_jar may have fallen back to the latest build.
  // With 4 expected and a name that parses as 5, 5 goes into the instance, the iteration, the
  // event and the result; a name without a version gives 4.
  const std::int32_t version = instance::parse_artifact_version(jar->file_name).value_or(row->expected_version);
  auto dir = svc.db->with([&](state::Connection& c) {
    return c.query_one<std::string>("SELECT instance_dir FROM instance WHERE id = ?1", row->instance_id);
  });
  if (!dir) return fail(std::move(dir).error().without_prefix());
  const fs::path instance_dir = *dir;
  const auto prefix = instance::artifact_name_prefix(jar->file_name);
  auto installed =
      instance::install_mod_artifact(svc.platform.http, jar->url, jar->file_name, instance_dir / ".minecraft" / "mods",
                                     prefix, true, expectation_of(*jar));
  if (!installed) return fail(CoreError::library(fmt::format(kFailedToInstallNewJar, installed.error().display())));
  // A failure here returns before record_applied, so the row stays ready and the apply can be
  // asked for again.
  if (auto synced = instance::sync_server_artifact_copy(instance_dir, *installed, prefix); !synced)
    return fail(CoreError::library(fmt::format(kFailedToSyncServerCopy, synced.error().display())));
  if (auto r = record_applied(svc, iteration_id, row->instance_id, version); !r) return fail(std::move(r).error());
  // Sent after the database write, so a listener that reads the row on this event finds it
  // applied.
  IterationStatusEvent event{iteration_id, row->instance_id, row->generation_id, "applied", std::nullopt, version};
  if (svc.events) svc.events->emit(kIterationStatusEvent, json::to_json(event));
  return ApplyIterationResult{row->instance_id, row->generation_id, version, instance::path_text(*installed)};
}

}  // namespace

// Works in two stages: a first read finds which instance the iteration belongs to, which both the
// running check and the lock need as their key, and apply_locked then does the rest while the lock
// is held.
Result<ApplyIterationResult> apply_iteration(const IterationServices& svc, const ApplyIterationArgs& args) {
  auto first = read_row(svc, args.iteration_id);
  if (!first) return fail(std::move(first).error());
  // A run that registers right after this check is not refused; the run registry keeps its
  // lock to itself, so the check is one call.
  if (svc.runs && svc.runs->contains(first->instance_id)) return fail(CoreError::library(kStopModBeforeApply));
  // Two applies of one instance would share the temporary download file; the second one waits
  // and then finds the row applied.
  TORV_TRY(const os::KeyLock held, svc.artifact_locks.lock(first->instance_id));
  // `held` lives until this call has returned, so the lock covers the download, the server copy
  // and the database writes.
  return apply_locked(svc, args.iteration_id);
}

}  // namespace torv::library
