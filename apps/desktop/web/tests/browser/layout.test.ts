// The stylesheet's decisions that a user would notice broken, measured in the rendered page.
import { afterEach, describe, expect, it } from "vitest";
import { useBrowser, type PageDriver } from "./harness";
import { detail, entry, page, status } from "./records";

const env = useBrowser();
let driver: PageDriver;
afterEach(async () => {
  await driver.close();
});

const style = (selector: string, property: string) =>
  driver.page.locator(selector).first().evaluate((el, p) => getComputedStyle(el).getPropertyValue(p), property);

describe("layout", () => {
  it("narrows the sidebar and hides the state label at the main window's minimum width", async () => {
    const long = entry({ preview: `line one\nline two\nline three\n${"x".repeat(300)}` });
    driver = await env.open("main", {
      viewport: { width: 680, height: 540 },
      replies: { vault_status: status({ entryCount: 1 }), history_query: page([long]) },
    });
    await driver.advance(200);
    expect(await style(".history-sidebar", "width")).toBe("260px");
    expect(await style(".vault-state", "display")).toBe("none");
    // A preview of many lines and a long word shows two lines inside the entry.
    const preview = await driver.page.locator(".entry p").boundingBox();
    const button = await driver.page.locator(".entry").boundingBox();
    expect(preview!.height).toBeCloseTo(39, 0);
    expect(preview!.x + preview!.width).toBeLessThanOrEqual(button!.x + button!.width);
    expect(await driver.page.evaluate(() => document.documentElement.scrollWidth)).toBe(680);
  });

  // German at the smallest main window, with notices taking room: more than fits, so it scrolls.
  it.each([
    ["setup", ".setup-page", ".clipboard-mark", status({ state: "uninitialized", entryCount: null })],
    [
      "unavailable",
      ".center-state",
      ".lock-mark",
      status({
        state: "unavailable",
        capturing: false,
        captureInitializing: true,
        entryCount: null,
        captureSkippedCount: 4,
        captureIssue: { key: "capture.provider", detail: "" },
        error: { key: "error.inUse", detail: "" },
      }),
    ],
  ])("keeps the top of the %s screen within reach when it overflows", async (_name, screen, first, vault) => {
    driver = await env.open("main", {
      viewport: { width: 680, height: 540 },
      replies: { vault_status: vault, language_settings: { preference: "de", locale: "de", error: null } },
    });
    await driver.settle();
    const { overflow, offset } = await driver.page.evaluate(
      ([s, f]) => {
        const box = document.querySelector(s)!;
        return {
          overflow: box.scrollHeight - box.clientHeight,
          offset: document.querySelector(f)!.getBoundingClientRect().top - box.getBoundingClientRect().top,
        };
      },
      [screen, first],
    );
    expect(overflow).toBeGreaterThan(0);
    expect(offset).toBeGreaterThanOrEqual(0);
  });

  it("keeps a disabled primary button in its accent colour at half opacity", async () => {
    driver = await env.open("main", { replies: { vault_status: status({ state: "uninitialized", entryCount: null }) } });
    await driver.settle();
    const submit = driver.page.getByRole("button", { name: "Create vault" });
    await submit.hover({ force: true });
    expect(await submit.evaluate((el) => getComputedStyle(el).backgroundColor)).toBe("rgb(36, 101, 91)");
    expect(await submit.evaluate((el) => getComputedStyle(el).opacity)).toBe("0.5");
  });

  it("spaces the auto-lock rows and the screen-capture disclosure of the settings window as drawn", async () => {
    driver = await env.open("settings");
    await driver.page.locator("#tab-security").click();
    await driver.settle();
    expect(await style(".auto-lock-settings label", "column-gap")).toBe("16px");
    expect(await style(".auto-lock-settings label", "grid-template-columns")).toMatch(/ 160px$/);
    expect(await style(".settings-disclosure p", "margin-top")).toBe("10px");
  });

  it("shows a small picture at its own size and a wide one no wider than its column", async () => {
    const [small, wide] = [entry({ kind: "Image", preview: null }), entry({ kind: "Image", preview: null })];
    driver = await env.open("main", {
      replies: { vault_status: status({ entryCount: 2 }), history_query: page([small, wide]) },
    });
    const picture = (width: number, height: number) =>
      driver.page.evaluate(([w, h]) => {
        const canvas = document.createElement("canvas");
        [canvas.width, canvas.height] = [w, h];
        return canvas.toDataURL("image/png");
      }, [width, height]);
    const showing = async (url: string) => {
      const shown = detail(small);
      shown.representations[0] = { ...shown.representations[0], text: null, imageDataUrl: url };
      return shown;
    };
    await driver.replyBy("entry_detail", "id", {
      [small.id]: await showing(await picture(120, 80)),
      [wide.id]: { ...(await showing(await picture(2000, 100))), entry: wide },
    });
    await driver.advance(200);
    const image = () => driver.page.locator(".representation img").boundingBox();
    expect(await image()).toMatchObject({ width: 120, height: 80 });
    await driver.page.locator(".entry").nth(1).click();
    // A detail is shown once the frame drawn with its selection is on the screen.
    await driver.advance(50);
    const column = await driver.page.locator(".representation").boundingBox();
    expect((await image())!.width).toBeCloseTo(column!.width, 0);
  });

  it.each([
    ["en-US", 960, 760],
    ["de", 960, 760],
  ])("keeps a sensitive entry's actions on one row and its date on one line in %s at %i pixels", async (locale, width, height) => {
    const secret = entry({ protection: "sensitive", preview: "password=[REDACTED]" });
    driver = await env.open("main", {
      viewport: { width, height },
      replies: {
        vault_status: status({ entryCount: 1 }),
        history_query: page([secret]),
        language_settings: { preference: locale, locale, error: null },
      },
    });
    await driver.replyBy("entry_detail", "id", { [secret.id]: detail(secret) });
    await driver.advance(200);
    const buttons = await driver.page.locator(".detail-actions button").evaluateAll((els) =>
      els.map((el) => {
        const box = el.getBoundingClientRect();
        return { top: box.top, height: box.height };
      }),
    );
    expect(buttons).toHaveLength(4);
    expect(new Set(buttons.map((b) => b.top)).size).toBe(1);
    expect(new Set(buttons.map((b) => b.height)).size).toBe(1);
    const date = await driver.page.locator(".detail-toolbar p").evaluate((el) => ({
      height: el.getBoundingClientRect().height,
      line: parseFloat(getComputedStyle(el).lineHeight) || 16,
    }));
    expect(date.height).toBeLessThan(date.line * 1.5);
    // The protection label stands apart from the sentence after it.
    expect(await driver.text(".protection-notice strong")).not.toBe("");
  });

  it("sets a sensitive entry's actions in an even grid in the narrowest window", async () => {
    const secret = entry({ protection: "sensitive", preview: "password=[REDACTED]" });
    driver = await env.open("main", {
      viewport: { width: 680, height: 540 },
      replies: { vault_status: status({ entryCount: 1 }), history_query: page([secret]) },
    });
    await driver.replyBy("entry_detail", "id", { [secret.id]: detail(secret) });
    await driver.advance(200);
    const boxes = await driver.page.locator(".detail-actions button").evaluateAll((els) =>
      els.map((el) => el.getBoundingClientRect()).map((b) => [Math.round(b.left), Math.round(b.top), Math.round(b.width)]),
    );
    expect(new Set(boxes.map(([left]) => left)).size).toBe(2);
    expect(new Set(boxes.map(([, top]) => top)).size).toBe(2);
    expect(new Set(boxes.map(([, , w]) => w)).size).toBe(1);
  });

  it("brings opened technical details into sight above the update window's buttons", async () => {
    driver = await env.open("updates", {
      replies: { take_update_request: true },
      failures: { check_updates: { key: "updates.error", detail: "The update service could not be reached.\n".repeat(4) } },
    });
    await driver.settle();
    await driver.page.locator(".technical-details summary").click();
    await driver.settle();
    const details = (await driver.page.locator(".technical-details p").boundingBox())!;
    const actions = (await driver.page.locator(".toolbar-actions").boundingBox())!;
    expect(details.y + details.height).toBeLessThanOrEqual(actions.y);
    expect(details.y).toBeGreaterThanOrEqual(0);
  });

  it("reserves the update status line so the buttons stay put", async () => {
    driver = await env.open("updates", {
      replies: {
        take_update_request: true,
        check_updates: { state: "incompatible", latestVersion: "0.5.0", latestBuild: null, minimumMacos: "13.0" },
      },
    });
    await driver.settle();
    expect(await style("#update-status", "min-height")).toBe("38px");
  });
});
