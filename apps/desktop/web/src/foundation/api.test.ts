import { afterEach, describe, expect, it, vi } from "vitest";
import { BackendApi } from "./api";

// A bridge that records each call and answers every call with a promise of its own.
function recordingBridge() {
  const calls: Array<{ command: string; args: unknown; reply: Promise<unknown> }> = [];
  const invoke = (command: string, args: unknown) => {
    const reply = Promise.resolve(null);
    calls.push({ command, args, reply });
    return reply;
  };
  vi.stubGlobal("window", { __TARNWICK_IPC__: { label: "main", invoke, listen: () => Promise.resolve(() => {}) } });
  return calls;
}

afterEach(() => vi.unstubAllGlobals());

const ID = "0123456789abcdef0123456789abcdef";
const GRANT = "fedcba9876543210fedcba9876543210";

// Every wrapper: the native command it calls and the argument object it sends, exactly.
const WRAPPERS: Array<[keyof typeof BackendApi, () => Promise<unknown>, string, Record<string, unknown>]> = [
  ["openSurface", () => BackendApi.openSurface("about"), "open_surface", { surface: "about" }],
  ["closeSurface", () => BackendApi.closeSurface(), "close_surface", {}],
  ["settingsPane", () => BackendApi.settingsPane("shortcuts"), "set_settings_pane", { pane: "shortcuts" }],
  ["takeUpdateRequest", () => BackendApi.takeUpdateRequest(), "take_update_request", {}],
  ["website", () => BackendApi.website(), "open_app_website", {}],
  ["status", () => BackendApi.status(), "vault_status", {}],
  [
    "create",
    () => BackendApi.create({ password: "p", confirmation: "c", enableCapture: false }),
    "create_vault",
    { request: { password: "p", confirmation: "c", enableCapture: false } },
  ],
  ["unlock", () => BackendApi.unlock(), "unlock_vault", {}],
  ["lock", () => BackendApi.lock(), "lock_vault", {}],
  ["history", () => BackendApi.history("notes"), "history_query", { query: "notes" }],
  ["detail", () => BackendApi.detail(ID), "entry_detail", { id: ID }],
  ["prepareOriginal", () => BackendApi.prepareOriginal(ID, true), "prepare_original_entry", { id: ID, copy: true }],
  [
    "claimOriginal",
    () => BackendApi.claimOriginal(ID, GRANT, false),
    "claim_original_entry",
    { id: ID, grant: GRANT, copy: false },
  ],
  [
    "sensitivity",
    () => BackendApi.sensitivity({ enabled: true, personalData: false }),
    "set_sensitivity",
    { settings: { enabled: true, personalData: false } },
  ],
  ["copy", () => BackendApi.copy(ID), "copy_entry", { id: ID }],
  ["delete", () => BackendApi.delete(ID), "delete_entry", { id: ID, confirmed: true }],
  ["capture", () => BackendApi.capture(false), "set_capture", { enabled: false }],
  ["acknowledgeCapture", () => BackendApi.acknowledgeCapture(), "acknowledge_capture_notice", {}],
  ["privacyPolicy", () => BackendApi.privacyPolicy(), "open_privacy_policy", {}],
  ["licenses", () => BackendApi.licenses(), "open_source_licenses", {}],
  [
    "autoLock",
    () => BackendApi.autoLock({ focusLossSeconds: 45, inactivitySeconds: 600 }),
    "set_auto_lock",
    { settings: { focusLossSeconds: 45, inactivitySeconds: 600 } },
  ],
  ["activity", () => BackendApi.activity(), "record_activity", {}],
  ["desktop", () => BackendApi.desktop(), "desktop_settings", {}],
  ["startup", () => BackendApi.startup(), "startup_settings", {}],
  ["setStartup", () => BackendApi.setStartup(true), "set_startup", { enabled: true }],
  ["startupSettings", () => BackendApi.startupSettings(), "open_startup_settings", {}],
  ["appearance", () => BackendApi.appearance(), "appearance_settings", {}],
  ["appInfo", () => BackendApi.appInfo(), "app_info", {}],
  ["checkUpdates", () => BackendApi.checkUpdates(), "check_updates", {}],
  ["updateDownload", () => BackendApi.updateDownload(), "open_update_download", {}],
  ["updateSource", () => BackendApi.updateSource("test_flight"), "open_update_source", { source: "test_flight" }],
  ["changelog", () => BackendApi.changelog(), "open_app_changelog", {}],
  ["setMenuBarOnly", () => BackendApi.setMenuBarOnly(false), "set_menu_bar_only", { enabled: false }],
  [
    "shortcut",
    () => BackendApi.shortcut({ openShortcut: null, enabled: false }),
    "set_open_shortcut",
    { preferences: { openShortcut: null, enabled: false } },
  ],
];

describe("the command wrappers", () => {
  it("are the 34 of the table, no more", () => {
    expect(WRAPPERS.map(([name]) => name).sort()).toEqual(Object.keys(BackendApi).sort());
    expect(WRAPPERS.length).toBe(34);
  });

  it.each(WRAPPERS)("%s calls %s with exactly its arguments and hands back the bridge's promise", (_name, call, command, args) => {
    const calls = recordingBridge();
    const returned = call();
    expect(calls.map(({ command, args }) => ({ command, args }))).toStrictEqual([{ command, args }]);
    expect(returned).toBe(calls[0].reply);
  });
});
