// The setup and locked screens of the main window.
import type { VaultStatus } from "../foundation/records";
import { useLocalization } from "../i18n/localization";

const MIN_PASSPHRASE_CODE_POINTS = 12;

// Counted in code points: an emoji outside the basic plane is one character, not two.
function passphraseLength(passphrase: string): number {
  return [...passphrase].length;
}

export interface SetupForm {
  passphrase: string;
  confirmation: string;
  enableCapture: boolean;
  keychainConsent: boolean;
}

interface SetupProps {
  form: SetupForm;
  creating: boolean;
  busy: boolean;
  developmentBuild: boolean;
  dataLocation: string;
  onChange: (change: Partial<SetupForm>) => void;
  onSubmit: (event: Event) => void;
}

export function SetupScreen({ form, creating, busy, developmentBuild, dataLocation, onChange, onSubmit }: SetupProps) {
  const { t } = useLocalization();
  const ready =
    form.passphrase === form.confirmation &&
    passphraseLength(form.passphrase) >= MIN_PASSPHRASE_CODE_POINTS &&
    form.keychainConsent &&
    !busy;
  const text = (event: Event) => (event.currentTarget as HTMLInputElement).value;
  const checked = (event: Event) => (event.currentTarget as HTMLInputElement).checked;
  return (
    <div class="setup-page">
      <div class="setup-intro">
        <div class="clipboard-mark" aria-hidden="true">
          ⌘
        </div>
        <h1>{t("ui.setupTitle")}</h1>
        <p class="intro-description">{t("ui.saveOriginalClipboardFormatsInAn")}</p>
        <ul>
          <li>{t("ui.captureCanContinueWhileTheVault")}</li>
          <li>{t("ui.yourRecoveryPassphraseProtectsASeparate")}</li>
          <li>{t("ui.dataStaysInTheLocalVault")}</li>
        </ul>
        <p class="subtle">
          {t(developmentBuild ? "ui.developmentBuildUsingASeparateProject" : "ui.yourVaultIsStoredLocallyOn")}
        </p>
      </div>
      <form class="setup-form" onSubmit={onSubmit}>
        <h2>{t("ui.createYourVault")}</h2>
        <label>
          <span>{t("ui.recoveryPassphrase")}</span>
          <input
            type="password"
            autocomplete="new-password"
            required
            disabled={busy}
            value={form.passphrase}
            onInput={(event) => onChange({ passphrase: text(event) })}
          />
        </label>
        <p class="field-help">{t("ui.useAtLeast12CharactersKeep")}</p>
        <label>
          <span>{t("ui.confirmPassphrase")}</span>
          <input
            type="password"
            autocomplete="new-password"
            required
            disabled={busy}
            value={form.confirmation}
            onInput={(event) => onChange({ confirmation: text(event) })}
          />
        </label>
        <label class="checkbox">
          <input
            type="checkbox"
            disabled={busy}
            checked={form.keychainConsent}
            onChange={(event) => onChange({ keychainConsent: checked(event) })}
          />
          <span>{t("ui.protectThisVaultWithThisMac")}</span>
        </label>
        <label class="checkbox">
          <input
            type="checkbox"
            disabled={busy}
            checked={form.enableCapture}
            onChange={(event) => onChange({ enableCapture: checked(event) })}
          />
          <span>{t("ui.startRecordingNewClipboardChangesAfter")}</span>
        </label>
        <button type="submit" class="primary" disabled={!ready}>
          {t(creating ? "ui.creatingVaultAndCheckingDevice" : "ui.createVault")}
        </button>
        <p class="field-help">{t("ui.backupAndRecoveryRestoreAreNot")}</p>
        <details>
          <summary>{t("ui.localStorageLocation")}</summary>
          <code>{dataLocation}</code>
        </details>
      </form>
    </div>
  );
}

interface LockedProps {
  status: VaultStatus;
  unlocking: boolean;
  busy: boolean;
  onUnlock: () => void;
  onCancel: () => void;
}

export function LockedScreen({ status, unlocking, busy, onUnlock, onCancel }: LockedProps) {
  const { t } = useLocalization();
  const unavailable = status.state === "unavailable";
  const authenticating = status.state === "authenticating";
  const captureLine = status.capturing
    ? status.captureIssue
      ? "ui.captureIsEnabledAndNeedsAttention"
      : "ui.newClipboardChangesAreStillEncrypted"
    : status.captureInitializing
      ? "ui.waitingForProtectedVaultAccessTarnwick"
      : "ui.clipboardCaptureIsPaused";
  return (
    <div class="center-state">
      <div class="lock-mark" aria-hidden="true">
        ▣
      </div>
      <h1>{t(unavailable ? "ui.vaultNeedsAttention" : "ui.yourVaultIsLocked")}</h1>
      <p>{t(captureLine)}</p>
      {unavailable ? (
        <>
          <p>{t("ui.theExistingVaultCouldNotBe")}</p>
          {status.captureInitializing && <p>{t("ui.tarnwickWillRetryAutomaticallyAndPreserve")}</p>}
          <code class="location">{status.dataLocation}</code>
        </>
      ) : (
        <>
          <button type="button" class="primary" disabled={busy || authenticating} onClick={onUnlock}>
            {t(unlocking || authenticating ? "ui.waitingForDeviceAuthentication" : "ui.unlockWithThisMac")}
          </button>
          {(unlocking || authenticating) && (
            <button type="button" onClick={onCancel}>
              {t("ui.cancelUnlock")}
            </button>
          )}
          <p class="subtle">{t("ui.historyPreviewsSearchAndCopyAre")}</p>
        </>
      )}
    </div>
  );
}
