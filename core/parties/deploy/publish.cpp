/*
 * Packs a source folder into a bundle and publishes it. The local work comes first, because
 * registering needs the digest and size that zipping yields; the register answer then supplies the
 * upload address and the id to commit. Each step returns at the first failure. A bundle left
 * behind by a failed step stays in the work folder until a later publish finds that its owner is
 * gone.
 */
#include "core/parties/deploy/publish.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <spdlog/spdlog.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "core/net/url.hpp"
#include "core/os/confine.hpp"
#include "core/os/fd.hpp"
#include "core/os/files.hpp"
#include "core/os/leftovers.hpp"
#include "core/parties/deploy/bundle.hpp"
#include "core/util/os_error.hpp"

namespace torv::parties {

namespace fs = std::filesystem;

namespace {

// deploy_bundle_path writes these two parts and remove_dead_bundles looks for them, so a change
// here means bundles under the former name are no longer recognised. Party id abc gives the stem
// party-abc-deploy.
constexpr std::string_view kBundlePrefix = "party-";
constexpr std::string_view kBundleStemEnd = "-deploy";

// The bundles of publishes whose process is gone: cut off by a kill, or left by a failed step
// (older versions named them without an owner). Each is as large as the leader's game folder.
void remove_dead_bundles(const fs::path& work_dir) {
  os::remove_files_of_dead_owners(work_dir, [](std::string_view name) -> std::optional<os::Owner> {
    // An empty answer marks the file as not a bundle. The stem is checked too, so another ZIP that
    // merely starts with the prefix does not count as one.
    auto read = os::read_owned_file_name(name, kBundlePrefix, ".zip", true);
    if (!read || !read->stem.ends_with(kBundleStemEnd)) return std::nullopt;
    return read->owner;
  });
}

// Creates the work folder and names the bundle inside it.
Result<fs::path> prepare_bundle_path(const fs::path& work_dir, const std::string& party_id) {
  std::error_code ec;
  // A folder that already exists is no error here. It has to exist before the cleanup and the path
  // check below look into it.
  fs::create_directories(work_dir, ec);
  if (ec) return fail(CoreError::party(fmt::format("create deploy work dir: {}", util::os_error_text(ec.value()))));
  remove_dead_bundles(work_dir);
  fs::path bundle = deploy_bundle_path(work_dir, party_id);
  // Backs up id_for_file_name: the path must still resolve inside the work folder before anything
  // is written to it.
  if (!os::resolves_under(work_dir, bundle))
    return fail(
        CoreError::party(fmt::format("create deploy work dir: {} leaves {}", bundle.string(), work_dir.string())));
  return bundle;
}

// Zips the root with the manifest file at its top; the manifest file goes again whatever the
// zipping did.
Result<archive::PackedZip> zip_with_manifest(const DeploySource& source, const fs::path& bundle,
                                             const std::string& party_id, const DeployProgressSink& sink) {
  const std::string manifest_text = write_manifest_file(source.manifest);
  const fs::path manifest_file = source.root / kManifestFileName;
  // Written into the root so that the zipping picks it up. The syncs are off because the file is
  // needed only until the bundle is made, so it need not survive a power cut.
  if (auto written =
          os::write_file_atomically(manifest_file, manifest_text, {.sync_file = false, .sync_folder = false});
      !written)
    return fail(CoreError::party(fmt::format("write manifest sidecar: {}", util::os_error_text(written.error()))));
  // Both counts are zero because the size is not known until the bundle exists.
  report_deploy_progress(sink, party_id, DeployStage::Zipping, 0, 0);
  // The result is kept unopened so that the removal below runs after a failed zipping as well. The
  // removal's own error is ignored and cannot replace the zipping's result.
  auto packed = zip_instance_for_deployment(source.root, bundle);
  std::error_code ignored;
  fs::remove(manifest_file, ignored);
  return packed;
}

// The byte count of the bundle as it is about to be sent; fails when it cannot be read.
Result<std::uint64_t> readable_size(const fs::path& bundle) {
  // Opening the file shows that this process can read it, which a stat by path would not, and
  // fstat then measures that same open file.
  const os::Fd fd{::open(bundle.c_str(), O_RDONLY | O_CLOEXEC)};
  if (!fd.valid()) return fail(CoreError::party(fmt::format("read deploy zip: {}", util::os_error_text(errno))));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0)
    return fail(CoreError::party(fmt::format("read deploy zip: {}", util::os_error_text(errno))));
  // A folder can be opened read-only and fstat succeeds on it, so errno holds no reason here.
  // EISDIR is supplied by hand for whatever is not a regular file.
  if (!S_ISREG(st.st_mode))
    return fail(CoreError::party(fmt::format("read deploy zip: {}", util::os_error_text(EISDIR))));
  return static_cast<std::uint64_t>(st.st_size);
}

}  // namespace

std::string id_for_file_name(std::string_view id) { return os::id_for_file_name(id); }

fs::path deploy_bundle_path(const fs::path& work_dir, const std::string& party_id) {
  return work_dir /
         os::owned_file_name(fmt::format("{}{}{}", kBundlePrefix, id_for_file_name(party_id), kBundleStemEnd), ".zip");
}

Result<PublishedDeployment> upload_party_deployment(const PublishServices& s, const std::string& token,
                                                    const std::string& party_id, const fs::path& work_dir,
                                                    const DeploySource& source, const DeployProgressSink& sink) {
  // Runs before the work folder is touched. Any stat failure gives this text, a denied permission
  // as well as a missing folder.
  struct stat root_st {};
  if (::stat(source.root.c_str(), &root_st) != 0)
    return fail(CoreError::party(fmt::format(".minecraft dir missing for {} {} ({})", display_name(source.kind),
                                             source.label, source.root.string())));
  TORV_TRY(fs::path bundle, prepare_bundle_path(work_dir, party_id));
  TORV_TRY(archive::PackedZip packed, zip_with_manifest(source, bundle, party_id, sink));
  const std::uint64_t size = packed.size_bytes;
  PublishedDeployment out;
  out.summary = summarize_deploy_manifest(source.manifest, static_cast<std::int64_t>(size));

  report_deploy_progress(sink, party_id, DeployStage::Registering, 0, size);
  // The digest and size are those the packer returned, so the bundle must not change between here
  // and the upload.
  TORV_TRY(auto registered, register_party_deployment(
                                s.platform, token, party_id,
                                write_register_body(packed.sha256, static_cast<std::int64_t>(size), source.manifest)));
  // The bundle is the leader's game folder: it only goes out encrypted, or to this machine.
  auto upload_url = net::https_or_loopback_url(registered.upload_url);
  if (!upload_url) return fail(refused_deployment_upload(registered.upload_url));

  // No report comes from within the transfer, so the count jumps. For 5000 bytes the front end
  // sees registering 0, uploading 0, committing 5000 and done 5000.
  report_deploy_progress(sink, party_id, DeployStage::Uploading, 0, size);
  // Measured again from the file on disk, so a bundle that has vanished or become unreadable fails
  // before any bytes are sent.
  TORV_TRY(const std::uint64_t sending, readable_size(bundle));
  spdlog::info("party deploy: PUT upload starting, bytes={} url_host={}", sending,
               url_host_for_log(registered.upload_url));
  TORV_TRY_VOID(upload_party_deployment_zip(s.platform, upload_url->text, bundle, sending, s.upload));

  report_deploy_progress(sink, party_id, DeployStage::Committing, size, size);
  TORV_TRY(auto committed, commit_party_deployment(s.platform, token, party_id, registered.deployment.id));
  // The bundle goes only after the commit has succeeded. By then the deployment stands, so a
  // failed removal is ignored.
  std::error_code ignored;
  fs::remove(bundle, ignored);
  report_deploy_progress(sink, party_id, DeployStage::Done, size, size);
  // Only the id is moved out, which leaves the sequence readable on the next line.
  out.deployment_id = std::move(committed.deployment.id);
  out.sequence = committed.deployment.sequence;
  return out;
}

}  // namespace torv::parties
