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

  it("runs under the application's content security policy", async () => {
    driver = await env.open("main");
    expect(env.served.csp).toContain("script-src 'self'");
    const outcome = await driver.page.evaluate(async (origin) => {
      const inline = document.createElement("script");
      inline.textContent = "window.__inlineRan = true;";
      document.body.append(inline);
      const fetched = await fetch(`${origin}/index.html`).then(
        () => "connected",
        () => "refused",
      );
      const image = new Image();
      const loaded = await new Promise((resolve) => {
        image.onload = () => resolve(true);
        image.onerror = () => resolve(false);
        image.src =
          "data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAQAAAC1HAwCAAAAC0lEQVR42mNkYAAAAAYAAjCB0C8AAAAASUVORK5CYII=";
      });
      return { inline: (window as { __inlineRan?: boolean }).__inlineRan === true, fetched, loaded };
    }, env.served.origin);
    expect(outcome).toEqual({ inline: false, fetched: "refused", loaded: true });
  });
});
