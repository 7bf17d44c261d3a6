// Originals of protected entries are shown or copied only through a fresh device authentication:
// a single-use grant is prepared and then claimed, and the flow is dropped whenever the window,
// the vault or the selection moved on while it waited.
import type { EntryDetail, HistoryEntry, OriginalAccess } from "../foundation/records";

export type DisplayMode = "normal" | "masked" | "original";

export function displayMode(entry: HistoryEntry | null | undefined): DisplayMode {
  if (!entry) return "masked";
  if (entry.protection === "clear" || entry.protection === "disabled") return "normal";
  if (entry.protection === "unscanned" && entry.kind !== "Text" && entry.kind !== "Link") return "original";
  return "masked";
}

export function isProtected(entry: HistoryEntry): boolean {
  return entry.protection === "sensitive" || entry.protection === "unscanned";
}

// `request` makes running flows stale (a newer flow, a concealment); `visibility` counts losses
// of focus or visibility, which only stale a flow already past its prepare step.
export class OriginalAccessGuard {
  private request = 0;
  private visibility = 0;

  begin(): number {
    return ++this.request;
  }
  clear(): void {
    this.request += 1;
  }
  blur(): void {
    this.visibility += 1;
  }
  current(token: number): boolean {
    return this.request === token;
  }
  visibleGeneration(): number {
    return this.visibility;
  }
  valid(token: number, generation: number): boolean {
    return this.current(token) && this.visibility === generation;
  }
}

export interface OriginalRequest {
  guard: OriginalAccessGuard;
  id: string;
  copy: boolean;
  prepare: (id: string, copy: boolean) => Promise<OriginalAccess>;
  claim: (id: string, grant: string, copy: boolean) => Promise<EntryDetail | null>;
  // The held epoch while the vault is unlocked, else null.
  epoch: () => string | null;
  // The document has the focus and is not hidden.
  focused: () => boolean;
  // Settles once the focus came back, or when waiting for it gave up.
  focusReturn: () => Promise<void>;
}

export interface OriginalResult {
  copied: boolean;
  detail: EntryDetail | null;
}

// Null when the flow was abandoned; rejects when either command rejects.
export async function requestOriginal(request: OriginalRequest): Promise<OriginalResult | null> {
  const { guard, id, copy } = request;
  const token = guard.begin();
  const access = await request.prepare(id, copy);
  // The grant comes once the window was brought forward after the system prompt, which on X11 is
  // often before the page hears that the dialog gave the focus back: that is awaited, briefly.
  if (guard.current(token) && !request.focused()) await request.focusReturn();
  if (!guard.current(token) || access.epoch !== request.epoch() || !request.focused()) return null;
  // Noted only now: a loss of focus while the system prompt was up counts through the focus test.
  const generation = guard.visibleGeneration();
  const answer = await request.claim(id, access.grant, copy);
  if (!guard.valid(token, generation) || access.epoch !== request.epoch() || !request.focused()) return null;
  if (!copy && (!answer || answer.epoch !== access.epoch || answer.entry.id !== id)) return null;
  return { copied: copy, detail: copy ? null : answer };
}

// How long a granted flow waits for the focus to come back before it is abandoned.
export const FOCUS_RETURN_MS = 2000;

export function focusReturn(limitMs = FOCUS_RETURN_MS): Promise<void> {
  return new Promise((resolve) => {
    const finish = () => {
      clearTimeout(timer);
      window.removeEventListener("focus", finish);
      resolve();
    };
    const timer = setTimeout(finish, limitMs);
    window.addEventListener("focus", finish);
  });
}

const EDITABLE = 'input, textarea, [contenteditable="true"]';

function editableOutside(target: Node | null, inside: boolean): boolean {
  if (inside || !(target instanceof Element)) return false;
  return target.closest(EDITABLE) !== null;
}

export function selectionTouches(selection: Selection | null, container: Element): boolean {
  if (!selection || selection.isCollapsed) return false;
  for (let i = 0; i < selection.rangeCount; i++) {
    try {
      if (selection.getRangeAt(i).intersectsNode(container)) return true;
    } catch {
      return true;
    }
  }
  return false;
}

// Keeps the web view's own copy, cut, drag and context menu away from a revealed original.
// Returns true when it blocked the event.
export function copyGuard(
  event: Event,
  container: Element | null,
  active: boolean,
  selection: Selection | null,
): boolean {
  if (!active || !container) return false;
  const target = event.target instanceof Node ? event.target : null;
  const inside = target !== null && container.contains(target);
  if (editableOutside(target, inside)) return false;
  const touches = selectionTouches(selection, container);
  const empty = !selection || selection.isCollapsed || selection.rangeCount === 0;
  const clipboardEvent = event.type === "copy" || event.type === "cut";
  if (!inside && !touches && !(clipboardEvent && empty)) return false;
  event.preventDefault();
  event.stopImmediatePropagation();
  return true;
}

// WebKitGTK copies every text selection into the X11 PRIMARY selection the moment it changes, with
// no copy event, and any program reads it from there. So while an original is shown no selection
// may begin outside the text fields (a drag, a double or triple click, Select All by key or menu
// all start with "selectstart"); the one left from before is cleared ahead of the reveal. Returns
// true when it blocked the event.
export function selectionGuard(event: Event, active: boolean): boolean {
  if (!active) return false;
  const target = event.target instanceof Node ? event.target : null;
  const element = target instanceof Element ? target : (target?.parentElement ?? null);
  if (element?.closest(EDITABLE)) return false;
  event.preventDefault();
  event.stopImmediatePropagation();
  return true;
}
