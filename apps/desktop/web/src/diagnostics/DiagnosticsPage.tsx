// The developer and QA checks of the main window's Diagnostics tab (development builds only):
// runs the offline security check, the private clipboard check and the native device check
// through the diagnostic commands, shows their lines, and offers to remove test keys that an
// earlier native check left behind. Every failure is shown as the rejection's plain text form.
// The view keeps to its own palette, styled inline.
import type { ComponentChildren, JSX } from "preact";
import { useLayoutEffect, useRef, useState } from "preact/hooks";
import { invoke } from "../foundation/bridge";
import { useLocalization } from "../i18n/localization";

export const diagnosticPalette = {
  background: "#eff3f6",
  panel: "#ffffff",
  ink: "#172d3e",
  muted: "#4e6272",
  accent: "#24655b",
  border: "#c7d2dc",
} as const;

export const diagnosticButtonStyle: JSX.CSSProperties = {
  padding: "10px 16px",
  border: `1px solid ${diagnosticPalette.border}`,
  borderRadius: "7px",
  background: diagnosticPalette.panel,
  color: diagnosticPalette.ink,
  font: "inherit",
  cursor: "pointer",
};

type Check = "offline" | "capture" | "native" | "cleanup";
type Confirmation = { kind: "capture" } | { kind: "native" } | { kind: "cleanup"; account: string };

const loadPendingProbes = () => invoke<string[]>("pending_native_probes");

const muted: JSX.CSSProperties = { color: diagnosticPalette.muted };
const separated: JSX.CSSProperties = { borderTop: `1px solid ${diagnosticPalette.border}` };

function ResultList({ results }: { results: string[] }) {
  if (results.length === 0) return null;
  return (
    <ul style={{ marginTop: "16px", paddingLeft: "20px", lineHeight: 1.75 }}>
      {results.map((line, index) => (
        <li key={index}>{line}</li>
      ))}
    </ul>
  );
}

interface CardProps {
  headingId: string;
  title: string;
  description: string;
  label: string;
  disabled: boolean;
  onRun: () => void;
  results: string[];
  first?: boolean;
  children?: ComponentChildren;
}

function DiagnosticCard({ headingId, title, description, label, disabled, onRun, results, first, children }: CardProps) {
  return (
    <section aria-labelledby={headingId} style={{ padding: "24px", ...(first ? {} : separated) }}>
      <div style={{ display: "flex", flexWrap: "wrap", gap: "20px", alignItems: "flex-start", justifyContent: "space-between" }}>
        <div>
          <h2 id={headingId} style={{ fontSize: "17px", margin: "0 0 8px" }}>
            {title}
          </h2>
          <p style={{ ...muted, lineHeight: 1.6, maxWidth: "520px", margin: 0 }}>{description}</p>
        </div>
        <button type="button" style={diagnosticButtonStyle} disabled={disabled} onClick={onRun}>
          {label}
        </button>
      </div>
      <ResultList results={results} />
      {children}
    </section>
  );
}

const DIALOG: Record<Confirmation["kind"], { heading: string; body: string; confirm: string }> = {
  cleanup: {
    heading: "ui.removeThisSyntheticKey",
    body: "ui.removeSyntheticKeyConsequence",
    confirm: "ui.removeTestKey",
  },
  capture: {
    heading: "ui.runThePrivateClipboardCheck",
    body: "ui.createAPrivateOsPasteboardWrite",
    confirm: "ui.runAndClearTestClipboard",
  },
  native: {
    heading: "ui.runTheNativeDeviceCheck",
    body: "ui.createOneSyntheticPrivateKeyAnd",
    confirm: "ui.createCheckAndRemove",
  },
};

export function DiagnosticsPage() {
  const { t } = useLocalization();
  const [platformName, setPlatformName] = useState("");
  const [running, setRunning] = useState<Check | null>(null);
  const [offlineResults, setOfflineResults] = useState<string[]>([]);
  const [captureResults, setCaptureResults] = useState<string[]>([]);
  const [nativeResults, setNativeResults] = useState<string[]>([]);
  const [preflightPassed, setPreflightPassed] = useState(false);
  const [preflightNote, setPreflightNote] = useState("ui.checkingNativeAccessRequirements");
  const [pendingAccounts, setPendingAccounts] = useState<string[]>([]);
  const [failureText, setFailureText] = useState("");
  const [pendingConfirmation, setPendingConfirmation] = useState<Confirmation | null>(null);
  const mounted = useRef(true);
  const dialogRef = useRef<HTMLDialogElement>(null);
  const cancelRef = useRef<HTMLButtonElement>(null);

  // Answers that arrive after the view is gone change nothing.
  const fail = (reason: unknown) => {
    if (mounted.current) setFailureText(String(reason));
  };
  const ifMounted =
    <T,>(apply: (value: T) => void) =>
    (value: T) => {
      if (mounted.current) apply(value);
    };
  const reloadPending = () => loadPendingProbes().then(ifMounted(setPendingAccounts), fail);

  useLayoutEffect(() => {
    mounted.current = true;
    invoke<string>("platform_name").then(ifMounted(setPlatformName), fail);
    void reloadPending();
    invoke<string[]>("device_preflight").then(
      ifMounted(() => {
        setPreflightPassed(true);
        setPreflightNote("ui.protectedStoreQueryAvailableDeviceAuthentication");
      }),
      fail,
    );
    return () => {
      mounted.current = false;
    };
  }, []);

  useLayoutEffect(() => {
    const dialog = dialogRef.current;
    if (!dialog) return;
    if (pendingConfirmation && !dialog.open) {
      dialog.showModal();
      cancelRef.current?.focus();
    } else if (!pendingConfirmation && dialog.open) {
      dialog.close();
    }
  }, [pendingConfirmation]);

  const runOffline = async () => {
    setRunning("offline");
    setFailureText("");
    setOfflineResults([]);
    try {
      const lines = await invoke<string[]>("run_security_probe");
      if (mounted.current) setOfflineResults(lines);
    } catch (reason) {
      fail(reason);
    } finally {
      if (mounted.current) setRunning(null);
    }
  };

  const runConfirmed = async () => {
    const confirmation = pendingConfirmation;
    if (!confirmation) return;
    dialogRef.current?.close();
    setPendingConfirmation(null);
    setRunning(confirmation.kind);
    setFailureText("");
    try {
      if (confirmation.kind === "native") {
        setNativeResults([]);
        const lines = await invoke<string[]>("run_native_probe");
        if (mounted.current) setNativeResults(lines);
      } else if (confirmation.kind === "capture") {
        setCaptureResults([]);
        const lines = await invoke<string[]>("run_capture_probe");
        if (mounted.current) setCaptureResults(lines);
      } else {
        await invoke<null>("cleanup_native_probe", { account: confirmation.account });
      }
    } catch (reason) {
      fail(reason);
    }
    await reloadPending();
    if (mounted.current) setRunning(null);
  };

  const unavailable = running !== null || platformName !== "macos";
  const dialog = DIALOG[pendingConfirmation?.kind ?? "native"];
  const account = pendingConfirmation?.kind === "cleanup" ? pendingConfirmation.account : "";

  return (
    <main
      style={{
        background: diagnosticPalette.background,
        color: diagnosticPalette.ink,
        minHeight: "100vh",
        fontFamily: "-apple-system, BlinkMacSystemFont, Segoe UI, sans-serif",
        fontSize: "14px",
        padding: "32px 40px",
        boxSizing: "border-box",
      }}
    >
      <div style={{ display: "flex", alignItems: "center", justifyContent: "space-between", marginBottom: "28px" }}>
        <span style={{ fontSize: "22px", fontWeight: 650 }}>Tarnwick</span>
        <span style={muted}>{t("ui.p0DevelopmentBuild")}</span>
      </div>
      <h1 style={{ fontSize: "28px", fontWeight: 620, margin: "0 0 10px" }}>{t("ui.localSecurityChecks")}</h1>
      <p style={{ ...muted, lineHeight: 1.6, maxWidth: "650px", margin: "0 0 24px" }}>
        {t("ui.theseDiagnosticsUseSyntheticDataAnd")}
      </p>
      <div
        style={{
          background: diagnosticPalette.panel,
          border: `1px solid ${diagnosticPalette.border}`,
          borderRadius: "12px",
          overflow: "hidden",
        }}
      >
        <DiagnosticCard
          first
          headingId="offline-heading"
          title={t("ui.offlineEncryptionAndStorage")}
          description={t("ui.publicKeyCaptureSqliteRoundTrip")}
          label={t(running === "offline" ? "ui.checking" : "ui.runOfflineChecks")}
          disabled={running !== null}
          onRun={() => void runOffline()}
          results={offlineResults}
        />
        <DiagnosticCard
          headingId="capture-heading"
          title={t("ui.privateClipboardCapture")}
          description={t("ui.captureMultipleNativeClipboardRepresentationsWhile")}
          label={t(running === "capture" ? "ui.checkingPrivateClipboard" : "ui.checkPrivateCapture")}
          disabled={unavailable}
          onRun={() => setPendingConfirmation({ kind: "capture" })}
          results={captureResults}
        />
        <DiagnosticCard
          headingId="native-heading"
          title={t("ui.deviceAuthentication")}
          description={t("ui.checkNativePrivateKeyProtectionCreate")}
          label={t(running === "native" ? "ui.waitingForDevice" : "ui.checkThisDevice")}
          disabled={unavailable || !preflightPassed}
          onRun={() => setPendingConfirmation({ kind: "native" })}
          results={nativeResults}
        >
          <p style={{ ...muted, lineHeight: 1.6 }}>
            {t(nativeResults.length > 0 ? "ui.nativeDeviceCheckPassedTheSynthetic" : preflightNote)}
          </p>
        </DiagnosticCard>
        {pendingAccounts.length > 0 && (
          <section aria-labelledby="cleanup-heading" style={{ padding: "24px", ...separated }}>
            <h2 id="cleanup-heading" style={{ fontSize: "17px" }}>
              {t("ui.unfinishedTestKeys")}
            </h2>
            <p style={muted}>{t("ui.aPreviousNativeCheckLeftA")}</p>
            {pendingAccounts.map((pending) => (
              <div key={pending} style={{ display: "flex", alignItems: "center", gap: "12px", marginTop: "12px" }}>
                <code style={{ wordBreak: "break-all" }}>{pending}</code>
                <button
                  type="button"
                  style={diagnosticButtonStyle}
                  disabled={running !== null}
                  onClick={() => setPendingConfirmation({ kind: "cleanup", account: pending })}
                >
                  {t("ui.removeTestKey")}
                </button>
              </div>
            ))}
          </section>
        )}
      </div>
      {failureText !== "" && (
        <p
          role="alert"
          style={{
            border: `1px solid ${diagnosticPalette.border}`,
            borderRadius: "8px",
            background: diagnosticPalette.panel,
            padding: "16px",
            lineHeight: 1.6,
          }}
        >
          {failureText}
        </p>
      )}
      <p style={{ ...muted, fontSize: "12px", lineHeight: 1.6, marginTop: "20px" }}>
        {t("ui.prototypeFormat0DiagnosticChecksAre")}
      </p>
      <dialog
        ref={dialogRef}
        aria-labelledby="confirmation-heading"
        style={{
          border: `1px solid ${diagnosticPalette.border}`,
          borderRadius: "12px",
          padding: "28px",
          maxWidth: "460px",
          color: diagnosticPalette.ink,
          font: "inherit",
          lineHeight: 1.65,
        }}
        onCancel={() => setPendingConfirmation(null)}
        onKeyDown={(event) => {
          // Escape belongs to the dialog: the main window would take it as its lock key.
          if (event.key === "Escape") event.stopPropagation();
        }}
      >
        <h2 id="confirmation-heading" style={{ fontSize: "20px", marginTop: 0 }}>
          {t(dialog.heading)}
        </h2>
        <p>{t(dialog.body, { account })}</p>
        <div style={{ display: "flex", justifyContent: "flex-end", gap: "10px", marginTop: "24px" }}>
          <button type="button" ref={cancelRef} style={diagnosticButtonStyle} onClick={() => setPendingConfirmation(null)}>
            {t("ui.cancel")}
          </button>
          <button
            type="button"
            style={{
              ...diagnosticButtonStyle,
              background: diagnosticPalette.accent,
              borderColor: diagnosticPalette.accent,
              color: "#ffffff",
            }}
            onClick={() => void runConfirmed()}
          >
            {t(dialog.confirm)}
          </button>
        </div>
      </dialog>
    </main>
  );
}
