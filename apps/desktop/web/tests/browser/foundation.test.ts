import type { Browser } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { launchBrowser, openPage, servePage, type Served } from "./harness";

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

describe("the page in its four windows", () => {
  it.each([
    ["main", ".vault-app"],
    ["settings", ".app-window.settings-window"],
    ["about", ".app-window.about-window"],
    ["updates", ".app-window.updates-window"],
  ])("routes the %s label to its view", async (label, root) => {
    const driver = await openPage(browser, served, label);
    try {
      expect(await driver.page.locator(root).count()).toBe(1);
      expect((driver as unknown as { errors: string[] }).errors).toEqual([]);
    } finally {
      await driver.close();
    }
  });
});
