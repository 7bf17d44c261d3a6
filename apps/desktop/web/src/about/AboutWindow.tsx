// The about window and the software-update window: one component, the second with its updates
// flag set. The update check itself is the native side's; this page asks and shows the outcome.
import { useLayoutEffect, useRef, useState } from "preact/hooks";
import { BackendApi } from "../foundation/api";
import { subscribe } from "../foundation/bridge";
import { MessageView, toUserMessage } from "../foundation/messages";
import type { AppInfo, AppleUpdateSource, UpdateResult, UpdateState, UserMessage } from "../foundation/records";
import { useLocalization } from "../i18n/localization";
import { AppIcon } from "./AppIcon";

const UPDATE_KEYS: Record<UpdateState, string> = {
  available: "updates.available",
  up_to_date: "updates.current",
  ahead: "updates.ahead",
  incompatible: "updates.incompatible",
  store_managed: "updates.storeManaged",
  unsupported: "updates.unsupported",
  region_unavailable: "updates.region",
};

function versionText(info: AppInfo): string {
  return typeof info.buildNumber === "string" && info.buildNumber !== ""
    ? `${info.version} (${info.buildNumber})`
    : info.version;
}

const isManual = (info: AppInfo | null) => info?.channel === "web" || info?.channel === "development";

export function AboutWindow({ updates }: { updates: boolean }) {
  const [info, setInfo] = useState<AppInfo | null>(null);
  const [checking, setChecking] = useState(false);
  const [result, setResult] = useState<UpdateResult | null>(null);
  const [error, setError] = useState<UserMessage | null>(null);
  const mounted = useRef(true);
  const sequence = useRef(0);
  const busy = useRef(false);
  const root = useRef<HTMLDivElement>(null);

  const fail = (reason: unknown) => {
    if (mounted.current) setError(toUserMessage(reason));
  };

  const check = async () => {
    if (busy.current || !mounted.current) return;
    busy.current = true;
    const mine = ++sequence.current;
    const current = () => mounted.current && mine === sequence.current;
    setChecking(true);
    setResult(null);
    setError(null);
    try {
      const fresh = await BackendApi.appInfo();
      if (!current()) return;
      setInfo(fresh);
      const outcome = await BackendApi.checkUpdates();
      if (current()) setResult(outcome);
    } catch (reason) {
      if (current()) setError(toUserMessage(reason));
    } finally {
      busy.current = false;
      if (current()) setChecking(false);
    }
  };

  useLayoutEffect(() => {
    mounted.current = true;
    const mine = ++sequence.current;
    BackendApi.appInfo().then(
      (fresh) => {
        if (mounted.current && mine === sequence.current) setInfo(fresh);
      },
      (reason) => {
        if (mounted.current && mine === sequence.current) setError(toUserMessage(reason));
      },
    );

    // A request made before this window existed is taken once the listener is in place.
    const request = () =>
      BackendApi.takeUpdateRequest().then((requested) => {
        if (requested && mounted.current) void check();
      }, fail);
    const stop = updates
      ? subscribe("tarnwick-update-requested", () => void request(), fail, () => void request())
      : () => {};

    const onKey = (event: KeyboardEvent) => {
      if (event.key !== "Escape" || event.defaultPrevented || !document.hasFocus()) return;
      if (!root.current || root.current.getClientRects().length === 0) return;
      event.preventDefault();
      BackendApi.closeSurface().catch(fail);
    };
    window.addEventListener("keydown", onKey);
    return () => {
      mounted.current = false;
      sequence.current += 1;
      stop();
      window.removeEventListener("keydown", onKey);
    };
  }, [updates]);

  const action = (run: () => Promise<unknown>) => () => {
    setError(null);
    run().catch(fail);
  };

  return (
    <div class={updates ? "app-window updates-window" : "app-window about-window"} ref={root}>
      {updates ? (
        <UpdatesPanel
          info={info}
          checking={checking}
          result={result}
          error={error}
          onCheck={() => void check()}
          onDownload={action(BackendApi.updateDownload)}
          onSource={(source) => action(() => BackendApi.updateSource(source))()}
          onChangelog={action(BackendApi.changelog)}
        />
      ) : (
        <AboutContent
          info={info}
          error={error}
          onWebsite={action(BackendApi.website)}
          onPrivacy={action(BackendApi.privacyPolicy)}
          onLicenses={action(BackendApi.licenses)}
          onUpdates={action(() => BackendApi.openSurface("updates"))}
        />
      )}
    </div>
  );
}

interface AboutProps {
  info: AppInfo | null;
  error: UserMessage | null;
  onWebsite: () => void;
  onPrivacy: () => void;
  onLicenses: () => void;
  onUpdates: () => void;
}

function AboutContent({ info, error, onWebsite, onPrivacy, onLicenses, onUpdates }: AboutProps) {
  const { t } = useLocalization();
  return (
    <div class="about-content">
      <AppIcon class="about-icon" size={64} />
      <h1>{info?.name ?? "Tarnwick"}</h1>
      <p class="about-version" data-testid="installed-version">
        {info ? t("updates.version", { version: versionText(info) }) : t("ui.loading")}
      </p>
      {info && <p class="about-channel">{t(`updates.channel.${info.channel}`)}</p>}
      <p class="about-description">{t("about.description")}</p>
      <nav class="about-links" aria-label={t("ui.application")}>
        <button type="button" onClick={onWebsite}>
          {t("about.website")}
        </button>
        <button type="button" onClick={onPrivacy}>
          {t("ui.privacyPolicy")}
        </button>
        <button type="button" onClick={onLicenses}>
          {t("ui.openSourceLicenses")}
        </button>
      </nav>
      {typeof info?.copyright === "string" && info.copyright !== "" && (
        <p class="about-copyright">{t("about.copyright", { copyright: info.copyright })}</p>
      )}
      <button type="button" class="about-update" onClick={onUpdates}>
        {t("native.checkUpdates")}
      </button>
      {error && (
        <div class="settings-notice" role="alert">
          <MessageView message={error} />
        </div>
      )}
    </div>
  );
}

interface UpdatesProps {
  info: AppInfo | null;
  checking: boolean;
  result: UpdateResult | null;
  error: UserMessage | null;
  onCheck: () => void;
  onDownload: () => void;
  onSource: (source: AppleUpdateSource) => void;
  onChangelog: () => void;
}

function UpdatesPanel({ info, checking, result, error, onCheck, onDownload, onSource, onChangelog }: UpdatesProps) {
  const { t } = useLocalization();
  const store = info?.channel === "store";
  const help = isManual(info) ? "updates.manualHelp" : store ? "updates.storeHelp" : "updates.unknownHelp";
  const available = result?.state === "available";
  let statusLine = t("updates.idle");
  if (checking) statusLine = t("updates.checking");
  else if (result) {
    statusLine = t(UPDATE_KEYS[result.state] ?? "updates.unsupported", {
      version: result.latestVersion ?? "",
      minimum: result.minimumMacos ?? "",
    });
  }
  return (
    <>
      {/* Only this part scrolls: the buttons below stay in sight and never cover what it shows. */}
      <div class="updates-body">
        <div class="updates-heading">
          <AppIcon size={40} />
          <h1>{t("updates.windowTitle")}</h1>
        </div>
        {info && (
          <dl class="build-information">
            <dt>{t("updates.installed")}</dt>
            <dd data-testid="installed-version">{versionText(info)}</dd>
            <dt>{t("updates.channel")}</dt>
            <dd>{t(`updates.channel.${info.channel}`)}</dd>
          </dl>
        )}
        <p class="field-help">{t(help)}</p>
        <p id="update-status" role="status" aria-live="polite">
          {statusLine}
        </p>
        {error && (
          <div class="settings-notice" role="alert">
            <MessageView message={error} />
          </div>
        )}
      </div>
      <div class="toolbar-actions">
        {!store && (
          <button
            type="button"
            id="check-updates"
            class={available ? undefined : "primary"}
            disabled={checking}
            onClick={onCheck}
          >
            {t("updates.check")}
          </button>
        )}
        {isManual(info) && available && (
          <button type="button" id="download-update" class="primary" onClick={onDownload}>
            {t("updates.download")}
          </button>
        )}
        {store && (
          <>
            <button type="button" onClick={() => onSource("app_store")}>
              {t("updates.openAppStore")}
            </button>
            <button type="button" onClick={() => onSource("test_flight")}>
              {t("updates.openTestFlight")}
            </button>
          </>
        )}
        <button type="button" onClick={onChangelog}>
          {t("updates.changelog")}
        </button>
      </div>
    </>
  );
}
