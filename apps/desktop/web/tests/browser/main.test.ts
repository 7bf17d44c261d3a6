// The main window against held, reordered and failed replies, on a clock that moves only when told.
import { afterEach, describe, expect, it } from "vitest";
import { useBrowser, type OpenOptions, type PageDriver } from "./harness";
import { detail, entry, page, status } from "./records";

const env = useBrowser();
let driver: PageDriver;
afterEach(async () => {
  expect(driver.errors).toEqual([]);
  await driver.close();
});

const HUGE = "9007199254740993"; // 2^53 + 1: as a JavaScript number it would read 2^53

async function unlocked(entries = [entry()], options: OpenOptions = {}, epoch = "4") {
  driver = await env.open("main", {
    ...options,
    replies: { vault_status: status({ epoch, entryCount: entries.length }), history_query: page(entries, epoch), ...options.replies },
  });
  await driver.replyBy("entry_detail", "id", Object.fromEntries(entries.map((e) => [e.id, detail(e, { epoch })])));
  await driver.advance(200);
  return driver;
}

describe("vault status", () => {
  it("drops a status with an older epoch, also past 2^53, and takes an equal one", async () => {
    await unlocked([entry()], {}, HUGE);
    expect(await driver.count(".history-layout")).toBe(1);
    await driver.reply("vault_status", status({ state: "locked", epoch: "9007199254740992", entryCount: null }));
    await driver.advance(1000);
    expect(await driver.count(".history-layout")).toBe(1);
    await driver.reply("vault_status", status({ state: "locked", epoch: HUGE, entryCount: null }));
    await driver.advance(1000);
    expect(await driver.count(".history-layout")).toBe(0);
    expect(await driver.text(".center-state h1")).toBe("Your vault is locked");
  });

  it("drops a poll answered after the lock it was overtaken by, whatever its epoch", async () => {
    await unlocked();
    await driver.hold("vault_status");
    await driver.advance(1000);
    const [poll] = await driver.pending("vault_status");
    await driver.hold("lock_vault");
    await driver.page.getByRole("button", { name: "Lock", exact: true }).click();
    await driver.settle();
    // The locked screen shows at once, one epoch up, before the native answer.
    expect(await driver.text(".vault-state")).toBe("Locked");
    await driver.resolve(poll.id, status({ epoch: "50" }));
    expect(await driver.count(".history-layout")).toBe(0);
    const [lock] = await driver.pending("lock_vault");
    await driver.resolve(lock.id, status({ state: "locked", epoch: "6", entryCount: null }));
    expect(await driver.text(".vault-state")).toBe("Locked");
  });

  it("keeps the optimistic lock when lock_vault fails, until a status of that epoch arrives", async () => {
    await unlocked();
    await driver.fail("lock_vault", { key: "error.storage", detail: "disk full" });
    await driver.page.keyboard.press("Escape");
    await driver.settle();
    expect(await driver.text(".notice.error")).toContain("The local storage operation failed.");
    await driver.reply("vault_status", status({ epoch: "4" }));
    await driver.advance(1000);
    expect(await driver.count(".history-layout")).toBe(0);
    await driver.reply("vault_status", status({ epoch: "5" }));
    await driver.advance(1000);
    expect(await driver.count(".history-layout")).toBe(1);
  });
});

describe("history requests", () => {
  it("sends one query 150 ms after the last of five keystrokes", async () => {
    await unlocked();
    const before = (await driver.calls("history_query")).length;
    const search = driver.page.getByPlaceholder("Search stored text");
    for (const letter of "notes") {
      await search.press(letter);
      await driver.advance(100);
    }
    expect((await driver.calls("history_query")).length).toBe(before);
    await driver.advance(50);
    const queries = await driver.calls("history_query");
    expect(queries.length).toBe(before + 1);
    expect(queries[queries.length - 1].args).toEqual({ query: "notes" });
  });

  it("drops a stale page and a page of another epoch", async () => {
    const first = entry({ preview: "first answer" });
    const second = entry({ preview: "second answer" });
    await unlocked([first]);
    await driver.replyBy("entry_detail", "id", { [first.id]: detail(first), [second.id]: detail(second) });
    await driver.hold("history_query");
    const search = driver.page.getByPlaceholder("Search stored text");
    await search.fill("a");
    await driver.advance(150);
    await search.fill("ab");
    await driver.advance(150);
    const [older, newer] = await driver.pending("history_query");
    await driver.resolve(newer.id, page([second]));
    await driver.resolve(older.id, page([first]));
    expect(await driver.text(".entry-list")).toContain("second answer");
    expect(await driver.text(".entry-list")).not.toContain("first answer");

    await search.fill("abc");
    await driver.advance(150);
    const [late] = await driver.pending("history_query");
    await driver.resolve(late.id, page([first], "5"));
    expect(await driver.text(".entry-list")).toContain("second answer");
  });

  it("keeps the selection in a new page that holds it and selects the first entry otherwise", async () => {
    const a = entry({ preview: "alpha" });
    const b = entry({ preview: "beta" });
    await unlocked([a, b]);
    await driver.page.locator(".entry", { hasText: "beta" }).click();
    await driver.settle();
    await driver.reply("history_query", page([b, a]));
    await driver.page.getByPlaceholder("Search stored text").fill("x");
    await driver.advance(150);
    expect(await driver.text(".entry.selected")).toContain("beta");
    await driver.reply("history_query", page([a]));
    await driver.page.getByPlaceholder("Search stored text").fill("xy");
    await driver.advance(150);
    expect(await driver.text(".entry.selected")).toContain("alpha");
    await driver.reply("history_query", page([]));
    await driver.page.getByPlaceholder("Search stored text").fill("xyz");
    await driver.advance(150);
    expect(await driver.count(".detail-empty")).toBe(1);
  });
});

describe("detail requests", () => {
  it("drops a detail answered for an earlier selection or at an older epoch", async () => {
    const a = entry({ preview: "alpha" });
    const b = entry({ preview: "beta" });
    await unlocked([a, b]);
    await driver.hold("entry_detail");
    const choose = async (text: string) => {
      await driver.page.locator(".entry", { hasText: text }).click();
      await driver.settle();
    };
    await choose("beta");
    await choose("alpha");
    await choose("beta");
    const [earlier, , newest] = await driver.pending("entry_detail");
    expect([earlier.args, newest.args]).toEqual([{ id: b.id }, { id: b.id }]);
    await driver.resolve(newest.id, detail(b, {}, "beta, newest request"));
    await driver.resolve(earlier.id, detail(b, {}, "beta, earlier selection"));
    // A detail is shown once the frame drawn with its selection is on the screen.
    await driver.advance(50);
    expect(await driver.text(".representation pre")).toBe("beta, newest request");

    await choose("alpha");
    const [, last] = await driver.pending("entry_detail");
    expect(last.args).toEqual({ id: a.id });
    await driver.resolve(last.id, detail(a, { epoch: "3" }, "alpha, older epoch"));
    await driver.advance(50);
    expect(await driver.count(".representation")).toBe(0);
    expect(await driver.text(".detail-loading")).toBe("Opening encrypted entry…");
  });
});

describe("outside text", () => {
  const PAYLOAD = `<img src=x onerror="window.__injected=1"><b class="injected">bold</b>`;

  it("shows markup in every outside text of the main window as text", async () => {
    const hostile = entry({ preview: PAYLOAD });
    driver = await env.open("main", {
      replies: {
        vault_status: status({
          entryCount: 1,
          error: { key: "error.storage", detail: PAYLOAD },
          captureIssue: { key: "capture.failed", detail: PAYLOAD },
        }),
        history_query: page([hostile]),
      },
    });
    await driver.replyBy("entry_detail", "id", {
      [hostile.id]: detail(hostile, {
        representations: [
          { itemIndex: 0, namespace: "X11Target", format: PAYLOAD, sizeBytes: 10, text: PAYLOAD, imageDataUrl: null, referencedFilePreview: false },
          { itemIndex: 1, namespace: "X11Target", format: "image/png", sizeBytes: 10, text: null, imageDataUrl: "javascript:alert(1)", referencedFilePreview: false },
        ],
      }),
    });
    await driver.advance(200);
    await driver.emit("tarnwick-shell-error", { key: "error.unknown", detail: PAYLOAD });
    expect(await driver.text(".entry p")).toBe(PAYLOAD);
    expect(await driver.text(".representation pre")).toBe(PAYLOAD);
    expect(await driver.page.locator(".representation code").first().innerText()).toBe(PAYLOAD);
    for (const details of await driver.page.locator(".technical-details").all()) await details.locator("summary").click();
    const shown = await driver.page.locator(".technical-details p").allInnerTexts();
    expect(shown).toEqual([PAYLOAD, PAYLOAD]);
    // The opaque block, not an image, for an address that is not an image's data address.
    expect(await driver.count(".representation img")).toBe(0);
    expect(await driver.count(".opaque-format")).toBe(1);
    expect(await driver.count(".injected")).toBe(0);
    expect(await driver.page.evaluate(() => (window as { __injected?: number }).__injected)).toBeUndefined();

    await driver.reply("vault_status", status({ state: "unavailable", dataLocation: PAYLOAD, entryCount: null }));
    await driver.advance(1000);
    expect(await driver.text(".location")).toBe(PAYLOAD);
    await driver.reply("vault_status", status({ state: "uninitialized", dataLocation: PAYLOAD, entryCount: null }));
    await driver.advance(1000);
    await driver.page.locator(".setup-form summary").click();
    expect(await driver.text(".setup-form code")).toBe(PAYLOAD);
    expect(await driver.count(".injected")).toBe(0);
  });
});

describe("vault creation", () => {
  const fillForm = async (passphrase: string, confirmation = passphrase) => {
    await driver.page.getByLabel("Recovery passphrase").fill(passphrase);
    await driver.page.getByLabel("Confirm passphrase").fill(confirmation);
  };
  const submit = () => driver.page.getByRole("button", { name: "Create vault" });

  it("counts the passphrase in code points and needs the keychain consent", async () => {
    driver = await env.open("main", { replies: { vault_status: status({ state: "uninitialized", entryCount: null }) } });
    await driver.settle();
    await fillForm("elevenchars😀");
    expect(await submit().isDisabled()).toBe(true);
    await driver.page.getByLabel(/Protect this vault/).check();
    expect(await submit().isEnabled()).toBe(true);
    await fillForm("😀😀😀😀😀😀");
    expect(await submit().isDisabled()).toBe(true);
    await fillForm("elevenchars😀", "elevenchars😁");
    expect(await submit().isDisabled()).toBe(true);
  });

  it("empties both passphrase fields before the call, also when it fails", async () => {
    driver = await env.open("main", {
      replies: { vault_status: status({ state: "uninitialized", entryCount: null }) },
      failures: { create_vault: { key: "error.password", detail: "The recovery passphrases do not match." } },
    });
    await driver.settle();
    await fillForm("correct horse battery");
    await driver.page.getByLabel(/Protect this vault/).check();
    await driver.page.getByLabel(/Start capturing/).uncheck();
    await submit().click();
    await driver.settle();
    expect((await driver.last("create_vault")).args).toEqual({
      request: { password: "correct horse battery", confirmation: "correct horse battery", enableCapture: false },
    });
    expect(await driver.page.getByLabel("Recovery passphrase").inputValue()).toBe("");
    expect(await driver.page.getByLabel("Confirm passphrase").inputValue()).toBe("");
    expect(await driver.text(".notice.error")).toContain("Check the recovery passphrase");
  });
});

describe("keys", () => {
  it("locks on Escape, but not while the delete dialog is open", async () => {
    const target = entry({ itemCount: 2, formatCount: 5 });
    await unlocked([target]);
    await driver.page.getByRole("button", { name: "Delete", exact: true }).click();
    await driver.settle();
    expect(await driver.text(".confirm-dialog p")).toContain("Delete all items (2) and stored formats (5)");
    await driver.page.keyboard.press("Escape");
    await driver.settle();
    expect(await driver.page.locator(".confirm-dialog").evaluate((d) => (d as HTMLDialogElement).open)).toBe(false);
    expect(await driver.calls("lock_vault")).toEqual([]);
    await driver.page.keyboard.press("Escape");
    await driver.settle();
    expect((await driver.calls("lock_vault")).length).toBe(1);
    expect(await driver.count(".history-layout")).toBe(0);
    // Not unlocked any more: Escape does nothing.
    await driver.page.keyboard.press("Escape");
    await driver.settle();
    expect((await driver.calls("lock_vault")).length).toBe(1);
  });

  it("deletes with confirmed true, then reloads the list at once", async () => {
    const a = entry({ preview: "alpha" });
    const b = entry({ preview: "beta" });
    await unlocked([a, b]);
    await driver.reply("delete_entry", status({ entryCount: 1 }));
    await driver.reply("history_query", page([b]));
    await driver.page.getByRole("button", { name: "Delete", exact: true }).click();
    await driver.page.getByRole("button", { name: "Delete entry" }).click();
    await driver.settle();
    expect((await driver.last("delete_entry")).args).toEqual({ id: a.id, confirmed: true });
    expect(await driver.text(".entry.selected")).toContain("beta");
  });
});

describe("history list", () => {
  it("collapses groups out of the keyboard path and selects through the kind filter", async () => {
    const at = (h: number) => new Date(`2026-03-10T${String(h).padStart(2, "0")}:00:00`).getTime();
    const image = entry({ kind: "Image", preview: null, capturedAtMillis: at(11) });
    const text = entry({ preview: "newest text", capturedAtMillis: at(10) });
    const olderImage = entry({ kind: "Image", preview: null, capturedAtMillis: at(9) });
    const link = entry({ kind: "Link", preview: "https://example.invalid", capturedAtMillis: at(8) });
    await unlocked([image, text, olderImage, link]);
    await driver.page.getByLabel("Group by").selectOption("type");
    await driver.settle();
    expect(await driver.page.locator(".history-group-toggle").allInnerTexts()).toEqual(["▾\nImage\n2", "▾\nText\n1", "▾\nLink\n1"]);

    await driver.page.locator(".history-group-toggle", { hasText: "Text" }).click();
    await driver.page.locator(".entry").first().focus();
    await driver.page.keyboard.press("ArrowUp");
    await driver.page.keyboard.press("ArrowDown");
    await driver.page.keyboard.press("ArrowDown");
    await driver.settle();
    // From the older image the next shown entry is the link: the collapsed Text group is skipped.
    expect(await driver.text(".entry.selected")).toContain("example.invalid");

    await driver.page.getByLabel("Show").selectOption("Image");
    await driver.settle();
    expect((await driver.page.locator(".entry.selected").getAttribute("aria-pressed"))).toBe("true");
    expect(await driver.page.locator(".entry.selected time").getAttribute("datetime")).toBe(new Date(image.capturedAtMillis).toISOString());
    await driver.page.getByLabel("Show").selectOption("Files");
    await driver.settle();
    expect(await driver.count(".entry.selected")).toBe(0);
    expect(await driver.text(".empty-list")).toContain("Choose All types to see the other entries.");
    expect(await driver.count(".detail-empty")).toBe(1);
  });

  it("draws the first entries of a long page at once and the rest in the frames after", async () => {
    const many = Array.from({ length: 200 }, (_, i) => entry({ preview: `entry ${i}` }));
    await unlocked(many);
    await driver.advance(200);
    expect(await driver.count(".entry")).toBe(200);
    const found = Array.from({ length: 120 }, (_, i) => entry({ preview: `found ${i}` }));
    await driver.reply("history_query", page(found));
    await driver.page.getByPlaceholder("Search stored text").fill("found");
    await driver.advance(150);
    const first = await driver.count(".entry");
    expect(first).toBeGreaterThan(0);
    expect(first).toBeLessThan(found.length);
    expect(await driver.text(".entry.selected")).toContain("found 0");
    await driver.advance(200);
    expect(await driver.page.locator(".entry p").allInnerTexts()).toEqual(found.map((e) => e.preview));
  });

  it("keeps a long list drawn, scrolled and focused when a capture brings a new page of it", async () => {
    const many = Array.from({ length: 200 }, (_, i) => entry({ preview: `entry ${i}` }));
    await unlocked(many);
    await driver.advance(200);
    const chosen = driver.page.locator(".entry", { hasText: "entry 150" });
    await chosen.click();
    await driver.settle();
    expect(await driver.page.locator(".entry-list").evaluate((element) => element.scrollTop)).toBeGreaterThan(0);
    const at = (await chosen.boundingBox())?.y ?? NaN;

    const copied = entry({ preview: "just copied" });
    await driver.reply("history_query", page([copied, ...many.slice(0, 199)]));
    await driver.reply("vault_status", status({ epoch: "4", entryCount: 201 }));
    await driver.advance(1000 + 150);
    expect(await driver.count(".entry")).toBe(200);
    // Where it was on the screen, give or take the half pixel of a row laid out anew.
    expect(Math.abs(((await chosen.boundingBox())?.y ?? NaN) - at)).toBeLessThanOrEqual(1);
    expect(await driver.page.evaluate(() => document.activeElement?.textContent ?? "")).toContain("entry 150");
    expect(await driver.text(".entry.selected")).toContain("entry 150");
  });

  it("shows the limit line from 200 entries on", async () => {
    const many = Array.from({ length: 200 }, () => entry());
    await unlocked(many);
    expect(await driver.count(".history-limit")).toBe(1);
    await driver.reply("history_query", page(many.slice(1)));
    await driver.page.getByPlaceholder("Search stored text").fill("q");
    await driver.advance(150);
    expect(await driver.count(".history-limit")).toBe(0);
  });
});

describe("toolbar and notices", () => {
  it("focuses the search on Control+F and dismisses only a skipped count", async () => {
    await unlocked([entry()], {
      replies: { vault_status: status({ captureIssue: { key: "capture.provider", detail: "" }, captureSkippedCount: 0 }) },
    });
    await driver.page.keyboard.press("Control+f");
    expect(await driver.page.evaluate(() => (document.activeElement as HTMLInputElement).type)).toBe("search");
    expect(await driver.count(".capture-notice button")).toBe(0);
    await driver.reply("vault_status", status({ captureSkippedCount: 3 }));
    await driver.advance(1000);
    expect(await driver.text(".capture-notice")).toContain("Clipboard snapshots skipped in this session: 3.");
    await driver.reply("acknowledge_capture_notice", status());
    await driver.page.getByRole("button", { name: "Dismiss", exact: true }).click();
    await driver.settle();
    expect(await driver.count(".capture-notice")).toBe(0);
  });

  it.each([
    ["an uninitialized vault", status({ state: "uninitialized", entryCount: null })],
    ["capture that is still starting", status({ state: "locked", capturing: false, captureInitializing: true, entryCount: null })],
  ])("has no capture switch for %s", async (_name, vault) => {
    driver = await env.open("main", { replies: { vault_status: vault } });
    await driver.settle();
    expect(await driver.page.getByRole("button", { name: /capture/i }).count()).toBe(0);
  });
});

describe("language", () => {
  it("switches every text and the document language on the change event", async () => {
    await unlocked();
    expect(await driver.page.evaluate(() => document.documentElement.lang)).toBe("en-US");
    await driver.emit("tarnwick-language-changed", { preference: "de", locale: "de", error: null });
    expect(await driver.page.evaluate(() => document.documentElement.lang)).toBe("de");
    expect(await driver.text(".history-heading h2")).toBe("Verlauf der Zwischenablage");
  });
});

describe("activity", () => {
  it("reports real input at most once a second", async () => {
    await unlocked();
    for (let i = 0; i < 10; i++) {
      await driver.page.mouse.move(100 + i * 10, 200);
      await driver.advance(150);
    }
    expect((await driver.calls("record_activity")).length).toBe(2);
    // Script-made events do not count.
    await driver.advance(1000);
    await driver.page.evaluate(() => window.dispatchEvent(new PointerEvent("pointermove")));
    expect((await driver.calls("record_activity")).length).toBe(2);
  });
});
