import { useLayoutEffect, useState } from "preact/hooks";
import { BackendApi } from "../foundation/api";
import { useLocalization } from "../i18n/localization";

// Reads the version once; a failure leaves the plain "About" text and is not reported.
export function VersionButton({ onPress }: { onPress: () => void }) {
  const { t } = useLocalization();
  const [version, setVersion] = useState<string | null>(null);
  useLayoutEffect(() => {
    let live = true;
    BackendApi.appInfo().then(
      (info) => {
        if (live) setVersion(info.version);
      },
      () => {},
    );
    return () => {
      live = false;
    };
  }, []);
  return (
    <button type="button" id="app-version" class="app-version" title={t("updates.about")} onClick={onPress}>
      {version === null ? t("updates.about") : t("updates.version", { version })}
    </button>
  );
}

export function ClipboardMark() {
  return (
    <svg viewBox="0 0 24 26" width="24" height="26" aria-hidden="true" focusable="false">
      <rect x="3" y="4" width="18" height="20" rx="3" fill="none" stroke="currentColor" stroke-width="1.8" />
      <rect x="8" y="1.9" width="8" height="4.2" rx="1.4" fill="none" stroke="currentColor" stroke-width="1.8" />
    </svg>
  );
}
