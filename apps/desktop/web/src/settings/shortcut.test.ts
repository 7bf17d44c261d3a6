import { describe, expect, it } from "vitest";
import { decideShortcutKey, displayShortcut, type KeyPress } from "./shortcut";

const press = (code: string, mods: Partial<KeyPress> = {}, key = code): KeyPress => ({
  key,
  code,
  ctrlKey: false,
  metaKey: false,
  altKey: false,
  shiftKey: false,
  ...mods,
});

describe("the shortcut recorder's decision", () => {
  it.each([
    ["Command+Shift+V", press("KeyV", { metaKey: true, shiftKey: true }), { kind: "shortcut", shortcut: "Super+Shift+KeyV" }],
    ["all four modifiers in their order", press("Digit7", { shiftKey: true, altKey: true, ctrlKey: true, metaKey: true }), { kind: "shortcut", shortcut: "Super+Control+Alt+Shift+Digit7" }],
    ["Control+Alt+F24", press("F24", { ctrlKey: true, altKey: true }), { kind: "shortcut", shortcut: "Control+Alt+F24" }],
    ["Control+Shift+ArrowUp", press("ArrowUp", { ctrlKey: true, shiftKey: true }), { kind: "shortcut", shortcut: "Control+Shift+ArrowUp" }],
    ["Control+Shift+Space", press("Space", { ctrlKey: true, shiftKey: true }, " "), { kind: "shortcut", shortcut: "Control+Shift+Space" }],
    ["Escape stops", press("Escape", { metaKey: true }), { kind: "stop" }],
    ["Shift alone goes on recording", press("ShiftLeft", { shiftKey: true }, "Shift"), { kind: "ignore" }],
    ["Meta alone goes on recording", press("MetaRight", { metaKey: true }, "Meta"), { kind: "ignore" }],
    ["Super alone, as WebKitGTK names it, goes on recording", press("OSLeft", {}, "Super"), { kind: "ignore" }],
    ["Command+V lacks Alt or Shift", press("KeyV", { metaKey: true }), { kind: "problem", problem: "ui.useCtrlCmdWithShiftOr" }],
    ["Alt+Shift+V lacks Control or Command", press("KeyV", { altKey: true, shiftKey: true }), { kind: "problem", problem: "ui.useCtrlCmdWithShiftOr" }],
    ["Control+Alt+Tab is no accepted key", press("Tab", { ctrlKey: true, altKey: true }), { kind: "problem", problem: "ui.chooseALetterNumberFunctionKey" }],
    ["F25 is no function key", press("F25", { ctrlKey: true, altKey: true }), { kind: "problem", problem: "ui.chooseALetterNumberFunctionKey" }],
    ["F0 is no function key", press("F0", { ctrlKey: true, altKey: true }), { kind: "problem", problem: "ui.chooseALetterNumberFunctionKey" }],
    ["a numpad digit is no digit key", press("Numpad1", { ctrlKey: true, altKey: true }), { kind: "problem", problem: "ui.chooseALetterNumberFunctionKey" }],
  ])("%s", (_name, event, decision) => {
    expect(decideShortcutKey(event)).toEqual(decision);
  });

  it("names Super after the platform when shown", () => {
    expect(displayShortcut("Super+Shift+KeyV", "macos")).toBe("Cmd+Shift+KeyV");
    expect(displayShortcut("meta+Shift+KeyV", "linux")).toBe("Win+Shift+KeyV");
  });
});
