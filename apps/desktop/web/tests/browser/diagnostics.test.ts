// The diagnostics view of the main window (development builds only) against a mocked bridge:
// its start-up calls, the rules that disable its buttons, the confirmation dialog, and what it
// shows of answers and failures.
import { afterEach, describe, expect, it } from "vitest";
import { useBrowser, type OpenOptions, type PageDriver } from "./harness";
import { desktop } from "./records";

const env = useBrowser();
let driver: PageDriver;
afterEach(async () => {
  expect(driver.errors).toEqual([]);
  await driver.close();
});

const DEBUG_ONLY = "Native P0 probes are only available in debug builds.";
const ACCOUNT = "p0-0123456789abcdef0123456789abcdef";

// The main window of a development build on its Diagnostics tab.
async function diagnostics(options: OpenOptions = {}) {
  driver = await env.open("main", {
    ...options,
    replies: {
      desktop_settings: desktop({ developmentBuild: true }),
      platform_name: "macos",
      pending_native_probes: [],
      device_preflight: ["preflight line"],
      ...options.replies,
    },
  });
  await driver.page.getByRole("button", { name: "Diagnostics" }).click();
  await driver.settle();
  return driver;
}

const button = (name: string) => driver.page.getByRole("button", { name, exact: true });
const disabled = async (...names: string[]) => Promise.all(names.map((name) => button(name).isDisabled()));
const alertText = () => driver.page.locator(".diagnostic-page [role=alert]").allInnerTexts();
const dialogOpen = () => driver.page.locator("dialog[aria-labelledby=confirmation-heading]").evaluate((d) => (d as HTMLDialogElement).open);
const results = (heading: string) =>
  driver.page.locator(`section[aria-labelledby=${heading}] li`).allInnerTexts();
const CARDS = ["Run offline checks", "Check private capture", "Check this device"];

describe("start-up", () => {
  it("has no Diagnostics tab outside a development build", async () => {
    driver = await env.open("main");
    expect(await driver.page.getByRole("button", { name: "Diagnostics" }).count()).toBe(0);
    expect(await driver.calls("platform_name")).toEqual([]);
  });

  it("asks three things at once and enables each card as its answers arrive", async () => {
    await diagnostics({ held: ["platform_name", "pending_native_probes", "device_preflight"] });
    const pending = await Promise.all(["platform_name", "pending_native_probes", "device_preflight"].map((c) => driver.pending(c)));
    expect(pending.map((calls) => calls.length)).toEqual([1, 1, 1]);
    expect(await disabled(...CARDS)).toEqual([false, true, true]);
    expect(await driver.text("section[aria-labelledby=native-heading]")).toContain("Checking native access requirements…");

    await driver.resolve(pending[0][0].id, "macos");
    expect(await disabled(...CARDS)).toEqual([false, false, true]);
    await driver.resolve(pending[2][0].id, ["the lines are not shown"]);
    expect(await disabled(...CARDS)).toEqual([false, false, false]);
    const device = await driver.text("section[aria-labelledby=native-heading]");
    expect(device).toContain("Protected store query available.");
    expect(device).not.toContain("the lines are not shown");
    await driver.resolve(pending[1][0].id, []);
    expect(await driver.count("#cleanup-heading")).toBe(0);
    expect(await alertText()).toEqual([]);
  });

  it("leaves only the offline card usable on another platform", async () => {
    await diagnostics({ replies: { platform_name: "linux" } });
    expect(await disabled(...CARDS)).toEqual([false, true, true]);
  });

  it("shows the failure that arrives last and keeps the device card waiting", async () => {
    await diagnostics({ held: ["platform_name", "device_preflight"] });
    const [platform] = await driver.pending("platform_name");
    const [preflight] = await driver.pending("device_preflight");
    await driver.reject(preflight.id, "The protected store could not be queried.");
    await driver.reject(platform.id, "Command platform_name not found");
    expect(await alertText()).toEqual(["Command platform_name not found"]);
    expect(await disabled(...CARDS)).toEqual([false, true, true]);
    expect(await driver.text("section[aria-labelledby=native-heading]")).toContain("Checking native access requirements…");
  });
});

describe("checks", () => {
  it("runs the offline check with every run button disabled and shows its lines in order", async () => {
    await diagnostics({ held: ["run_security_probe"] });
    await button("Run offline checks").click();
    await driver.settle();
    expect(await disabled("Checking…", "Check private capture", "Check this device")).toEqual([true, true, true]);
    const [call] = await driver.pending("run_security_probe");
    expect(call.args).toEqual({});
    await driver.resolve(call.id, ["first line", "second line"]);
    expect(await results("offline-heading")).toEqual(["first line", "second line"]);
    expect(await disabled(...CARDS)).toEqual([false, false, false]);

    // A new run clears the old lines at its start; its failure shows as plain text.
    await button("Run offline checks").click();
    await driver.settle();
    expect(await results("offline-heading")).toEqual([]);
    const [again] = await driver.pending("run_security_probe");
    await driver.reject(again.id, "<b>The security check worker failed.</b>");
    expect(await alertText()).toEqual(["<b>The security check worker failed.</b>"]);
    expect(await driver.count(".diagnostic-page [role=alert] b")).toBe(0);
    await driver.reply("run_security_probe", ["ok"]);
    await button("Run offline checks").click();
    await driver.settle();
    expect(await alertText()).toEqual([]);
  });

  it("asks before the capture check, starts nothing on Escape, and shows the refusal on confirm", async () => {
    await diagnostics({ failures: { run_capture_probe: DEBUG_ONLY } });
    await button("Check private capture").click();
    await driver.settle();
    expect(await dialogOpen()).toBe(true);
    expect(await driver.text("#confirmation-heading")).toBe("Run the private clipboard check?");
    expect(await driver.page.evaluate(() => document.activeElement?.textContent)).toBe("Cancel");
    await driver.page.keyboard.press("Escape");
    await driver.settle();
    expect(await dialogOpen()).toBe(false);
    expect(await driver.calls("run_capture_probe")).toEqual([]);
    // The vault is unlocked, yet Escape only closed the dialog.
    expect(await driver.calls("lock_vault")).toEqual([]);
    expect(await disabled(...CARDS)).toEqual([false, false, false]);

    await button("Check private capture").click();
    await driver.settle();
    await button("Run and clear test clipboard").click();
    await driver.settle();
    expect(await dialogOpen()).toBe(false);
    expect((await driver.calls("run_capture_probe")).length).toBe(1);
    expect(await alertText()).toEqual([DEBUG_ONLY]);
    expect(await results("capture-heading")).toEqual([]);
    // Every confirmed action reloads the unfinished test keys.
    expect((await driver.calls("pending_native_probes")).length).toBe(2);
  });

  it("says the device check passed once it answered a line", async () => {
    await diagnostics({ replies: { run_native_probe: ["The synthetic key was removed."] } });
    await button("Check this device").click();
    await driver.settle();
    expect(await driver.text("#confirmation-heading")).toBe("Run the native device check?");
    await button("Create, check and remove").click();
    await driver.settle();
    expect(await results("native-heading")).toEqual(["The synthetic key was removed."]);
    expect(await driver.text("section[aria-labelledby=native-heading]")).toContain(
      "Native device check passed. The synthetic test key has been removed.",
    );
  });

  it("removes an unfinished test key after confirmation and reloads the list", async () => {
    await diagnostics({ replies: { pending_native_probes: [ACCOUNT] }, held: ["cleanup_native_probe"] });
    const section = driver.page.locator("section[aria-labelledby=cleanup-heading]");
    expect(await section.locator("code").innerText()).toBe(ACCOUNT);
    await section.getByRole("button", { name: "Remove test key" }).click();
    await driver.settle();
    expect(await driver.text("#confirmation-heading")).toBe("Remove this synthetic key?");
    expect(await driver.text("dialog[aria-labelledby=confirmation-heading] p")).toContain(`Remove test key ${ACCOUNT} and`);
    await driver.reply("pending_native_probes", []);
    await driver.page.locator("dialog").getByRole("button", { name: "Remove test key" }).click();
    await driver.settle();
    const [cleanup] = await driver.pending("cleanup_native_probe");
    expect(cleanup.args).toEqual({ account: ACCOUNT });
    expect(await section.getByRole("button", { name: "Remove test key" }).isDisabled()).toBe(true);
    expect(await disabled(...CARDS)).toEqual([true, true, true]);
    await driver.reject(cleanup.id, DEBUG_ONLY);
    expect(await alertText()).toEqual([DEBUG_ONLY]);
    expect(await driver.count("#cleanup-heading")).toBe(0);
    expect(await disabled(...CARDS)).toEqual([false, false, false]);
  });

  it("starts afresh when the tab is shown again while a check was running", async () => {
    await diagnostics({ held: ["run_security_probe"] });
    await button("Run offline checks").click();
    await driver.settle();
    const [call] = await driver.pending("run_security_probe");
    await driver.page.getByRole("button", { name: "History", exact: true }).click();
    await driver.page.getByRole("button", { name: "Diagnostics" }).click();
    await driver.settle();
    expect((await driver.calls("platform_name")).length).toBe(2);
    expect(await disabled(...CARDS)).toEqual([false, false, false]);
    await driver.resolve(call.id, ["a late line"]);
    expect(await results("offline-heading")).toEqual([]);
  });
});
