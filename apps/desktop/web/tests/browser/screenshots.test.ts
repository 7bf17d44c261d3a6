// The four windows at their window sizes, in English and Japanese, as a person would see them.
// The pictures land in TARNWICK_SCREENSHOT_DIR for a look; the checks catch what breaks layout.
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import type { Browser } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { launchBrowser, openPage, servePage, SIZES, type Served } from "./harness";
import { detail, entry, page, status } from "./records";

const OUT = process.env.TARNWICK_SCREENSHOT_DIR;

let served: Served;
let browser: Browser;
beforeAll(async () => {
  served = await servePage();
  browser = await launchBrowser();
});
afterAll(async () => {
  await browser?.close();
  await served?.close();
});

const text = entry({ preview: "Meeting notes:\nbring the signed contract\nand the budget sheet", formatCount: 3 });
const secret = entry({
  kind: "Text",
  protection: "sensitive",
  preview: "password=[REDACTED]",
  capturedAtMillis: new Date("2026-03-10T09:15:00").getTime(),
});
const image = entry({ kind: "Image", preview: null, capturedAtMillis: new Date("2026-03-09T18:40:00").getTime() });

function mainReplies() {
  return {
    vault_status: status({ entryCount: 3, captureSkippedCount: 2 }),
    history_query: page([text, secret, image]),
    entry_detail: detail(text),
  };
}

const WINDOWS: Array<[string, Record<string, unknown>]> = [
  ["main", mainReplies()],
  ["settings", {}],
  ["about", {}],
  [
    "updates",
    {
      take_update_request: true,
      check_updates: { state: "available", latestVersion: "0.5.0", latestBuild: "51", minimumMacos: null },
    },
  ],
];

describe.each(["en-US", "ja"])("the windows in %s", (locale) => {
  it.each(WINDOWS)("%s fits its window", async (label, replies) => {
    const driver = await openPage(browser, served, label, {
      replies: { ...replies, language_settings: { preference: locale, locale, error: null } },
    });
    try {
      await driver.advance(400);
      const { page: tab } = driver;
      expect(await tab.evaluate(() => document.documentElement.lang)).toBe(locale);
      // Nothing pushes the window wider than it is.
      const overflow = await tab.evaluate(() => document.documentElement.scrollWidth - window.innerWidth);
      expect(overflow).toBeLessThanOrEqual(0);
      if (OUT) {
        mkdirSync(OUT, { recursive: true });
        const size = SIZES[label as keyof typeof SIZES];
        await tab.screenshot({ path: join(OUT, `${label}-${locale}-${size.width}x${size.height}.png`) });
      }
    } finally {
      await driver.close();
    }
  });
});
