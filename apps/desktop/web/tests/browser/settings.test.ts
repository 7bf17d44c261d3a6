// The settings window against the mock bridge.
import { afterEach, describe, expect, it } from "vitest";
import { useBrowser, type PageDriver } from "./harness";
import { desktop, status } from "./records";

const env = useBrowser();
let driver: PageDriver;
afterEach(async () => {
  expect(driver.errors).toEqual([]);
  await driver.close();
});

const panes = async () => (await driver.calls("set_settings_pane")).map((call) => call.args.pane);

describe("settings panes", () => {
  it("moves between panes with the arrow, Home and End keys, wrapping around, and reports each once", async () => {
    driver = await env.open("settings");
    await driver.page.locator("#tab-general").focus();
    for (const key of ["ArrowLeft", "ArrowRight", "End", "Home", "ArrowRight"]) {
      await driver.page.keyboard.press(key);
      await driver.settle();
    }
    expect(await panes()).toEqual(["general", "shortcuts", "general", "shortcuts", "general", "security"]);
    expect(await driver.page.evaluate(() => document.activeElement?.id)).toBe("tab-security");
    expect(await driver.page.locator("#settings-pane").getAttribute("aria-labelledby")).toBe("tab-security");
  });

  it("reloads its records every 5 seconds and on focus", async () => {
    driver = await env.open("settings");
    const loads = async () => (await driver.calls("vault_status")).length;
    expect(await loads()).toBe(1);
    await driver.advance(5000);
    expect(await loads()).toBe(2);
    await driver.page.evaluate(() => window.dispatchEvent(new Event("focus")));
    expect(await loads()).toBe(3);
  });
});

describe("security pane", () => {
  it("keeps a stored timeout that is not offered and sends it unchanged", async () => {
    driver = await env.open("settings", {
      replies: { vault_status: status({ autoLock: { focusLossSeconds: 45, inactivitySeconds: 300 } }) },
    });
    await driver.page.locator("#tab-security").click();
    await driver.settle();
    expect(await driver.page.getByLabel("Lock after losing focus").inputValue()).toBe("45");
    await driver.reply("set_auto_lock", status({ autoLock: { focusLossSeconds: 45, inactivitySeconds: 600 } }));
    await driver.page.getByLabel("Lock after inactivity").selectOption({ label: "10 minutes" });
    await driver.page.getByRole("button", { name: "Save auto-lock settings" }).click();
    await driver.settle();
    expect((await driver.last("set_auto_lock")).args).toEqual({
      settings: { focusLossSeconds: 45, inactivitySeconds: 600 },
    });
  });

  it("sends the personal-data switch unchanged while masking is off", async () => {
    driver = await env.open("settings", {
      replies: { vault_status: status({ sensitivity: { enabled: true, personalData: true } }) },
    });
    await driver.page.locator("#tab-security").click();
    await driver.settle();
    await driver.hold("set_sensitivity");
    await driver.page.getByLabel("Mask sensitive entries").uncheck();
    expect(await driver.page.getByLabel(/Also mask personal data/).isDisabled()).toBe(true);
    await driver.page.getByRole("button", { name: "Save protection settings" }).click();
    await driver.settle();
    expect((await driver.last("set_sensitivity")).args).toEqual({ settings: { enabled: false, personalData: true } });
  });

  it("disables every form but the language while an unlock waits for authentication", async () => {
    driver = await env.open("settings", { replies: { vault_status: status({ state: "locked", entryCount: null }) } });
    await driver.page.locator("#tab-security").click();
    await driver.settle();
    await driver.hold("unlock_vault");
    await driver.page.getByRole("button", { name: "Unlock with this Mac" }).click();
    await driver.settle();
    expect(await driver.page.getByRole("button", { name: "Waiting for device authentication" }).isDisabled()).toBe(true);
    expect(await driver.page.getByRole("button", { name: "Save auto-lock settings" }).isDisabled()).toBe(true);
    await driver.page.locator("#tab-general").click();
    await driver.settle();
    expect(await driver.page.locator("#startup-toggle").isDisabled()).toBe(true);
    expect(await driver.page.locator("#menu-bar-only-toggle").isDisabled()).toBe(true);
    expect(await driver.page.getByLabel("Language").isEnabled()).toBe(true);
  });
});

describe("general pane", () => {
  it.each([
    ["requires_approval", ["Open Login Items settings", "Cancel request"], true],
    ["not_found", ["Refresh"], false],
    ["unsupported", [], true],
    ["enabled", [], false],
  ])("a login item that is %s offers %j", async (state, buttons, boxDisabled) => {
    driver = await env.open("settings", { replies: { startup_settings: { state } } });
    await driver.settle();
    expect(await driver.page.locator(".startup-settings .toolbar-actions button").allInnerTexts()).toEqual(buttons);
    expect(await driver.page.locator("#startup-toggle").isDisabled()).toBe(boxDisabled);
  });

  it("shows an unknown Dock state with a refresh button", async () => {
    driver = await env.open("settings", {
      replies: { appearance_settings: { menuBarOnly: false, dockVisible: null, supported: true, error: null } },
    });
    await driver.settle();
    expect(await driver.text("#appearance-status")).toBe("The Dock icon state could not be read.");
    expect(await driver.page.getByRole("button", { name: "Refresh" }).count()).toBe(1);
  });

  it("sends the chosen language and shows a failed save", async () => {
    driver = await env.open("settings", { failures: { set_language: "disk full" } });
    await driver.settle();
    await driver.page.getByLabel("Language").selectOption("de");
    await driver.settle();
    expect((await driver.last("set_language")).args).toEqual({ preference: "de" });
    expect(await driver.text(".language-picker [role=alert]")).toContain("Language could not be saved.");
    expect(await driver.page.getByLabel("Language").inputValue()).toBe("system");
  });
});

describe("outside text", () => {
  const PAYLOAD = `<img src=x onerror="window.__injected=1"><b class="injected">bold</b>`;

  it("shows markup in the settings window's outside texts as text", async () => {
    driver = await env.open("settings", {
      replies: {
        vault_status: status({ error: { key: "error.storage", detail: PAYLOAD } }),
        appearance_settings: { menuBarOnly: true, dockVisible: true, supported: true, error: { key: "appearance.error", detail: PAYLOAD } },
        desktop_settings: desktop({ openShortcut: PAYLOAD, shortcutError: { key: "error.shortcut", detail: PAYLOAD } }),
      },
      failures: { startup_settings: PAYLOAD },
    });
    await driver.settle();
    const details = async () => {
      await driver.page.evaluate(() => document.querySelectorAll("details").forEach((d) => (d.open = true)));
      return driver.page.locator(".technical-details p").allInnerTexts();
    };
    // The vault's last error in the pane notice, the login item's failed load, the Dock error.
    expect(await details()).toEqual([PAYLOAD, PAYLOAD, PAYLOAD]);
    await driver.page.locator("#tab-shortcuts").click();
    await driver.settle();
    expect(await driver.text(".shortcut-recorder span")).toBe(PAYLOAD);
    expect(await details()).toEqual([PAYLOAD, PAYLOAD]);
    expect(await driver.count(".injected")).toBe(0);
    expect(await driver.page.evaluate(() => (window as { __injected?: number }).__injected)).toBeUndefined();
  });
});

describe("shortcut recorder", () => {
  async function openShortcuts(platform = "macos") {
    driver = await env.open("settings", { replies: { desktop_settings: desktop({ platform }) } });
    await driver.page.locator("#tab-shortcuts").click();
    await driver.settle();
  }
  const shown = () => driver.text(".shortcut-recorder span");

  it("records physical keys, rejects weak combinations and saves the result", async () => {
    await openShortcuts();
    expect(await shown()).toBe("Cmd+Shift+KeyV");
    await driver.page.getByRole("button", { name: "Record shortcut" }).click();
    await driver.settle();
    expect(await shown()).toBe("Press your shortcut…");
    await driver.page.keyboard.press("Shift");
    await driver.page.keyboard.press("Control+KeyK");
    await driver.settle();
    expect(await driver.text(".shortcut-settings [role=alert]")).toBe("Use Ctrl or Cmd with Shift or Alt.");
    await driver.page.keyboard.press("Control+Alt+Tab");
    await driver.settle();
    expect(await driver.text(".shortcut-settings [role=alert]")).toContain("Choose a letter, number");
    await driver.page.keyboard.press("Control+Alt+KeyK");
    await driver.settle();
    expect(await shown()).toBe("Control+Alt+KeyK");
    await driver.reply("set_open_shortcut", desktop({ openShortcut: "Control+Alt+KeyK" }));
    await driver.page.getByRole("button", { name: "Save opening shortcut" }).click();
    await driver.settle();
    expect((await driver.last("set_open_shortcut")).args).toEqual({
      preferences: { openShortcut: "Control+Alt+KeyK", enabled: true },
    });
  });

  it("ends recording on Escape without a change", async () => {
    await openShortcuts("linux");
    expect(await shown()).toBe("Win+Shift+KeyV");
    await driver.page.getByRole("button", { name: "Record shortcut" }).click();
    await driver.page.keyboard.press("Escape");
    await driver.settle();
    expect(await shown()).toBe("Win+Shift+KeyV");
    expect(await driver.page.getByRole("button", { name: "Record shortcut" }).count()).toBe(1);
  });

  it("shows a refused save's message and the stored shortcut, which stays active", async () => {
    await openShortcuts();
    await driver.fail("set_open_shortcut", {
      key: "error.shortcut",
      detail: "Could not register shortcut; it may already be in use: busy",
    });
    await driver.page.getByRole("button", { name: "Record shortcut" }).click();
    await driver.page.keyboard.press("Meta+Shift+KeyB");
    await driver.settle();
    expect(await shown()).toBe("Cmd+Shift+KeyB");
    await driver.page.getByRole("button", { name: "Save opening shortcut" }).click();
    await driver.settle();
    expect(await driver.text(".settings-notice")).toContain(
      "The shortcut could not be activated or saved. Your previous setting is kept.",
    );
    expect(await shown()).toBe("Cmd+Shift+KeyV");
    expect(await driver.text(".shortcut-settings [role=status]")).toBe("Shortcut is active.");
  });
});
