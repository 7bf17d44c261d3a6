// The login-item and Dock sections of the General pane. Each has its own resource, alive while
// the pane is shown.
import { BackendApi } from "../foundation/api";
import { MessageView } from "../foundation/messages";
import type { AppearanceSettings, StartupSettings, StartupState } from "../foundation/records";
import { useLocalization } from "../i18n/localization";
import { useSettingsResource } from "./resource";

const STARTUP_KEYS: Record<StartupState, string> = {
  disabled: "startup.disabled",
  enabled: "startup.enabled",
  requires_approval: "startup.approval",
  not_found: "startup.notFound",
  unsupported: "startup.unsupported",
};

// No value opens the system's login-item settings (which answers nothing); a boolean changes it.
const startupAction = (enabled: boolean | undefined) =>
  enabled === undefined ? BackendApi.startupSettings() : BackendApi.setStartup(enabled);

export function StartupSection({ disabled }: { disabled: boolean }) {
  const { t } = useLocalization();
  const resource = useSettingsResource<StartupSettings, boolean | undefined>(
    disabled,
    BackendApi.startup,
    startupAction,
  );
  const state = resource.settings?.state ?? null;
  const error = resource.error;
  const statusKey = state ? (STARTUP_KEYS[state] ?? "startup.unsupported") : "startup.loading";
  const quiet = state === "enabled" || state === "disabled";
  return (
    <section class="shortcut-settings startup-settings">
      <h2>{t("startup.title")}</h2>
      <form class="settings-form" onSubmit={(event) => event.preventDefault()}>
        <label class="checkbox">
          <span>{t("startup.label")}</span>
          <input
            id="startup-toggle"
            type="checkbox"
            aria-describedby="startup-status startup-help"
            checked={state === "enabled"}
            disabled={disabled || state === null || state === "unsupported" || state === "requires_approval"}
            onChange={(event) => resource.perform((event.currentTarget as HTMLInputElement).checked)}
          />
        </label>
        <p id="startup-status" class={quiet ? "sr-only" : "field-help"}>
          {t(statusKey)}
        </p>
        <p id="startup-help" class="field-help">
          {t("startup.help")}
        </p>
        <div class="toolbar-actions">
          {(state === "requires_approval" || error) && state !== "unsupported" && (
            <button type="button" disabled={disabled} onClick={() => resource.perform(undefined)}>
              {t("startup.openSettings")}
            </button>
          )}
          {state === "requires_approval" && (
            <button type="button" disabled={disabled} onClick={() => resource.perform(false)}>
              {t("startup.cancelRequest")}
            </button>
          )}
          {(error || state === null || state === "not_found") && (
            <button type="button" disabled={disabled} onClick={resource.refresh}>
              {t("startup.refresh")}
            </button>
          )}
        </div>
        {error && (
          <div class="field-help" role="alert">
            <MessageView message={error} />
          </div>
        )}
      </form>
    </section>
  );
}

function appearanceStatus(settings: AppearanceSettings | null): string {
  if (!settings) return "appearance.loading";
  if (!settings.supported) return "appearance.unsupported";
  if (settings.dockVisible === null) return "appearance.unknown";
  return settings.dockVisible ? "appearance.shown" : "appearance.hidden";
}

export function AppearanceSection({ disabled }: { disabled: boolean }) {
  const { t } = useLocalization();
  const resource = useSettingsResource<AppearanceSettings, boolean>(
    disabled,
    BackendApi.appearance,
    BackendApi.setMenuBarOnly,
  );
  const settings = resource.settings;
  const error = resource.error ?? settings?.error ?? null;
  const known = settings !== null && settings.supported && settings.dockVisible !== null;
  return (
    <section class="shortcut-settings appearance-settings" aria-labelledby="appearance-title">
      <h2 id="appearance-title">{t("appearance.title")}</h2>
      <form class="settings-form" onSubmit={(event) => event.preventDefault()}>
        <label class="checkbox">
          <span>{t("appearance.label")}</span>
          <input
            id="menu-bar-only-toggle"
            type="checkbox"
            aria-describedby="appearance-status appearance-help"
            checked={settings?.menuBarOnly ?? true}
            disabled={disabled || settings === null || !settings.supported}
            onChange={(event) => resource.perform((event.currentTarget as HTMLInputElement).checked)}
          />
        </label>
        <p id="appearance-status" class={known ? "sr-only" : "field-help"}>
          {t(appearanceStatus(settings))}
        </p>
        <p id="appearance-help" class="field-help">
          {t("appearance.help")}
        </p>
        <details>
          <summary>{t("settings.dockHelp")}</summary>
          <p class="field-help">{t("appearance.pinned")}</p>
        </details>
        {(error || settings === null || settings.dockVisible === null) && (
          <div class="toolbar-actions">
            <button type="button" disabled={disabled} onClick={resource.refresh}>
              {t("appearance.refresh")}
            </button>
          </div>
        )}
        {error && (
          <div class="field-help" role="alert">
            <MessageView message={error} />
          </div>
        )}
      </form>
    </section>
  );
}
