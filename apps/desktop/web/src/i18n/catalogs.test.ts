import { describe, expect, it } from "vitest";
import de from "../locales/de.json";
import enUS from "../locales/en-US.json";
import es from "../locales/es.json";
import fr from "../locales/fr.json";
import ja from "../locales/ja.json";
import ko from "../locales/ko.json";
import vi from "../locales/vi.json";
import zhHans from "../locales/zh-Hans.json";

type Catalog = Record<string, string>;
const english: Catalog = enUS;

// Each translation names the history and the clipboard capture with words of its own, and the
// recording of a shortcut with neither, so that no text reads as another. The English keys are the
// yardstick: "captur" or "record" in English marks a text that may name capture.
const TERMS: Array<[string, Catalog, RegExp, RegExp]> = [
  ["vi", vi, /lịch sử/iu, /(?<!\p{L})ghi lại(?!\p{L})/iu],
  ["ja", ja, /履歴/u, /記録/u],
  ["zh-Hans", zhHans, /历史记录/u, /捕获/u],
  ["ko", ko, /기록/u, /수집/u],
  ["es", es, /historial/iu, /captur/iu],
  ["fr", fr, /historique/iu, /captur/iu],
  ["de", de, /verlauf/iu, /aufzeichn|aufgezeichn/iu],
];
const SHORTCUT_RECORDING = ["ui.recordShortcut", "ui.cancelRecording", "ui.openingShortcutRecorder"];

// Words a translation once used for capture beside its own term, and the English texts where the
// word means something else and stays: Vietnamese "ghi" alone is writing data (and a screen
// recording), never capture, which is "ghi lại".
const RIVAL_CAPTURE_WORDS: Array<[string, Catalog, RegExp, RegExp | null]> = [
  ["vi", vi, /(?<!\p{L})ghi(?!\p{L}| lại(?!\p{L})| chú)/iu, /\bwrite|round trip|screen recording/i],
  ["es", es, /registr/iu, null],
];

// The word for masking sensitive entries, which no other action (hiding an original or an icon,
// dismissing a notice) shares, so that "hide the original" never reads as the masking setting.
// The system menus' own items (native.*) keep the platform's words.
const MASK: Array<[string, Catalog, RegExp]> = [
  ["vi", vi, /(?<!\p{L})che(?!\p{L})/iu],
  ["ja", ja, /マスク/u],
  ["zh-Hans", zhHans, /遮盖/u],
  ["ko", ko, /마스킹/u],
  ["es", es, /enmascar/iu],
  ["fr", fr, /masqu/iu],
  ["de", de, /maskier/iu],
];

const TRANSLATIONS: Array<[string, Catalog]> = [
  ["vi", vi],
  ["ja", ja],
  ["zh-Hans", zhHans],
  ["ko", ko],
  ["es", es],
  ["fr", fr],
  ["de", de],
];

describe("catalog terms", () => {
  // English keeps "record" for the shortcut recorder and a screen recording; the one other use is
  // the fixed text of a native message.
  it("en-US names capture as capture and keeps recording for the shortcut", () => {
    expect(english["ui.startCapture"]).toMatch(/captur/i);
    const recording = Object.entries(english)
      .filter(([key, text]) => /(?<!screen )record/i.test(text) && !SHORTCUT_RECORDING.includes(key))
      .map(([key]) => key);
    expect(recording).toEqual(["error.sensitivityPolicy"]);
  });

  it.each(TERMS)("%s keeps history, capture and the shortcut recorder apart", (_code, catalog, history, capture) => {
    expect(catalog["ui.history"]).toMatch(history);
    expect(catalog["ui.startCapture"]).toMatch(capture);
    const misused: string[] = [];
    for (const [key, text] of Object.entries(catalog)) {
      if (history.test(text) && !/histor/i.test(english[key])) misused.push(`history term in ${key}: ${text}`);
      if (capture.test(text) && !/captur|record/i.test(english[key])) misused.push(`capture term in ${key}: ${text}`);
    }
    for (const key of SHORTCUT_RECORDING) {
      if (history.test(catalog[key]) || capture.test(catalog[key])) misused.push(`${key}: ${catalog[key]}`);
    }
    expect(misused).toEqual([]);
  });

  it.each(RIVAL_CAPTURE_WORDS)("%s names capture with one word only", (_code, catalog, rival, meaningElse) => {
    const misused = Object.entries(catalog)
      .filter(([key, text]) => rival.test(text) && !(meaningElse && meaningElse.test(english[key])))
      .map(([key, text]) => `${key}: ${text}`);
    expect(misused).toEqual([]);
  });

  it.each(MASK)("%s keeps the masking word for masking", (_code, catalog, mask) => {
    expect(catalog["protection.enable"]).toMatch(mask);
    const misused = Object.entries(catalog)
      .filter(([key, text]) => !key.startsWith("native.") && mask.test(text) && !/mask/i.test(english[key]))
      .map(([key, text]) => `${key}: ${text}`);
    expect(misused).toEqual([]);
  });

  // The General tab's two instructions must be ones a Linux user can follow: no macOS prompt, no
  // menu path of the Dock.
  it.each([["en-US", english], ...TRANSLATIONS])("%s sends nobody to macOS in the General tab", (_code, catalog) => {
    for (const key of ["startup.help", "appearance.pinned"]) expect(catalog[key]).not.toMatch(/macOS|›/u);
  });

  // The toolbar's state of a vault not yet created is not the "Not set" of an empty setting.
  it.each(TRANSLATIONS)("%s tells a vault not set up from a setting not set", (_code, catalog) => {
    expect(catalog["state.uninitialized"]).not.toBe(catalog["ui.notSet"]);
  });

  // French sets a no-break space (U+00A0 or the narrow U+202F) before : ; ? ! » and after «.
  it("keeps French punctuation apart with no-break spaces", () => {
    const loose = Object.entries(fr as Catalog)
      .filter(([, text]) => /[ \S][:;?!»]|«[ \S]/u.test(text.replace(/https?:\/\/\S+/gu, "")))
      .map(([key, text]) => `${key}: ${text}`);
    expect(loose).toEqual([]);
  });

  // A Korean particle takes its form from the syllable before it: 을, 은 and 과 follow a final
  // consonant, 를 and 와 a vowel. A term swapped in without its particles breaks this.
  it("gives Korean particles the form the syllable before them needs", () => {
    const closed = (syllable: string) => (syllable.codePointAt(0)! - 0xac00) % 28 !== 0;
    const afterConsonant: Record<string, boolean> = { 을: true, 은: true, 과: true, 를: false, 와: false };
    const wrong: string[] = [];
    for (const [key, text] of Object.entries(ko as Catalog)) {
      for (const match of text.matchAll(/([가-힣])([을은과를와])(?=[\s.,:;!?)’”…]|$)/gu)) {
        if (closed(match[1]) !== afterConsonant[match[2]]) wrong.push(`${key}: ${match[0]}`);
      }
    }
    expect(wrong).toEqual([]);
  });

  // A particle after a placeholder cannot know its syllable; the fallback forms 을(를) read as
  // machine-made, so such a text puts a noun after the placeholder instead.
  it("writes no Korean fallback particles", () => {
    const fallbacks = Object.entries(ko as Catalog)
      .filter(([, text]) => /[을를은는이가와과]\([을를은는이가와과]\)|\(으\)로/u.test(text))
      .map(([key, text]) => `${key}: ${text}`);
    expect(fallbacks).toEqual([]);
  });
});
