// Records as the native side would send them, for the mock bridge's replies.
import type {
  AppInfo,
  DesktopSettings,
  EntryDetail,
  HistoryEntry,
  HistoryPage,
  VaultStatus,
} from "../../src/foundation/records";

export function status(overrides: Partial<VaultStatus> = {}): VaultStatus {
  return {
    state: "unlocked",
    epoch: "4",
    capturing: true,
    captureIssue: null,
    captureSkippedCount: 0,
    captureInitializing: false,
    entryCount: 3,
    error: null,
    dataLocation: "/home/user/.local/share/app.tarnwick.desktop/Tarnwick/vault",
    autoLock: { focusLossSeconds: 60, inactivitySeconds: 300 },
    sensitivity: { enabled: true, personalData: false },
    ...overrides,
  };
}

let counter = 0;
export function entryId(n = ++counter): string {
  return n.toString(16).padStart(32, "0");
}

export function entry(overrides: Partial<HistoryEntry> = {}): HistoryEntry {
  return {
    id: entryId(),
    capturedAtMillis: new Date("2026-03-10T11:58:00").getTime(),
    itemCount: 1,
    formatCount: 2,
    preview: "Quarterly report draft",
    kind: "Text",
    protection: "clear",
    ...overrides,
  };
}

export function page(entries: HistoryEntry[], epoch = "4"): HistoryPage {
  return { epoch, entries };
}

export function detail(of: HistoryEntry, overrides: Partial<EntryDetail> = {}, text = of.preview): EntryDetail {
  return {
    epoch: "4",
    entry: of,
    representations: [
      {
        itemIndex: 0,
        namespace: "X11Target",
        format: "public.utf8-plain-text",
        sizeBytes: 1536,
        text,
        imageDataUrl: null,
        referencedFilePreview: false,
      },
    ],
    ...overrides,
  };
}

export function desktop(overrides: Partial<DesktopSettings> = {}): DesktopSettings {
  return {
    openShortcut: "Super+Shift+KeyV",
    shortcutEnabled: true,
    shortcutActive: true,
    shortcutError: null,
    platform: "macos",
    developmentBuild: false,
    privacyPolicyUrl: "https://example.invalid/privacy",
    ...overrides,
  };
}

export function appInfo(overrides: Partial<AppInfo> = {}): AppInfo {
  return { name: "Tarnwick", version: "0.4.0", buildNumber: "42", channel: "web", copyright: "2026 Tarnwick", ...overrides };
}

// What every window gets unless a test says otherwise.
export function defaultReplies(): Record<string, unknown> {
  return {
    language_settings: { preference: "system", locale: "en-US", error: null },
    vault_status: status(),
    desktop_settings: desktop(),
    app_info: appInfo(),
    history_query: page([]),
    record_activity: null,
    set_settings_pane: null,
    startup_settings: { state: "disabled" },
    appearance_settings: { menuBarOnly: true, dockVisible: false, supported: true, error: null },
    take_update_request: false,
  };
}
