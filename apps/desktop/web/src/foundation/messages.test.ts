import { describe, expect, it } from "vitest";
import { isOlderEpoch, nextEpoch } from "./epoch";
import { protectionLabel, toUserMessage } from "./messages";

describe("toUserMessage", () => {
  const inherited = Object.create({ key: "error.locked" });
  it.each([
    ["a plain-text rejection keeps its wording", "An update check is already running.", { key: "error.unknown", detail: "An update check is already running." }],
    ["a known key with its detail", { key: "error.locked", detail: "The vault is locked." }, { key: "error.locked", detail: "The vault is locked." }],
    ["a known key with an empty detail", { key: "error.locked", detail: "" }, { key: "error.locked", detail: "" }],
    ["a known key with a numeric detail", { key: "updates.error", detail: 7 }, { key: "updates.error", detail: null }],
    ["a known key without a detail", { key: "error.cancelled" }, { key: "error.cancelled", detail: null }],
    ["an inherited key counts", inherited, { key: "error.locked", detail: null }],
    ["an unknown key", { key: "error.nope", detail: "x" }, { key: "error.unknown", detail: '{"key":"error.nope","detail":"x"}' }],
    ["a prototype name is no key", { key: "constructor" }, { key: "error.unknown", detail: '{"key":"constructor"}' }],
    ["a key that is not a text", { key: 5 }, { key: "error.unknown", detail: '{"key":5}' }],
    ["an error object", new Error("boom"), { key: "error.unknown", detail: "boom" }],
    ["null", null, { key: "error.unknown", detail: "null" }],
    ["undefined", undefined, { key: "error.unknown", detail: "undefined" }],
  ])("%s", (_name, value, expected) => {
    expect(toUserMessage(value)).toEqual(expected);
  });

  it("gives a text form even for a value JSON cannot write", () => {
    const cyclic: Record<string, unknown> = {};
    cyclic.self = cyclic;
    expect(toUserMessage(cyclic)).toEqual({ key: "error.unknown", detail: "[object Object]" });
  });
});

describe("protectionLabel", () => {
  it.each([
    ["sensitive", "protection.sensitive"],
    ["clear", "protection.checked"],
    ["disabled", "protection.disabled"],
    ["unscanned", "protection.unscanned"],
    ["anything else", "protection.unscanned"],
  ])("%s", (protection, key) => {
    expect(protectionLabel(protection)).toBe(key);
  });
});

describe("epochs", () => {
  // Above 2^53 neighbouring counters are one number to JavaScript; as BigInt they stay apart.
  it.each([
    ["9007199254740992", "9007199254740993", true],
    ["9007199254740993", "9007199254740992", false],
    ["18446744073709551615", "18446744073709551614", false],
    ["10", "9", false],
    ["9", "10", true],
    ["5", "5", false],
    ["", "5", true],
    ["5x", "5", true],
    ["5", "oops", false],
  ])("%s is older than %s: %s", (incoming, held, older) => {
    expect(isOlderEpoch(incoming, held)).toBe(older);
  });

  it("counts one up without rounding", () => {
    expect(nextEpoch("9007199254740993")).toBe("9007199254740994");
    expect(nextEpoch("18446744073709551615")).toBe("18446744073709551616");
  });
});
