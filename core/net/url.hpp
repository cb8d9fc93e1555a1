#pragma once
// A URL as the transport reads it. Every rule that allows or refuses a URL (https only, this
// machine only, one host only) decides on this reading, and the request is then sent to `text`,
// the URL as the reader writes it back. The reader is libcurl's own URL parser with the flags an
// easy handle uses for the URL it is given, so the rule and the request can never see two
// different hosts or schemes: a reading of our own beside libcurl's is how "https:@host/x" passed
// as https while libcurl sent it as plain http to "host".

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace torv::net {

struct Url {
  std::string scheme;  // lower case
  // Lower case, a domain in its ASCII form, an IPv6 address in brackets; empty when the URL has
  // no host ("file:///x").
  std::string host;
  std::optional<std::uint16_t> port;  // only when the URL names one
  std::optional<std::string> user;
  std::optional<std::string> password;
  std::string path;  // "/" at least
  std::optional<std::string> query;
  std::optional<std::string> fragment;
  // The whole URL as the parser writes it back: what a request is made with.
  std::string text;

  // The named port, else 80 for http and ws, 443 for https and wss, else 0.
  std::uint16_t port_or_default() const;
  // Path and query, as an HTTP request line carries them.
  std::string target() const;
};

// Reads an absolute URL. A text that does not name its scheme ("host/x", "https:@host/x", where
// libcurl would take "https" for a user name and guess plain http) is refused: the reader never
// guesses. The failures are the parser's texts, with "relative URL without a base" for a text
// without a scheme, "empty host" and "invalid port number" for those two faults.
Result<Url> read_url(std::string_view text);

// `reference` (a redirect's Location, for example) resolved against `base` as libcurl reads a
// Location when it follows one (a raw space or a byte above 0x7f is percent-encoded, a space in
// the query becomes "+"), then read again as read_url reads it.
Result<Url> resolve_url(const Url& base, std::string_view reference);

// The host of a URL as read_url reads it ("https://A.b:8/x" -> "a.b"), or empty when it has none
// or is no URL.
std::string url_host(const std::string& url);
// Removes the query string and fragment (pre-signed URLs carry credentials in them).
std::string strip_query(const std::string& url);

// 127.0.0.1, localhost or [::1], as read_url gives a host.
bool is_loopback_host(std::string_view host);

// An https URL, or an http URL of this machine: what may carry data that must not cross a
// network in the clear.
bool is_https_or_loopback(const Url& url);
// `text` read, when it is https or an http URL of this machine; none otherwise.
std::optional<Url> https_or_loopback_url(std::string_view text);

// The failure a caller gives a URL that its "https, or http to this machine" rule refuses (the
// URL as given, or a redirect hop as read).
using ClearTextRefusal = std::function<CoreError(std::string_view url)>;

// A redirect's hop as read, and whether it may be followed. A refused hop comes back read too: the
// caller's text for it names the address the transport would have asked, not the raw Location.
struct RedirectHop {
  Url url;
  bool allowed = false;
};

// The hop a redirect to `location` makes of a request first sent to `first`, given by the hop that
// answered with it, `answered`. libcurl gives a Location absolute once it could resolve it; one it
// could not read it passes on as it came, and that one is resolved here against `answered`, as
// libcurl resolves a Location it follows (resolve_url): a scheme-relative Location from an https
// hop stays on https. A hop goes over http or https only; a request sent over https stays on
// https; and a request whose URL was allowed for being https or http to this machine
// (`https_or_loopback`) goes on only to such a URL, since a hop elsewhere in the clear would undo
// the rule. Both rules are the first URL's, whichever hop answered. A Location that cannot be read
// at all is a failure, "redirect to an address that cannot be read: <location without its query>".
// The one decision on every redirect, of the client's requests and of the download lanes'
// transfers.
Result<RedirectHop> redirect_hop(const Url& first, const Url& answered, std::string_view location,
                                 bool https_or_loopback);

}  // namespace torv::net
