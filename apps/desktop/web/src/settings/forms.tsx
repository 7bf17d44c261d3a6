// The auto-lock, masking and opening-shortcut forms. Each starts from the stored values and is
// created anew (by its key) when those change, which discards an unsaved edit.
import { useRef, useState } from "preact/hooks";
import { commandKey } from "../foundation/commandKey";
import { MessageView } from "../foundation/messages";
import type { AutoLockSettings, DesktopSettings, SensitivitySettings, ShortcutPreferences } from "../foundation/records";
import { useLocalization } from "../i18n/localization";
import { decideShortcutKey, displayShortcut } from "./shortcut";

const FOCUS_LOSS_CHOICES = [0, 15, 30, 60, 120, 300];
const INACTIVITY_CHOICES = [30, 60, 120, 300, 600, 900, 1800, 3600];

// A stored value that is not among the choices stays selectable until the user picks another.
function choicesWith(choices: number[], value: number): number[] {
  return choices.includes(value) ? choices : [...choices, value].sort((a, b) => a - b);
}

interface AutoLockProps {
  settings: AutoLockSettings;
  disabled: boolean;
  onSave: (settings: AutoLockSettings) => void;
}

export function AutoLockForm({ settings, disabled, onSave }: AutoLockProps) {
  const { t, duration } = useLocalization();
  const [focusLoss, setFocusLoss] = useState(settings.focusLossSeconds);
  const [inactivity, setInactivity] = useState(settings.inactivitySeconds);
  const select = (value: number, choices: number[], change: (value: number) => void) => (
    <select
      value={String(value)}
      disabled={disabled}
      onChange={(event) => change(Number((event.currentTarget as HTMLSelectElement).value))}
    >
      {choicesWith(choices, value).map((choice) => (
        <option key={choice} value={String(choice)}>
          {duration(choice)}
        </option>
      ))}
    </select>
  );
  return (
    <section class="auto-lock-settings">
      <h2>{t("ui.autoLock")}</h2>
      <p class="subtle">{t("ui.keepTheVaultOpenWhileYou")}</p>
      <form
        class="settings-form"
        onSubmit={(event) => {
          event.preventDefault();
          onSave({ focusLossSeconds: focusLoss, inactivitySeconds: inactivity });
        }}
      >
        <label>
          <span>{t("ui.lockAfterLosingFocus")}</span>
          {select(focusLoss, FOCUS_LOSS_CHOICES, setFocusLoss)}
        </label>
        <label>
          <span>{t("ui.lockAfterInactivity")}</span>
          {select(inactivity, INACTIVITY_CHOICES, setInactivity)}
        </label>
        <details>
          <summary>{t("settings.autoLockHelp")}</summary>
          <p class="field-help">{t("ui.switchingBackBeforeThisTimeCancels")}</p>
          <p class="field-help">{t("ui.mouseKeyboardAndScrollingInThis")}</p>
          <p class="field-help">{t("ui.theFirstTimerToExpireLocks")}</p>
        </details>
        <button type="submit" class="primary" disabled={disabled}>
          {t("ui.saveAutoLockSettings")}
        </button>
      </form>
    </section>
  );
}

interface SensitivityProps {
  settings: SensitivitySettings;
  disabled: boolean;
  onSave: (settings: SensitivitySettings) => void;
}

export function SensitivityForm({ settings, disabled, onSave }: SensitivityProps) {
  const { t } = useLocalization();
  const [enabled, setEnabled] = useState(settings.enabled);
  const [personalData, setPersonalData] = useState(settings.personalData);
  return (
    <section class="sensitivity-settings">
      <h2>{t("protection.title")}</h2>
      <p class="field-help">{t("protection.help")}</p>
      <form
        class="settings-form"
        onSubmit={(event) => {
          event.preventDefault();
          onSave({ enabled, personalData });
        }}
      >
        <label class="check-row">
          <input
            type="checkbox"
            checked={enabled}
            disabled={disabled}
            onChange={(event) => setEnabled((event.currentTarget as HTMLInputElement).checked)}
          />
          <span>{t("protection.enable")}</span>
        </label>
        <label class="check-row">
          <input
            type="checkbox"
            checked={personalData}
            disabled={disabled || !enabled}
            onChange={(event) => setPersonalData((event.currentTarget as HTMLInputElement).checked)}
          />
          <span>{t("protection.personal")}</span>
        </label>
        <p class="field-help" role="note">
          {t("protection.settingsWarning")}
        </p>
        <button type="submit" class="primary" disabled={disabled}>
          {t("protection.save")}
        </button>
      </form>
    </section>
  );
}

interface ShortcutProps {
  settings: DesktopSettings;
  disabled: boolean;
  onSave: (preferences: ShortcutPreferences) => void;
}

export function ShortcutRecorder({ settings, disabled, onSave }: ShortcutProps) {
  const { t } = useLocalization();
  const [shortcut, setShortcut] = useState(settings.openShortcut);
  const [enabled, setEnabled] = useState(settings.shortcutEnabled);
  const [recording, setRecording] = useState(false);
  const [problem, setProblem] = useState<string | null>(null);
  const recorder = useRef<HTMLDivElement>(null);

  const onKeyDownCapture = (event: KeyboardEvent) => {
    if (!recording) return;
    event.preventDefault();
    event.stopPropagation();
    const decision = decideShortcutKey({
      key: event.key,
      code: event.code,
      ctrlKey: event.ctrlKey,
      metaKey: commandKey.pressed(event),
      altKey: event.altKey,
      shiftKey: event.shiftKey,
    });
    switch (decision.kind) {
      case "stop":
        setRecording(false);
        setProblem(null);
        break;
      case "ignore":
        break;
      case "problem":
        setProblem(decision.problem);
        break;
      case "shortcut":
        setShortcut(decision.shortcut);
        setEnabled(true);
        setRecording(false);
        setProblem(null);
        break;
    }
  };

  const shown = recording
    ? t("ui.pressYourShortcut")
    : shortcut
      ? displayShortcut(shortcut, settings.platform)
      : t("ui.notSet");
  const stateLine = settings.shortcutActive
    ? "ui.shortcutIsActive"
    : settings.shortcutEnabled
      ? "ui.shortcutIsSavedButInactive"
      : "ui.noShortcutIsActive";

  return (
    <section class="shortcut-settings" aria-labelledby="shortcut-title">
      <h2 id="shortcut-title">{t("ui.openTarnwickShortcut")}</h2>
      <form
        class="settings-form"
        onSubmit={(event) => {
          event.preventDefault();
          onSave({ openShortcut: shortcut, enabled });
        }}
      >
        <div
          ref={recorder}
          class="shortcut-recorder"
          role="group"
          tabIndex={0}
          aria-label={t("ui.openingShortcutRecorder")}
          onKeyDownCapture={onKeyDownCapture}
        >
          <span>{shown}</span>
          <button
            type="button"
            disabled={disabled}
            onClick={() => {
              setRecording(!recording);
              setProblem(null);
              recorder.current?.focus();
            }}
          >
            {t(recording ? "ui.cancelRecording" : "ui.recordShortcut")}
          </button>
        </div>
        <label class="checkbox">
          <span>{t("ui.enableOpeningShortcut")}</span>
          <input
            type="checkbox"
            checked={enabled}
            disabled={disabled || !shortcut}
            onChange={(event) => setEnabled((event.currentTarget as HTMLInputElement).checked)}
          />
        </label>
        <p class="field-help">{t("ui.worksWhileTarnwickIsInThe")}</p>
        {problem && (
          <p class="field-help" role="alert">
            {t(problem)}
          </p>
        )}
        {settings.shortcutError && (
          <div class="field-help" role="alert">
            <MessageView message={settings.shortcutError} />
          </div>
        )}
        <p class="field-help" role="status">
          {t(stateLine)}
        </p>
        <button type="submit" class="primary" disabled={disabled || recording}>
          {t("ui.saveOpeningShortcut")}
        </button>
      </form>
    </section>
  );
}
