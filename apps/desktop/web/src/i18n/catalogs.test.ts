import { describe, expect, it } from "vitest";
import ko from "../locales/ko.json";

type Catalog = Record<string, string>;

describe("catalog terms", () => {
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
