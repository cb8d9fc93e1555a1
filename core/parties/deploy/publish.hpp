#pragma once
// Publishing a deploy source as a new deployment of a party: the manifest file written into the
// folder, the folder zipped into the bundle (the manifest file removed again whatever happened),
// the deployment registered, the bundle uploaded to the storage address the platform handed out
// and the deployment committed. Runs on the calling task; takes no lock.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/parties/deploy/platform.hpp"
#include "core/parties/deploy/progress.hpp"
#include "core/parties/deploy/sources.hpp"
#include "core/platform_client/client.hpp"

namespace torv::parties {

struct PublishServices {
  platform_client::PlatformContext platform;
  UploadOptions upload;
};

struct PublishedDeployment {
  std::string deployment_id;  // from the commit answer
  std::int64_t sequence = 0;  // from the commit answer
  realtime::ManifestSummary summary;
};

// An id as one file-name part: itself when it is 1..128 of [A-Za-z0-9_-], else its SHA-256 in
// hexadecimal, so an id from outside never picks a path.
std::string id_for_file_name(std::string_view id);

// <work>/party-<party>-deploy.<owner>.zip (the party part as id_for_file_name makes it, the owner
// this process instance as core/os/leftovers.hpp writes it): two processes publishing to
// one party (the window and torv-command) never write one file, and what a publish cut off by a
// kill left is told from the bundle of a live one.
std::filesystem::path deploy_bundle_path(const std::filesystem::path& work_dir, const std::string& party_id);

// The leader's progress goes to `sink` in the order zipping, registering, uploading, committing,
// done; a failing step ends the reports.
Result<PublishedDeployment> upload_party_deployment(const PublishServices& s, const std::string& token,
                                                    const std::string& party_id, const std::filesystem::path& work_dir,
                                                    const DeploySource& source, const DeployProgressSink& sink);

}  // namespace torv::parties
