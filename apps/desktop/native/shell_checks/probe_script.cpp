/*
 * Builds the page script that polls a window until it shows what its role expects and then
 * reports. Each measurement either sends a report or goes through retry, and 500 waits of 30 ms
 * mean at least 15 seconds before the failing report. The settings role goes in stages: the
 * general tab must be seen selected once, then the shortcuts tab is clicked, and finally the
 * native title must match. A role without a branch never becomes valid and ends in the failing
 * report.
 */
#include "shell_checks/probe_script.h"

#include "common/json/writer.h"

namespace tarnwick::ui_probe {
namespace {

// Retries every 30 ms; after 500 it reports the window as not showing what it should.
constexpr std::string_view kBody = R"JS(
  const invoke = window.__TARNWICK_IPC__.invoke;
  let attempts = 0;
  let generalSeen = false;
  const find = (selector) => document.querySelector(selector);
  const selected = (element) => element !== null && element.getAttribute("aria-selected") === "true";
  const send = (valid) => {
    const report = {
      width: window.innerWidth,
      height: window.innerHeight,
      controls: document.querySelectorAll("button,input,select").length,
      valid,
    };
    invoke("ui_probe_ready", { report }).catch(() => {});
  };
  const retry = () => {
    attempts += 1;
    if (attempts > 500) send(false);
    else setTimeout(measure, 30);
  };
  function measure() {
    let valid = false;
    if (role === "main") {
      valid = find(".lock-mark") !== null;
    } else if (role === "settings") {
      if (!generalSeen) {
        if (!selected(find("#tab-general")) || find(".language-picker select") === null) {
          retry();
          return;
        }
        generalSeen = true;
      }
      const shortcuts = find("#tab-shortcuts");
      if (shortcuts !== null && !selected(shortcuts)) shortcuts.click();
      valid =
        document.querySelectorAll('[role="tab"]').length === 3 &&
        selected(find("#tab-shortcuts")) &&
        find(".shortcut-recorder") !== null;
      if (valid) {
        invoke("ui_probe_title", {}).then((title) => (title === paneTitle ? send(true) : retry()), retry);
        return;
      }
    } else if (role === "about") {
      const shown = find(".about-version");
      const content = find(".about-content");
      valid =
        shown !== null &&
        shown.textContent.includes(version) &&
        find(".about-copyright") !== null &&
        content !== null &&
        content.getBoundingClientRect().bottom <= window.innerHeight;
    } else if (role === "updates") {
      valid = find(".build-information") !== null && find("#update-status") !== null;
    }
    if (valid) send(true);
    else retry();
  }
  measure();
)JS";

}  // namespace

std::string probe_script(std::string_view role, std::string_view version, std::string_view pane_title) {
  // The parameter names are the ones the body uses, and the arguments appended below must keep
  // this order. The function wrapper keeps the body's names out of the page's globals.
  std::string script = "((role, version, paneTitle) => {";
  script.append(kBody);
  // Quoting as JSON keeps a quotation mark or backslash in a value from ending its literal early.
  script.append("})(")
      .append(json::quote(role))
      .append(", ")
      .append(json::quote(version))
      .append(", ")
      .append(json::quote(pane_title))
      .append(");\n");
  return script;
}

}  // namespace tarnwick::ui_probe
