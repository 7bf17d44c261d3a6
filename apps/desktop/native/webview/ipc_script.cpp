#include "webview/ipc_script.h"

#include <utility>

#include "common/json/writer.h"

namespace tarnwick::webview {

namespace {
// The key and then the label are substituted for KEY_JSON and LABEL_JSON as JSON string
// literals (the key's digits cannot hold a marker). The key leaves the closure only by plain
// concatenation, so no function that the page can replace ever sees it.
// A call's answer comes back through the page function __TARNWICK_IPC_REPLY__, not as the
// message's own reply value: that value would have to be made in the web view's internal
// JavaScript context, which the native side cannot reach once the call outlives the current event.
// Call ids start with a random token of the document, so an answer meant for an earlier
// document, or a guessed id, resolves nothing.
constexpr std::string_view kTemplate = R"JS((function () {
  "use strict";
  if (window.top !== window || location.protocol !== "tarnwick:") return;
  var channel = window.webkit && window.webkit.messageHandlers &&
      window.webkit.messageHandlers.tarnwick;
  if (!channel) return;
  var post = channel.postMessage.bind(channel);
  var key = KEY_JSON;
  var token = Array.prototype.map.call(crypto.getRandomValues(new Uint8Array(16)), function (b) {
    return (b < 16 ? "0" : "") + b.toString(16);
  }).join("");
  var pending = new Map();
  var nextCall = 1;
  var listeners = new Map();
  var nextId = 1;
  function invoke(cmd, args) {
    var message;
    try {
      message = JSON.stringify({ cmd: String(cmd), args: JSON.stringify(args === undefined ? {} : args) });
    } catch (e) {
      return Promise.reject(String(e));
    }
    var id = token + "-" + nextCall++;
    return new Promise(function (resolve, reject) {
      pending.set(id, resolve);
      // Accepted messages answer later through the reply function; a refusal rejects here.
      var refused = function (error) {
        if (pending.delete(id)) reject(error);
      };
      try {
        post(key + id + " " + message).then(null, refused);
      } catch (e) {
        refused(String(e));
      }
    }).then(function (reply) {
      var answer = JSON.parse(reply);
      if (answer.ok) return answer.value;
      throw answer.error;
    });
  }
  function listen(event, handler) {
    var id = nextId++;
    var forEvent = listeners.get(event);
    if (!forEvent) { forEvent = new Map(); listeners.set(event, forEvent); }
    forEvent.set(id, handler);
    return Promise.resolve(function () { forEvent.delete(id); });
  }
  Object.defineProperty(window, "__TARNWICK_IPC_REPLY__", {
    value: function (id, reply) {
      var resolve = pending.get(id);
      if (!resolve) return;
      pending.delete(id);
      resolve(reply);
    }
  });
  Object.defineProperty(window, "__TARNWICK_IPC_EVENT__", {
    value: function (event, payloadJson) {
      var forEvent = listeners.get(event);
      if (!forEvent) return;
      var payload = JSON.parse(payloadJson);
      Array.from(forEvent.values()).forEach(function (handler) {
        try { handler({ event: event, payload: payload }); } catch (e) { console.error(e); }
      });
    }
  });
  Object.defineProperty(window, "__TARNWICK_IPC__", {
    value: Object.freeze({ label: LABEL_JSON, invoke: invoke, listen: listen })
  });
})();
)JS";
}  // namespace

std::string ipc_script(std::string_view label, std::string_view key) {
  std::string out(kTemplate);
  for (const auto& [marker, value] :
       {std::pair{std::string_view("KEY_JSON"), key}, std::pair{std::string_view("LABEL_JSON"), label}}) {
    out.replace(out.find(marker), marker.size(), json::quote(value));
  }
  return out;
}

}  // namespace tarnwick::webview
