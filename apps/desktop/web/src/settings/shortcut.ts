// The opening shortcut as recorded from physical key codes: modifiers in a fixed order, then one
// key, joined with "+" (Super+Shift+KeyV).

export interface KeyPress {
  key: string;
  code: string;
  ctrlKey: boolean;
  metaKey: boolean;
  altKey: boolean;
  shiftKey: boolean;
}

export type RecorderDecision =
  | { kind: "stop" }
  | { kind: "ignore" }
  | { kind: "problem"; problem: string }
  | { kind: "shortcut"; shortcut: string };

// "OS" is the older name of "Meta", which WebKitGTK still gives the Super key.
const MODIFIER_CODE = /^(Control|Meta|OS|Alt|Shift)/;
const ACCEPTED_CODE = /^(Key[A-Z]|Digit[0-9]|F([1-9]|1[0-9]|2[0-4])|Space|Enter|Arrow(Up|Down|Left|Right))$/;

export function decideShortcutKey(press: KeyPress): RecorderDecision {
  if (press.key === "Escape") return { kind: "stop" };
  if (MODIFIER_CODE.test(press.code)) return { kind: "ignore" };
  if (!(press.ctrlKey || press.metaKey) || !(press.altKey || press.shiftKey)) {
    return { kind: "problem", problem: "ui.useCtrlCmdWithShiftOr" };
  }
  if (!ACCEPTED_CODE.test(press.code)) return { kind: "problem", problem: "ui.chooseALetterNumberFunctionKey" };
  const parts: string[] = [];
  if (press.metaKey) parts.push("Super");
  if (press.ctrlKey) parts.push("Control");
  if (press.altKey) parts.push("Alt");
  if (press.shiftKey) parts.push("Shift");
  parts.push(press.code);
  return { kind: "shortcut", shortcut: parts.join("+") };
}

// Every "super" or "meta" is shown under the platform's name for that key.
export function displayShortcut(shortcut: string, platform: string): string {
  return shortcut.replace(/super|meta/gi, platform === "macos" ? "Cmd" : "Win");
}
