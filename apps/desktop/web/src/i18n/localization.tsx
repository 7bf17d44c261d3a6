// The window's language: asked of the native side at start, followed through its change event,
// and saved back on a choice. The page never resolves a locale itself.
import { createContext, type ComponentChildren } from "preact";
import { useCallback, useContext, useLayoutEffect, useMemo, useRef, useState } from "preact/hooks";
import { invoke, subscribe } from "../foundation/bridge";
import type { LanguageSettings } from "../foundation/records";
import { FALLBACK_LOCALE } from "./catalogs";
import { formatDate, formatDuration, formatSize, translate, type Values } from "./format";

export interface Localization {
  locale: string;
  preference: string;
  pending: boolean;
  problem: string | null;
  save(preference: string): void;
  reload(): void;
  t(key: string, values?: Values): string;
  date(millis: number, options?: Intl.DateTimeFormatOptions): string;
  duration(seconds: number): string;
  size(bytes: number): string;
}

const LocalizationContext = createContext<Localization | undefined>(undefined);

export function useLocalization(): Localization {
  const value = useContext(LocalizationContext);
  if (!value) throw new Error("Localization provider is missing.");
  return value;
}

const INITIAL: LanguageSettings = { preference: "system", locale: FALLBACK_LOCALE, error: null };

const problemOf = (settings: LanguageSettings) =>
  typeof settings.error === "string" && settings.error !== "" ? "language.loadFailed" : null;

export function LocalizationProvider({ children }: { children?: ComponentChildren }) {
  const [settings, setSettings] = useState<LanguageSettings>(INITIAL);
  const [pending, setPending] = useState(true);
  const [problem, setProblem] = useState<string | null>(null);
  const [reloads, setReloads] = useState(0);
  const mounted = useRef(true);

  useLayoutEffect(() => {
    mounted.current = true;
    const stop = subscribe<LanguageSettings>(
      "tarnwick-language-changed",
      (next) => {
        setSettings(next);
        setProblem(problemOf(next));
      },
      () => {},
    );
    return () => {
      mounted.current = false;
      stop();
    };
  }, []);

  useLayoutEffect(() => {
    invoke<LanguageSettings>("language_settings").then(
      (next) => {
        if (!mounted.current) return;
        setSettings(next);
        setProblem(problemOf(next));
        setPending(false);
      },
      () => {
        if (!mounted.current) return;
        setProblem("language.loadFailed");
        setPending(false);
      },
    );
  }, [reloads]);

  const locale = settings.locale;
  useLayoutEffect(() => {
    document.documentElement.lang = locale;
  }, [locale]);

  const save = useCallback((preference: string) => {
    setPending(true);
    invoke<LanguageSettings>("set_language", { preference }).then(
      (next) => {
        if (!mounted.current) return;
        setSettings(next);
        setProblem(null);
        setPending(false);
      },
      () => {
        if (!mounted.current) return;
        setProblem("language.saveFailed");
        setPending(false);
      },
    );
  }, []);

  const reload = useCallback(() => {
    setPending(true);
    setReloads((n) => n + 1);
  }, []);

  const value = useMemo<Localization>(
    () => ({
      locale,
      preference: settings.preference,
      pending,
      problem,
      save,
      reload,
      t: (key, values) => translate(locale, key, values),
      date: (millis, options) => formatDate(locale, millis, options),
      duration: (seconds) => formatDuration(locale, seconds),
      size: (bytes) => formatSize(locale, bytes),
    }),
    [locale, settings.preference, pending, problem, save, reload],
  );

  return <LocalizationContext.Provider value={value}>{children}</LocalizationContext.Provider>;
}
