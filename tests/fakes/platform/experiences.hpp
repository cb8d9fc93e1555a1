#pragma once
// The experience side of the fake platform: experiences with revisions and their manifests,
// the manifest files on the platform's storage endpoint, and install/launch receipts.
// FakePlatform owns one; reach it with FakePlatform::experiences().

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "tests/fakes/kit/fake_server.hpp"

namespace torv::fakes {

class FakePlatform;

struct FakeExperienceFile {
  std::string path;  // as the manifest names it
  std::string bytes;
  std::string client = "required";
  // The manifest's sha512 is not the digest of `bytes` (a corrupted upload).
  bool wrong_digest = false;
  // Download addresses instead of the file's storage URL (empty: the storage URL alone).
  std::optional<std::vector<std::string>> downloads;
};

struct FakeRevision {
  std::string revision_id;
  std::string name = "Demo";
  std::string mc_version = "torv-fake-1.0";
  std::string loader = "fabric";
  std::vector<FakeExperienceFile> files;
  // The manifest names this experience instead (a platform mix-up).
  std::optional<std::string> manifest_experience_id;
};

struct FakeReceipt {
  std::string experience_id;
  std::string event;
};

class FakeExperiences {
 public:
  static constexpr const char* kManifestPath = "^/api/torv/experiences/([^/]+)/manifest$";
  static constexpr const char* kReceiptsPath = "^/api/torv/experiences/([^/]+)/receipts$";
  static constexpr const char* kListPath = "/api/torv/experiences";
  static constexpr const char* kClaimPath = "/api/torv/experiences/invites/claim";

  explicit FakeExperiences(FakePlatform& platform);

  // Adds (or replaces) an experience; the last revision is the one served when none is asked.
  // Its files go to the storage endpoint.
  void add(const std::string& id, std::vector<FakeRevision> revisions);
  // The manifest document of a revision, as served inside {"manifest": ...}.
  std::string manifest_json(const std::string& id, const FakeRevision& revision) const;
  // Replaces every manifest answer (none: the normal behaviour).
  void script_manifest_reply(std::optional<ScriptedReply> reply);

  // Receipts accepted so far (204); an unknown experience gets 404 with a JSON body.
  std::vector<FakeReceipt> receipts() const;

  // The list answers every experience at its latest revision with role "owner" and no origin;
  // a scripted reply replaces it.
  void script_list_reply(std::optional<ScriptedReply> reply);
  // An invite code granting a revision; an unknown code gets 404. A second claim of a code
  // answers already_claimed true.
  void add_invite(const std::string& code, const std::string& experience_id, const std::string& revision_id);
  // The codes sent to the claim endpoint, as received.
  std::vector<std::string> claimed_codes() const;

  // Two small Fabric mod jars named "<slug>.jar" (in memory).
  static std::vector<FakeExperienceFile> demo_jars();

 private:
  void serve_catalogue();
  std::string file_url(const std::string& id, const std::string& revision, const FakeExperienceFile& f) const;

  FakePlatform& platform_;
  mutable std::mutex mutex_;
  std::vector<std::pair<std::string, std::vector<FakeRevision>>> experiences_;
  std::optional<ScriptedReply> manifest_reply_;
  std::vector<FakeReceipt> receipts_;
  std::optional<ScriptedReply> list_reply_;
  struct Invite {
    std::string experience_id;
    std::string revision_id;
    bool claimed = false;
  };
  std::vector<std::pair<std::string, Invite>> invites_;
  std::vector<std::string> claimed_codes_;
};

}  // namespace torv::fakes
