// libcurl, loaded on first use.
//
// Linked directly, libcurl brings some twenty shared objects into the process (its TLS, SSH, LDAP,
// Kerberos and IDN libraries, GnuTLS among them, whose constructors initialise themselves), and the
// dynamic loader maps, relocates and initialises all of them before main(): about 10 ms of CPU on
// the way to the window's first screen, which needs no HTTP. So the program does not link libcurl.
// The libcurl functions it calls are defined here and forward to the library, which the first call,
// from whichever thread, loads and initialises. Every caller keeps including <curl/curl.h> and
// calling libcurl as before; a function missing from the table below fails the program's link.
#include "core/net/libcurl.hpp"

#include <dlfcn.h>
#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <chrono>
#include <cstdarg>
#include <thread>
#include <type_traits>

// The definitions below are the program's own: not exported, so libcurl's calls to its own public
// functions (and any other library's) bind inside libcurl, not back to these.
#pragma GCC visibility push(hidden)
#include <curl/curl.h>
#pragma GCC visibility pop

namespace {

constexpr const char* kLibrary = "libcurl.so.4";

// Without the library a multi handle cannot exist, and a loop that polls one would spin: the wait
// takes its time, as libcurl's does with nothing to watch.
CURLMcode idle_for(int timeout_ms) {
  std::this_thread::sleep_for(std::chrono::milliseconds(timeout_ms > 0 ? timeout_ms : 0));
  return CURLM_BAD_HANDLE;
}

// The libcurl functions with a fixed argument list: result, name, parameters, arguments, and what
// the call answers while the library cannot be used (what it answers for an invalid handle, and the
// reason where it names a failure). curl_global_init is not among them: the load calls it, once,
// before any other function runs (libcurl before 7.84 does not allow two threads to run it at once).
#define TORV_LIBCURL_FUNCTIONS(X)                                                                                   \
  X(CURL*, curl_easy_init, (void), (), nullptr)                                                                     \
  X(void, curl_easy_cleanup, (CURL * h), (h), void())                                                               \
  X(void, curl_easy_reset, (CURL * h), (h), void())                                                                 \
  X(CURLcode, curl_easy_perform, (CURL * h), (h), CURLE_FAILED_INIT)                                                \
  X(const char*, curl_easy_strerror, (CURLcode code), (code), a.unavailable->c_str())                               \
  X(CURLSH*, curl_share_init, (void), (), nullptr)                                                                  \
  X(CURLSHcode, curl_share_cleanup, (CURLSH * s), (s), CURLSHE_INVALID)                                             \
  X(CURLM*, curl_multi_init, (void), (), nullptr)                                                                   \
  X(CURLMcode, curl_multi_cleanup, (CURLM * m), (m), CURLM_BAD_HANDLE)                                              \
  X(CURLMcode, curl_multi_add_handle, (CURLM * m, CURL * h), (m, h), CURLM_BAD_HANDLE)                              \
  X(CURLMcode, curl_multi_remove_handle, (CURLM * m, CURL * h), (m, h), CURLM_BAD_HANDLE)                           \
  X(CURLMcode, curl_multi_perform, (CURLM * m, int* running), (m, running), CURLM_BAD_HANDLE)                       \
  X(CURLMcode, curl_multi_poll, (CURLM * m, struct curl_waitfd * fds, unsigned n, int timeout_ms, int* numfds),     \
    (m, fds, n, timeout_ms, numfds), idle_for(timeout_ms))                                                          \
  X(CURLMcode, curl_multi_wakeup, (CURLM * m), (m), CURLM_BAD_HANDLE)                                               \
  X(CURLMsg*, curl_multi_info_read, (CURLM * m, int* left), (m, left), nullptr)                                     \
  X(const char*, curl_multi_strerror, (CURLMcode code), (code), a.unavailable->c_str())                             \
  X(CURLU*, curl_url, (void), (), nullptr)                                                                          \
  X(void, curl_url_cleanup, (CURLU * u), (u), void())                                                               \
  X(CURLUcode, curl_url_get, (CURLU * u, CURLUPart what, char** part, unsigned flags), (u, what, part, flags),      \
    CURLUE_BAD_HANDLE)                                                                                              \
  X(CURLUcode, curl_url_set, (CURLU * u, CURLUPart what, const char* part, unsigned flags), (u, what, part, flags), \
    CURLUE_BAD_HANDLE)                                                                                              \
  X(const char*, curl_url_strerror, (CURLUcode code), (code), a.unavailable->c_str())                               \
  X(struct curl_slist*, curl_slist_append, (struct curl_slist * list, const char* s), (list, s), nullptr)           \
  X(void, curl_slist_free_all, (struct curl_slist * list), (list), void())                                          \
  X(void, curl_free, (void* p), (p), void())                                                                        \
  X(curl_version_info_data*, curl_version_info, (CURLversion age), (age), nullptr)

struct Api {
#define TORV_LIBCURL_POINTER(result, name, params, args, fallback) result(*name) params = nullptr;
  TORV_LIBCURL_FUNCTIONS(TORV_LIBCURL_POINTER)
#undef TORV_LIBCURL_POINTER
  CURLcode (*curl_easy_setopt)(CURL*, CURLoption, ...) = nullptr;
  CURLcode (*curl_easy_getinfo)(CURL*, CURLINFO, ...) = nullptr;
  CURLSHcode (*curl_share_setopt)(CURLSH*, CURLSHoption, ...) = nullptr;
  CURLMcode (*curl_multi_setopt)(CURLM*, CURLMoption, ...) = nullptr;
  // Why the library cannot be used; none when every function above is bound and it is initialised.
  std::optional<std::string> unavailable;
};

// A process without a usable libcurl still runs: what needs no HTTP works, and each request fails
// with this reason instead of the program ending.
Api unusable(std::string reason) {
  Api api;
  api.unavailable = std::move(reason);
  spdlog::error("{}", *api.unavailable);
  return api;
}

Api load() {
  // Bound once and kept for the life of the process.
  void* lib = ::dlopen(kLibrary, RTLD_NOW | RTLD_LOCAL);
  if (!lib) return unusable(fmt::format("cannot load {}: {}", kLibrary, ::dlerror()));
  Api api;
  std::string missing;  // the loader's reason for the first function not found
  auto bind = [lib, &missing](auto& slot, const char* name) {
    slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(::dlsym(lib, name));
    if (slot || !missing.empty()) return;
    const char* why = ::dlerror();
    missing = why ? why : fmt::format("undefined symbol: {}", name);
  };
  CURLcode (*global_init)(long) = nullptr;
  bind(global_init, "curl_global_init");
#define TORV_LIBCURL_BIND(result, name, params, args, fallback) bind(api.name, #name);
  TORV_LIBCURL_FUNCTIONS(TORV_LIBCURL_BIND)
#undef TORV_LIBCURL_BIND
  bind(api.curl_easy_setopt, "curl_easy_setopt");
  bind(api.curl_easy_getinfo, "curl_easy_getinfo");
  bind(api.curl_share_setopt, "curl_share_setopt");
  bind(api.curl_multi_setopt, "curl_multi_setopt");
  if (!missing.empty()) {
    ::dlclose(lib);
    return unusable(fmt::format("cannot load {}: {}", kLibrary, missing));
  }
  // Here, under the one-time load, before any other call into the library.
  if (CURLcode rc = global_init(CURL_GLOBAL_DEFAULT); rc != CURLE_OK)
    return unusable(fmt::format("cannot initialise {}: {}", kLibrary, api.curl_easy_strerror(rc)));
  spdlog::debug("libcurl loaded: {}", api.curl_version_info(CURLVERSION_NOW)->version);
  return api;
}

// Never destroyed: threads that outlive main() (a download lane, a connection's thread) may still
// call libcurl while the program's statics are torn down.
const Api& api() {
  static const Api* loaded = new Api(load());
  return *loaded;
}

}  // namespace

const std::optional<std::string>& torv::net::libcurl_unavailable() { return api().unavailable; }

extern "C" {

#define TORV_LIBCURL_DEFINE(result, name, params, args, fallback) \
  result name params {                                            \
    const Api& a = api();                                         \
    if (a.unavailable) return fallback;                           \
    return a.name args;                                           \
  }
TORV_LIBCURL_FUNCTIONS(TORV_LIBCURL_DEFINE)
#undef TORV_LIBCURL_DEFINE

// The variadic ones take one more argument whose type the option names: libcurl reads it by the
// option's range (a long, an object or function pointer, a curl_off_t, a blob pointer), so it is
// passed on read the same way.

CURLcode curl_easy_setopt(CURL* h, CURLoption option, ...) {
  if (api().unavailable) return CURLE_FAILED_INIT;
  va_list ap;
  va_start(ap, option);
  CURLcode rc;
  if (option < CURLOPTTYPE_OBJECTPOINT) {
    rc = api().curl_easy_setopt(h, option, va_arg(ap, long));
  } else if (option >= CURLOPTTYPE_OFF_T && option < CURLOPTTYPE_BLOB) {
    rc = api().curl_easy_setopt(h, option, va_arg(ap, curl_off_t));
  } else {
    rc = api().curl_easy_setopt(h, option, va_arg(ap, void*));
  }
  va_end(ap);
  return rc;
}

CURLcode curl_easy_getinfo(CURL* h, CURLINFO info, ...) {
  if (api().unavailable) return CURLE_FAILED_INIT;
  va_list ap;
  va_start(ap, info);
  void* out = va_arg(ap, void*);  // always a pointer to where the answer goes
  va_end(ap);
  return api().curl_easy_getinfo(h, info, out);
}

CURLSHcode curl_share_setopt(CURLSH* s, CURLSHoption option, ...) {
  if (api().unavailable) return CURLSHE_INVALID;
  va_list ap;
  va_start(ap, option);
  CURLSHcode rc;
  if (option == CURLSHOPT_SHARE || option == CURLSHOPT_UNSHARE) {
    rc = api().curl_share_setopt(s, option, va_arg(ap, int));  // a curl_lock_data
  } else {
    rc = api().curl_share_setopt(s, option, va_arg(ap, void*));  // a function or the user's pointer
  }
  va_end(ap);
  return rc;
}

CURLMcode curl_multi_setopt(CURLM* m, CURLMoption option, ...) {
  if (api().unavailable) return CURLM_BAD_HANDLE;
  va_list ap;
  va_start(ap, option);
  CURLMcode rc;
  if (option < CURLOPTTYPE_OBJECTPOINT) {
    rc = api().curl_multi_setopt(m, option, va_arg(ap, long));
  } else if (option >= CURLOPTTYPE_OFF_T) {
    rc = api().curl_multi_setopt(m, option, va_arg(ap, curl_off_t));
  } else {
    rc = api().curl_multi_setopt(m, option, va_arg(ap, void*));
  }
  va_end(ap);
  return rc;
}

}  // extern "C"
