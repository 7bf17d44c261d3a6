// Every failure the page shows is a UserMessage: a catalog key and an English detail.
import { isKnownKey } from "../i18n/catalogs";
import { useLocalization } from "../i18n/localization";
import type { UserMessage } from "./records";

function textForm(value: unknown): string {
  if (typeof value === "string") return value;
  if (value instanceof Error) return value.message;
  if (value !== null && typeof value === "object") {
    try {
      const json = JSON.stringify(value);
      if (json !== undefined) return json;
    } catch {
      // Cyclic or otherwise unserialisable: fall through to the plain form.
    }
  }
  return String(value);
}

// Any rejection value: a record with a known key keeps it (and its text detail); everything else
// is "error.unknown" with the value's text form, so plain-text rejections keep their wording.
export function toUserMessage(value: unknown): UserMessage {
  if (value !== null && typeof value === "object" && "key" in value) {
    const { key, detail } = value as { key: unknown; detail?: unknown };
    if (typeof key === "string" && isKnownKey(key)) {
      return { key, detail: typeof detail === "string" ? detail : null };
    }
  }
  return { key: "error.unknown", detail: textForm(value) };
}

// Messages also arrive inside records that never pass through toUserMessage, so the key is
// checked here again; the detail is shown only as text.
export function MessageView({ message }: { message: UserMessage }) {
  const { t } = useLocalization();
  const key = typeof message.key === "string" && isKnownKey(message.key) ? message.key : "error.unknown";
  const detail = typeof message.detail === "string" ? message.detail : "";
  return (
    <div class="message">
      <p>{t(key)}</p>
      {detail !== "" && (
        <details
          class="technical-details"
          onToggle={(event) => {
            // Opened below the fold of a small window, the details come into sight with the
            // notice that holds them.
            const details = event.currentTarget as HTMLDetailsElement;
            if (details.open) (details.closest('[role="alert"]') ?? details).scrollIntoView({ block: "nearest" });
          }}
        >
          <summary>{t("ui.technicalDetails")}</summary>
          <p>{detail}</p>
        </details>
      )}
    </div>
  );
}

export function protectionLabel(protection: string): string {
  switch (protection) {
    case "sensitive":
      return "protection.sensitive";
    case "clear":
      return "protection.checked";
    case "disabled":
      return "protection.disabled";
    default:
      return "protection.unscanned";
  }
}
