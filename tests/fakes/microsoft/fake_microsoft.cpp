/*
 * Plays the sign-in chain with canned JSON: device code, token polls, Xbox Live, XSTS, game login
 * and profile. The constructor only registers the handlers; they read the public atomics on each
 * request, so a test can change an outcome while the server runs. Login and profile check what the
 * client sends, so it must carry values over from the earlier answers; the Xbox Live and XSTS
 * steps accept any body.
 */
#include "tests/fakes/microsoft/fake_microsoft.hpp"

#include <httplib.h>

namespace torv::fakes {

FakeMicrosoft::FakeMicrosoft() {
  server_.on("POST", "/consumers/oauth2/v2.0/devicecode", [this](const httplib::Request&, httplib::Response& res) {
    // Restarts the poll count, so pending_polls holds back each new sign-in and not just the
    // first.
    polls_ = 0;
    res.set_content(
        R"({"device_code":"dev-code-1","user_code":"ABCD-EFGH","verification_uri":"https://microsoft.example/link","expires_in":900,"interval":5,"message":"To sign in, use a web browser to open the page https://microsoft.example/link and enter the code ABCD-EFGH to authenticate."})",
        "application/json");
  });
  server_.on("POST", "/consumers/oauth2/v2.0/token", [this](const httplib::Request& req, httplib::Response& res) {
    std::string grant = req.get_param_value("grant_type");
    if (grant == "refresh_token") {
      if (refresh_fails) {
        res.status = 400;
        res.set_content(R"({"error":"invalid_grant","error_description":"refresh token revoked"})", "application/json");
        return;
      }
      // Leaves the success status in place, so it is the client's parsing of the body that has to
      // notice.
      if (refresh_garbage) {
        res.set_content("<html>oops</html>", "text/html");
        return;
      }
      // The counter is shared with the game login: after one login took 1, the next refresh hands
      // out ms-access-r2.
      int n = ++token_counter;
      res.set_content(R"({"access_token":"ms-access-r)" + std::to_string(n) + R"(","refresh_token":"ms-refresh-r)" +
                          std::to_string(n) + R"(","expires_in":3600})",
                      "application/json");
      return;
    }
    // A grant other than refresh_token counts as a device poll. With pending_polls at 1, poll 1
    // gets authorization_pending and poll 2 reaches the outcome.
    int n = ++polls_;
    if (n <= pending_polls) {
      res.status = 400;
      res.set_content(R"({"error":"authorization_pending"})", "application/json");
      return;
    }
    switch (device_outcome.load()) {
      case DeviceOutcome::Approve:
        res.set_content(R"({"access_token":"ms-access-1","refresh_token":"ms-refresh-1","expires_in":3600})",
                        "application/json");
        return;
      case DeviceOutcome::Decline:
        res.status = 400;
        res.set_content(R"({"error":"authorization_declined"})", "application/json");
        return;
      case DeviceOutcome::Expire:
        res.status = 400;
        res.set_content(R"({"error":"expired_token"})", "application/json");
        return;
      case DeviceOutcome::Never:
        res.status = 400;
        res.set_content(R"({"error":"authorization_pending"})", "application/json");
        return;
    }
  });
  server_.on("POST", "/user/authenticate", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"({"Token":"xbl-token","DisplayClaims":{"xui":[{"uhs":"uhs-123"}]}})", "application/json");
  });
  server_.on("POST", "/xsts/authorize", [this](const httplib::Request&, httplib::Response& res) {
    if (xsts_outcome == XstsOutcome::NoXboxAccount) {
      res.status = 401;
      res.set_content(R"({"Identity":"0","XErr":2148916233,"Message":"","Redirect":"https://start.ui.xboxlive.com"})",
                      "application/json");
      return;
    }
    res.set_content(R"({"Token":"xsts-token","DisplayClaims":{"xui":[{"uhs":"uhs-123"}]}})", "application/json");
  });
  server_.on("POST", "/authentication/login_with_xbox", [this](const httplib::Request& req, httplib::Response& res) {
    // Requires the user hash and the XSTS token of the earlier answers, joined in this form.
    if (req.body.find("XBL3.0 x=uhs-123;xsts-token") == std::string::npos) {
      res.status = 400;
      return;
    }
    std::string token = "mc-access-" + std::to_string(++token_counter);
    {
      // Handlers run on server threads while a test may call last_mc_token, so the string needs
      // the lock.
      std::lock_guard lock(mutex_);
      last_mc_token_ = token;
    }
    res.set_content(R"({"access_token":")" + token + R"(","expires_in":86400})", "application/json");
  });
  server_.on("GET", "/minecraft/profile", [this](const httplib::Request& req, httplib::Response& res) {
    // rfind from position 0 is a prefix test, so tokens of earlier logins keep working.
    if (req.get_header_value("Authorization").rfind("Bearer mc-access-", 0) != 0) {
      res.status = 401;
      return;
    }
    res.set_content(R"({"id":")" + profile_id + R"(","name":")" + profile_name +
                        R"(","skins":[{"id":"s","state":"ACTIVE","url":"http://textures.example/skin.png"}]})",
                    "application/json");
  });
}

std::string FakeMicrosoft::last_mc_token() const {
  std::lock_guard lock(mutex_);
  return last_mc_token_;
}

}  // namespace torv::fakes
