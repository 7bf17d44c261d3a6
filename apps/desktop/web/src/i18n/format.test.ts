import { describe, expect, it } from "vitest";
import enUS from "../locales/en-US.json";
import { catalogText, isKnownKey } from "./catalogs";
import { formatDate, formatDuration, formatSize, translate } from "./format";

describe("translate", () => {
  it.each([
    ["fills a number in the locale's grouping", "de", "ui.skippedCount", { count: 1234 }, /1\.234/],
    ["inserts a text value unchanged", "en-US", "updates.version", { version: "1.0 {count} <b>" }, /^Version 1\.0 \{count\} <b>$/],
    ["keeps a placeholder without a value", "en-US", "ui.skippedCount", {}, /\{count\}/],
    ["fills several placeholders in one pass", "en-US", "ui.entryCounts", { items: 2, formats: 5 }, /^Items: 2 · Formats: 5$/],
    ["falls back to en-US for a locale without a catalog", "xx-Unknown", "ui.lock", {}, /^Lock$/],
  ])("%s", (_name, locale, key, values, expected) => {
    expect(translate(locale, key, values)).toMatch(expected);
  });

  it("never takes a text or a value from an object's prototype", () => {
    for (const key of ["constructor", "toString", "__proto__", "hasOwnProperty"]) {
      expect(isKnownKey(key)).toBe(false);
      expect(translate("en-US", key)).toBe(key);
      expect(catalogText("__proto__", key)).toBe(key);
    }
    // A value map without its own entry leaves the placeholder, even for inherited names.
    expect(translate("en-US", "updates.version", Object.create({ version: "9" }))).toBe("Version {version}");
    expect(catalogText("__proto__", "ui.lock")).toBe(enUS["ui.lock"]);
  });
});

describe("number formats", () => {
  it.each([
    [0, "Off"],
    [15, "15 seconds"],
    [60, "1 minute"],
    [90, "1.5 minutes"],
    [3600, "60 minutes"],
  ])("a duration of %i seconds reads %s", (seconds, expected) => {
    expect(formatDuration("en-US", seconds)).toBe(expected);
  });

  it.each([
    [0, "0 byte"],
    [1023, "1,023 byte"],
    [1024, "1 kB"],
    [1536, "1.5 kB"],
    [1048575, "1,024 kB"],
    [1048576, "1 MB"],
    [5000000, "4.8 MB"],
    [2 * 1024 ** 3, "2,048 MB"],
  ])("%i bytes read %s", (bytes, expected) => {
    expect(formatSize("en-US", bytes)).toBe(expected);
  });

  it("follows the locale's own separators", () => {
    expect(formatSize("de", 1536)).toBe("1,5 kB");
    expect(formatDuration("ja", 15)).toBe("15 秒");
  });
});

describe("formatDate", () => {
  it.each([Number.NaN, Number.POSITIVE_INFINITY, Number.NEGATIVE_INFINITY, 8.64e15 + 1])(
    "%s is an unknown date",
    (millis) => {
      expect(formatDate("en-US", millis)).toBe("Unknown date");
      expect(formatDate("ja", millis)).toBe(translate("ja", "history.unknownDate"));
    },
  );

  it("uses the medium date and short time by default, and given options otherwise", () => {
    const millis = new Date(2026, 2, 10, 14, 5).getTime();
    expect(formatDate("en-US", millis)).toBe("Mar 10, 2026, 2:05 PM");
    expect(formatDate("en-US", millis, { hour: "2-digit", minute: "2-digit" })).toBe("02:05 PM");
    expect(formatDate("not a locale!", millis)).toBe("Mar 10, 2026, 2:05 PM");
  });
});
