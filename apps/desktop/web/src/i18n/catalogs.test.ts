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
// recording of a shortcut with neither, so that no text reads as another. English uses "record"
// for both capture and the shortcut, which is why it is the yardstick and not a row.
const TERMS: Array<[string, Catalog, RegExp, RegExp]> = [
  ["vi", vi, /lịch sử/iu, /(?<!\p{L})ghi(?!\p{L}| chú)/iu],
  ["ja", ja, /履歴/u, /記録/u],
  ["zh-Hans", zhHans, /历史记录/u, /捕获/u],
  ["ko", ko, /기록/u, /수집/u],
  ["es", es, /historial/iu, /captur|registr/iu],
  ["fr", fr, /historique/iu, /captur/iu],
  ["de", de, /verlauf/iu, /aufzeichn|aufgezeichn/iu],
];
const SHORTCUT_RECORDING = ["ui.recordShortcut", "ui.cancelRecording", "ui.openingShortcutRecorder"];

describe("catalog terms", () => {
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
});
