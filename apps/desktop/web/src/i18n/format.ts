// Translation with placeholders, and the number, size, duration and date formats of a locale. All
// number, unit and date output comes from the platform's locale data; nothing is assembled here.
import { catalogText, FALLBACK_LOCALE } from "./catalogs";

export type Values = Readonly<Record<string, number | string>>;

const cache = new Map<string, Intl.NumberFormat | Intl.DateTimeFormat>();

function cached<T extends Intl.NumberFormat | Intl.DateTimeFormat>(id: string, make: () => T): T {
  let format = cache.get(id) as T | undefined;
  if (!format) {
    format = make();
    cache.set(id, format);
  }
  return format;
}

// A locale tag the platform rejects falls back to en-US instead of throwing from a render.
function supported(locale: string): string {
  try {
    return Intl.getCanonicalLocales(locale)[0] ?? FALLBACK_LOCALE;
  } catch {
    return FALLBACK_LOCALE;
  }
}

function numberFormat(locale: string, options: Intl.NumberFormatOptions): Intl.NumberFormat {
  const tag = supported(locale);
  return cached(`n|${tag}|${JSON.stringify(options)}`, () => new Intl.NumberFormat(tag, options));
}

const PLACEHOLDER = /\{([A-Za-z][A-Za-z0-9]*)\}/g;

export function translate(locale: string, key: string, values: Values = {}): string {
  return catalogText(locale, key).replace(PLACEHOLDER, (whole, name: string) => {
    if (!Object.prototype.hasOwnProperty.call(values, name)) return whole;
    const value = values[name];
    return typeof value === "number" ? numberFormat(locale, { maximumFractionDigits: 3 }).format(value) : value;
  });
}

export function formatDuration(locale: string, seconds: number): string {
  if (seconds === 0) return translate(locale, "ui.off");
  if (seconds < 60) {
    return numberFormat(locale, { style: "unit", unit: "second", unitDisplay: "long" }).format(seconds);
  }
  return numberFormat(locale, {
    style: "unit",
    unit: "minute",
    unitDisplay: "long",
    maximumFractionDigits: 3,
  }).format(seconds / 60);
}

const KIB = 1024;
const MIB = 1024 * 1024;

// Binary multiples under the names kilobyte and megabyte; sizes never go past megabytes.
export function formatSize(locale: string, bytes: number): string {
  const unit = (name: string, digits: number) =>
    numberFormat(locale, { style: "unit", unit: name, unitDisplay: "short", maximumFractionDigits: digits });
  if (bytes < KIB) return unit("byte", 0).format(bytes);
  if (bytes < MIB) return unit("kilobyte", 1).format(bytes / KIB);
  return unit("megabyte", 1).format(bytes / MIB);
}

export function validDate(millis: number): Date | null {
  if (!Number.isFinite(millis)) return null;
  const date = new Date(millis);
  return Number.isNaN(date.getTime()) ? null : date;
}

export function formatDate(locale: string, millis: number, options?: Intl.DateTimeFormatOptions): string {
  const date = validDate(millis);
  if (!date) return translate(locale, "history.unknownDate");
  const chosen = options ?? { dateStyle: "medium", timeStyle: "short" };
  const tag = supported(locale);
  return cached(`d|${tag}|${JSON.stringify(chosen)}`, () => new Intl.DateTimeFormat(tag, chosen)).format(date);
}
