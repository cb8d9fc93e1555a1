/*
 * Sends HTTP requests over libcurl and returns either the final response or a typed transport
 * error. A request borrows an easy handle from a pool kept in the state that client copies share,
 * then runs one transfer per hop in a loop. During a transfer the header, write and progress
 * callbacks meet in one per-hop record, which tells the loop whether to return the response,
 * report a failure or follow a redirect. Each hop sets its options afresh, and a handle goes back
 * to the pool only after a transfer that ended well. The get, JSON and form helpers merely fill in
 * a request and pass it to the same loop.
 */
#include "core/net/http_client.hpp"

#include <curl/curl.h>
#include <fmt/format.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "core/net/libcurl.hpp"
#include "core/net/url.hpp"
#include "core/util/text.hpp"

namespace torv::net {

namespace {
struct Reason {
  long status;
  std::string_view phrase;
};
// Sorted by status, for the binary search below.
constexpr Reason kReasons[] = {
    {100, "Continue"},
    {101, "Switching Protocols"},
    {102, "Processing"},
    {103, "Early Hints"},
    {200, "OK"},
    {201, "Created"},
    {202, "Accepted"},
    {203, "Non Authoritative Information"},
    {204, "No Content"},
    {205, "Reset Content"},
    {206, "Partial Content"},
    {207, "Multi-Status"},
    {208, "Already Reported"},
    {226, "IM Used"},
    {300, "Multiple Choices"},
    {301, "Moved Permanently"},
    {302, "Found"},
    {303, "See Other"},
    {304, "Not Modified"},
    {305, "Use Proxy"},
    {307, "Temporary Redirect"},
    {308, "Permanent Redirect"},
    {400, "Bad Request"},
    {401, "Unauthorized"},
    {402, "Payment Required"},
    {403, "Forbidden"},
    {404, "Not Found"},
    {405, "Method Not Allowed"},
    {406, "Not Acceptable"},
    {407, "Proxy Authentication Required"},
    {408, "Request Timeout"},
    {409, "Conflict"},
    {410, "Gone"},
    {411, "Length Required"},
    {412, "Precondition Failed"},
    {413, "Payload Too Large"},
    {414, "URI Too Long"},
    {415, "Unsupported Media Type"},
    {416, "Range Not Satisfiable"},
    {417, "Expectation Failed"},
    {418, "I'm a teapot"},
    {421, "Misdirected Request"},
    {422, "Unprocessable Entity"},
    {423, "Locked"},
    {424, "Failed Dependency"},
    {426, "Upgrade Required"},
    {428, "Precondition Required"},
    {429, "Too Many Requests"},
    {431, "Request Header Fields Too Large"},
    {451, "Unavailable For Legal Reasons"},
    {500, "Internal Server Error"},
    {501, "Not Implemented"},
    {502, "Bad Gateway"},
    {503, "Service Unavailable"},
    {504, "Gateway Timeout"},
    {505, "HTTP Version Not Supported"},
    {506, "Variant Also Negotiates"},
    {507, "Insufficient Storage"},
    {508, "Loop Detected"},
    {510, "Not Extended"},
    {511, "Network Authentication Required"},
};
}  // namespace

std::string_view reason_phrase(long status) {
  // Finds the first row whose status is not below the one asked for, which may be a different
  // code: 306 lands on 307 and 599 on the end. Hence the equality test before the phrase is used.
  auto it = std::lower_bound(std::begin(kReasons), std::end(kReasons), status,
                             [](const Reason& r, long s) { return r.status < s; });
  return it != std::end(kReasons) && it->status == status ? it->phrase : std::string_view();
}

std::string status_text(long status) {
  auto r = reason_phrase(status);
  return fmt::format("{} {}", status, r.empty() ? std::string_view("<unknown status code>") : r);
}

// Only the asked name is lowered, because header_cb stores names in lowercase already. Of repeated
// headers the first one received is returned.
std::optional<std::string> HttpResponse::header(std::string_view name) const {
  std::string lower = util::ascii_lower(name);
  for (const auto& [k, v] : headers)
    if (k == lower) return v;
  return std::nullopt;
}

std::string product_user_agent(const std::string& platform_web_url) {
  return fmt::format("Torv/0.1.0 ({})", url_host(platform_web_url));
}

std::string url_encode_component(std::string_view s) {
  std::string out;
  // Works byte by byte, so UTF-8 text becomes one escape per byte: "a b/é" gives "a%20b%2F%C3%A9".
  // The bytes are unsigned because isalnum is undefined for negative values.
  for (unsigned char c : s) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += fmt::format("%{:02X}", c);
    }
  }
  return out;
}

std::string url_segment(std::string_view text) {
  std::string out = url_encode_component(text);
  // Dots pass through the encoder untouched, so these two texts need a case of their own. Longer
  // texts need none: "a/.." is already the single segment "a%2F..".
  if (out == "." || out == "..") out = out == "." ? "%2E" : "%2E%2E";
  return out;
}

// State held jointly by all clones of a client through a shared_ptr. Its address stays fixed,
// which matters because libcurl keeps pointers to it and to its options.
struct HttpClient::Shared {
  HttpClientOptions options;
  CURLSH* share = nullptr;
  // One mutex per kind of shared data, indexed by libcurl's own lock number, so a DNS lookup does
  // not wait for a TLS session lookup.
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;

  explicit Shared(HttpClientOptions o) : options(std::move(o)) {}
  ~Shared() {
    // Easy handles go first: libcurl refuses to free a share object while a handle is still
    // attached to it.
    for (CURL* h : idle) curl_easy_cleanup(h);
    if (share) curl_share_cleanup(share);
  }

  // Made by the first request, not with the client: the program builds its client at start, and
  // libcurl is loaded by the first call into it (core/net/libcurl.cpp).
  std::once_flag share_made;
  CURLSH* share_handle() {
    std::call_once(share_made, [this] {
      share = curl_share_init();
      // The lock callbacks are installed before any data is shared, since handles on several
      // threads will use the same caches.
      curl_share_setopt(share, CURLSHOPT_LOCKFUNC, &Shared::lock);
      curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, &Shared::unlock);
      curl_share_setopt(share, CURLSHOPT_USERDATA, this);
      curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
      curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    });
    return share;
  }

  // Finished easy handles keep their live connections; reusing them (one thread at a time)
  // gives connection reuse without sharing a connection cache between threads, which libcurl
  // does not support.
  std::mutex idle_mutex;
  std::vector<CURL*> idle;
  CURL* take() {
    share_handle();
    {
      std::lock_guard lock(idle_mutex);
      if (!idle.empty()) {
        // Takes the handle returned last, whose connections are the most likely to be still open.
        // The reset drops the options of its previous request but keeps its connections.
        CURL* h = idle.back();
        idle.pop_back();
        curl_easy_reset(h);
        return h;
      }
    }
    return curl_easy_init();
  }
  // Expects a handle whose transfer completed; send frees failed ones itself. At most 16 wait
  // here, so when 16 are idle a further one is closed along with its connections.
  void give_back(CURL* h) {
    std::lock_guard lock(idle_mutex);
    if (idle.size() < 16) {
      idle.push_back(h);
      return;
    }
    curl_easy_cleanup(h);
  }

  // The access mode is ignored: readers lock as exclusively as writers, which a plain mutex
  // requires.
  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
    static_cast<Shared*>(user)->locks[data].lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* user) { static_cast<Shared*>(user)->locks[data].unlock(); }
};

namespace {

// Adds the extra CA (PEM, possibly several certificates) to the TLS context's trust store.
CURLcode add_extra_ca(CURL*, void* ssl_ctx, void* user) {
  // Points at the options string inside Shared, so the name is read when a TLS context is set up,
  // not when the handle is configured.
  const std::string* file = static_cast<const std::string*>(user);
  FILE* f = std::fopen(file->c_str(), "r");
  if (!f) return CURLE_SSL_CACERT_BADFILE;
  X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(ssl_ctx));
  // Reads one certificate per turn until a read yields none. The store takes its own reference, so
  // ours is released each time.
  while (X509* cert = PEM_read_X509(f, nullptr, nullptr, nullptr)) {
    X509_STORE_add_cert(store, cert);
    X509_free(cert);
  }
  std::fclose(f);
  // The read that ends the loop leaves an error in OpenSSL's per-thread queue. Left there, it
  // could be taken for a failure of the TLS calls that follow.
  ERR_clear_error();
  return CURLE_OK;
}

using SteadyClock = std::chrono::steady_clock;

// One hop of a request: where it goes, with which method, and whether with its body.
struct Hop {
  std::string url;
  std::string method;
  // Once a redirect has turned the request into a GET this stays false for the rest of the chain.
  bool with_body = true;
  // Same scheme, host and port as the first URL: only then do its credentials go along.
  bool first_origin = true;
};

// What the callbacks learn about one hop. A new one is made for each hop, so the stall clock and
// the flags start over after a redirect.
struct Transfer {
  const HttpRequest* req;
  HttpResponse* resp;
  // Set when on_head or on_data returned false, so that error_kind can tell a caller's stop from
  // another write failure; libcurl reports both as the same code.
  bool aborted_by_callback = false;
  bool head_reported = false;
  // The answer is a redirect that will be followed: its body is nobody's.
  bool redirecting = false;
  // When a byte last moved either way: a request with a low-speed window ends once nothing has
  // moved for that long (libcurl's own limit averages over seconds and ends it later).
  SteadyClock::time_point last_moved = SteadyClock::now();
  // Downloaded plus uploaded bytes at the last progress call; a changed sum counts as movement.
  curl_off_t moved = 0;
  bool stalled = false;
};

size_t write_cb(char* ptr, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t len = size * n;
  // Claims the bytes as consumed. Returning less would make libcurl fail the transfer, and the
  // redirect could not be followed.
  if (t->redirecting) return len;
  // Waits for the first body bytes, when the headers are complete and a redirect has already been
  // ruled out. A refusal by on_head stops the transfer before on_data sees anything.
  if (!t->head_reported) {
    t->head_reported = true;
    if (t->req->on_head && !t->req->on_head(*t->resp)) {
      t->aborted_by_callback = true;
      return 0;
    }
  }
  if (t->req->on_data) {
    if (!t->req->on_data(std::string_view(ptr, len))) {
      t->aborted_by_callback = true;
      return 0;
    }
  } else {
    t->resp->body.append(ptr, len);
  }
  return len;
}

size_t header_cb(char* ptr, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::string_view line(ptr, size * n);
  if (line.starts_with("HTTP/")) {
    t->resp->headers.clear();  // a new response (redirect, 100-continue)
    // "HTTP/1.1 200 OK": the status as it arrives, for on_head (perform sets it again).
    auto space = line.find(' ');
    if (space != std::string_view::npos) t->resp->status = std::strtol(line.data() + space + 1, nullptr, 10);
    return size * n;
  }
  // The blank line ends a header block, so redirecting is settled before write_cb can get a byte.
  // An interim 100 answer leaves it false, and the next status line starts the headers again.
  if (line == "\r\n" || line == "\n") {
    // The same answers libcurl would have followed: a 3xx with a Location.
    t->redirecting = t->req->follow_redirects && t->resp->status >= 300 && t->resp->status < 400 &&
                     t->resp->header("location").has_value();
    return size * n;
  }
  auto colon = line.find(':');
  if (colon != std::string_view::npos) {
    std::string name = util::ascii_lower(line.substr(0, colon));
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    while (!value.empty() && (value.back() == '\r' || value.back() == '\n' || value.back() == ' '))
      value.remove_suffix(1);
    t->resp->headers.emplace_back(std::move(name), std::string(value));
  }
  return size * n;
}

// libcurl calls this during quiet periods too, about once a second, so cancellation and stalls are
// noticed with no data flowing. A nonzero return ends the transfer.
int progress_cb(void* user, curl_off_t dltotal, curl_off_t dlnow, curl_off_t, curl_off_t ulnow) {
  auto* t = static_cast<Transfer*>(user);
  if (t->req->cancel && t->req->cancel->cancelled()) return 1;
  const auto now = SteadyClock::now();
  // Time spent connecting counts as well: last_moved starts when the Transfer is made, and both
  // counters stay at 0 until something is sent or received.
  if (dlnow + ulnow != t->moved) {
    t->moved = dlnow + ulnow;
    t->last_moved = now;
  } else if (t->req->low_speed_window.count() > 0 && now - t->last_moved >= t->req->low_speed_window) {
    // Ending here gives the same libcurl code as a cancellation; this flag lets send report a
    // Timeout instead.
    t->stalled = true;
    return 1;
  }
  if (t->req->on_progress && dlnow > 0 && !t->redirecting)
    t->req->on_progress(static_cast<std::uint64_t>(dlnow), static_cast<std::uint64_t>(dltotal));
  return 0;
}

size_t read_file_cb(char* buf, size_t size, size_t n, void* user) {
  return std::fread(buf, size, n, static_cast<std::FILE*>(user));
}

// Lets libcurl rewind the file when it must send the body again, for instance after a reused
// connection turns out to be dead.
int seek_file_cb(void* user, curl_off_t offset, int origin) {
  return fseeko(static_cast<std::FILE*>(user), static_cast<off_t>(offset), origin) == 0 ? CURL_SEEKFUNC_OK
                                                                                        : CURL_SEEKFUNC_FAIL;
}

// Ties the open body file to one hop, so it is closed on every way out and a 307 or 308 opens it
// again from its first byte.
struct FileCloser {
  void operator()(std::FILE* f) const {
    if (f) std::fclose(f);
  }
};

// The method and body of `hop` of `req` on `h`; false when the body file cannot be opened.
bool set_method_and_body(CURL* h, const HttpRequest& req, const Hop& hop,
                         std::unique_ptr<std::FILE, FileCloser>& body_file) {
  // GET and HEAD return before the body is looked at, so a body set on either is not sent.
  if (hop.method == "GET") {
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    return true;
  }
  if (hop.method == "HEAD") {
    // A HEAD sent as a mere custom method name would leave libcurl waiting for a body that never
    // comes.
    curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
    return true;
  }
  // This changes only the word on the request line. Whether a body is sent depends on the upload
  // or post options below.
  curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, hop.method.c_str());
  if (!hop.with_body) return true;
  if (!req.body_file.empty()) {
    std::error_code ec;
    auto size = std::filesystem::file_size(req.body_file, ec);
    body_file.reset(ec ? nullptr : std::fopen(req.body_file.c_str(), "rb"));
    if (!body_file) return false;
    curl_easy_setopt(h, CURLOPT_UPLOAD, 1L);
    // With the size known, libcurl announces a Content-Length instead of sending the body in
    // chunks.
    curl_easy_setopt(h, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(size));
    curl_easy_setopt(h, CURLOPT_READFUNCTION, &read_file_cb);
    curl_easy_setopt(h, CURLOPT_READDATA, body_file.get());
    curl_easy_setopt(h, CURLOPT_SEEKFUNCTION, &seek_file_cb);
    curl_easy_setopt(h, CURLOPT_SEEKDATA, body_file.get());
  } else if (!req.body.empty() || req.method == "POST" || req.method == "PUT" || req.method == "PATCH") {
    // An empty POST, PUT or PATCH still goes through here and announces a length of 0, while an
    // empty DELETE sends no body at all. libcurl does not copy these bytes, so the request must
    // outlive the transfer. Testing req.method is enough: a hop with a changed method has lost its
    // body and returned above.
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, req.body.data());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.body.size()));
  }
  return true;
}

// The request's headers for `hop` as curl takes them; the caller frees the list.
curl_slist* header_list(const HttpRequest& req, const Hop& hop) {
  curl_slist* hdrs = nullptr;
  bool has_content_type = false;
  for (const auto& [k, v] : req.headers) {
    std::string lower = util::ascii_lower(k);
    // As libcurl does on a redirect: credentials stay with the origin they were given for.
    if (!hop.first_origin && (lower == "authorization" || lower == "cookie")) continue;
    hdrs = curl_slist_append(hdrs, fmt::format("{}: {}", k, v).c_str());
    if (lower == "content-type") has_content_type = true;
  }
  if (!has_content_type) {
    // curl would label any POST body (even an empty one) as a form; say only what was asked.
    bool no_body = !hop.with_body || (req.body.empty() && req.body_file.empty());
    // In curl's header list a name with nothing after the colon removes that header. A body
    // without a declared type is labelled as plain bytes.
    hdrs = curl_slist_append(hdrs, no_body ? "Content-Type:" : "Content-Type: application/octet-stream");
  }
  // Removes the Expect header, so libcurl does not hold back a larger body while waiting for a 100
  // answer.
  return curl_slist_append(hdrs, "Expect:");
}

TransportError::Kind error_kind(CURLcode rc, bool aborted_by_callback) {
  switch (rc) {
    case CURLE_COULDNT_CONNECT:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      return TransportError::Kind::Connect;
    case CURLE_OPERATION_TIMEDOUT:
      return TransportError::Kind::Timeout;
    case CURLE_ABORTED_BY_CALLBACK:
      return TransportError::Kind::Cancelled;
    case CURLE_WRITE_ERROR:
      // write_cb makes libcurl report a write error by returning 0, so the flag decides between
      // the caller's abort and other causes.
      return aborted_by_callback ? TransportError::Kind::Aborted : TransportError::Kind::Other;
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_URL_MALFORMAT:
      return TransportError::Kind::Protocol;
    default:
      return TransportError::Kind::Other;
  }
}

}  // namespace

HttpClient::HttpClient(HttpClientOptions options) : shared_(std::make_shared<Shared>(std::move(options))) {}

HttpClient HttpClient::with_low_speed_window(std::chrono::seconds window) const {
  HttpClient clone = *this;
  // Only the copy's window changes; the pool and the options are still those of the original
  // client.
  clone.low_speed_window_ = window;
  return clone;
}

const std::string& HttpClient::user_agent() const { return shared_->options.user_agent; }
const std::string& HttpClient::extra_ca_file() const { return shared_->options.extra_ca_file; }

void HttpClient::configure_easy(void* easy, bool attach_share) const {
  CURL* h = static_cast<CURL*>(easy);
  curl_easy_setopt(h, CURLOPT_USERAGENT, shared_->options.user_agent.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  // libcurl's list of redirect protocols cannot say "http to this machine only": every hop is
  // decided by redirect_hop, so libcurl follows none itself.
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  if (attach_share) curl_easy_setopt(h, CURLOPT_SHARE, shared_->share_handle());
  // Keeps libcurl from using signals for its timeouts, which would be unsafe in a program with
  // several threads.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  if (!shared_->options.extra_ca_file.empty()) {
    curl_easy_setopt(h, CURLOPT_SSL_CTX_FUNCTION, &add_extra_ca);
    // libcurl stores this pointer, not the text, so a configured handle must not be used after the
    // client's shared state is gone.
    curl_easy_setopt(h, CURLOPT_SSL_CTX_DATA, &shared_->options.extra_ca_file);
  }
}

std::optional<std::string> redirect_location(void* easy) {
  long status = 0;
  curl_easy_getinfo(static_cast<CURL*>(easy), CURLINFO_RESPONSE_CODE, &status);
  if (status < 300 || status >= 400) return std::nullopt;
  char* location = nullptr;
  // The text belongs to the handle and is lost on its reset or next transfer, so it is copied out.
  // libcurl fills it in because it was told not to follow redirects.
  curl_easy_getinfo(static_cast<CURL*>(easy), CURLINFO_REDIRECT_URL, &location);
  if (!location) return std::nullopt;
  return std::string(location);
}

std::string too_many_redirects_text() { return fmt::format("Maximum ({}) redirects followed", kMaxRedirects); }

std::string refused_redirect_text(std::string_view hop) {
  return fmt::format("redirect to {} refused", strip_query(std::string(hop)));
}

namespace {

bool same_origin(const Url& a, const Url& b) {
  return a.scheme == b.scheme && a.host == b.host && a.port_or_default() == b.port_or_default();
}

// The hop after a `status` redirect of `from` to `to`, with libcurl's method rules.
Hop next_hop(const Hop& from, long status, const Url& first, const Url& to) {
  // The origin is compared with the first URL, not the previous hop: credentials left out on a
  // foreign host go along again if the chain returns.
  Hop next{to.text, from.method, from.with_body, same_origin(first, to)};
  // A 302 turns POST into GET but leaves PUT alone; a 303 turns PUT or DELETE into GET too, and
  // HEAD stays HEAD.
  const bool post_to_get = from.method == "POST" && (status == 301 || status == 302 || status == 303);
  const bool see_other = status == 303 && from.method != "GET" && from.method != "HEAD";
  if (post_to_get || see_other) {
    next.method = "GET";
    next.with_body = false;
  }
  return next;
}

}  // namespace

HttpResult HttpClient::send(const HttpRequest& req) const {
  CURL* h = shared_->take();
  // Failures name the URL the caller asked for, even when a later hop failed.
  const std::string shown = strip_query(req.url);
  auto failure = [&](TransportError::Kind kind, std::string_view detail) {
    return std::unexpected(
        TransportError{kind, fmt::format("error sending request for url ({}): {}", shown, detail), 0, std::nullopt});
  };
  if (!h) {
    const auto& unavailable = libcurl_unavailable();
    if (unavailable) return failure(TransportError::Kind::Other, *unavailable);
    return std::unexpected(TransportError{TransportError::Kind::Other, "could not create a request", 0, std::nullopt});
  }
  // Read once, for the redirect rules; a URL the reader refuses is still sent as given (libcurl
  // fails it in its own words) but is never redirected.
  const auto first = read_url(req.url);
  // The hop being sent, as read: a Location it answers with is resolved against it.
  Url answering = first ? *first : Url{};
  // Without a timeout this is simply the current time and is not read again.
  const auto deadline = SteadyClock::now() + req.timeout.value_or(std::chrono::milliseconds(0));
  HttpResponse resp;
  Hop hop{req.url, req.method, true, true};
  // The index is the number of redirects followed so far, so a limit of 10 allows eleven
  // transfers, and a redirect answered by the eleventh fails.
  for (int redirects = 0;; ++redirects) {
    // Clears the previous hop's method, upload and body options, which would otherwise carry over
    // into a hop that became a GET. Everything is set again below.
    if (redirects > 0) curl_easy_reset(h);
    Transfer t{&req, &resp};
    std::unique_ptr<std::FILE, FileCloser> body_file;
    configure_easy(h);
    curl_easy_setopt(h, CURLOPT_URL, hop.url.c_str());
    if (!set_method_and_body(h, req, hop, body_file)) {
      curl_easy_cleanup(h);
      return failure(TransportError::Kind::Other, "cannot read the body file");
    }
    curl_slist* hdrs = header_list(req, hop);
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, hdrs);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(req.connect_timeout.count()));
    if (req.timeout) {
      // One limit for the whole request, all its hops together.
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now()).count();
      // A used-up limit is passed as 1 ms, because 0 would tell libcurl to wait without limit.
      // With 5 s allowed and 3 s spent on earlier hops, this hop gets about 2 s.
      curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(std::max<long long>(left, 1)));
    }
    if (req.low_speed_window.count() > 0) {
      curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, static_cast<long>(req.low_speed_window.count()));
      curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, req.low_speed_bytes);
    }
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &write_cb);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &header_cb);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &t);
    // Progress calls are off by default; without this line neither cancellation nor the stall
    // check in progress_cb would run.
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &progress_cb);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &t);
    char errbuf[CURL_ERROR_SIZE] = {0};
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);

    CURLcode rc = curl_easy_perform(h);
    // Read even after a failure, so an answer cut off in its body still reports its status.
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &resp.status);
    char* eff = nullptr;
    curl_easy_getinfo(h, CURLINFO_EFFECTIVE_URL, &eff);
    if (eff) resp.effective_url = eff;
    // libcurl only borrows the header list, so it can be freed only once the transfer is over.
    curl_slist_free_all(hdrs);
    if (rc != CURLE_OK) {
      // A handle that failed mid-transfer may hold a broken connection: do not reuse it.
      curl_easy_cleanup(h);
      TransportError err;
      err.kind = t.stalled ? TransportError::Kind::Timeout : error_kind(rc, t.aborted_by_callback);
      // The buffer holds the more exact text but may be left empty, in which case the code's
      // general description stands in.
      std::string detail = errbuf[0] ? std::string(errbuf) : std::string(curl_easy_strerror(rc));
      if (t.stalled) detail = fmt::format("stalled (no data for {}s)", req.low_speed_window.count());
      err.message = fmt::format("error sending request for url ({}): {}", shown, detail);
      err.status = resp.status;
      return std::unexpected(std::move(err));
    }
    // With follow_redirects off, redirecting stays false, so a 3xx is returned as an ordinary
    // response with its body.
    const auto location = t.redirecting ? redirect_location(h) : std::nullopt;
    if (!location) {
      shared_->give_back(h);
      return resp;
    }
    if (redirects >= kMaxRedirects) {
      shared_->give_back(h);
      return failure(TransportError::Kind::Other, too_many_redirects_text());
    }
    // A hop of a first URL the reader refused is refused as libcurl gave it.
    auto to = first ? redirect_hop(*first, answering, *location, static_cast<bool>(req.https_or_loopback))
                    : Result<RedirectHop>(RedirectHop{Url{.text = *location}, false});
    // Two refusals: an address that could not be read, and one that was read but is not allowed.
    // The transfer itself succeeded, so the handle returns to the pool.
    if (!to || !to->allowed) {
      shared_->give_back(h);
      if (!to) return failure(TransportError::Kind::Refused, to.error().message());
      auto refused = failure(TransportError::Kind::Refused, refused_redirect_text(to->url.text));
      if (req.https_or_loopback) refused.error().refusal = req.https_or_loopback(to->url.text);
      return refused;
    }
    // The first URL is known to be readable here, since a redirect from an unreadable one was
    // refused above.
    hop = next_hop(hop, resp.status, *first, to->url);
    // Moves on with the hop, so that a relative Location in the next answer is resolved against
    // the URL that gave it.
    answering = std::move(to->url);
  }
}

HttpResult HttpClient::get(const std::string& url, Headers headers) const {
  HttpRequest r;
  r.url = url;
  r.headers = std::move(headers);
  r.low_speed_window = low_speed_window_;
  return send(r);
}

HttpResult HttpClient::post_json(const std::string& url, std::string json_body, Headers headers) const {
  HttpRequest r;
  r.method = "POST";
  r.url = url;
  r.headers = std::move(headers);
  // Added after the caller's headers; header_list finds it and adds no default type of its own.
  r.headers.emplace_back("Content-Type", "application/json");
  r.body = std::move(json_body);
  r.low_speed_window = low_speed_window_;
  return send(r);
}

HttpResult HttpClient::post_form(const std::string& url, const std::vector<std::pair<std::string, std::string>>& form,
                                 Headers headers) const {
  HttpRequest r;
  r.method = "POST";
  r.url = url;
  r.headers = std::move(headers);
  r.headers.emplace_back("Content-Type", "application/x-www-form-urlencoded");
  for (const auto& [k, v] : form) {
    // The separator goes in before every pair but the first: a = "1 2" and b = "&" give
    // "a=1%202&b=%26". Spaces become %20, not a plus sign.
    if (!r.body.empty()) r.body += '&';
    r.body += url_encode_component(k) + "=" + url_encode_component(v);
  }
  r.low_speed_window = low_speed_window_;
  return send(r);
}

}  // namespace torv::net
