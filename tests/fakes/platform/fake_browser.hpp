#pragma once
// A stand-in for the player's browser during the platform sign-in: it opens the authorization
// page, takes the redirect and follows it to the launcher's loopback callback, as a browser
// does once the player has consented. It can first open the stray connections real browsers
// and port scanners make: an idle pre-connection, a junk line, and a callback with a wrong state.

#include <string>

namespace torv::fakes {

struct FakeBrowserOptions {
  bool strays = false;        // open the stray connections before the real callback
  std::string extra_ca_file;  // CA to trust for an HTTPS authorization page
};

struct FakeBrowserVisit {
  long authorize_status = 0;
  std::string callback_url;  // the redirect's target
  long callback_status = 0;
  std::string page;   // what the callback answered
  std::string error;  // set when a step could not be made
};

FakeBrowserVisit visit_login_page(const std::string& url, const FakeBrowserOptions& options = {});

}  // namespace torv::fakes
