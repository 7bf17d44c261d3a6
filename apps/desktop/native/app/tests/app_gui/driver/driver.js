// Performs each step the test sends (the event "test-invoke") in this window's page and reports
// its outcome with the test build's "test_report" command as {id, ok, value | error}.
//
// A step is {id, command, args} (a command through the page's bridge) or {id, action, ...}:
//   click    selector [text]   the first shown, enabled match (whose text is `text`, or holds it
//                              with `contains`) is clicked
//   fill     selector value    the input gets the value, then "input" and "change" events
//   check    selector checked  the checkbox is clicked unless it already has that state
//   wait     selector [text]   until a shown match (whose text contains `text`) exists
//   gone     selector [text]   until no shown match (whose text contains `text`) is left
//   texts    selector          the texts of every match, now
//   reveal   selector          the first shown match is scrolled into sight (its end last)
//   viewport width height      until the window's page area has this size
//   overflow                   how many pixels the page is wider than its window (0 or less: none)
//   rect     selector [text]   where the first line of a shown match's text lies in the view (CSS
//                              pixels from the view's top left: {x, y, width, height})
//   word-breaks selector       where a shown match's text starts a new line other than after a
//                              space or its own line break, as "before / after" (none: [])
//   focused  selector          until the window has the focus and its focused element is a match
//   focus-log                  the window's focus and blur events since the last ask, in order
//   selection                  the text of the page's selection, now
//   key-log                    the key presses the window saw since the last ask, as the engine
//                              reports them: [{key, code, metaKey}]
//   marks    [clear]           the page's performance marks {timeOrigin, loaded, marks: [{name,
//                              startTime}]} (milliseconds; loaded: the document's content loaded),
//                              then, with clear, forgets them
// Every waiting step gives up after `limit` milliseconds (30 s unless given) and answers an error
// that names what it waited for.
(function () {
  const ipc = window.__TARNWICK_IPC__;
  if (!ipc) return;

  function report(value) {
    return ipc.invoke("test_report", { line: JSON.stringify(value) });
  }

  const text = (element) => (element.textContent || "").trim();
  const shown = (element) => element.getClientRects().length > 0;

  function matches(step, exact) {
    return Array.from(document.querySelectorAll(step.selector)).filter((element) => {
      if (!shown(element)) return false;
      if (step.text === undefined) return true;
      return exact ? text(element) === step.text : text(element).includes(step.text);
    });
  }

  // Resolves with what `probe` finds, polling until it finds something or the limit passes.
  function waitFor(step, what, probe) {
    const limit = step.limit || 30000;
    const deadline = Date.now() + limit;
    return new Promise((resolve, reject) => {
      const attempt = () => {
        const found = probe();
        if (found !== undefined) {
          resolve(found);
        } else if (Date.now() > deadline) {
          const seen = Array.from(document.querySelectorAll(step.selector)).map(text);
          reject(`${what} ${step.selector}${step.text === undefined ? "" : ` "${step.text}"`} within ${limit} ms; ` +
            `present: ${JSON.stringify(seen)}`);
        } else {
          setTimeout(attempt, 50);
        }
      };
      attempt();
    });
  }

  // The page hears its focus changes from the moment the driver runs.
  let focusLog = [];
  window.addEventListener("focus", () => focusLog.push("focus"));
  window.addEventListener("blur", () => focusLog.push("blur"));
  let keyLog = [];
  window.addEventListener(
    "keydown",
    (event) => keyLog.push({ key: event.key, code: event.code, metaKey: event.metaKey }),
    true,
  );

  function firstLine(element) {
    const range = document.createRange();
    range.selectNodeContents(element);
    const box = range.getClientRects()[0] || element.getBoundingClientRect();
    return { x: box.left, y: box.top, width: box.width, height: box.height };
  }

  // Chinese and Japanese write no spaces: a line too long for its box breaks anywhere, inside a word.
  function wordBreaks(element) {
    const node = element.firstChild;
    const written = node && node.nodeType === Node.TEXT_NODE ? node.data : "";
    const range = document.createRange();
    const breaks = [];
    let top = null;
    for (let i = 0; i < written.length; i++) {
      if (/\s/u.test(written[i])) continue;
      range.setStart(node, i);
      range.setEnd(node, i + 1);
      // WebKit gives the first character after a line break a second, empty box at the end of the
      // line before: its own box is the last one with a width.
      const boxes = Array.from(range.getClientRects()).filter((box) => box.width > 0);
      if (boxes.length === 0) continue;
      const next = boxes[boxes.length - 1].top;
      if (top !== null && next > top + 1 && !/\s/u.test(written[i - 1])) {
        breaks.push(`${written.slice(Math.max(0, i - 3), i)} / ${written.slice(i, i + 3)}`);
      }
      top = next;
    }
    return breaks;
  }

  const enabledMatch = (step, exact) => () => matches(step, exact).find((element) => !element.disabled);

  const actions = {
    click: (step) =>
      waitFor(step, "no enabled", enabledMatch(step, !step.contains)).then((element) => {
        element.click();
        return text(element);
      }),
    fill: (step) =>
      waitFor(step, "no enabled", enabledMatch(step, true)).then((element) => {
        // The prototype's setter, as typing would; the view hears the events that follow.
        const prototype = Object.getPrototypeOf(element);
        Object.getOwnPropertyDescriptor(prototype, "value").set.call(element, step.value);
        element.dispatchEvent(new Event("input", { bubbles: true }));
        element.dispatchEvent(new Event("change", { bubbles: true }));
        return element.value;
      }),
    check: (step) =>
      waitFor(step, "no enabled", enabledMatch(step, true)).then((element) => {
        if (element.checked !== step.checked) element.click();
        return element.checked;
      }),
    wait: (step) =>
      waitFor(step, "nothing shown for", () => {
        const found = matches(step, false);
        return found.length > 0 ? found.map(text) : undefined;
      }),
    gone: (step) => waitFor(step, "still shown:", () => (matches(step, false).length === 0 ? [] : undefined)),
    texts: (step) => Promise.resolve(Array.from(document.querySelectorAll(step.selector)).map(text)),
    reveal: (step) =>
      waitFor(step, "nothing shown for", () => matches(step, false)[0]).then((element) => {
        element.scrollIntoView({ block: "end" });
        return text(element);
      }),
    viewport: (step) =>
      new Promise((resolve, reject) => {
        const deadline = Date.now() + (step.limit || 30000);
        const attempt = () => {
          const size = `${window.innerWidth}x${window.innerHeight}`;
          if (size === `${step.width}x${step.height}`) resolve(size);
          else if (Date.now() > deadline) reject(`the page area stayed ${size}, not ${step.width}x${step.height}`);
          else setTimeout(attempt, 50);
        };
        attempt();
      }),
    overflow: () => Promise.resolve(document.documentElement.scrollWidth - window.innerWidth),
    rect: (step) => waitFor(step, "nothing shown for", () => matches(step, false)[0]).then(firstLine),
    "word-breaks": (step) => waitFor(step, "nothing shown for", () => matches(step, false)[0]).then(wordBreaks),
    focused: (step) =>
      waitFor(step, "no focus on", () => {
        const active = document.activeElement;
        return document.hasFocus() && active && active.matches(step.selector) ? active.tagName.toLowerCase() : undefined;
      }),
    selection: () => Promise.resolve(String(document.getSelection() || "")),
    "key-log": () => {
      const log = keyLog;
      keyLog = [];
      return Promise.resolve(log);
    },
    "focus-log": () => {
      const log = focusLog;
      focusLog = [];
      return Promise.resolve(log);
    },
    marks: (step) => {
      const marks = performance.getEntriesByType("mark").map((m) => ({ name: m.name, startTime: m.startTime }));
      if (step.clear) performance.clearMarks();
      const navigation = performance.getEntriesByType("navigation")[0];
      const loaded = navigation ? navigation.domContentLoadedEventEnd : null;
      return Promise.resolve({ timeOrigin: performance.timeOrigin, loaded, marks });
    },
  };

  function perform(step) {
    if (step.action === undefined) return ipc.invoke(step.command, step.args || {});
    const action = actions[step.action];
    return action ? action(step) : Promise.reject(`unknown action ${step.action}`);
  }

  ipc
    .listen("test-invoke", ({ payload }) => {
      perform(payload).then(
        (value) => report({ id: payload.id, ok: true, value: value === undefined ? null : value }),
        (error) => report({ id: payload.id, ok: false, error: error instanceof Error ? String(error) : error }),
      );
    })
    .then(() => report({ id: 0, ok: true, value: ipc.label }));
})();
