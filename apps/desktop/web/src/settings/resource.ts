// One record of the settings window, loaded from the native side every few seconds and on focus,
// and saved through one operation at a time. A reply counts only while it belongs to the latest
// load or save.
import { useCallback, useLayoutEffect, useRef, useState } from "preact/hooks";
import { toUserMessage } from "../foundation/messages";
import type { UserMessage } from "../foundation/records";

const SETTINGS_RELOAD_MS = 5000;

export interface SettingsResource<T, V> {
  settings: T | null;
  pending: boolean;
  error: UserMessage | null;
  // How many saves have failed: a form that must show the stored values again after a refused
  // save, even when they did not change, is made anew on each.
  failures: number;
  perform: (value: V) => void;
  refresh: () => void;
}

export function useSettingsResource<T, V>(
  disabled: boolean,
  load: () => Promise<T>,
  save: (value: V) => Promise<T | null>,
): SettingsResource<T, V> {
  const [settings, setSettings] = useState<T | null>(null);
  const [loadError, setLoadError] = useState<UserMessage | null>(null);
  const [saveError, setSaveError] = useState<UserMessage | null>(null);
  const [pending, setPending] = useState(false);
  const [failures, setFailures] = useState(0);
  const saving = useRef(false);
  const sequence = useRef(0);
  const mounted = useRef(true);
  const operations = useRef({ load, save, disabled });
  operations.current = { load, save, disabled };

  const runLoad = useCallback(() => {
    if (saving.current || !mounted.current) return;
    const mine = ++sequence.current;
    operations.current.load().then(
      (value) => {
        if (!mounted.current || mine !== sequence.current) return;
        setSettings(value);
        setLoadError(null);
      },
      (reason) => {
        if (!mounted.current || mine !== sequence.current) return;
        setSettings(null);
        setLoadError(toUserMessage(reason));
      },
    );
  }, []);

  useLayoutEffect(() => {
    mounted.current = true;
    runLoad();
    const timer = setInterval(runLoad, SETTINGS_RELOAD_MS);
    window.addEventListener("focus", runLoad);
    return () => {
      mounted.current = false;
      sequence.current += 1;
      clearInterval(timer);
      window.removeEventListener("focus", runLoad);
    };
  }, [runLoad]);

  const perform = useCallback(
    (value: V) => {
      if (saving.current || operations.current.disabled) return;
      saving.current = true;
      const mine = ++sequence.current;
      setPending(true);
      setSaveError(null);
      let failed = false;
      operations.current
        .save(value)
        .then(
          (reply) => {
            if (mounted.current && mine === sequence.current && reply !== null) setSettings(reply);
          },
          (reason) => {
            failed = true;
            if (mounted.current && mine === sequence.current) setSaveError(toUserMessage(reason));
            if (mounted.current) setFailures((count) => count + 1);
          },
        )
        .finally(() => {
          saving.current = false;
          if (!mounted.current) return;
          if (mine === sequence.current) setPending(false);
          if (failed) runLoad();
        });
    },
    [runLoad],
  );

  const refresh = useCallback(() => {
    setSaveError(null);
    runLoad();
  }, [runLoad]);

  return { settings, pending, error: saveError ?? loadError, failures, perform, refresh };
}
