// One wrapper per native command, with the command's exact name and argument keys. Each returns
// the bridge's promise unchanged: views decide themselves which replies are still current.
import { invoke } from "./bridge";
import type {
  AppearanceSettings,
  AppInfo,
  AppleUpdateSource,
  AutoLockSettings,
  CreateVaultRequest,
  DesktopSettings,
  EntryDetail,
  HistoryPage,
  OriginalAccess,
  SensitivitySettings,
  SettingsPane,
  ShortcutPreferences,
  StartupSettings,
  Surface,
  UpdateResult,
  VaultStatus,
} from "./records";

export const BackendApi = {
  openSurface: (surface: Surface) => invoke<null>("open_surface", { surface }),
  closeSurface: () => invoke<null>("close_surface"),
  settingsPane: (pane: SettingsPane) => invoke<null>("set_settings_pane", { pane }),
  takeUpdateRequest: () => invoke<boolean>("take_update_request"),
  website: () => invoke<null>("open_app_website"),
  status: () => invoke<VaultStatus>("vault_status"),
  create: (request: CreateVaultRequest) => invoke<VaultStatus>("create_vault", { request }),
  unlock: () => invoke<VaultStatus>("unlock_vault"),
  lock: () => invoke<VaultStatus>("lock_vault"),
  history: (query: string) => invoke<HistoryPage>("history_query", { query }),
  detail: (id: string) => invoke<EntryDetail>("entry_detail", { id }),
  prepareOriginal: (id: string, copy: boolean) =>
    invoke<OriginalAccess>("prepare_original_entry", { id, copy }),
  claimOriginal: (id: string, grant: string, copy: boolean) =>
    invoke<EntryDetail | null>("claim_original_entry", { id, grant, copy }),
  sensitivity: (settings: SensitivitySettings) => invoke<VaultStatus>("set_sensitivity", { settings }),
  copy: (id: string) => invoke<null>("copy_entry", { id }),
  delete: (id: string) => invoke<VaultStatus>("delete_entry", { id, confirmed: true }),
  capture: (enabled: boolean) => invoke<VaultStatus>("set_capture", { enabled }),
  acknowledgeCapture: () => invoke<VaultStatus>("acknowledge_capture_notice"),
  privacyPolicy: () => invoke<null>("open_privacy_policy"),
  licenses: () => invoke<null>("open_source_licenses"),
  autoLock: (settings: AutoLockSettings) => invoke<VaultStatus>("set_auto_lock", { settings }),
  activity: () => invoke<null>("record_activity"),
  desktop: () => invoke<DesktopSettings>("desktop_settings"),
  startup: () => invoke<StartupSettings>("startup_settings"),
  setStartup: (enabled: boolean) => invoke<StartupSettings>("set_startup", { enabled }),
  startupSettings: () => invoke<null>("open_startup_settings"),
  appearance: () => invoke<AppearanceSettings>("appearance_settings"),
  appInfo: () => invoke<AppInfo>("app_info"),
  checkUpdates: () => invoke<UpdateResult>("check_updates"),
  updateDownload: () => invoke<null>("open_update_download"),
  updateSource: (source: AppleUpdateSource) => invoke<null>("open_update_source", { source }),
  changelog: () => invoke<null>("open_app_changelog"),
  setMenuBarOnly: (enabled: boolean) => invoke<AppearanceSettings>("set_menu_bar_only", { enabled }),
  shortcut: (preferences: ShortcutPreferences) =>
    invoke<DesktopSettings>("set_open_shortcut", { preferences }),
};

export type Backend = typeof BackendApi;
