#pragma once

#include <string>
// Scripts the window places in its page before any of the page's own code runs.

namespace torv::app::shell {

// Name of the script-message channel the bridge talks through.
inline constexpr const char* kBridgeChannel = "torv";

// window.__TORV__: invoke(cmd, args) -> Promise (rejects with the error text),
// listen(event, handler) -> Promise<listener id>, unlisten(event, id). Calls travel as JSON
// text over the channel; events come back through __TORV__.__deliver(callback, event).
inline constexpr const char* kBridgeScript = R"JS((function () {
  if (window.__TORV__) return;
  var channel = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.torv;
  var callbacks = new Map();
  var byListener = new Map();
  var nextCallback = 1;
  function errorText(e) {
    if (typeof e === "string") return e;
    if (e && typeof e.message === "string") return e.message;
    return String(e);
  }
  function invoke(cmd, args) {
    if (!channel) return Promise.reject("the Torv bridge is not available");
    var message;
    try {
      message = JSON.stringify({ cmd: String(cmd), args: args === undefined ? {} : args });
    } catch (e) {
      return Promise.reject(errorText(e));
    }
    return channel.postMessage(message).then(
      function (text) { return text === undefined || text === null || text === "" ? null : JSON.parse(text); },
      function (e) { throw errorText(e); });
  }
  function listen(event, handler) {
    var cb = nextCallback++;
    callbacks.set(cb, handler);
    return invoke("plugin:event|listen", { event: event, target: { kind: "Any" }, handler: cb }).then(
      function (id) { byListener.set(id, cb); return id; },
      function (e) { callbacks.delete(cb); throw e; });
  }
  function unlisten(event, id) {
    var cb = byListener.get(id);
    byListener.delete(id);
    if (cb !== undefined) callbacks.delete(cb);
    return invoke("plugin:event|unlisten", { event: event, eventId: id });
  }
  function deliver(cb, event) {
    var handler = callbacks.get(cb);
    if (handler) {
      try { handler(event); } catch (e) { console.error(e); }
    }
  }
  Object.defineProperty(window, "__TORV__", {
    value: Object.freeze({ invoke: invoke, listen: listen, unlisten: unlisten, __deliver: deliver }),
    writable: false, configurable: false
  });
})();)JS";

// Links with target "_blank" to web, mail or phone addresses open with the desktop's default
// handler instead of in the window.
inline constexpr const char* kOpenLinksScript = R"JS((function () {
  function attach() {
    document.body.addEventListener("click", function (e) {
      var el = e.target;
      while (el && el.tagName !== "A") el = el.parentElement;
      if (!el) return;
      var href = el.href;
      if (href && /^(https?:\/\/|mailto:|tel:)/.test(href) && el.target === "_blank") {
        e.preventDefault();
        window.__TORV__.invoke("plugin:shell|open", { path: href });
      }
    });
  }
  if (document.readyState === "interactive" || document.readyState === "complete") attach();
  else document.addEventListener("DOMContentLoaded", attach);
})();)JS";

// Channel (no reply) through which a press on a drag region asks the window to move.
inline constexpr const char* kDragChannel = "torvDrag";

// A primary-button press that starts on an element marked data-torv-drag-region moves the
// window (its native frame stays; this is a convenience for the sidebar's top strips).
inline constexpr const char* kDragRegionScript = R"JS((function () {
  var channel = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.torvDrag;
  if (!channel) return;
  document.addEventListener("mousedown", function (e) {
    if (e.button !== 0 || e.detail > 1) return;
    var el = e.target instanceof Element ? e.target : null;
    if (el && el.closest("[data-torv-drag-region]")) {
      e.preventDefault();
      channel.postMessage("start");
    }
  }, true);
})();)JS";

// Tells the page how the window paints it, before its stylesheet applies: "composited" (through the
// GPU, where backdrop blurs are drawn) or "direct" (on the CPU, where they are not, so translucent
// surfaces must be made opaque to stay readable). Document-start scripts run once the root element
// exists, so the attribute is there before the first style resolution.
inline std::string render_mode_script(bool composited) {
  return std::string(R"JS(document.documentElement.setAttribute("data-torv-render", ")JS") +
         (composited ? "composited" : "direct") + "\");";
}

}  // namespace torv::app::shell
