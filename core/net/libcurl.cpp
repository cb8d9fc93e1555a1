// libcurl, loaded on first use.
//
// Linked directly, libcurl brings some twenty shared objects into the process (its TLS, SSH, LDAP,
// Kerberos and IDN libraries, GnuTLS among them, whose constructors initialise themselves), and the
// dynamic loader maps, relocates and initialises all of them before main(): about 10 ms of CPU on
// the way to the window's first screen, which needs no HTTP. So the program does not link libcurl.
// The libcurl functions it calls are defined here and forward to the library, which the first call,
// from whichever thread, loads. Every caller keeps including <curl/curl.h> and calling libcurl as
// before.
#include <dlfcn.h>
#include <spdlog/spdlog.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <type_traits>

// The definitions below are the program's own: not exported, so libcurl's calls to its own public
// functions (and any other library's) bind inside libcurl, not back to these.
#pragma GCC visibility push(hidden)
#include <curl/curl.h>
#pragma GCC visibility pop

namespace {

// The libcurl functions with a fixed argument list: result, name, parameters, arguments.
#define TORV_LIBCURL_FUNCTIONS(X)                                                                                   \
  X(CURLcode, curl_global_init, (long flags), (flags))                                                              \
  X(CURL*, curl_easy_init, (void), ())                                                                              \
  X(void, curl_easy_cleanup, (CURL * h), (h))                                                                       \
  X(void, curl_easy_reset, (CURL * h), (h))                                                                         \
  X(CURLcode, curl_easy_perform, (CURL * h), (h))                                                                   \
  X(const char*, curl_easy_strerror, (CURLcode code), (code))                                                       \
  X(CURLSH*, curl_share_init, (void), ())                                                                           \
  X(CURLSHcode, curl_share_cleanup, (CURLSH * s), (s))                                                              \
  X(CURLM*, curl_multi_init, (void), ())                                                                            \
  X(CURLMcode, curl_multi_cleanup, (CURLM * m), (m))                                                                \
  X(CURLMcode, curl_multi_add_handle, (CURLM * m, CURL * h), (m, h))                                                \
  X(CURLMcode, curl_multi_remove_handle, (CURLM * m, CURL * h), (m, h))                                             \
  X(CURLMcode, curl_multi_perform, (CURLM * m, int* running), (m, running))                                         \
  X(CURLMcode, curl_multi_poll, (CURLM * m, struct curl_waitfd * fds, unsigned n, int timeout_ms, int* numfds),     \
    (m, fds, n, timeout_ms, numfds))                                                                                \
  X(CURLMcode, curl_multi_wakeup, (CURLM * m), (m))                                                                 \
  X(CURLMsg*, curl_multi_info_read, (CURLM * m, int* left), (m, left))                                              \
  X(const char*, curl_multi_strerror, (CURLMcode code), (code))                                                     \
  X(CURLU*, curl_url, (void), ())                                                                                   \
  X(void, curl_url_cleanup, (CURLU * u), (u))                                                                       \
  X(CURLUcode, curl_url_get, (CURLU * u, CURLUPart what, char** part, unsigned flags), (u, what, part, flags))      \
  X(CURLUcode, curl_url_set, (CURLU * u, CURLUPart what, const char* part, unsigned flags), (u, what, part, flags)) \
  X(const char*, curl_url_strerror, (CURLUcode code), (code))                                                       \
  X(struct curl_slist*, curl_slist_append, (struct curl_slist * list, const char* s), (list, s))                    \
  X(void, curl_slist_free_all, (struct curl_slist * list), (list))                                                  \
  X(void, curl_free, (void* p), (p))                                                                                \
  X(curl_version_info_data*, curl_version_info, (CURLversion age), (age))

struct Api {
#define TORV_LIBCURL_POINTER(result, name, params, args) result(*name) params = nullptr;
  TORV_LIBCURL_FUNCTIONS(TORV_LIBCURL_POINTER)
#undef TORV_LIBCURL_POINTER
  CURLcode (*curl_easy_setopt)(CURL*, CURLoption, ...) = nullptr;
  CURLcode (*curl_easy_getinfo)(CURL*, CURLINFO, ...) = nullptr;
  CURLSHcode (*curl_share_setopt)(CURLSH*, CURLSHoption, ...) = nullptr;
  CURLMcode (*curl_multi_setopt)(CURLM*, CURLMoption, ...) = nullptr;
};

// A process that cannot load libcurl is as broken as one the dynamic loader refuses to start: it
// says why and ends.
[[noreturn]] void unavailable(const char* what) {
  std::fprintf(stderr, "Torv cannot load libcurl: %s\n", what ? what : "unknown error");
  std::fflush(stderr);
  std::_Exit(127);
}

Api load() {
  // Bound once and kept for the life of the process.
  void* lib = ::dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
  if (!lib) unavailable(::dlerror());
  Api api;
  auto bind = [lib](auto& slot, const char* name) {
    slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(::dlsym(lib, name));
    if (!slot) unavailable(name);
  };
#define TORV_LIBCURL_BIND(result, name, params, args) bind(api.name, #name);
  TORV_LIBCURL_FUNCTIONS(TORV_LIBCURL_BIND)
#undef TORV_LIBCURL_BIND
  bind(api.curl_easy_setopt, "curl_easy_setopt");
  bind(api.curl_easy_getinfo, "curl_easy_getinfo");
  bind(api.curl_share_setopt, "curl_share_setopt");
  bind(api.curl_multi_setopt, "curl_multi_setopt");
  spdlog::debug("libcurl loaded: {}", api.curl_version_info(CURLVERSION_NOW)->version);
  return api;
}

const Api& api() {
  static const Api loaded = load();
  return loaded;
}

}  // namespace

extern "C" {

#define TORV_LIBCURL_DEFINE(result, name, params, args) \
  result name params { return api().name args; }
TORV_LIBCURL_FUNCTIONS(TORV_LIBCURL_DEFINE)
#undef TORV_LIBCURL_DEFINE

// The variadic ones take one more argument whose type the option names: libcurl reads it by the
// option's range (a long, an object or function pointer, a curl_off_t, a blob pointer), so it is
// passed on read the same way.

CURLcode curl_easy_setopt(CURL* h, CURLoption option, ...) {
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
  va_list ap;
  va_start(ap, info);
  void* out = va_arg(ap, void*);  // always a pointer to where the answer goes
  va_end(ap);
  return api().curl_easy_getinfo(h, info, out);
}

CURLSHcode curl_share_setopt(CURLSH* s, CURLSHoption option, ...) {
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
