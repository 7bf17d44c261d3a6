// The main window: follows the vault status, shows one screen per vault state and holds the state
// that the history, detail and original-access parts read and change. Every asynchronous answer is
// checked against what holds when it arrives (sequence numbers, the vault state and the epoch).
import { useLayoutEffect, useRef, useState } from "preact/hooks";
import { BackendApi } from "../foundation/api";
import { subscribe } from "../foundation/bridge";
import { commandKey } from "../foundation/commandKey";
import { isOlderEpoch, nextEpoch } from "../foundation/epoch";
import { useCurrentState } from "../foundation/hooks";
import { afterPaint, mark, markPainted } from "../foundation/timing";
import { MessageView, toUserMessage } from "../foundation/messages";
import type {
  DesktopSettings,
  EntryDetail,
  HistoryEntry,
  UserMessage,
  VaultStatus,
} from "../foundation/records";
import { DiagnosticsPage } from "../diagnostics/DiagnosticsPage";
import { DeleteDialog } from "../history/DeleteDialog";
import { EntryDetailPane } from "../history/EntryDetailPane";
import { HistoryList } from "../history/HistoryList";
import { useLocalization } from "../i18n/localization";
import {
  copyGuard,
  displayMode,
  focusReturn,
  isProtected,
  OriginalAccessGuard,
  requestOriginal,
  selectionGuard,
  selectionTouches,
} from "../original/access";
import { LockedScreen, SetupScreen, type SetupForm } from "./screens";
import { ClipboardMark, VersionButton } from "./VersionButton";

const STATUS_POLL_MS = 1000;
const HISTORY_DELAY_MS = 150;
const REVEAL_LIMIT_MS = 15000;

type Tab = "history" | "diagnostics";
type Busy = "original" | "create" | "unlock" | "capture" | "delete" | null;

const GUARDED_EVENTS = ["copy", "cut", "dragstart", "contextmenu"] as const;

const windowVisible = () => document.hasFocus() && !document.hidden;

export function MainWindow() {
  const { t } = useLocalization();
  const [held, setHeld, heldRef] = useCurrentState<VaultStatus | null>(null);
  const [desktop, setDesktop] = useState<DesktopSettings | null>(null);
  const [tab, setTab] = useState<Tab>("history");
  const [entries, setEntries, entriesRef] = useCurrentState<HistoryEntry[]>([]);
  // The search text that the shown page answers; the field may hold a newer one.
  const [pageQuery, setPageQuery] = useState("");
  const [selectedId, setSelectedId, selectedRef] = useCurrentState<string | null>(null);
  const [loadedDetail, setLoadedDetail] = useState<EntryDetail | null>(null);
  const [revealed, setRevealed] = useState<EntryDetail | null>(null);
  const [guard] = useState(() => new OriginalAccessGuard());
  const [searchText, setSearchText, searchRef] = useCurrentState("");
  const [form, setForm] = useState<SetupForm>({
    passphrase: "",
    confirmation: "",
    enableCapture: true,
    keychainConsent: false,
  });
  const [busy, setBusy, busyRef] = useCurrentState<Busy>(null);
  const [notice, setNotice] = useState<string | null>(null);
  const [error, setError] = useState<UserMessage | null>(null);
  const [deleteTarget, setDeleteTarget, deleteRef] = useCurrentState<HistoryEntry | null>(null);

  const historySequence = useRef(0);
  const detailSequence = useRef(0);
  const statusApplications = useRef(0);
  const mounted = useRef(true);
  const rootRef = useRef<HTMLDivElement>(null);
  const searchInput = useRef<HTMLInputElement>(null);
  const dialogRef = useRef<HTMLDialogElement>(null);
  const cancelRef = useRef<HTMLButtonElement>(null);
  const representationsRef = useRef<HTMLDivElement>(null);
  const guardActive = useRef(false);
  const historyShown = useRef(false);  // an accepted history page waits to be drawn

  // Everything below reads current values through refs only, so the closures of any render serve.
  const fail = (reason: unknown) => {
    if (mounted.current) setError(toUserMessage(reason));
  };

  const conceal = () => {
    guard.clear();
    setRevealed(null);
    const selection = document.getSelection();
    const container = representationsRef.current;
    if (container && selectionTouches(selection, container)) selection?.removeAllRanges();
  };

  const forgetEntries = () => {
    historySequence.current += 1;
    detailSequence.current += 1;
    conceal();
    setSelectedId(null);
    setEntries([]);
    setLoadedDetail(null);
    setDeleteTarget(null);
  };

  const applyStatus = (incoming: VaultStatus) => {
    const previous = heldRef.current;
    if (previous && isOlderEpoch(incoming.epoch, previous.epoch)) return;
    statusApplications.current += 1;
    if (!previous) markPainted("status-painted");
    setHeld(incoming);
    if (incoming.state !== "unlocked" || !previous || previous.epoch !== incoming.epoch) {
      forgetEntries();
      if (incoming.state !== "unlocked") setSearchText("");
    }
  };

  const applyIfMounted = (status: VaultStatus) => {
    if (mounted.current) applyStatus(status);
  };

  const poll = () => {
    const applications = statusApplications.current;
    BackendApi.status().then((status) => {
      if (mounted.current && statusApplications.current === applications) applyStatus(status);
    }, fail);
  };

  const lockNow = () => {
    forgetEntries();
    setSearchText("");
    const previous = heldRef.current;
    if (previous) {
      applyStatus({ ...previous, state: "locked", entryCount: null, epoch: nextEpoch(previous.epoch) });
    }
    BackendApi.lock().then(applyIfMounted, fail);
  };

  const unlockedEpoch = () => (heldRef.current?.state === "unlocked" ? heldRef.current.epoch : null);

  const refreshHistory = async () => {
    const sequence = ++historySequence.current;
    const query = searchRef.current;
    let page;
    mark("history-request");
    try {
      page = await BackendApi.history(query);
    } catch (reason) {
      if (heldRef.current?.state === "unlocked") fail(reason);
      return;
    }
    if (!mounted.current || sequence !== historySequence.current || page.epoch !== unlockedEpoch()) return;
    mark("history-answer");
    historyShown.current = true;
    setEntries(page.entries);
    setPageQuery(query);
    const current = selectedRef.current;
    const next = page.entries.some((entry) => entry.id === current) ? current : (page.entries[0]?.id ?? null);
    if (next !== current) conceal();
    setSelectedId(next);
  };

  const selectEntry = (id: string | null) => {
    if (id !== selectedRef.current) conceal();
    setSelectedId(id);
  };

  const switchTab = (next: Tab) => {
    conceal();
    setTab(next);
  };

  const accessOriginal = async (copy: boolean) => {
    const id = selectedRef.current;
    if (!id) return;
    setBusy("original");
    setError(null);
    setRevealed(null);
    try {
      const result = await requestOriginal({
        guard,
        id,
        copy,
        prepare: BackendApi.prepareOriginal,
        claim: BackendApi.claimOriginal,
        epoch: unlockedEpoch,
        focused: windowVisible,
        focusReturn: () => focusReturn(),
      });
      if (result && mounted.current) {
        if (result.copied) {
          setNotice("ui.originalClipboardFormatsCopied");
        } else {
          // The original replaces the masked text in place: a selection over it would take it in.
          document.getSelection()?.removeAllRanges();
          setRevealed(result.detail);
        }
      }
    } catch (reason) {
      fail(reason);
    } finally {
      if (mounted.current) setBusy(null);
    }
  };

  const copySelected = () => {
    const id = selectedRef.current;
    if (!id || busyRef.current) return;
    const entry = entriesRef.current.find((candidate) => candidate.id === id);
    if (displayMode(entry) === "original") {
      void accessOriginal(true);
      return;
    }
    setError(null);
    BackendApi.copy(id).then(() => {
      if (mounted.current) {
        setNotice(entry && isProtected(entry) ? "protection.textCopied" : "ui.originalClipboardFormatsCopied");
      }
    }, fail);
  };

  const confirmDelete = async () => {
    const target = deleteRef.current;
    if (!target) return;
    dialogRef.current?.close();
    setDeleteTarget(null);
    setBusy("delete");
    setError(null);
    try {
      const status = await BackendApi.delete(target.id);
      if (!mounted.current) return;
      applyStatus(status);
      setLoadedDetail(null);
      await refreshHistory();
    } catch (reason) {
      fail(reason);
    } finally {
      if (mounted.current) setBusy(null);
    }
  };

  const runBusy = async (kind: Exclude<Busy, null>, work: () => Promise<void>) => {
    setBusy(kind);
    setError(null);
    try {
      await work();
    } finally {
      if (mounted.current) setBusy(null);
    }
  };

  const createVault = (event: Event) => {
    event.preventDefault();
    const request = { password: form.passphrase, confirmation: form.confirmation, enableCapture: form.enableCapture };
    void runBusy("create", async () => {
      // The passphrases leave the form before the call, whatever its outcome.
      setForm((current) => ({ ...current, passphrase: "", confirmation: "" }));
      try {
        const status = await BackendApi.create(request);
        if (!mounted.current) return;
        applyStatus(status);
        setNotice("ui.vaultCreatedKeepYourRecoveryPassphrase");
      } catch (reason) {
        fail(reason);
      }
    });
  };

  const unlock = () =>
    void runBusy("unlock", async () => {
      mark("unlock");
      try {
        const status = await BackendApi.unlock();
        mark("unlock-answer");
        applyIfMounted(status);
      } catch (reason) {
        fail(reason);
        try {
          applyIfMounted(await BackendApi.status());
        } catch {
          // The unlock's own failure is what the user sees.
        }
      }
    });

  const toggleCapture = () => {
    const status = heldRef.current;
    if (!status) return;
    void runBusy("capture", async () => {
      try {
        applyIfMounted(await BackendApi.capture(!status.capturing));
      } catch (reason) {
        fail(reason);
      }
    });
  };

  const acknowledgeCapture = () => {
    BackendApi.acknowledgeCapture().then(applyIfMounted, fail);
  };

  const openAbout = () => {
    conceal();
    BackendApi.openSurface("about").catch(fail);
  };

  // Start-up: the status poll, the desktop settings, the native events, the window listeners.
  useLayoutEffect(() => {
    mounted.current = true;
    poll();
    const timer = setInterval(poll, STATUS_POLL_MS);
    BackendApi.desktop().then((settings) => {
      if (mounted.current) setDesktop(settings);
    }, fail);

    const stops = [
      subscribe("tarnwick-conceal", conceal, fail),
      subscribe(
        "tarnwick-open-history",
        () => {
          conceal();
          setTab("history");
        },
        fail,
      ),
      subscribe<UserMessage>(
        "tarnwick-shell-error",
        (message) =>
          setError(
            message !== null && typeof message === "object" && typeof message.key === "string"
              ? message
              : toUserMessage(message),
          ),
        fail,
      ),
    ];

    const hide = () => {
      guard.blur();
      setRevealed(null);
    };
    const onVisibility = () => {
      if (document.hidden) hide();
    };
    const onKey = (event: KeyboardEvent) => {
      if (!document.hasFocus() || !rootRef.current || rootRef.current.getClientRects().length === 0) return;
      if ((commandKey.pressed(event) || event.ctrlKey) && event.key.toLowerCase() === "f") {
        event.preventDefault();
        searchInput.current?.focus();
      } else if (event.key === "Escape") {
        if (dialogRef.current?.open || heldRef.current?.state !== "unlocked") return;
        event.preventDefault();
        lockNow();
      }
    };
    const onGuarded = (event: Event) => {
      if (copyGuard(event, representationsRef.current, guardActive.current, document.getSelection())) {
        setNotice("protection.authenticatedCopy");
      }
    };
    const onSelectStart = (event: Event) => void selectionGuard(event, guardActive.current);

    window.addEventListener("blur", hide);
    document.addEventListener("visibilitychange", onVisibility);
    window.addEventListener("keydown", onKey);
    for (const name of GUARDED_EVENTS) document.addEventListener(name, onGuarded, true);
    document.addEventListener("selectstart", onSelectStart, true);
    return () => {
      mounted.current = false;
      clearInterval(timer);
      guard.clear();
      guardActive.current = false;
      for (const stop of stops) stop();
      window.removeEventListener("blur", hide);
      document.removeEventListener("visibilitychange", onVisibility);
      window.removeEventListener("keydown", onKey);
      for (const name of GUARDED_EVENTS) document.removeEventListener(name, onGuarded, true);
      document.removeEventListener("selectstart", onSelectStart, true);
    };
  }, []);

  const state = held?.state;
  const epoch = held?.epoch;

  // One history request once the inputs have been quiet for a moment.
  useLayoutEffect(() => {
    if (state !== "unlocked" || tab !== "history") return;
    const timer = setTimeout(() => void refreshHistory(), HISTORY_DELAY_MS);
    return () => clearTimeout(timer);
  }, [searchText, state, epoch, held?.entryCount, tab]);

  // The selected entry's detail, again whenever the selection, the state or the epoch changes.
  useLayoutEffect(() => {
    const id = selectedRef.current;
    if (!id || heldRef.current?.state !== "unlocked") return;
    const sequence = ++detailSequence.current;
    const current = (detail: EntryDetail) =>
      mounted.current && sequence === detailSequence.current && detail.epoch === unlockedEpoch();
    BackendApi.detail(id).then(
      (detail) => {
        // A long text takes a while to lay out: the list drawn with this selection goes to the
        // screen first.
        afterPaint(() => {
          if (!current(detail)) return;
          setLoadedDetail(detail);
        });
      },
      (reason) => {
        if (heldRef.current?.state === "unlocked") fail(reason);
      },
    );
  }, [selectedId, state, epoch]);

  // A history page accepted above is drawn with this render.
  useLayoutEffect(() => {
    if (!historyShown.current) return;
    historyShown.current = false;
    mark("history-rendered");
    markPainted("history-painted");
  }, [entries]);

  useLayoutEffect(() => {
    if (!revealed) return;
    const timer = setTimeout(conceal, REVEAL_LIMIT_MS);
    return () => clearTimeout(timer);
  }, [revealed]);

  useLayoutEffect(() => {
    const dialog = dialogRef.current;
    if (!dialog) return;
    if (deleteTarget && !dialog.open) {
      dialog.showModal();
      cancelRef.current?.focus();
    } else if (!deleteTarget && dialog.open) {
      dialog.close();
    }
  }, [deleteTarget]);

  const matches = (detail: EntryDetail | null) =>
    detail !== null && detail.entry.id === selectedId && detail.epoch === epoch ? detail : null;
  const shownDetail = matches(revealed) ?? matches(loadedDetail);
  const isRevealed = revealed !== null && shownDetail === revealed;
  useLayoutEffect(() => {
    guardActive.current = isRevealed;
  });

  const selectedEntry = entries.find((entry) => entry.id === selectedId);
  const shownError = error ?? held?.error ?? null;
  const skipped = held?.captureSkippedCount ?? 0;

  let content;
  if (tab === "diagnostics") {
    content = (
      <div class="diagnostic-page">
        <DiagnosticsPage />
      </div>
    );
  } else if (!held) {
    content = (
      <div class="center-state">
        <p>{t("ui.openingLocalVault")}</p>
      </div>
    );
  } else if (held.state === "uninitialized") {
    content = (
      <SetupScreen
        form={form}
        creating={busy === "create"}
        busy={busy !== null}
        developmentBuild={desktop?.developmentBuild === true}
        dataLocation={held.dataLocation}
        onChange={(change) => setForm((current) => ({ ...current, ...change }))}
        onSubmit={createVault}
      />
    );
  } else if (held.state !== "unlocked") {
    content = (
      <LockedScreen
        status={held}
        unlocking={busy === "unlock"}
        busy={busy !== null}
        onUnlock={unlock}
        onCancel={lockNow}
      />
    );
  } else {
    content = (
      <div class="history-layout">
        <aside class="history-sidebar">
          <div class="history-heading">
            <h2>{t("ui.clipboardHistory")}</h2>
            <span>{held.entryCount ?? 0}</span>
          </div>
          <label class="search-field">
            <span class="sr-only">{t("ui.searchHistory")}</span>
            <input
              ref={searchInput}
              type="search"
              placeholder={t("ui.searchStoredText")}
              value={searchText}
              onInput={(event) => {
                mark("search-input");
                setSearchText((event.currentTarget as HTMLInputElement).value);
              }}
            />
          </label>
          <HistoryList
            entries={entries}
            selected={selectedId}
            query={searchText}
            pageQuery={pageQuery}
            capturing={held.capturing}
            onSelect={selectEntry}
            onCopy={copySelected}
          />
          <div class="sidebar-footer">
            <span>
              {t(
                held.capturing
                  ? held.captureIssue
                    ? "ui.captureOnNeedsAttention"
                    : "ui.recordingClipboardChanges"
                  : "ui.capturePaused",
              )}
            </span>
            <span>{t("ui.localEncryptedStorage")}</span>
          </div>
        </aside>
        <EntryDetailPane
          entry={selectedEntry}
          detail={shownDetail}
          revealed={isRevealed}
          mode={displayMode(selectedEntry)}
          busy={busy !== null}
          containerRef={representationsRef}
          onCopy={copySelected}
          onReveal={() => (revealed ? conceal() : void accessOriginal(false))}
          onCopyOriginal={() => void accessOriginal(true)}
          onDelete={() => setDeleteTarget(selectedEntry ?? null)}
        />
      </div>
    );
  }

  return (
    <div class="vault-app" ref={rootRef}>
      <header class="app-toolbar">
        <div class="brand">
          <ClipboardMark />
          <span>Tarnwick</span>
        </div>
        <nav aria-label={t("ui.application")}>
          <button type="button" class={tab === "history" ? "tab active" : "tab"} onClick={() => switchTab("history")}>
            {t("ui.history")}
          </button>
          {desktop?.developmentBuild === true && (
            <button
              type="button"
              class={tab === "diagnostics" ? "tab active" : "tab"}
              onClick={() => switchTab("diagnostics")}
            >
              {t("ui.diagnostics")}
            </button>
          )}
        </nav>
        <div class="toolbar-actions">
          {held && held.state !== "uninitialized" && !held.captureInitializing && (
            <button type="button" disabled={busy !== null} onClick={toggleCapture}>
              {t(held.capturing ? "ui.pauseCapture" : "ui.startCapture")}
            </button>
          )}
          {held?.state === "unlocked" && (
            <button type="button" onClick={lockNow}>
              {t("ui.lock")}
            </button>
          )}
          <span class="vault-state">{held ? t(`state.${held.state}`) : t("ui.loading")}</span>
        </div>
      </header>
      {shownError && (
        <div class="notice error" role="alert">
          <MessageView message={shownError} />
          <button type="button" class="notice-close" aria-label={t("ui.dismissError")} onClick={() => setError(null)}>
            ×
          </button>
        </div>
      )}
      {held && (held.captureIssue || skipped > 0) && (
        <div class="notice capture-notice" role="status">
          <div>
            {held.captureIssue && <MessageView message={held.captureIssue} />}
            {skipped > 0 && <p>{t("ui.skippedCount", { count: skipped })}</p>}
          </div>
          {skipped > 0 && (
            <button type="button" onClick={acknowledgeCapture}>
              {t("ui.dismissSkippedNotice")}
            </button>
          )}
        </div>
      )}
      {notice && (
        <div class="notice" role="status">
          <p>{t(notice)}</p>
          <button type="button" class="notice-close" aria-label={t("ui.dismissMessage")} onClick={() => setNotice(null)}>
            ×
          </button>
        </div>
      )}
      <main class="app-content">{content}</main>
      <footer class="app-footer">
        <VersionButton onPress={openAbout} />
        <span>{t("ui.localEncryptedStorage")}</span>
      </footer>
      <DeleteDialog
        dialogRef={dialogRef}
        cancelRef={cancelRef}
        target={deleteTarget}
        busy={busy !== null}
        onCancel={() => setDeleteTarget(null)}
        onConfirm={() => void confirmDelete()}
      />
    </div>
  );
}
