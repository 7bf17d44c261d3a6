import { afterEach, describe, expect, it } from "vitest";
import { useBrowser, type PageDriver } from "./harness";

const env = useBrowser();
let driver: PageDriver | undefined;
afterEach(async () => {
  await driver?.close();
  driver = undefined;
});

describe("the page in its windows", () => {
  it.each([
    ["main", ".vault-app"],
    ["settings", ".app-window.settings-window"],
    ["about", ".app-window.about-window"],
    ["updates", ".app-window.updates-window"],
  ])("routes the %s label to its view", async (label, root) => {
    driver = await env.open(label);
    expect(await driver.count(root)).toBe(1);
    expect(driver.errors).toEqual([]);
  });

  it("renders nothing for an unknown label, without failing, but still follows the language", async () => {
    driver = await env.open("diagnostics");
    expect(await driver.page.evaluate(() => document.getElementById("root")?.childElementCount)).toBe(0);
    expect(driver.errors).toEqual([]);
    expect((await driver.calls()).map((call) => call.cmd)).toEqual(["language_settings"]);
  });
});
