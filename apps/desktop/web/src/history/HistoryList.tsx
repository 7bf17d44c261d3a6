// The searchable, grouped list of entries in the history sidebar.
import { useLayoutEffect, useRef, useState } from "preact/hooks";
import { protectionLabel } from "../foundation/messages";
import { afterPaint } from "../foundation/timing";
import type { HistoryEntry } from "../foundation/records";
import { validDate } from "../i18n/format";
import { useLocalization } from "../i18n/localization";
import { isProtected } from "../original/access";
import { groupEntries, KINDS, kindLabel, type Grouping, type KindFilter } from "./grouping";

const HISTORY_LIMIT = 200;
// A new page draws its first entries at once, more than a window shows, and the rest a batch per
// frame after that: laying out the text of all 200 entries takes a good tenth of a second, which
// the user would otherwise wait for after every key.
const FIRST_ROWS = 16;
const ROWS_PER_FRAME = 32;

const TIME_FORMAT: Intl.DateTimeFormatOptions = { hour: "2-digit", minute: "2-digit" };

interface Props {
  entries: HistoryEntry[];
  selected: string | null;
  query: string;
  /** The search text that `entries` answers. */
  pageQuery: string;
  capturing: boolean;
  onSelect: (id: string | null) => void;
  onCopy: () => void;
}

function EmptyList({ filtered, query, capturing }: { filtered: boolean; query: string; capturing: boolean }) {
  const { t } = useLocalization();
  const heading = query !== "" || filtered ? "ui.noMatchingEntries" : "ui.noClipboardHistoryYet";
  const line = filtered
    ? "ui.chooseAllTypesToSeeThe"
    : query !== ""
      ? "ui.tryADifferentWord"
      : capturing
        ? "ui.copySomethingInAnotherAppThen"
        : "ui.startCaptureToSaveNewClipboard";
  return (
    <div class="empty-list">
      <strong>{t(heading)}</strong>
      <p>{t(line)}</p>
    </div>
  );
}

export function HistoryList({ entries, selected, query, pageQuery, capturing, onSelect, onCopy }: Props) {
  const { t, date } = useLocalization();
  const [grouping, setGrouping] = useState<Grouping>("day");
  const [filter, setFilter] = useState<KindFilter>("all");
  const [collapsed, setCollapsed] = useState<ReadonlySet<string>>(new Set());
  const buttons = useRef(new Map<string, HTMLButtonElement>());

  // A new page of the same search (a capture arrived) keeps what was drawn, so the list neither
  // scrolls back nor takes the focus from an entry further down.
  const [drawn, setDrawn] = useState({ entries, pageQuery, rows: FIRST_ROWS });
  const rows = drawn.entries === entries || drawn.pageQuery === pageQuery ? drawn.rows : FIRST_ROWS;

  const groups = groupEntries(entries, grouping, filter, Date.now(), t, date);
  const shown = groups.filter((group) => !collapsed.has(group.key)).flatMap((group) => group.entries);

  useLayoutEffect(() => {
    if (rows >= shown.length) {
      if (drawn.entries !== entries) setDrawn({ entries, pageQuery, rows });
      return;
    }
    let current = true;
    afterPaint(() => {
      if (current) setDrawn({ entries, pageQuery, rows: rows + ROWS_PER_FRAME });
    });
    return () => {
      current = false;
    };
  }, [entries, pageQuery, rows, shown.length]);

  const changeGrouping = (next: Grouping) => {
    setGrouping(next);
    setCollapsed(new Set());
  };

  const changeFilter = (next: KindFilter) => {
    setFilter(next);
    setCollapsed(new Set());
    const passing = groupEntries(entries, grouping, next, Date.now(), t, date).flatMap((group) => group.entries);
    if (!passing.some((entry) => entry.id === selected)) onSelect(passing[0]?.id ?? null);
  };

  const toggle = (key: string) => {
    const next = new Set(collapsed);
    if (!next.delete(key)) next.add(key);
    setCollapsed(next);
  };

  const onKeyDown = (event: KeyboardEvent, id: string) => {
    if (event.key === "ArrowDown" || event.key === "ArrowUp") {
      event.preventDefault();
      const index = shown.findIndex((entry) => entry.id === id);
      const next = shown[index + (event.key === "ArrowDown" ? 1 : -1)];
      if (next) buttons.current.get(next.id)?.focus();
    } else if (event.key === "Enter") {
      event.preventDefault();
      onCopy();
    }
  };

  const renderEntry = (entry: HistoryEntry) => {
    const captured = validDate(entry.capturedAtMillis);
    const isSelected = entry.id === selected;
    return (
      <button
        key={entry.id}
        type="button"
        class={isSelected ? "entry selected" : "entry"}
        aria-pressed={isSelected}
        ref={(element) => {
          if (element) buttons.current.set(entry.id, element);
          else buttons.current.delete(entry.id);
        }}
        onFocus={() => onSelect(entry.id)}
        onClick={() => onSelect(entry.id)}
        onKeyDown={(event) => onKeyDown(event, entry.id)}
      >
        <span class="entry-meta">
          <span>{t(kindLabel(entry))}</span>
          {isProtected(entry) && <span class="protection-badge">{t(protectionLabel(entry.protection))}</span>}
          <time dateTime={captured ? captured.toISOString() : undefined}>
            {date(entry.capturedAtMillis, TIME_FORMAT)}
          </time>
        </span>
        <p>
          {entry.preview === null
            ? t("ui.nativeFormatCount", { count: entry.formatCount })
            : entry.preview === ""
              ? t("ui.emptyRepresentation")
              : entry.preview}
        </p>
        <small>{t("ui.entryCounts", { items: entry.itemCount, formats: entry.formatCount })}</small>
      </button>
    );
  };

  let left = rows;
  return (
    <>
      <div class="history-controls">
        <label class="history-control">
          <span>{t("ui.groupBy")}</span>
          <select
            value={grouping}
            onChange={(event) => changeGrouping((event.currentTarget as HTMLSelectElement).value as Grouping)}
          >
            <option value="day">{t("ui.day")}</option>
            <option value="type">{t("ui.dataType")}</option>
            <option value="none">{t("ui.none")}</option>
          </select>
        </label>
        <label class="history-control">
          <span>{t("ui.show")}</span>
          <select
            value={filter}
            onChange={(event) => changeFilter((event.currentTarget as HTMLSelectElement).value as KindFilter)}
          >
            <option value="all">{t("ui.allTypes")}</option>
            {KINDS.map((kind) => (
              <option key={kind} value={kind}>
                {t(`kind.${kind}`)}
              </option>
            ))}
          </select>
        </label>
      </div>
      <div class="entry-list" role="region" aria-label={t("ui.clipboardEntries")}>
        {groups.length === 0 ? (
          <EmptyList filtered={filter !== "all"} query={query} capturing={capturing} />
        ) : (
          groups.map((group) => {
            const isCollapsed = collapsed.has(group.key);
            // Entries not drawn yet, and the groups that hold only such entries, come in later frames.
            if (left <= 0 && !isCollapsed) return null;
            const drawnEntries = isCollapsed ? [] : group.entries.slice(0, left);
            left -= drawnEntries.length;
            return (
              <section key={group.key} class="history-group" aria-label={group.title}>
                {grouping !== "none" && (
                  <h3>
                    <button
                      type="button"
                      class="history-group-toggle"
                      aria-expanded={!isCollapsed}
                      onClick={() => toggle(group.key)}
                    >
                      <span aria-hidden="true">{isCollapsed ? "▸" : "▾"}</span>
                      <span>{group.title}</span>
                      <small>{group.entries.length}</small>
                    </button>
                  </h3>
                )}
                {drawnEntries.map(renderEntry)}
              </section>
            );
          })
        )}
      </div>
      {entries.length >= HISTORY_LIMIT && <p class="history-limit">{t("ui.showingTheLatest200MatchesSearch")}</p>}
    </>
  );
}

