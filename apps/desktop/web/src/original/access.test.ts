import { describe, expect, it } from "vitest";
import type { EntryDetail, HistoryEntry, OriginalAccess } from "../foundation/records";
import { displayMode, OriginalAccessGuard, requestOriginal, type OriginalRequest } from "./access";

const ID = "0123456789abcdef0123456789abcdef";
const entry = (protection: string, kind = "Text", preview: string | null = "text"): HistoryEntry => ({
  id: ID,
  capturedAtMillis: 0,
  itemCount: 1,
  formatCount: 1,
  preview,
  kind,
  protection,
});

describe("displayMode", () => {
  it.each([
    ["clear", "Image", "text", "normal"],
    ["clear", "Text", null, "normal"],
    ["disabled", "Text", null, "normal"],
    ["unscanned", "Image", "text", "original"],
    ["unscanned", "Files", "text", "original"],
    ["unscanned", "Other", "text", "original"],
    ["unscanned", "Text", "text", "masked"],
    ["unscanned", "Text", "", "masked"],
    ["unscanned", "Link", "text", "masked"],
    ["sensitive", "Image", "text", "masked"],
    // No protected text to copy (HTML alone, a flagged format name): still masked, and the copy
    // answers that no protected text is available.
    ["unscanned", "Text", null, "masked"],
    ["sensitive", "Text", null, "masked"],
  ])("%s %s with preview %j is %s", (protection, kind, preview, mode) => {
    expect(displayMode(entry(protection, kind, preview))).toBe(mode);
  });
  it("is masked without an entry", () => expect(displayMode(undefined)).toBe("masked"));
});

function deferred<T>() {
  let resolve!: (value: T) => void;
  let reject!: (reason: unknown) => void;
  const promise = new Promise<T>((res, rej) => ((resolve = res), (reject = rej)));
  return { promise, resolve, reject };
}

const detailAt = (epoch: string, id = ID): EntryDetail => ({
  epoch,
  entry: { ...entry("sensitive"), id },
  representations: [],
});

// One flow with both commands held, so each case can change the world between them.
function flow(copy: boolean) {
  const guard = new OriginalAccessGuard();
  const prepared = deferred<OriginalAccess>();
  const claimed = deferred<EntryDetail | null>();
  // `whileAway` runs while the flow waits for the focus to come back, which ends at once.
  const world = {
    epoch: "7" as string | null,
    focused: true,
    claims: 0,
    focusWaits: 0,
    whileAway: (() => {}) as () => void,
  };
  const request: OriginalRequest = {
    guard,
    id: ID,
    copy,
    prepare: () => prepared.promise,
    claim: () => {
      world.claims += 1;
      return claimed.promise;
    },
    epoch: () => world.epoch,
    focused: () => world.focused,
    focusReturn: async () => {
      world.focusWaits += 1;
      world.whileAway();
    },
  };
  return { guard, prepared, claimed, world, result: requestOriginal(request) };
}

const tick = () => new Promise((resolve) => setTimeout(resolve, 0));

describe("requestOriginal", () => {
  type Step = (f: ReturnType<typeof flow>) => void;
  const none: Step = () => {};
  const abandons: Array<[string, boolean, Step, Step, EntryDetail | null]> = [
    ["a newer flow began while preparing", false, (f) => f.guard.begin(), none, detailAt("7")],
    ["a concealment while preparing", false, (f) => f.guard.clear(), none, detailAt("7")],
    ["the vault locked while preparing", false, (f) => (f.world.epoch = null), none, detailAt("7")],
    ["the epoch moved while preparing", false, (f) => (f.world.epoch = "9"), none, detailAt("9")],
    ["the window is elsewhere when the grant arrives", true, (f) => (f.world.focused = false), none, null],
    ["focus was lost while claiming", false, none, (f) => f.guard.blur(), detailAt("7")],
    ["a concealment while claiming", true, none, (f) => f.guard.clear(), null],
    ["the epoch moved while claiming", false, none, (f) => (f.world.epoch = "8"), detailAt("7")],
    ["the window lost focus while claiming", false, none, (f) => (f.world.focused = false), detailAt("7")],
    ["the claim answered another entry", false, none, none, detailAt("7", "f".repeat(32))],
    ["the claim answered another epoch", false, none, none, detailAt("6")],
    ["the claim answered nothing to a reveal", false, none, none, null],
  ];

  it.each(abandons)("is abandoned when %s", async (_name, copy, whilePreparing, whileClaiming, answer) => {
    const f = flow(copy);
    whilePreparing(f);
    f.prepared.resolve({ epoch: "7", grant: "a".repeat(32) });
    await tick();
    whileClaiming(f);
    f.claimed.resolve(answer);
    expect(await f.result).toBeNull();
  });

  it("claims nothing once abandoned before the claim", async () => {
    const f = flow(false);
    f.world.focused = false;
    f.prepared.resolve({ epoch: "7", grant: "a".repeat(32) });
    expect(await f.result).toBeNull();
    expect(f.world.claims).toBe(0);
  });

  it("waits for the focus when the grant comes before it, and claims once it is back", async () => {
    const f = flow(false);
    f.world.focused = false;
    f.world.whileAway = () => (f.world.focused = true);
    f.prepared.resolve({ epoch: "7", grant: "a".repeat(32) });
    await tick();
    expect(f.world.focusWaits).toBe(1);
    expect(f.world.claims).toBe(1);
    f.claimed.resolve(detailAt("7"));
    expect(await f.result).toEqual({ copied: false, detail: detailAt("7") });
  });

  it.each<[string, boolean, Step]>([
    ["the focus stays away", false, none],
    ["a concealment comes first", true, (f) => f.guard.clear()],
    ["the vault locks first", true, (f) => (f.world.epoch = null)],
  ])("claims nothing when, while it waits for the focus, %s", async (_name, back, meanwhile) => {
    const f = flow(false);
    f.world.focused = false;
    f.world.whileAway = () => {
      meanwhile(f);
      f.world.focused = back;
    };
    f.prepared.resolve({ epoch: "7", grant: "a".repeat(32) });
    expect(await f.result).toBeNull();
    expect(f.world.claims).toBe(0);
  });

  it("continues after a focus loss during the prompt when focus is back for the grant", async () => {
    const f = flow(false);
    f.guard.blur();
    f.prepared.resolve({ epoch: "7", grant: "a".repeat(32) });
    await tick();
    f.claimed.resolve(detailAt("7"));
    expect(await f.result).toEqual({ copied: false, detail: detailAt("7") });
  });

  it("reports a copy without a detail", async () => {
    const f = flow(true);
    f.prepared.resolve({ epoch: "7", grant: "a".repeat(32) });
    await tick();
    f.claimed.resolve(null);
    expect(await f.result).toEqual({ copied: true, detail: null });
  });

  it("passes a rejection of either command on", async () => {
    const first = flow(false);
    first.prepared.reject({ key: "error.authentication", detail: "denied" });
    await expect(first.result).rejects.toEqual({ key: "error.authentication", detail: "denied" });
    const second = flow(true);
    second.prepared.resolve({ epoch: "7", grant: "a".repeat(32) });
    await tick();
    second.claimed.reject("claim failed");
    await expect(second.result).rejects.toBe("claim failed");
  });
});
