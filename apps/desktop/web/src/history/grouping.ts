// Grouping and filtering of a history page, by local calendar day, by kind or not at all.
import type { EntryKind, HistoryEntry } from "../foundation/records";
import { formatDate, translate, validDate } from "../i18n/format";

export const KINDS: readonly EntryKind[] = ["Text", "Image", "Files", "Link", "Other"];

export type Grouping = "day" | "type" | "none";
export type KindFilter = "all" | EntryKind;

export interface HistoryGroup {
  key: string;
  title: string;
  entries: HistoryEntry[];
}

export function entryKind(entry: HistoryEntry): EntryKind {
  return (KINDS as readonly string[]).includes(entry.kind) ? (entry.kind as EntryKind) : "Other";
}

export function kindLabel(entry: HistoryEntry): string {
  return `kind.${entryKind(entry)}`;
}

// The local calendar date; "unknown" cannot collide with the numeric form.
export function dayKey(millis: number): string {
  const date = validDate(millis);
  return date ? `${date.getFullYear()}-${date.getMonth() + 1}-${date.getDate()}` : "unknown";
}

const GROUP_TITLE_FORMAT: Intl.DateTimeFormatOptions = { month: "short", day: "numeric", year: "numeric" };

export function groupEntries(
  entries: readonly HistoryEntry[],
  grouping: Grouping,
  filter: KindFilter,
  now: number = Date.now(),
  t: (key: string) => string = (key) => translate("en-US", key),
  date: (millis: number, options?: Intl.DateTimeFormatOptions) => string = (millis, options) =>
    formatDate("en-US", millis, options),
): HistoryGroup[] {
  const today = dayKey(now);
  const yesterdayDate = new Date(now);
  yesterdayDate.setDate(yesterdayDate.getDate() - 1);
  const yesterday = dayKey(yesterdayDate.getTime());

  const title = (key: string, entry: HistoryEntry): string => {
    if (grouping === "type") return t(kindLabel(entry));
    if (grouping === "none") return t("history.allEntries");
    if (key === today) return t("history.today");
    if (key === yesterday) return t("history.yesterday");
    if (key === "unknown") return t("history.unknownDate");
    return date(entry.capturedAtMillis, GROUP_TITLE_FORMAT);
  };

  // Array.prototype.sort is stable: equal times keep the page's order. Invalid times sort last.
  const order = (entry: HistoryEntry) =>
    Number.isFinite(entry.capturedAtMillis) ? entry.capturedAtMillis : Number.NEGATIVE_INFINITY;
  const sorted = [...entries].sort((a, b) => order(b) - order(a) || 0);

  const groups = new Map<string, HistoryGroup>();
  for (const entry of sorted) {
    if (filter !== "all" && entryKind(entry) !== filter) continue;
    const key =
      grouping === "day" ? dayKey(entry.capturedAtMillis) : grouping === "type" ? entryKind(entry) : "all";
    let group = groups.get(key);
    if (!group) {
      group = { key, title: title(key, entry), entries: [] };
      groups.set(key, group);
    }
    group.entries.push(entry);
  }
  return [...groups.values()];
}
