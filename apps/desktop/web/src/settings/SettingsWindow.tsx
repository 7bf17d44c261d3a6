// The settings window: General, Security and Shortcuts panes over records that are loaded again
// every few seconds and on focus, so the window follows changes made elsewhere.
import { useLayoutEffect, useRef, useState } from "preact/hooks";
import { BackendApi } from "../foundation/api";
import { MessageView, toUserMessage } from "../foundation/messages";
import type {
  AutoLockSettings,
  DesktopSettings,
  SensitivitySettings,
  SettingsPane,
  ShortcutPreferences,
  UserMessage,
  VaultStatus,
} from "../foundation/records";
import { LanguagePicker } from "../i18n/LanguagePicker";
import { useLocalization } from "../i18n/localization";
import { AutoLockForm, SensitivityForm, ShortcutRecorder } from "./forms";
import { useSettingsResource } from "./resource";
import { AppearanceSection, StartupSection } from "./sections";

const PANES: readonly SettingsPane[] = ["general", "security", "shortcuts"];

type StatusAction =
  | { kind: "unlock" }
  | { kind: "autoLock"; settings: AutoLockSettings }
  | { kind: "protection"; settings: SensitivitySettings };

const statusAction = (action: StatusAction) => {
  switch (action.kind) {
    case "unlock":
      return BackendApi.unlock();
    case "autoLock":
      return BackendApi.autoLock(action.settings);
    case "protection":
      return BackendApi.sensitivity(action.settings);
  }
};

const PANE_HELP: Record<SettingsPane, string> = {
  general: "settings.generalHelp",
  security: "settings.securityHelp",
  shortcuts: "settings.shortcutsHelp",
};

export function SettingsWindow() {
  const [pane, setPane] = useState<SettingsPane>("general");
  const [windowError, setWindowError] = useState<UserMessage | null>(null);
  const currentPane = useRef(pane);
  currentPane.current = pane;
  const status = useSettingsResource<VaultStatus, StatusAction>(false, BackendApi.status, statusAction);
  const desktop = useSettingsResource<DesktopSettings, ShortcutPreferences>(
    false,
    BackendApi.desktop,
    BackendApi.shortcut,
  );

  useLayoutEffect(() => {
    BackendApi.settingsPane(pane).catch((reason) => {
      if (currentPane.current === pane) setWindowError(toUserMessage(reason));
    });
  }, [pane]);

  const openMain = () => {
    setWindowError(null);
    BackendApi.openSurface("main").catch((reason) => setWindowError(toUserMessage(reason)));
  };

  const pending = status.pending || desktop.pending;
  const error = windowError ?? status.error ?? desktop.error ?? status.settings?.error ?? null;

  return (
    <div class="app-window settings-window">
      <SettingsPaneView
        pane={pane}
        onPane={setPane}
        status={status.settings}
        desktop={desktop.settings}
        shortcutFailures={desktop.failures}
        pending={pending}
        error={error}
        onUnlock={() => status.perform({ kind: "unlock" })}
        onAutoLock={(settings) => status.perform({ kind: "autoLock", settings })}
        onProtection={(settings) => status.perform({ kind: "protection", settings })}
        onShortcut={desktop.perform}
        onOpenMain={openMain}
      />
    </div>
  );
}

interface PaneProps {
  pane: SettingsPane;
  onPane: (pane: SettingsPane) => void;
  status: VaultStatus | null;
  desktop: DesktopSettings | null;
  shortcutFailures: number;
  pending: boolean;
  error: UserMessage | null;
  onUnlock: () => void;
  onAutoLock: (settings: AutoLockSettings) => void;
  onProtection: (settings: SensitivitySettings) => void;
  onShortcut: (preferences: ShortcutPreferences) => void;
  onOpenMain: () => void;
}

function SettingsPaneView(props: PaneProps) {
  const { t } = useLocalization();
  const { pane, onPane, pending, error } = props;
  const tabs = useRef(new Map<SettingsPane, HTMLButtonElement>());

  const onTabKey = (event: KeyboardEvent) => {
    const index = PANES.indexOf(pane);
    const target: Record<string, number> = {
      ArrowRight: (index + 1) % PANES.length,
      ArrowLeft: (index + PANES.length - 1) % PANES.length,
      Home: 0,
      End: PANES.length - 1,
    };
    if (!(event.key in target)) return;
    event.preventDefault();
    const next = PANES[target[event.key]];
    onPane(next);
    tabs.current.get(next)?.focus();
  };

  return (
    <>
      <div class="settings-tabs" role="tablist" aria-label={t("ui.settings")} onKeyDown={onTabKey}>
        {PANES.map((name) => (
          <button
            key={name}
            id={`tab-${name}`}
            type="button"
            role="tab"
            aria-selected={name === pane}
            aria-controls="settings-pane"
            tabIndex={name === pane ? 0 : -1}
            ref={(element) => {
              if (element) tabs.current.set(name, element);
            }}
            onClick={() => onPane(name)}
          >
            {t(`settings.${name}`)}
          </button>
        ))}
      </div>
      <section id="settings-pane" class="settings-page" role="tabpanel" aria-labelledby={`tab-${pane}`}>
        <div class="settings-heading">
          <h1>{t(`settings.${pane}`)}</h1>
          <p>{t(PANE_HELP[pane])}</p>
        </div>
        {error && (
          <div class="settings-notice" role="alert">
            <MessageView message={error} />
          </div>
        )}
        {pane === "general" && (
          <div class="settings-groups">
            <div class="preference-group">
              <LanguagePicker />
              <p class="field-help">{t("language.help")}</p>
            </div>
            <div class="preference-group">
              <StartupSection disabled={pending} />
              <AppearanceSection disabled={pending} />
            </div>
          </div>
        )}
        {pane === "security" && <SecurityPane {...props} />}
        {pane === "shortcuts" && (
          <div class="settings-groups">
            <div class="preference-group">
              {props.desktop ? (
                // A refused save shows the shortcut that stays active again, not the refused one.
                <ShortcutRecorder
                  key={`${props.desktop.openShortcut}|${props.desktop.shortcutEnabled}|${props.desktop.shortcutActive}|${props.shortcutFailures}`}
                  settings={props.desktop}
                  disabled={pending}
                  onSave={props.onShortcut}
                />
              ) : (
                <p role="status">{t("ui.loading")}</p>
              )}
            </div>
          </div>
        )}
      </section>
    </>
  );
}

function SecurityPane({ status, pending, error, onUnlock, onAutoLock, onProtection, onOpenMain }: PaneProps) {
  const { t } = useLocalization();
  const state = status?.state;
  const unlocked = state === "unlocked";
  let noticeKey = "settings.locked";
  if (!status) noticeKey = error ? "error.unavailable" : "ui.loading";
  else if (state === "uninitialized") noticeKey = "settings.setupRequired";
  else if (state === "unavailable") noticeKey = "ui.vaultNeedsAttention";
  const waiting = pending || state === "authenticating";
  const formsDisabled = !unlocked || pending;
  return (
    <div class="settings-groups">
      {!unlocked && (
        <div class="settings-notice" role="status">
          <p>{t(noticeKey)}</p>
          {(state === "locked" || state === "authenticating") && (
            <button type="button" class="primary" disabled={waiting} onClick={onUnlock}>
              {t(waiting ? "ui.waitingForDeviceAuthentication" : "ui.unlockWithThisMac")}
            </button>
          )}
          {(state === "uninitialized" || state === "unavailable") && (
            <button type="button" onClick={onOpenMain}>
              {t("native.history")}
            </button>
          )}
        </div>
      )}
      {status && (
        <>
          <div class="preference-group">
            <AutoLockForm
              key={`${status.autoLock.focusLossSeconds}|${status.autoLock.inactivitySeconds}`}
              settings={status.autoLock}
              disabled={formsDisabled}
              onSave={onAutoLock}
            />
          </div>
          <div class="preference-group">
            <SensitivityForm
              key={`${status.sensitivity.enabled}|${status.sensitivity.personalData}`}
              settings={status.sensitivity}
              disabled={formsDisabled}
              onSave={onProtection}
            />
          </div>
        </>
      )}
      <details class="settings-disclosure">
        <summary>{t("ui.screenCaptureProtection")}</summary>
        <p class="field-help">{t("ui.tarnwickAsksTheSystemToExclude")}</p>
      </details>
    </div>
  );
}
