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
  if (!guard.current(token) || access.epoch !== request.epoch() || !request.focused()) return null;
  // Noted only now: a loss of focus while the system prompt was up counts through the focus test.
  const generation = guard.visibleGeneration();
  const answer = await request.claim(id, access.grant, copy);
  if (!guard.valid(token, generation) || access.epoch !== request.epoch() || !request.focused()) return null;
  if (!copy && (!answer || answer.epoch !== access.epoch || answer.entry.id !== id)) return null;
  return { copied: copy, detail: copy ? null : answer };
}

function editableOutside(target: Node | null, inside: boolean): boolean {
  if (inside || !(target instanceof Element)) return false;
  return target.closest('input, textarea, [contenteditable="true"]') !== null;
}

function selectionTouches(selection: Selection | null, container: Element): boolean {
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
