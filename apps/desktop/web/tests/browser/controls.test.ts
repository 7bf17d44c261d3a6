// What the windows' own controls send through the bridge, for the commands no other test follows
// from a control: the command and its argument object, exactly.
import { afterEach, describe, expect, it } from "vitest";
import { useBrowser, type OpenOptions, type PageDriver } from "./harness";
import { appInfo, status } from "./records";

const env = useBrowser();
let driver: PageDriver;
afterEach(async () => {
  expect(driver.errors).toEqual([]);
  await driver.close();
});

const click = (selector: string) => async () => void (await driver.page.locator(selector).click());

const CONTROLS: Array<[string, string, OpenOptions, () => Promise<void>, string, Record<string, unknown>]> = [
  ["the capture switch while recording", "main", { replies: { set_capture: status({ capturing: false }) } },
    click(".toolbar-actions button:text-is('Pause capture')"), "set_capture", { enabled: false }],
  ["the capture switch while paused", "main", { replies: { vault_status: status({ capturing: false }), set_capture: status() } },
    click(".toolbar-actions button:text-is('Start capture')"), "set_capture", { enabled: true }],
  ["the version button", "main", { replies: { open_surface: null } },
    click("#app-version"), "open_surface", { surface: "about" }],
  ["the start-at-login box", "settings", { replies: { set_startup: { state: "enabled" } } },
    click("#startup-toggle"), "set_startup", { enabled: true }],
  ["the menu-bar-only box", "settings",
    { replies: { set_menu_bar_only: { menuBarOnly: false, dockVisible: true, supported: true, error: null } } },
    click("#menu-bar-only-toggle"), "set_menu_bar_only", { enabled: false }],
  ["the App Store button of a store build", "updates", { replies: { app_info: appInfo({ channel: "store" }), open_update_source: null } },
    click("button:text-is('Open App Store')"), "open_update_source", { source: "app_store" }],
  ["the TestFlight button of a store build", "updates", { replies: { app_info: appInfo({ channel: "store" }), open_update_source: null } },
    click("button:text-is('Open TestFlight')"), "open_update_source", { source: "test_flight" }],
];

describe("controls", () => {
  it.each(CONTROLS)("%s in the %s window sends its command", async (_name, label, options, press, command, args) => {
    driver = await env.open(label, options);
    await driver.advance(200);
    await press();
    await driver.settle();
    const calls = await driver.calls(command);
    expect(calls.map((call) => call.args)).toStrictEqual([args]);
  });
});
