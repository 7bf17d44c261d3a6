import type { Ref } from "preact";
import type { HistoryEntry } from "../foundation/records";
import { useLocalization } from "../i18n/localization";

interface Props {
  dialogRef: Ref<HTMLDialogElement>;
  cancelRef: Ref<HTMLButtonElement>;
  target: HistoryEntry | null;
  busy: boolean;
  onCancel: () => void;
  onConfirm: () => void;
}

export function DeleteDialog({ dialogRef, cancelRef, target, busy, onCancel, onConfirm }: Props) {
  const { t } = useLocalization();
  return (
    <dialog
      class="confirm-dialog"
      aria-labelledby="delete-title"
      ref={dialogRef}
      onCancel={(event) => {
        event.preventDefault();
        onCancel();
      }}
    >
      <h2 id="delete-title">{t("ui.deleteThisClipboardEntry")}</h2>
      <p>{t("ui.deleteConsequence", { items: target?.itemCount ?? 0, formats: target?.formatCount ?? 0 })}</p>
      <div class="dialog-actions">
        <button type="button" ref={cancelRef} onClick={onCancel}>
          {t("ui.cancel")}
        </button>
        <button type="button" class="danger solid" disabled={busy} onClick={onConfirm}>
          {t("ui.deleteEntry")}
        </button>
      </div>
    </dialog>
  );
}
