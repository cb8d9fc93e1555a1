#pragma once
// The platform's party API on a FakePlatform: parties with a leader and members, invitations
// by user id or handle, and the user search, for the users the platform knows (developer
// sign-ins, or add_platform_user). Callers are told apart by their bearer tokens; an
// unknown token is refused with 401. Construct it before the platform starts.

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "tests/fakes/platform/fake_platform.hpp"
#include "tests/fakes/platform/users.hpp"

namespace torv::fakes {

class FakeParties {
 public:
  explicit FakeParties(FakePlatform& platform);

  struct Member {
    std::string user_id;
    std::string handle;
    std::string role;  // "LEADER" or "MEMBER"
    std::string joined_at;
  };
  struct Party {
    std::string id;
    std::string name;
    std::string leader_user_id;
    std::string created_at;
    std::string updated_at;
    std::vector<Member> members;
  };
  struct Invite {
    std::string id;
    std::string party_id;
    std::string invitee_user_id;
    std::string invited_by_user_id;
    std::string status = "PENDING";
    std::string created_at;
    std::string expires_at;
  };

  // A deployment as the platform keeps it; it becomes the party's current one once committed.
  struct Deployment {
    std::string id;
    std::string party_id;
    std::string announced_by_user_id;
    std::int64_t sequence = 0;
    std::int64_t size_bytes = 0;
    std::string zip_sha256;
    std::string manifest_json;  // as registered
    std::string status = "registered";
    std::string created_at;
    std::optional<std::string> committed_at;
    std::string storage_key;  // where the bundle sits in the platform's storage
  };

  // Adds a party led by `leader` (a user the platform knows or not); answers its id.
  std::string add_party(const std::string& name, const PlatformUser& leader);
  void add_member(const std::string& party_id, const PlatformUser& user, const std::string& role = "MEMBER");
  std::optional<Party> party(const std::string& id) const;
  std::vector<Invite> invites() const;
  // A commit answers the deployment under a new id and sequence (the platform may renumber).
  void renumber_on_commit(bool on);
  // The current deployment's digest goes out in upper case.
  void serve_upper_case_digest(bool on);
  // The register answer names this upload address instead of the storage's (none: the storage's).
  void answer_upload_url(std::optional<std::string> url);
  // Stores `bundle` and makes it the party's committed current deployment, announced by
  // `user_id`; the digest is the bundle's unless given. Answers the deployment id.
  std::string publish_deployment(const std::string& party_id, const std::string& user_id, const std::string& bundle,
                                 const std::string& manifest_json,
                                 const std::optional<std::string>& zip_sha256 = std::nullopt);
  std::vector<Deployment> deployments() const;
  std::optional<Deployment> current_deployment(const std::string& party_id) const;

  // The body of the last request of this operation ("create_party", "invite_to_party", ...).
  std::optional<std::string> last_body(const std::string& op) const;

 private:
  void handle(const std::string& method, const httplib::Request& req, httplib::Response& res);
  // The invitation's platform form (compact JSON).
  std::string invite_json(const Invite& i, const std::vector<PlatformUser>& users) const;
  void answer_invite(const std::string& op, const std::string& invite_id, const PlatformUser& me,
                     httplib::Response& res);
  // Leave, disband or member removal; 204 when the platform agrees.
  void change_membership(const std::string& op, Party& party, const std::vector<std::string>& seg,
                         const PlatformUser& me, httplib::Response& res);
  void invite(Party& party, const PlatformUser& me, const std::vector<PlatformUser>& users,
              const std::string& body_text, httplib::Response& res);

  void deployment_route(const std::string& op, Party& party, const std::vector<std::string>& seg,
                        const PlatformUser& me, const std::string& body_text, httplib::Response& res);

  FakePlatform& platform_;
  std::vector<Deployment> deployments_;
  std::map<std::string, std::string> current_;  // party id -> deployment id
  bool renumber_on_commit_ = false;
  bool upper_case_digest_ = false;
  std::optional<std::string> upload_url_;
  mutable std::mutex mutex_;
  std::vector<Party> parties_;  // in the order they were made
  std::vector<Invite> invites_;
  std::map<std::string, std::string> bodies_;
  int next_id_ = 0;
};

}  // namespace torv::fakes
