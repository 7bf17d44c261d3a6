// The eight message catalogs; the native side embeds the same files.
import de from "../locales/de.json";
import enUS from "../locales/en-US.json";
import es from "../locales/es.json";
import fr from "../locales/fr.json";
import ja from "../locales/ja.json";
import ko from "../locales/ko.json";
import vi from "../locales/vi.json";
import zhHans from "../locales/zh-Hans.json";

export type Catalog = Readonly<Record<string, string>>;

// In the order of the native language manifest, with each language's name in that language.
export const LANGUAGES: ReadonlyArray<{ code: string; name: string }> = [
  { code: "en-US", name: "English (US)" },
  { code: "vi", name: "Tiếng Việt" },
  { code: "ja", name: "日本語" },
  { code: "zh-Hans", name: "简体中文" },
  { code: "ko", name: "한국어" },
  { code: "es", name: "Español" },
  { code: "fr", name: "Français" },
  { code: "de", name: "Deutsch" },
];

export const FALLBACK_LOCALE = "en-US";

const CATALOGS: ReadonlyMap<string, Catalog> = new Map<string, Catalog>([
  ["en-US", enUS],
  ["vi", vi],
  ["ja", ja],
  ["zh-Hans", zhHans],
  ["ko", ko],
  ["es", es],
  ["fr", fr],
  ["de", de],
]);

const own = (catalog: Catalog, key: string) => Object.prototype.hasOwnProperty.call(catalog, key);

// A key of the catalogs; inherited object properties ("constructor", "__proto__") never count.
export function isKnownKey(key: string): boolean {
  return own(enUS, key);
}

// The text of a key in a locale, else in en-US, else the key itself.
export function catalogText(locale: string, key: string): string {
  const catalog = CATALOGS.get(locale);
  if (catalog && own(catalog, key)) return catalog[key];
  return own(enUS, key) ? enUS[key as keyof typeof enUS] : key;
}
