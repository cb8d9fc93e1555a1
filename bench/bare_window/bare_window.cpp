// The floor of the window benchmarks: a bare GTK window with one WebKit view and nothing else, a
// page of a few bytes whose script posts one message through a script message handler. It logs
// that message the way `torv` logs its first IPC call (seconds since the kernel started the
// process, so the dynamic loader counts), then stays open, idle, until SIGTERM or SIGINT.
//
//   bench_bare_window [--data DIR]
//
// Same window size as torv (1100x700), hardware acceleration policy "never" (what torv uses
// without a GPU render node), website data under DIR (default: a folder in /tmp).
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <time.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

namespace {

constexpr const char* kPage = "<script>webkit.messageHandlers.bench.postMessage('first call')</script>";

double seconds_since_process_start() {
  std::ifstream in("/proc/self/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::istringstream fields(stat.substr(stat.rfind(')') + 2));
  std::string field;
  for (int i = 3; i <= 22 && fields >> field; ++i) {
    if (i < 22) continue;
    timespec now{};
    ::clock_gettime(CLOCK_BOOTTIME, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9 -
           std::stod(field) / static_cast<double>(::sysconf(_SC_CLK_TCK));
  }
  return -1;
}

double cpu_seconds() {
  timespec cpu{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &cpu);
  return static_cast<double>(cpu.tv_sec) + static_cast<double>(cpu.tv_nsec) / 1e9;
}

// The same start-up milestones as torv logs, so bench/startup.sh sets them side by side.
void milestone(const char* what) {
  std::printf("Window start-up: %s at %.3f s, %.3f s of CPU\n", what, seconds_since_process_start(), cpu_seconds());
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  std::string data = "/tmp/bench-bare-window";
  for (int i = 1; i + 1 < argc; ++i)
    if (std::string(argv[i]) == "--data") data = argv[++i];
  milestone("opening the display");
  gtk_init(&argc, &argv);
  milestone("display open");

  WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
      "base-data-directory", (data + "/data").c_str(), "base-cache-directory", (data + "/cache").c_str(), nullptr);
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(manager);
  g_object_unref(manager);
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler(content, "bench");
  static bool seen = false;
  g_signal_connect(content, "script-message-received::bench", G_CALLBACK(+[](WebKitUserContentManager*, JSCValue*) {
                     if (seen) return;
                     seen = true;
                     std::printf("Window first IPC call %.3f s after the process started\n",
                                 seconds_since_process_start());
                     milestone("first IPC call");
                   }),
                   nullptr);
  auto* view = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content, nullptr));
  g_object_unref(context);
  g_object_unref(content);
  webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(view),
                                                   WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  webkit_web_view_load_html(view, kPage, "about:blank");
  milestone("page load started");

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1100, 700);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  for (int sig : {SIGTERM, SIGINT})
    g_unix_signal_add(
        sig,
        +[](gpointer w) -> gboolean {
          gtk_widget_destroy(GTK_WIDGET(w));
          return G_SOURCE_REMOVE;
        },
        window);
  gtk_widget_show_all(window);
  milestone("window shown");
  gtk_main();
  return 0;
}
