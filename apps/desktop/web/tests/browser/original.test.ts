// Revealing and copying originals of protected entries, and the guard around a shown original.
import { afterEach, describe, expect, it } from "vitest";
import { useBrowser, type PageDriver } from "./harness";
import { detail, desktop, entry, page, status } from "./records";

const env = useBrowser();
let driver: PageDriver;
afterEach(async () => {
  expect(driver.errors).toEqual([]);
  await driver.close();
});

const secret = entry({ protection: "sensitive", preview: "password=[REDACTED]" });
const plain = entry({ preview: "just text" });
const GRANT = "ab".repeat(16);
const ORIGINAL = "password=hunter2hunter2";

async function open(developmentBuild = false) {
  driver = await env.open("main", {
    replies: {
      vault_status: status({ entryCount: 2 }),
      history_query: page([secret, plain]),
      desktop_settings: desktop({ developmentBuild }),
      prepare_original_entry: { epoch: "4", grant: GRANT },
      claim_original_entry: detail(secret, {}, ORIGINAL),
    },
  });
  await driver.replyBy("entry_detail", "id", { [secret.id]: detail(secret), [plain.id]: detail(plain) });
  await driver.advance(200);
  expect(await driver.text(".entry.selected")).toContain("password=[REDACTED]");
}

const revealButton = () => driver.page.locator(".detail-actions button", { hasText: /Show original|Hide original/ });
const shownText = () => driver.text(".representation pre");

async function reveal() {
  await revealButton().click();
  await driver.settle();
  expect(await shownText()).toBe(ORIGINAL);
}

describe("revealing an original", () => {
  it("asks with the grant's arguments, shows the original and hides it after 15 seconds", async () => {
    await open();
    await reveal();
    expect((await driver.last("prepare_original_entry")).args).toEqual({ id: secret.id, copy: false });
    expect((await driver.last("claim_original_entry")).args).toEqual({ id: secret.id, grant: GRANT, copy: false });
    expect(await revealButton().innerText()).toBe("Hide original");
    expect(await driver.text(".protection-notice")).toContain("hides after 15 seconds");
    await driver.advance(14900);
    expect(await shownText()).toBe(ORIGINAL);
    await driver.advance(100);
    expect(await shownText()).toBe("password=[REDACTED]");
    expect(await revealButton().innerText()).toBe("Show original");
  });

  it.each([
    ["the window loses focus", async () => void (await driver.page.evaluate(() => window.dispatchEvent(new Event("blur"))))],
    ["the document is hidden", async () => {
      await driver.page.evaluate(() => {
        Object.defineProperty(document, "hidden", { configurable: true, get: () => true });
        document.dispatchEvent(new Event("visibilitychange"));
      });
    }],
    ["another window of the app opens", () => driver.emit("tarnwick-conceal")],
    ["the history is opened", () => driver.emit("tarnwick-open-history")],
    ["another entry is chosen", () => driver.page.locator(".entry", { hasText: "just text" }).click()],
  ])("hides a shown original when %s", async (_name, trigger) => {
    await open();
    await reveal();
    await trigger();
    // A detail is shown once the frame drawn with its selection is on the screen.
    await driver.advance(50);
    expect(await driver.page.locator(".representations").innerText()).not.toContain(ORIGINAL);
  });

  it.each([
    ["focus is lost while the claim is on its way", "claim", async () => void (await driver.page.evaluate(() => window.dispatchEvent(new Event("blur"))))],
    ["the tab is switched while the prompt is up", "prepare", () => driver.page.getByRole("button", { name: "Diagnostics" }).click()],
    ["a window of the app opens while the prompt is up", "prepare", () => driver.emit("tarnwick-conceal")],
    ["a window of the app opens while the claim is on its way", "claim", () => driver.emit("tarnwick-conceal")],
    ["the window is elsewhere when the grant arrives", "prepare", async () => void (await driver.page.evaluate(() => (document.hasFocus = () => false)))],
  ])("abandons the flow silently when %s", async (_name, step, trigger) => {
    await open(true);
    await driver.hold(step === "prepare" ? "prepare_original_entry" : "claim_original_entry");
    await revealButton().click();
    await driver.settle();
    if (step === "claim") expect((await driver.pending("claim_original_entry")).length).toBe(1);
    await trigger();
    await driver.settle();
    const [held] = await driver.pending(step === "prepare" ? "prepare_original_entry" : "claim_original_entry");
    await driver.resolve(held.id, step === "prepare" ? { epoch: "4", grant: GRANT } : detail(secret, {}, ORIGINAL));
    // A flow whose grant came while the window was elsewhere waits two seconds for the focus.
    await driver.advance(2000);
    await driver.page.getByRole("button", { name: "History", exact: true }).click();
    await driver.settle();
    expect(await driver.page.locator(".vault-app").innerText()).not.toContain(ORIGINAL);
    if (step === "prepare") expect(await driver.calls("claim_original_entry")).toEqual([]);
    expect(await driver.count(".notice")).toBe(0);
  });

  it("claims once the focus comes back from the authentication dialog after the grant", async () => {
    await open();
    await driver.hold("prepare_original_entry");
    await revealButton().click();
    await driver.settle();
    const [prepare] = await driver.pending("prepare_original_entry");
    await driver.page.evaluate(() => (document.hasFocus = () => false));
    await driver.resolve(prepare.id, { epoch: "4", grant: GRANT });
    await driver.advance(1500);
    expect(await driver.calls("claim_original_entry")).toEqual([]);
    await driver.page.evaluate(() => {
      document.hasFocus = () => true;
      window.dispatchEvent(new Event("focus"));
    });
    await driver.settle();
    expect(await shownText()).toBe(ORIGINAL);
  });

  // The optimistic lock of the Lock button, and a lock the page hears of through its status poll.
  it.each([
    ["the Lock button", () => driver.page.getByRole("button", { name: "Lock", exact: true }).click()],
    ["a poll that finds the vault locked", async () => {
      await driver.reply("vault_status", status({ state: "locked", epoch: "5", entryCount: null }));
      await driver.advance(1000);
    }],
  ])("forgets a shown original when the vault locks by %s", async (_name, lock) => {
    await open();
    await reveal();
    await lock();
    await driver.settle();
    expect(await driver.text(".center-state h1")).toBe("Your vault is locked");
    // Unlocked again: the entry shows masked, and showing its original asks anew.
    await driver.replyBy("entry_detail", "id", { [secret.id]: detail(secret, { epoch: "7" }) });
    await driver.reply("history_query", page([secret, plain], "7"));
    await driver.reply("vault_status", status({ epoch: "7", entryCount: 2 }));
    await driver.advance(1200);
    expect(await shownText()).toBe("password=[REDACTED]");
    expect(await revealButton().innerText()).toBe("Show original");
    await revealButton().click();
    await driver.settle();
    expect((await driver.calls("prepare_original_entry")).length).toBe(2);
  });

  it("shows a claim for another entry or epoch nowhere", async () => {
    await open();
    await driver.reply("claim_original_entry", detail(secret, { epoch: "3" }, ORIGINAL));
    await revealButton().click();
    await driver.settle();
    expect(await shownText()).toBe("password=[REDACTED]");
  });
});

describe("the copy guard", () => {
  const dispatch = (selector: string, type: string) =>
    driver.page.locator(selector).first().evaluate((element, kind) => {
      const event =
        kind === "copy" || kind === "cut"
          ? new ClipboardEvent(kind, { bubbles: true, cancelable: true })
          : kind === "dragstart"
            ? new DragEvent(kind, { bubbles: true, cancelable: true })
            : new MouseEvent(kind, { bubbles: true, cancelable: true });
      element.dispatchEvent(event);
      return event.defaultPrevented;
    }, type);
  const clearSelection = () => driver.page.evaluate(() => document.getSelection()?.removeAllRanges());

  it("blocks copy, cut, drag and the context menu around a shown original, and only then", async () => {
    await open();
    expect(await dispatch(".representation pre", "contextmenu")).toBe(false);
    await clearSelection();
    expect(await dispatch("body", "copy")).toBe(false);

    await reveal();
    await clearSelection();
    expect(await dispatch("body", "copy")).toBe(true);
    expect(await dispatch("body", "cut")).toBe(true);
    expect(await dispatch(".representation pre", "contextmenu")).toBe(true);
    expect(await dispatch(".representation pre", "dragstart")).toBe(true);
    await driver.settle();
    expect(await driver.text(".notice")).toContain("Use Copy Original to copy protected content");

    // A selection in the original is blocked wherever the copy starts.
    await driver.page.locator(".representation pre").selectText();
    expect(await dispatch("body", "copy")).toBe(true);

    // Text of the search field and of the history list still copies.
    await driver.page.getByPlaceholder("Search stored text").fill("hunter");
    await driver.page.getByPlaceholder("Search stored text").selectText();
    expect(await dispatch(".search-field input", "copy")).toBe(false);
    await driver.page.locator(".entry p").first().selectText();
    expect(await dispatch(".entry p", "copy")).toBe(false);
  });
});

describe("the selection guard", () => {
  // Whether the page's selection covers any of the shown detail. Its text is no answer: under
  // "user-select: none" it reads "" while the range still covers the original.
  const selectionOverDetail = () =>
    driver.page.evaluate(() => {
      const selection = document.getSelection()!;
      const container = document.querySelector(".representations")!;
      for (let i = 0; i < selection.rangeCount; i++) {
        const range = selection.getRangeAt(i);
        if (!range.collapsed && range.intersectsNode(container)) return true;
      }
      return false;
    });

  // Whether a selection may begin at the first match: the engine's own "selectstart".
  const selectStart = (selector: string) =>
    driver.page.locator(selector).first().evaluate((element) => {
      const target = element.firstChild ?? element;
      const event = new Event("selectstart", { bubbles: true, cancelable: true });
      target.dispatchEvent(event);
      return !event.defaultPrevented;
    });

  it("lets no selection begin outside the text fields while an original is shown", async () => {
    await open();
    expect(await selectStart(".representation pre")).toBe(true);
    await reveal();
    expect(await selectStart(".representation pre")).toBe(false);
    expect(await selectStart(".entry p")).toBe(false);
    expect(await selectStart("body")).toBe(false);
    expect(await selectStart(".search-field input")).toBe(true);
    await revealButton().click();
    await driver.settle();
    expect(await selectStart(".representation pre")).toBe(true);
  });

  it("clears the selection left on the masked text before the original replaces it", async () => {
    await open();
    await driver.page.locator(".representation pre").selectText();
    expect(await selectionOverDetail()).toBe(true);
    await reveal();
    expect(await selectionOverDetail()).toBe(false);
  });

  it("drops a selection over the original when it hides it", async () => {
    await open();
    await reveal();
    // Made by script, as no gesture can while the original shows.
    await driver.page.evaluate(() => document.getSelection()!.selectAllChildren(document.querySelector(".representation pre")!));
    expect(await selectionOverDetail()).toBe(true);
    await revealButton().click();
    await driver.settle();
    expect(await shownText()).toBe("password=[REDACTED]");
    expect(await selectionOverDetail()).toBe(false);
  });
});

describe("copying", () => {
  it("copies masked text of a protected entry and the original through authentication", async () => {
    await open();
    await driver.reply("copy_entry", null);
    await driver.page.getByRole("button", { name: "Copy protected text" }).click();
    await driver.settle();
    expect((await driver.last("copy_entry")).args).toEqual({ id: secret.id });
    expect(await driver.text(".notice")).toContain("Protected plain text copied.");

    await driver.reply("claim_original_entry", null);
    await driver.page.getByRole("button", { name: "Copy original" }).click();
    await driver.settle();
    expect((await driver.last("claim_original_entry")).args).toEqual({ id: secret.id, grant: GRANT, copy: true });
    expect(await driver.text(".notice")).toContain("Original clipboard formats copied.");
  });

  // A record whose texts could not all be checked comes as an unscanned entry without texts: it
  // shows and copies only its protected form, and says so.
  it("shows and copies a withheld text only in its protected form", async () => {
    const withheld = entry({ protection: "unscanned", preview: null });
    driver = await env.open("main", {
      replies: {
        vault_status: status({ entryCount: 1 }),
        history_query: page([withheld]),
        entry_detail: detail(withheld, {}, null),
        copy_entry: null,
      },
    });
    await driver.advance(200);
    expect(await driver.text(".entry.selected .protection-badge")).toBe("Not scanned");
    expect(await driver.text(".protection-notice strong")).toBe("Not scanned");
    expect(await driver.text(".representation")).toContain("Original native bytes are stored.");
    expect(await driver.page.locator(".detail-actions button").allInnerTexts()).toEqual([
      "Copy protected text",
      "Show original",
      "Copy original",
      "Delete",
    ]);
    await driver.page.getByRole("button", { name: "Copy protected text" }).click();
    await driver.settle();
    expect((await driver.last("copy_entry")).args).toEqual({ id: withheld.id });
    expect(await driver.calls("prepare_original_entry")).toEqual([]);
    expect(await driver.text(".notice")).toContain("Protected plain text copied.");
  });

  it("copies an unscanned image only through authentication, also with Enter", async () => {
    const image = entry({ kind: "Image", protection: "unscanned", preview: null });
    driver = await env.open("main", {
      replies: {
        vault_status: status({ entryCount: 1 }),
        history_query: page([image]),
        prepare_original_entry: { epoch: "4", grant: GRANT },
        claim_original_entry: null,
      },
    });
    await driver.replyBy("entry_detail", "id", { [image.id]: detail(image) });
    await driver.advance(200);
    expect(await driver.page.locator(".detail-actions button").allInnerTexts()).toEqual([
      "Copy original",
      "Show original",
      "Delete",
    ]);
    await driver.page.locator(".entry").focus();
    await driver.page.keyboard.press("Enter");
    await driver.settle();
    expect((await driver.last("prepare_original_entry")).args).toEqual({ id: image.id, copy: true });
    expect(await driver.calls("copy_entry")).toEqual([]);
  });
});
