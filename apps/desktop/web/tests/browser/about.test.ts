// The about and software-update windows against the mock bridge.
import { afterEach, describe, expect, it } from "vitest";
import { useBrowser, type PageDriver } from "./harness";
import { appInfo } from "./records";

const env = useBrowser();
let driver: PageDriver;
afterEach(async () => {
  expect(driver.errors).toEqual([]);
  await driver.close();
});

const PAYLOAD = `<img src=x onerror="window.__injected=1"><b class="injected">x</b>`;
const AVAILABLE = { state: "available", latestVersion: "0.5.0", latestBuild: "51", minimumMacos: "13.0" };
const buttons = () => driver.page.locator(".toolbar-actions button").allInnerTexts();

describe("about window", () => {
  it("shows the name, version, build and copyright as text", async () => {
    driver = await env.open("about", {
      replies: { app_info: appInfo({ name: `Tarnwick ${PAYLOAD}`, buildNumber: PAYLOAD, copyright: PAYLOAD }) },
    });
    await driver.settle();
    expect(await driver.text("h1")).toBe(`Tarnwick ${PAYLOAD}`);
    expect(await driver.text("[data-testid=installed-version]")).toBe(`Version 0.4.0 (${PAYLOAD})`);
    expect(await driver.text(".about-copyright")).toBe(`© ${PAYLOAD}`);
    expect(await driver.count(".injected")).toBe(0);
  });

  it.each([null, ""])("shows the version alone for a build number of %j", async (buildNumber) => {
    driver = await env.open("about", { replies: { app_info: appInfo({ buildNumber, copyright: null }) } });
    await driver.settle();
    expect(await driver.text("[data-testid=installed-version]")).toBe("Version 0.4.0");
    expect(await driver.count(".about-copyright")).toBe(0);
  });

  it("closes on Escape unless another handler took it, and opens the updates window", async () => {
    driver = await env.open("about", { replies: { close_surface: null, open_surface: null } });
    await driver.page.evaluate(() =>
      window.addEventListener("keydown", (event) => event.key === "Escape" && event.preventDefault(), {
        capture: true,
        once: true,
      }),
    );
    await driver.page.keyboard.press("Escape");
    await driver.settle();
    expect(await driver.calls("close_surface")).toEqual([]);
    await driver.page.keyboard.press("Escape");
    await driver.settle();
    expect((await driver.calls("close_surface")).length).toBe(1);
    await driver.page.getByRole("button", { name: "Check for Updates…" }).click();
    await driver.settle();
    expect((await driver.last("open_surface")).args).toEqual({ surface: "updates" });
  });
});

describe("software-update window", () => {
  it("checks once per request, never two at a time, and shows feed versions as text", async () => {
    driver = await env.open("updates", { replies: { take_update_request: true }, held: ["check_updates"] });
    await driver.settle();
    expect((await driver.calls("check_updates")).length).toBe(1);
    expect(await driver.text("#update-status")).toBe("Checking for updates…");
    // Another opening while the check runs consumes the request and starts nothing.
    await driver.emit("tarnwick-update-requested");
    expect((await driver.calls("take_update_request")).length).toBe(2);
    expect((await driver.calls("check_updates")).length).toBe(1);
    const [check] = await driver.pending("check_updates");
    await driver.resolve(check.id, { ...AVAILABLE, latestVersion: PAYLOAD, minimumMacos: null });
    expect(await driver.text("#update-status")).toBe(`Version ${PAYLOAD} is available.`);
    expect(await driver.count(".injected")).toBe(0);
    await driver.emit("tarnwick-update-requested");
    expect((await driver.calls("check_updates")).length).toBe(2);
  });

  it("fills both placeholders of an incompatible release and leaves a missing one empty", async () => {
    driver = await env.open("updates", {
      replies: { take_update_request: true, check_updates: { ...AVAILABLE, state: "incompatible", minimumMacos: null } },
    });
    await driver.settle();
    const line = await driver.page.locator("#update-status").textContent();
    expect(line).toBe("Version 0.5.0 needs a compatible Mac and macOS  or later.");
  });

  it.each([
    ["web", AVAILABLE, ["Check for updates", "Open download page", "Release notes"], "download-update"],
    ["web", { ...AVAILABLE, state: "up_to_date" }, ["Check for updates", "Release notes"], "check-updates"],
    ["store", null, ["Open App Store", "Open TestFlight", "Release notes"], null],
    ["unknown", null, ["Check for updates", "Release notes"], "check-updates"],
  ])("a %s build with %j offers its actions", async (channel, result, expected, primary) => {
    driver = await env.open("updates", {
      replies: { app_info: appInfo({ channel }), take_update_request: result !== null, check_updates: result },
    });
    await driver.settle();
    expect(await buttons()).toEqual(expected);
    const emphasized = await driver.page.locator(".toolbar-actions .primary").evaluateAll((els) => els.map((e) => e.id));
    expect(emphasized).toEqual(primary ? [primary] : []);
  });

  it("shows a failed check and keeps the button usable", async () => {
    driver = await env.open("updates", {
      replies: { take_update_request: true },
      failures: { check_updates: { key: "updates.error", detail: "An update check is already running." } },
    });
    await driver.settle();
    expect(await driver.text(".settings-notice")).toContain("Could not check for updates.");
    expect(await driver.text("#update-status")).toBe("Check for updates whenever you like.");
    expect(await driver.page.locator("#check-updates").isEnabled()).toBe(true);
  });

  it("scrolls the buttons into sight when the failure notice pushes them past the window's edge", async () => {
    // Shorter than the window, as the failure notice with taller fonts makes it in effect.
    driver = await env.open("updates", {
      viewport: { width: 500, height: 280 },
      replies: { take_update_request: true },
      failures: { check_updates: { key: "updates.error", detail: "An update check is already running." } },
    });
    await driver.settle();
    const box = await driver.page.locator(".toolbar-actions").boundingBox();
    expect(box).not.toBeNull();
    expect(box!.y + box!.height).toBeLessThanOrEqual(280);
  });
});
