#include "webview/ipc_script.h"

#include "common/json/writer.h"

namespace tarnwick::webview {

namespace {
// The label is substituted for LABEL_JSON as a JSON string literal.
constexpr std::string_view kTemplate = R"JS((function () {
  "use strict";
  if (window.top !== window || location.protocol !== "tarnwick:") return;
  var channel = window.webkit && window.webkit.messageHandlers &&
      window.webkit.messageHandlers.tarnwick;
  if (!channel) return;
  var post = channel.postMessage.bind(channel);
  var listeners = new Map();
  var nextId = 1;
  function invoke(cmd, args) {
    var message;
    try {
      message = JSON.stringify({ cmd: String(cmd), args: JSON.stringify(args === undefined ? {} : args) });
    } catch (e) {
      return Promise.reject(String(e));
    }
    return post(message).then(function (reply) {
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

std::string ipc_script(std::string_view label) {
  std::string out(kTemplate);
  const std::string_view marker = "LABEL_JSON";
  out.replace(out.find(marker), marker.size(), json::quote(label));
  return out;
}

}  // namespace tarnwick::webview
