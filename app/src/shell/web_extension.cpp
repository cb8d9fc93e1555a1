// Loaded by WebKit into every web process of the window. Its only job: the web process ends
// with the `torv` that started it. WebKit's own clean-up (the web process leaves when its
// connection to the window closes) needs the web process's main loop to get there, which a
// busy or stopped page may never do; the kernel's parent-death signal does not wait for it.
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>
#include <webkit2/webkit-web-extension.h>

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize_with_user_data(WebKitWebExtension*,
                                                                               const GVariant* user_data) {
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  // The window passes its process id. When that process already ended before the line above
  // ran, no signal will come: end now.
  auto* data = const_cast<GVariant*>(user_data);
  if (data && g_variant_is_of_type(data, G_VARIANT_TYPE_INT32)) {
    pid_t window_pid = g_variant_get_int32(data);
    if (window_pid > 0 && ::getppid() != window_pid && ::kill(window_pid, 0) != 0) ::_exit(0);
  }
}
