// The records that cross the bridge, as the native side writes them: every key is always present,
// an absent value is null. Epochs are decimal strings of an unsigned 64-bit counter.

export interface UserMessage {
  key: string;
  detail: string | null;
}

export type VaultState = "uninitialized" | "locked" | "authenticating" | "unlocked" | "unavailable";

export interface AutoLockSettings {
  focusLossSeconds: number;
  inactivitySeconds: number;
}

export interface SensitivitySettings {
  enabled: boolean;
  personalData: boolean;
}

export interface VaultStatus {
  state: VaultState;
  epoch: string;
  capturing: boolean;
  captureIssue: UserMessage | null;
  captureSkippedCount: number;
  captureInitializing: boolean;
  entryCount: number | null;
  error: UserMessage | null;
  dataLocation: string;
  autoLock: AutoLockSettings;
  sensitivity: SensitivitySettings;
}

export interface CreateVaultRequest {
  password: string;
  confirmation: string;
  enableCapture: boolean;
}

export type EntryKind = "Text" | "Link" | "Image" | "Files" | "Other";

export interface HistoryEntry {
  id: string;
  capturedAtMillis: number;
  itemCount: number;
  formatCount: number;
  preview: string | null;
  kind: string;
  protection: string;
}

export interface HistoryPage {
  epoch: string;
  entries: HistoryEntry[];
}

export interface RepresentationView {
  itemIndex: number;
  namespace: string;
  format: string;
  sizeBytes: number;
  text: string | null;
  imageDataUrl: string | null;
  referencedFilePreview: boolean;
}

export interface EntryDetail {
  epoch: string;
  entry: HistoryEntry;
  representations: RepresentationView[];
}

export interface OriginalAccess {
  epoch: string;
  grant: string;
}

export interface DesktopSettings {
  openShortcut: string | null;
  shortcutEnabled: boolean;
  shortcutActive: boolean;
  shortcutError: UserMessage | null;
  platform: string;
  developmentBuild: boolean;
  privacyPolicyUrl: string;
}

export interface ShortcutPreferences {
  openShortcut: string | null;
  enabled: boolean;
}

export interface AppearanceSettings {
  menuBarOnly: boolean;
  dockVisible: boolean | null;
  supported: boolean;
  error: UserMessage | null;
}

export type StartupState = "disabled" | "enabled" | "requires_approval" | "not_found" | "unsupported";

export interface StartupSettings {
  state: StartupState;
}

export interface LanguageSettings {
  preference: string;
  locale: string;
  error: string | null;
}

export type DistributionChannel = "development" | "web" | "store" | "unknown";

export interface AppInfo {
  name: string;
  version: string;
  buildNumber: string | null;
  channel: DistributionChannel;
  copyright: string | null;
}

export type UpdateState =
  | "available"
  | "up_to_date"
  | "ahead"
  | "incompatible"
  | "store_managed"
  | "unsupported"
  | "region_unavailable";

export interface UpdateResult {
  state: UpdateState;
  latestVersion: string | null;
  latestBuild: string | null;
  minimumMacos: string | null;
}

export type Surface = "main" | "settings" | "about" | "updates";
export type SettingsPane = "general" | "security" | "shortcuts";
export type AppleUpdateSource = "app_store" | "test_flight";
