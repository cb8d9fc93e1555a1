// The GTK window with its WebKit view: the page comes from the embedded front end through the
// app's own URI scheme, calls come in over a script-message channel with reply, answers and
// events go back on the GTK main thread.
#include <fmt/format.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <spdlog/spdlog.h>
#include <time.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "app/src/commands/registry.hpp"
#include "app/src/shell/assets.hpp"
#include "app/src/shell/bridge.hpp"
#include "app/src/shell/deep_link_handler.hpp"
#include "app/src/shell/loopback_tls.hpp"
#include "app/src/shell/open_url.hpp"
#include "app/src/shell/page_scripts.hpp"
#include "app/src/shell/painting.hpp"
#include "app/src/shell/permissions.hpp"
#include "app/src/shell/shell.hpp"
#include "app/src/shell/single_instance.hpp"
#include "core/runtime/event_sink.hpp"

namespace torv::app::shell {

namespace {

constexpr const char* kWindowLabel = "main";
constexpr const char* kWindowTitle = "Torv";
constexpr const char* kStartFailureTitle = "Torv cannot start";
constexpr int kWidth = 1100, kHeight = 700, kMinWidth = 800, kMinHeight = 500;
// The page's own scheme. It is not the deep-link scheme, so a `torv://` link in the page never
// loads into the window.
constexpr const char* kPageScheme = "torv-app";
constexpr const char* kPageOrigin = "torv-app://localhost/";
constexpr const char* kApiDisabledLine = "Torv local API disabled via TORV_API_DISABLED";

bool is_own_page(const char* uri) { return uri && std::string_view(uri).starts_with(kPageOrigin); }

// A page whose web process ends this often within a minute is not brought back again.
constexpr size_t kMaxWebProcessEndsPerMinute = 3;
// How long the background services wait for the page's first call before they start anyway.
constexpr guint kServicesWaitLimitMs = 10000;

// Seconds since this process started, from the kernel's start time (clock ticks since boot)
// and the boot clock; none when /proc cannot tell.
std::optional<double> seconds_since_process_start() {
  std::ifstream in("/proc/self/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto close = stat.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream fields(stat.substr(close + 2));
  std::string field;
  // After the command name: state is field 3, start time field 22.
  for (int i = 3; i <= 22 && fields >> field; ++i)
    if (i == 22) {
      timespec now{};
      if (::clock_gettime(CLOCK_BOOTTIME, &now) != 0) return std::nullopt;
      double started = std::stod(field) / static_cast<double>(::sysconf(_SC_CLK_TCK));
      return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9 - started;
    }
  return std::nullopt;
}

// A start-up milestone at debug level, with the wall time since the process started and the CPU
// time this process has used so far (bench/startup.sh reads them; on a busy machine the CPU time
// is the steadier of the two).
void log_milestone(std::string_view what) {
  if (!spdlog::should_log(spdlog::level::debug)) return;
  timespec cpu{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &cpu);
  double cpu_s = static_cast<double>(cpu.tv_sec) + static_cast<double>(cpu.tv_nsec) / 1e9;
  if (auto s = seconds_since_process_start())
    spdlog::debug("Window start-up: {} at {:.3f} s, {:.3f} s of CPU", what, *s, cpu_s);
}

// The folder of the extension every web process loads (see web_extension.cpp), beside the
// program's own folder; empty when it is not there.
std::string web_extensions_dir() {
  std::error_code ec;
  std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return {};
  std::filesystem::path dir = exe.parent_path() / ".." / TORV_WEB_EXTENSIONS_SUBDIR;
  if (!std::filesystem::is_directory(dir, ec)) return {};
  return std::filesystem::canonical(dir, ec).string();
}

// Queues `fn` for the GTK main loop, in order with everything queued before it.
void post_to_main_loop(std::function<void()> fn) {
  auto* heap = new std::function<void()>(std::move(fn));
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(
      source,
      [](gpointer p) -> gboolean {
        (*static_cast<std::function<void()>*>(p))();
        return G_SOURCE_REMOVE;
      },
      heap, [](gpointer p) { delete static_cast<std::function<void()>*>(p); });
  g_source_attach(source, nullptr);
  g_source_unref(source);
}

// Runs `fn` on the GTK main thread: at once when called from the running main loop, else queued for
// it. Never on the calling thread otherwise (g_main_context_invoke would run it right there whenever
// no loop holds the context: before the window runs and after it has closed).
void on_main_thread(std::function<void()> fn) {
  if (g_main_context_is_owner(g_main_context_default())) return fn();
  post_to_main_loop(std::move(fn));
}

class Window;

void set_icon(GtkWindow* window) {
  auto icon = load_asset(embedded_icons(), "/torv.png");
  if (!icon) return;
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
  if (gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(icon->body.data()), icon->body.size(), nullptr) &&
      gdk_pixbuf_loader_close(loader, nullptr)) {
    if (GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader)) gtk_window_set_icon(window, pixbuf);
  } else {
    gdk_pixbuf_loader_close(loader, nullptr);
  }
  g_object_unref(loader);
}

// Delivers the core's events to the page's listeners, from any thread. Each event waits for the
// main loop (also when it comes from the main thread: the relay that calls this holds its lock), and
// one that is still queued when the window goes finds it gone.
class WindowEventSink : public runtime::EventSink {
 public:
  explicit WindowEventSink(Window* w) : window_(std::make_shared<Window*>(w)) {}
  void emit_text(std::string_view name, std::string payload_json) override;
  // On the main thread, as the window goes.
  void close() { *window_ = nullptr; }

 private:
  std::shared_ptr<Window*> window_;  // read and cleared on the main thread only
};

class Window {
 public:
  Window(std::shared_ptr<AppState> state, SetupHooks hooks, std::vector<std::string> argv)
      : state_(std::move(state)),
        hooks_(std::move(hooks)),
        argv_(std::move(argv)),
        sink_(this),
        deep_links_(*state_, [this] { raise(); }) {}
  ~Window() { sink_.close(); }
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  Result<void> build();
  // Runs until the window closes; an error when it closed because the page could not be kept.
  Result<void> run();
  void deliver_event(const std::string& name, const std::string& payload_json);
  void second_instance(const ForwardedStart& start) { deep_links_.on_second_instance(start); }
  runtime::EventSink& sink() { return sink_; }

 private:
  struct Listener {
    std::string event;
    int64_t handler = 0;
  };

  void raise() {
    if (!window_) return;
    gtk_window_deiconify(GTK_WINDOW(window_));
    gtk_window_present(GTK_WINDOW(window_));
  }
  void setup_app();
  void start_background_services();
  static gboolean services_due(gpointer self);  // the main loop's call that starts them
  WebKitWebContext* make_web_context();
  void allow_loopback_platform(WebKitWebContext* context);
  Result<void> connect_page(WebKitUserContentManager* content);
  void make_view(WebKitWebContext* context, WebKitUserContentManager* content);
  void make_window();
  // Whether the view composites through the GPU; decided once, before the page's scripts are set.
  bool composited_ = false;
  void start_drag() {
    if (!window_ || !view_ || !is_own_page(webkit_web_view_get_uri(view_))) return;
    GdkDisplay* display = gtk_widget_get_display(window_);
    GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
    int x = 0, y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    gtk_window_begin_move_drag(GTK_WINDOW(window_), 1, x, y, GDK_CURRENT_TIME);
  }
  void on_message(JSCValue* value, WebKitScriptMessageReply* reply);
  static void answer(WebKitScriptMessageReply* reply, JSCContext* ctx, const commands::Reply& result);
  void run_facility(const std::string& name, const json::Value& args, WebKitScriptMessageReply* reply, JSCContext* ctx);
  void open_dialog(const json::Value& options, WebKitScriptMessageReply* reply, JSCContext* ctx);
  commands::Reply open_in_browser(const std::string& name, const json::Value& args);

  void note_first_call();
  void on_web_process_ended(WebKitWebProcessTerminationReason reason);

  static void serve_asset(WebKitURISchemeRequest* request, gpointer);
  static gboolean decide_policy(WebKitWebView*, WebKitPolicyDecision*, WebKitPolicyDecisionType, gpointer);

  std::shared_ptr<AppState> state_;
  PreparedAssets assets_{embedded_files()};
  SetupHooks hooks_;
  std::vector<std::string> argv_;
  WindowEventSink sink_;
  DeepLinks deep_links_;
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  std::map<int64_t, Listener> listeners_;  // main thread only
  int64_t next_listener_ = 1;
  bool first_call_seen_ = false;
  // The analytics task and the presence worker wait for the page's first call (or the time limit
  // below): until then the page's start-up has the machine.
  bool services_waiting_ = false;
  guint services_source_ = 0;
  guint icon_source_ = 0;  // the pending icon set-up, while it has not run
  std::deque<std::chrono::steady_clock::time_point> web_process_ends_;
  std::optional<CoreError> failure_;  // why the window gave up, when it did
};

void WindowEventSink::emit_text(std::string_view name, std::string payload_json) {
  post_to_main_loop([window = window_, n = std::string(name), p = std::move(payload_json)] {
    if (Window* w = *window) w->deliver_event(n, p);
  });
}

void Window::deliver_event(const std::string& name, const std::string& payload_json) {
  if (!view_) return;
  std::string script;
  for (const auto& [id, l] : listeners_) {
    if (l.event != name) continue;
    nlohmann::json head = {{"event", name}, {"id", id}};
    std::string ev = head.dump();
    ev.pop_back();  // splice the payload in without parsing it again
    script += fmt::format("window.__TORV__.__deliver({}, {},\"payload\":{}}});", l.handler, ev, payload_json);
  }
  if (script.empty()) return;  // nothing is queued for absent listeners
  webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                      nullptr, nullptr, nullptr);
}

void Window::serve_asset(WebKitURISchemeRequest* request, gpointer self) {
  const char* path = webkit_uri_scheme_request_get_path(request);
  std::shared_ptr<const Asset> asset = static_cast<Window*>(self)->assets_.find(path ? path : "/");
  int status = 200;
  if (asset) {
    spdlog::debug("Window asset served: {}", path ? path : "");
  } else {
    status = 404;
    asset = std::make_shared<const Asset>(Asset{"text/plain", "Not Found"});
    spdlog::debug("Window asset not found: {}", path ? path : "");
  }
  // The stream reads the kept body itself: no copy, and the body lives as long as the stream.
  GBytes* bytes = g_bytes_new_with_free_func(
      asset->body.data(), asset->body.size(),
      [](gpointer kept) { delete static_cast<std::shared_ptr<const Asset>*>(kept); },
      new std::shared_ptr<const Asset>(asset));
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  g_bytes_unref(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(asset->body.size()));
  webkit_uri_scheme_response_set_status(response, status, status == 200 ? "OK" : "Not Found");
  webkit_uri_scheme_response_set_content_type(response, asset->mime_type.c_str());
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

gboolean Window::decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                               gpointer data) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && is_own_page(uri)) {
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  // Anything else never loads in the window; a link the user followed opens in the browser.
  std::string target = uri ? uri : "";
  if (webkit_navigation_action_is_user_gesture(action) && open_path_allowed(target)) {
    if (auto opened = open_url(*static_cast<Window*>(data)->state_->rt, target); !opened)
      spdlog::warn("Could not open a link in the browser: {}", opened.error().display());
  } else {
    spdlog::debug("Window refused a navigation away from its page");
  }
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

// The web context: where the page keeps its data, the web-process extension and the app's own
// scheme.
WebKitWebContext* Window::make_web_context() {
  std::filesystem::path web_data = state_->data_dir / "webview";
  WebKitWebsiteDataManager* data =
      webkit_website_data_manager_new("base-data-directory", (web_data / "data").c_str(), "base-cache-directory",
                                      (web_data / "cache").c_str(), nullptr);
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  // Web processes end with this process (web_extension.cpp); it passes its id so a web process
  // that starts after it ended can tell.
  if (std::string dir = web_extensions_dir(); !dir.empty()) {
    webkit_web_context_set_web_extensions_directory(context, dir.c_str());
    webkit_web_context_set_web_extensions_initialization_user_data(
        context, g_variant_new_int32(static_cast<gint32>(::getpid())));
  } else {
    spdlog::debug("Window web-process extension not found beside the program");
  }
  webkit_web_context_register_uri_scheme(context, kPageScheme, &Window::serve_asset, this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, kPageScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kPageScheme);
  allow_loopback_platform(context);
  return context;
}

// A platform fake over HTTPS serves a certificate of the test CA (TORV_EXTRA_CA_FILE) that the web view
// does not know: the page's own calls to it (the assistant's chat) need that one certificate allowed.
void Window::allow_loopback_platform(WebKitWebContext* context) {
  const std::string& ca_file = state_->hosts.extra_ca_file;
  if (ca_file.empty() || !state_->api_base_url.starts_with("https://")) return;
  auto peer = loopback_peer_certificate(state_->api_base_url, ca_file);
  if (!peer) {
    spdlog::debug("Window does not trust the platform's loopback certificate: {}", peer.error().display());
    return;
  }
  GError* error = nullptr;
  GTlsCertificate* cert = g_tls_certificate_new_from_pem(peer->pem.c_str(), -1, &error);
  if (!cert) {
    spdlog::warn("Window could not read the platform's loopback certificate: {}", error ? error->message : "");
    if (error) g_error_free(error);
    return;
  }
  webkit_web_context_allow_tls_certificate_for_host(context, cert, peer->host.c_str());
  g_object_unref(cert);
}

// The page scripts and the two channels the page talks to the window through.
Result<void> Window::connect_page(WebKitUserContentManager* content) {
  // The page scripts go only into the app's own page.
  const char* own_pages[] = {"torv-app://localhost/*", nullptr};
  const std::string render_mode = render_mode_script(composited_);
  for (const char* source : {kBridgeScript, kOpenLinksScript, kDragRegionScript, render_mode.c_str()}) {
    WebKitUserScript* script = webkit_user_script_new(source, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, own_pages, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
  }
  if (!webkit_user_content_manager_register_script_message_handler_with_reply(content, kBridgeChannel, nullptr))
    return fail(CoreError::io("cannot register the page bridge"));
  g_signal_connect(content, (std::string("script-message-with-reply-received::") + kBridgeChannel).c_str(),
                   G_CALLBACK(+[](WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                  gpointer self) -> gboolean {
                     static_cast<Window*>(self)->on_message(value, reply);
                     return TRUE;
                   }),
                   this);

  if (!webkit_user_content_manager_register_script_message_handler(content, kDragChannel))
    return fail(CoreError::io("cannot register the drag channel"));
  g_signal_connect(content, (std::string("script-message-received::") + kDragChannel).c_str(),
                   G_CALLBACK(+[](WebKitUserContentManager*, JSCValue*, gpointer self) {
                     static_cast<Window*>(self)->start_drag();
                   }),
                   this);
  return {};
}

// The web view over `context` and `content`, which it takes over.
void Window::make_view(WebKitWebContext* context, WebKitUserContentManager* content) {
  view_ = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content, nullptr));
  g_object_unref(context);
  g_object_unref(content);
  WebKitSettings* settings = webkit_web_view_get_settings(view_);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  if (!composited_) {
    // Painted directly on the CPU: an animation then repaints only the rectangle it changes.
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    webkit_settings_set_enable_webgl(settings, FALSE);
    spdlog::debug("Window compositing: off (no GPU render node)");
  }
  g_signal_connect(view_, "web-process-terminated",
                   G_CALLBACK(+[](WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer self) {
                     static_cast<Window*>(self)->on_web_process_ended(reason);
                   }),
                   this);
  g_signal_connect(view_, "decide-policy", G_CALLBACK(&Window::decide_policy), this);
  // New windows are refused: the page has exactly one.
  g_signal_connect(view_, "create",
                   G_CALLBACK(+[](WebKitWebView*, WebKitNavigationAction*, gpointer) -> GtkWidget* { return nullptr; }),
                   nullptr);
  g_signal_connect(view_, "load-changed", G_CALLBACK(+[](WebKitWebView* v, WebKitLoadEvent ev, gpointer self) {
                     auto* w = static_cast<Window*>(self);
                     // A new document has none of the old one's listeners.
                     if (ev == WEBKIT_LOAD_COMMITTED) w->listeners_.clear();
                     if (ev == WEBKIT_LOAD_FINISHED)
                       spdlog::debug("Window page loaded: {}", webkit_web_view_get_uri(v));
                   }),
                   this);
}

// The top-level window around the view.
void Window::make_window() {
  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window_), kWindowTitle);
  gtk_widget_set_name(window_, kWindowLabel);
  gtk_window_set_default_size(GTK_WINDOW(window_), kWidth, kHeight);
  gtk_window_set_position(GTK_WINDOW(window_), GTK_WIN_POS_CENTER);
  gtk_window_set_resizable(GTK_WINDOW(window_), TRUE);
  GdkGeometry geometry{};
  geometry.min_width = kMinWidth;
  geometry.min_height = kMinHeight;
  gtk_window_set_geometry_hints(GTK_WINDOW(window_), nullptr, &geometry, GDK_HINT_MIN_SIZE);
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  g_signal_connect(window_, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer self) {
                     auto* w = static_cast<Window*>(self);
                     w->window_ = nullptr;
                     w->view_ = nullptr;
                     gtk_main_quit();
                   }),
                   this);
  // A polite stop (SIGTERM, Ctrl+C) closes the window like its close button, so the page's
  // stored data is written out before the program ends.
  for (int sig : {SIGTERM, SIGINT})
    g_unix_signal_add(
        sig,
        +[](gpointer self) -> gboolean {
          auto* w = static_cast<Window*>(self);
          if (w->window_) gtk_widget_destroy(w->window_);
          return G_SOURCE_CONTINUE;
        },
        this);
}

Result<void> Window::build() {
  composited_ = painted_composited();
  WebKitWebContext* context = make_web_context();
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  if (auto connected = connect_page(content); !connected) return connected;
  make_view(context, content);
  // The load starts the web process, whose own start-up (loading WebKit, its first page request)
  // then overlaps with building the window around the view.
  webkit_web_view_load_uri(view_, kPageOrigin);
  log_milestone("page load started");
  make_window();
  gtk_widget_show_all(window_);
  log_milestone("window shown");
  // The icon (a PNG decoded through gdk-pixbuf's loader modules) waits until the window shows.
  icon_source_ = g_idle_add(
      +[](gpointer self) -> gboolean {
        auto* w = static_cast<Window*>(self);
        w->icon_source_ = 0;
        if (w->window_) set_icon(GTK_WINDOW(w->window_));
        return G_SOURCE_REMOVE;
      },
      this);
  return {};
}

// A web process that ended takes the page with it: load the page again, unless it keeps ending,
// then close the window with the reason.
void Window::on_web_process_ended(WebKitWebProcessTerminationReason reason) {
  const char* why = reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "exceeded its memory limit"
                    : reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API   ? "was stopped"
                                                                       : "crashed";
  auto now = std::chrono::steady_clock::now();
  web_process_ends_.push_back(now);
  while (!web_process_ends_.empty() && now - web_process_ends_.front() > std::chrono::minutes(1))
    web_process_ends_.pop_front();
  if (web_process_ends_.size() >= kMaxWebProcessEndsPerMinute) {
    std::string text =
        fmt::format("the page's web process ended {} times within a minute (last: {})", web_process_ends_.size(), why);
    spdlog::error("Window closes: {}", text);
    failure_ = CoreError::io(text);
    // Not from inside the view's own signal: the view goes away with the window.
    g_idle_add(
        +[](gpointer self) -> gboolean {
          auto* w = static_cast<Window*>(self);
          if (w->window_) gtk_widget_destroy(w->window_);
          return G_SOURCE_REMOVE;
        },
        this);
    return;
  }
  spdlog::warn("Window page's web process {}; loading the page again", why);
  listeners_.clear();
  if (view_) webkit_web_view_load_uri(view_, kPageOrigin);
}

void Window::note_first_call() {
  if (first_call_seen_) return;
  first_call_seen_ = true;
  if (auto s = seconds_since_process_start())
    spdlog::debug("Window first IPC call {:.3f} s after the process started", *s);
  log_milestone("first IPC call");
  if (services_waiting_) {
    // After this call has been answered and the page's first wave of calls is under way.
    if (services_source_) g_source_remove(services_source_);
    services_source_ = g_idle_add_full(G_PRIORITY_LOW, &Window::services_due, this, nullptr);
  }
}

gboolean Window::services_due(gpointer self) {
  auto* w = static_cast<Window*>(self);
  w->services_source_ = 0;
  w->start_background_services();
  return G_SOURCE_REMOVE;
}

void Window::start_background_services() {
  if (!services_waiting_) return;
  services_waiting_ = false;
  if (hooks_.start_analytics) hooks_.start_analytics();
  if (hooks_.start_presence) hooks_.start_presence();
}

void Window::setup_app() {
  // 1-2. Deep links: the listener is this object; then the links the program was started with.
  deep_links_.handle_start_arguments(argv_);
  // 3. The local HTTP API.
  if (hooks_.api_enabled) {
    if (hooks_.start_local_api) hooks_.start_local_api();
  } else {
    spdlog::info(kApiDisabledLine);
  }
  // 4-5. Analytics and presence: neither serves the page's first screen, and the analytics task's
  // TLS set-up and database work would compete with it. They start once the page has called in, or
  // after kServicesWaitLimitMs when it never does (a page that failed to load).
  services_waiting_ = true;
  if (first_call_seen_) return start_background_services();
  services_source_ = g_timeout_add(kServicesWaitLimitMs, &Window::services_due, this);
}

Result<void> Window::run() {
  g_idle_add_full(
      G_PRIORITY_HIGH,
      [](gpointer self) -> gboolean {
        static_cast<Window*>(self)->setup_app();
        return G_SOURCE_REMOVE;
      },
      this, nullptr);
  gtk_main();
  // A window closed before its icon was set (or the services started) leaves no call behind to
  // this object.
  if (icon_source_) g_source_remove(icon_source_);
  icon_source_ = 0;
  if (services_source_) g_source_remove(services_source_);
  services_source_ = 0;
  // A window closed before the page called in still hands its queued analytics to the task, which
  // makes its last upload attempt when the program ends, as it would have after an earlier start.
  start_background_services();
  if (failure_) return fail(*failure_);
  return {};
}

void Window::answer(WebKitScriptMessageReply* reply, JSCContext* ctx, const commands::Reply& result) {
  if (result) {
    JSCValue* v = jsc_value_new_string(ctx, result->c_str());
    webkit_script_message_reply_return_value(reply, v);
    g_object_unref(v);
  } else {
    webkit_script_message_reply_return_error_message(reply, result.error().c_str());
  }
  webkit_script_message_reply_unref(reply);
  g_object_unref(ctx);
}

void Window::on_message(JSCValue* value, WebKitScriptMessageReply* reply) {
  note_first_call();
  webkit_script_message_reply_ref(reply);
  JSCContext* ctx = JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)));
  std::optional<BridgeMessage> msg;
  if (jsc_value_is_string(value)) {
    char* text = jsc_value_to_string(value);
    msg = parse_bridge_message(text);
    g_free(text);
  }
  if (!msg) return answer(reply, ctx, std::unexpected(std::string(kUnreadableCall)));
  const std::string& name = msg->cmd;

  Caller caller{kWindowLabel, kWindowLabel, view_ && is_own_page(webkit_web_view_get_uri(view_))};
  if (auto refused = check_call(caller, name)) return answer(reply, ctx, std::unexpected(*refused));
  spdlog::debug("IPC call {}", name);
  if (is_facility_command(name)) return run_facility(name, msg->args, reply, ctx);

  // The answer of a command still running when the window closes waits for a main loop that no
  // longer runs: it holds nothing of the window.
  commands::dispatch(state_, name, std::move(msg->args), [reply, ctx](commands::Reply r) {
    on_main_thread([reply, ctx, r = std::move(r)] { answer(reply, ctx, r); });
  });
}

void Window::run_facility(const std::string& name, const json::Value& args, WebKitScriptMessageReply* reply,
                          JSCContext* ctx) {
  auto bad_args = [&](const char* key) {
    return std::unexpected(fmt::format("invalid args `{}` for command `{}`", key, name));
  };
  if (name == "plugin:event|listen") {
    auto event = string_arg(args, "event");
    if (!event) return answer(reply, ctx, bad_args("event"));
    auto handler = integer_arg(args, "handler");
    if (!handler) return answer(reply, ctx, bad_args("handler"));
    if (!runtime::is_valid_event_name(*event)) return answer(reply, ctx, bad_args("event"));
    int64_t id = next_listener_++;
    listeners_[id] = Listener{*event, *handler};
    return answer(reply, ctx, std::to_string(id));
  }
  if (name == "plugin:event|unlisten") {
    auto listener = integer_arg(args, "eventId");
    if (!listener) return answer(reply, ctx, bad_args("eventId"));
    listeners_.erase(*listener);
    return answer(reply, ctx, std::string("null"));
  }
  if (name == "plugin:dialog|open") {
    const json::Value* options = args.find("options");
    return open_dialog(options && options->is_object() ? *options : json::Value::object(), reply, ctx);
  }
  if (name == "plugin:shell|open") return answer(reply, ctx, open_in_browser(name, args));
  // Granted, but this shell has no such facility command.
  answer(reply, ctx, std::unexpected(fmt::format(kCommandNotFound, name)));
}

commands::Reply Window::open_in_browser(const std::string& name, const json::Value& args) {
  auto opened = string_arg(args, "path");
  if (!opened) return std::unexpected(fmt::format("invalid args `path` for command `{}`", name));
  if (const json::Value* with = args.find("with"); with && !with->is_null())
    return std::unexpected(std::string("opening with a named program is not allowed"));
  const std::string& path = *opened;
  if (!open_path_allowed(path)) return std::unexpected(std::string("the address may not be opened"));
  if (auto opened = open_url(*state_->rt, path); !opened) return std::unexpected(opened.error().display());
  return std::string("null");
}

void Window::open_dialog(const json::Value& options, WebKitScriptMessageReply* reply, JSCContext* ctx) {
  auto flag = [&](std::string_view key) {
    const json::Value* v = options.find(key);
    return v && v->kind() == json::Value::Kind::Bool && v->as_bool();
  };
  bool directory = flag("directory");
  bool multiple = flag("multiple");
  std::string title = string_arg(options, "title").value_or("");
  GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
      title.empty() ? nullptr : title.c_str(), GTK_WINDOW(window_),
      directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN, nullptr, nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_select_multiple(chooser, multiple);
  if (auto folder = string_arg(options, "defaultPath")) gtk_file_chooser_set_current_folder(chooser, folder->c_str());
  const json::Value* filters = options.find("filters");
  if (!directory && filters && filters->is_array()) {
    for (const auto& f : filters->items()) {
      if (!f.is_object()) continue;
      GtkFileFilter* filter = gtk_file_filter_new();
      gtk_file_filter_set_name(filter, string_arg(f, "name").value_or("").c_str());
      if (const json::Value* exts = f.find("extensions"); exts && exts->is_array())
        for (const auto& ext : exts->items())
          if (ext.is_string()) gtk_file_filter_add_pattern(filter, ("*." + ext.as_string()).c_str());
      gtk_file_chooser_add_filter(chooser, filter);
    }
  }
  struct Pending {
    Window* self;
    WebKitScriptMessageReply* reply;
    JSCContext* ctx;
    bool multiple;
  };
  auto* pending = new Pending{this, reply, ctx, multiple};
  g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkNativeDialog* d, gint response, gpointer p) {
                     std::unique_ptr<Pending> pend(static_cast<Pending*>(p));
                     nlohmann::json result = nullptr;
                     if (response == GTK_RESPONSE_ACCEPT) {
                       GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(d));
                       nlohmann::json list = nlohmann::json::array();
                       for (GSList* i = files; i; i = i->next) {
                         list.push_back(static_cast<char*>(i->data));
                         g_free(i->data);
                       }
                       g_slist_free(files);
                       if (pend->multiple)
                         result = list;
                       else if (!list.empty())
                         result = list[0];
                     }
                     pend->self->answer(pend->reply, pend->ctx,
                                        result.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
                     g_object_unref(d);
                   }),
                   pending);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

}  // namespace

void show_start_failure(std::string_view step, std::string_view detail) {
  int argc = 0;
  if (!gtk_init_check(&argc, nullptr)) return;
  const std::string headline(step), text(detail);
  GtkWidget* dialog =
      gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR, GTK_BUTTONS_CLOSE, "%s", headline.c_str());
  if (!text.empty()) gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", text.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), kStartFailureTitle);
  gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER);
  gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
  while (gtk_events_pending()) gtk_main_iteration();
}

Result<ShellOutcome> run_shell(std::shared_ptr<AppState> state, const std::vector<std::string>& argv,
                               SetupHooks hooks) {
  // The window does not exist yet when the listener thread starts; forwarded starts wait for it
  // on the main loop, which runs only once the window is built.
  auto window_slot = std::make_shared<std::atomic<Window*>>(nullptr);
  char cwd_buf[4096];
  std::string cwd = ::getcwd(cwd_buf, sizeof cwd_buf) ? cwd_buf : "";
  auto instance = acquire_or_forward(state->data_dir, ForwardedStart{argv, cwd}, [window_slot](ForwardedStart start) {
    on_main_thread([window_slot, start = std::move(start)] {
      if (Window* w = window_slot->load()) w->second_instance(start);
    });
  });
  if (!instance) return fail(instance.error());
  // The sign-in opens the platform's page the way the window opens links.
  state->open_url = [rt = state->rt](const std::string& url) { return open_url(*rt, url); };
  if (!instance->primary) {
    spdlog::info("Torv is already running; handed this start to it");
    return ShellOutcome::Forwarded;
  }

  int argc = 0;
  log_milestone("opening the display");
  if (!gtk_init_check(&argc, nullptr)) return fail(CoreError::io("cannot open the display"));
  log_milestone("display open");
  Window window(state, std::move(hooks), argv);
  // The window takes the state's events while it stands. Whoever reports them holds the relay, not
  // the window: the game watchers, the party connection and tasks go on after the window has gone,
  // and from the detach on (before the window is destroyed, on every way out) their events are dropped.
  struct Attached {
    runtime::EventRelay& relay;
    ~Attached() { relay.attach(nullptr); }
  } attached{state->window_events};
  state->window_events.attach(&window.sink());
  if (auto built = window.build(); !built) return fail(built.error());
  window_slot->store(&window);
  auto ran = window.run();
  window_slot->store(nullptr);
  if (!ran) return fail(ran.error());
  return ShellOutcome::Closed;
}

}  // namespace torv::app::shell
