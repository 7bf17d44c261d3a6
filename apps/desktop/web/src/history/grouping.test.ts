import { describe, expect, it } from "vitest";
import type { HistoryEntry } from "../foundation/records";
import { dayKey, entryKind, groupEntries } from "./grouping";

let serial = 0;
const at = (millis: number, kind = "Text"): HistoryEntry => ({
  id: String(++serial).padStart(32, "0"),
  capturedAtMillis: millis,
  itemCount: 1,
  formatCount: 1,
  preview: `entry ${serial}`,
  kind,
  protection: "clear",
});
const local = (...parts: [number, number, number, number?, number?]) => new Date(...(parts as [number, number, number, number, number])).getTime();
const summary = (groups: ReturnType<typeof groupEntries>) => groups.map((g) => [g.title, g.entries.map((e) => e.id)]);

describe("groupEntries", () => {
  const now = local(2026, 2, 10, 0, 20);

  it("splits days at local midnight", () => {
    const justAfter = at(local(2026, 2, 10, 0, 1));
    const justBefore = at(local(2026, 2, 9, 23, 58));
    const earlier = at(local(2026, 2, 1, 8, 0));
    const groups = groupEntries([earlier, justBefore, justAfter], "day", "all", now);
    expect(summary(groups)).toEqual([
      ["Today", [justAfter.id]],
      ["Yesterday", [justBefore.id]],
      ["Mar 1, 2026", [earlier.id]],
    ]);
  });

  it("finds yesterday across a month and a year boundary", () => {
    const newYear = local(2026, 0, 1, 0, 5);
    const lastYear = at(local(2025, 11, 31, 23, 59));
    expect(summary(groupEntries([lastYear], "day", "all", newYear))).toEqual([["Yesterday", [lastYear.id]]]);
  });

  it("orders kind groups by their newest entry and keeps equal times in page order", () => {
    const image = at(local(2026, 2, 10, 0, 10), "Image");
    const textA = at(local(2026, 2, 10, 0, 5));
    const textB = at(local(2026, 2, 10, 0, 5));
    const olderImage = at(local(2026, 2, 9, 9, 0), "Image");
    const groups = groupEntries([textA, olderImage, textB, image], "type", "all", now);
    expect(summary(groups)).toEqual([
      ["Image", [image.id, olderImage.id]],
      ["Text", [textA.id, textB.id]],
    ]);
  });

  it("puts invalid times in an unknown-date group", () => {
    const broken = at(Number.NaN);
    const valid = at(local(2026, 2, 10, 0, 10));
    expect(dayKey(Number.NaN)).toBe("unknown");
    expect(summary(groupEntries([broken, valid], "day", "all", now))).toEqual([
      ["Today", [valid.id]],
      ["Unknown date", [broken.id]],
    ]);
  });

  it("filters by kind, counting unknown kinds as Other, and can show one group of all", () => {
    const odd = at(local(2026, 2, 10, 0, 2), "Spreadsheet");
    const other = at(local(2026, 2, 10, 0, 3), "Other");
    const text = at(local(2026, 2, 10, 0, 4));
    expect(entryKind(odd)).toBe("Other");
    expect(summary(groupEntries([odd, other, text], "none", "Other", now))).toEqual([
      ["All entries", [other.id, odd.id]],
    ]);
    expect(groupEntries([text], "day", "Image", now)).toEqual([]);
  });

  it("titles groups through the given translation and date format", () => {
    const entry = at(local(2026, 1, 2, 9, 0));
    const groups = groupEntries([entry], "day", "all", now, (key) => `«${key}»`, () => "2 févr. 2026");
    expect(groups[0].title).toBe("2 févr. 2026");
    expect(groupEntries([entry], "type", "all", now, (key) => `«${key}»`)[0].title).toBe("«kind.Text»");
  });
});
