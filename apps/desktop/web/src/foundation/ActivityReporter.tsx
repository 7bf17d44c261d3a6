// Tells the vault that the user is active in this window, at most once a second, so its
// inactivity timer restarts. Only real input in the focused, visible window counts.
import { useLayoutEffect } from "preact/hooks";
import { BackendApi } from "./api";

const EVENTS = ["pointerdown", "pointermove", "keydown", "wheel"] as const;
const INTERVAL_MS = 1000;

export function ActivityReporter() {
  useLayoutEffect(() => {
    let last = Number.NEGATIVE_INFINITY;
    const handler = (event: Event) => {
      if (!event.isTrusted || !document.hasFocus() || document.hidden) return;
      const now = performance.now();
      if (now - last < INTERVAL_MS) return;
      last = now;
      BackendApi.activity().catch(() => {});
    };
    const options = { capture: true, passive: true };
    for (const name of EVENTS) window.addEventListener(name, handler, options);
    return () => {
      for (const name of EVENTS) window.removeEventListener(name, handler, options);
    };
  }, []);
  return null;
}
