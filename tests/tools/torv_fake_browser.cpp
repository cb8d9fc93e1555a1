// torv-fake-browser: a browser for the platform sign-in against torv-fakeworld. Set it as
// BROWSER and the launcher's "Sign in" runs end to end without a real browser:
//
//   BROWSER=build/release/tests/torv-fake-browser torv
//
// It opens the authorization page (trusting TORV_EXTRA_CA_FILE), follows the redirect to the
// launcher's callback and prints the page it got. With TORV_FAKE_BROWSER_STRAYS=1 it first
// opens an idle connection, a junk line and a callback with a wrong state, as port probes and
// browser pre-connections do.

#include <cstdio>
#include <cstdlib>
#include <string>

#include "tests/fakes/platform/fake_browser.hpp"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: torv-fake-browser <url>\n");
    return 2;
  }
  torv::fakes::FakeBrowserOptions options;
  const char* ca = std::getenv("TORV_EXTRA_CA_FILE");
  if (ca) options.extra_ca_file = ca;
  const char* strays = std::getenv("TORV_FAKE_BROWSER_STRAYS");
  options.strays = strays && std::string(strays) == "1";
  auto visit = torv::fakes::visit_login_page(argv[1], options);
  if (!visit.error.empty()) {
    std::fprintf(stderr, "torv-fake-browser: %s\n", visit.error.c_str());
    return 1;
  }
  std::printf("%s\n", visit.page.c_str());
  return visit.callback_status == 200 ? 0 : 1;
}
