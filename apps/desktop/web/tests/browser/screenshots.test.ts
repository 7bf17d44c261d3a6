// The four windows at their window sizes, in English and Japanese, and the set-up screen at the
// main window's smallest size in every language, as a person would see them. The pictures land in
// TARNWICK_SCREENSHOT_DIR for a look; the checks catch what breaks layout.
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { describe, expect, it } from "vitest";
import { SIZES, useBrowser } from "./harness";
import { detail, entry, page, status } from "./records";

const OUT = process.env.TARNWICK_SCREENSHOT_DIR;

const env = useBrowser();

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

// Each window, and the other screens of the two larger ones: [label, view name, replies, pane].
const WINDOWS: Array<[string, string, Record<string, unknown>, string?]> = [
  ["main", "history", mainReplies()],
  ["main", "setup", { vault_status: status({ state: "uninitialized", entryCount: null }) }],
  ["main", "locked", { vault_status: status({ state: "locked", entryCount: null, captureSkippedCount: 1 }) }],
  ["settings", "general", {}],
  ["settings", "security", {}, "security"],
  ["settings", "shortcuts", {}, "shortcuts"],
  ["about", "about", {}],
  [
    "updates",
    "available",
    {
      take_update_request: true,
      check_updates: { state: "available", latestVersion: "0.5.0", latestBuild: "51", minimumMacos: null },
    },
  ],
];

describe.each(["en-US", "ja"])("the windows in %s", (locale) => {
  it.each(WINDOWS)("%s (%s) fits its window", async (label, view, replies, pane) => {
    const driver = await env.open(label, {
      replies: { ...replies, language_settings: { preference: locale, locale, error: null } },
    });
    try {
      await driver.advance(400);
      const { page: tab } = driver;
      if (pane) {
        await tab.locator(`#tab-${pane}`).click();
        await driver.advance(100);
      }
      expect(await tab.evaluate(() => document.documentElement.lang)).toBe(locale);
      // Nothing pushes the window wider than it is.
      const overflow = await tab.evaluate(() => document.documentElement.scrollWidth - window.innerWidth);
      expect(overflow).toBeLessThanOrEqual(0);
      if (OUT) {
        mkdirSync(OUT, { recursive: true });
        const size = SIZES[label as keyof typeof SIZES];
        await tab.screenshot({ path: join(OUT, `${label}-${view}-${locale}-${size.width}x${size.height}.png`) });
      }
    } finally {
      await driver.close();
    }
  });
});

// Where the title starts a new line other than after a space or its own line break: a break inside
// a word, "履 / 歴". Chinese and Japanese write no spaces, so a column too narrow for a line breaks
// them anywhere.
function breaksInsideWords(selector: string): string[] {
  const node = document.querySelector(selector)!.firstChild as Text;
  const text = node.data;
  const range = document.createRange();
  const breaks: string[] = [];
  let top: number | null = null;
  for (let i = 0; i < text.length; i++) {
    if (/\s/u.test(text[i])) continue;
    range.setStart(node, i);
    range.setEnd(node, i + 1);
    // WebKit gives the first character after a line break a second, empty box at the end of the
    // line before: its own box is the last one with a width.
    const boxes = Array.from(range.getClientRects()).filter((box) => box.width > 0);
    if (boxes.length === 0) continue;
    const next = boxes[boxes.length - 1].top;
    if (top !== null && next > top + 1 && !/\s/u.test(text[i - 1])) {
      breaks.push(`${text.slice(Math.max(0, i - 3), i)} / ${text.slice(i, i + 3)}`);
    }
    top = next;
  }
  return breaks;
}

describe("the set-up screen at the main window's smallest size", () => {
  it.each(["en-US", "vi", "ja", "zh-Hans", "ko", "es", "fr", "de"])("breaks no word of the %s title", async (locale) => {
    const driver = await env.open("main", {
      viewport: { width: 680, height: 540 },
      replies: {
        vault_status: status({ state: "uninitialized", entryCount: null }),
        language_settings: { preference: locale, locale, error: null },
      },
    });
    try {
      await driver.advance(400);
      const { page: tab } = driver;
      expect(await tab.evaluate(() => document.documentElement.lang)).toBe(locale);
      expect(await tab.evaluate(breaksInsideWords, ".setup-intro h1")).toEqual([]);
      expect(await tab.evaluate(() => document.documentElement.scrollWidth - window.innerWidth)).toBeLessThanOrEqual(0);
      if (OUT) {
        mkdirSync(OUT, { recursive: true });
        await tab.screenshot({ path: join(OUT, `main-setup-${locale}-680x540.png`) });
      }
    } finally {
      await driver.close();
    }
  });
});
