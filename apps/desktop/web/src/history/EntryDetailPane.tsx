// The selected entry: its actions and, once loaded, every representation it holds.
import type { Ref } from "preact";
import { protectionLabel } from "../foundation/messages";
import type { EntryDetail, HistoryEntry, RepresentationView } from "../foundation/records";
import { useLocalization } from "../i18n/localization";
import { isProtected, type DisplayMode } from "../original/access";
import { kindLabel } from "./grouping";

interface Props {
  entry: HistoryEntry | undefined;
  detail: EntryDetail | null;
  revealed: boolean;
  mode: DisplayMode;
  busy: boolean;
  containerRef: Ref<HTMLDivElement>;
  onCopy: () => void;
  onReveal: () => void;
  onCopyOriginal: () => void;
  onDelete: () => void;
}

// Only data addresses of images are shown; anything else the native side might send is not loaded.
const isImageAddress = (url: string | null): url is string => typeof url === "string" && url.startsWith("data:image/");

function Representation({ view }: { view: RepresentationView }) {
  const { t, size } = useLocalization();
  let body;
  if (isImageAddress(view.imageDataUrl)) {
    body = (
      <>
        <img src={view.imageDataUrl} alt={t("ui.clipboardImagePreview")} />
        {view.referencedFilePreview && <p class="field-help">{t("ui.previewFromTheCurrentOriginalFile")}</p>}
      </>
    );
  } else if (view.text !== null) {
    body = <pre>{view.text === "" ? t("ui.emptyText") : view.text}</pre>;
  } else {
    body = <div class="opaque-format">{t("ui.originalNativeBytesAreStoredThis")}</div>;
  }
  return (
    <article class="representation">
      <header>
        <span>{t("ui.itemNumber", { number: view.itemIndex + 1 })}</span>
        <span class="representation-size">{size(view.sizeBytes)}</span>
      </header>
      <code>{view.format}</code>
      {body}
    </article>
  );
}

export function EntryDetailPane(props: Props) {
  const { t, date } = useLocalization();
  const { entry, detail, revealed, mode, busy } = props;
  if (!entry) {
    return (
      <section class="entry-detail" aria-label={t("ui.entryDetails")}>
        <div class="detail-empty">
          <h2>{t("ui.keepTheOriginal")}</h2>
          <p>{t("ui.textImagesLinksFileReferencesAnd")}</p>
        </div>
      </section>
    );
  }
  const guarded = isProtected(entry);
  return (
    <section class="entry-detail" aria-label={t("ui.entryDetails")}>
      <div class="detail-toolbar">
        <div>
          <h2>{t(kindLabel(entry))}</h2>
          <p>{date(entry.capturedAtMillis)}</p>
        </div>
        <div class="detail-actions">
          <button type="button" disabled={busy} onClick={props.onCopy}>
            {t(guarded && mode !== "original" ? "protection.copyMasked" : "ui.copyOriginal")}
          </button>
          {guarded && (
            <button type="button" disabled={busy} onClick={props.onReveal}>
              {t(revealed ? "protection.hideOriginal" : "protection.showOriginal")}
            </button>
          )}
          {guarded && mode !== "original" && (
            <button type="button" disabled={busy} onClick={props.onCopyOriginal}>
              {t("ui.copyOriginal")}
            </button>
          )}
          <button type="button" class="danger" disabled={busy} onClick={props.onDelete}>
            {t("ui.delete")}
          </button>
        </div>
      </div>
      {guarded && (
        <p class="protection-notice">
          {revealed ? (
            t("protection.originalVisible")
          ) : (
            <>
              <strong>{t(protectionLabel(entry.protection))}</strong>{" "}
              <span>{t("protection.copyHelp")}</span>
            </>
          )}
        </p>
      )}
      {detail ? (
        <div class={revealed ? "representations revealed" : "representations"} ref={props.containerRef}>
          {detail.representations.map((view, index) => (
            <Representation key={index} view={view} />
          ))}
        </div>
      ) : (
        <p class="detail-loading">{t("ui.openingEncryptedEntry")}</p>
      )}
    </section>
  );
}
