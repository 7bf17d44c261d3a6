import { describe, expect, it } from "vitest";
import { CommandKey } from "./commandKey";

// Key events as WebKitGTK sends them for the Super key: its code, and metaKey never set.
const key = (type: string, code: string) => Object.assign(new Event(type), { code });

describe("the Command key as WebKitGTK reports it", () => {
  it("is held from the press of either Super or Meta key to its release", () => {
    for (const code of ["OSLeft", "OSRight", "MetaLeft", "MetaRight"]) {
      const target = new EventTarget();
      const command = new CommandKey();
      command.follow(target);
      expect(command.pressed({ metaKey: false })).toBe(false);
      target.dispatchEvent(key("keydown", code));
      target.dispatchEvent(key("keydown", "ShiftLeft"));
      expect(command.pressed({ metaKey: false })).toBe(true);
      target.dispatchEvent(key("keyup", "ShiftLeft"));
      expect(command.pressed({ metaKey: false })).toBe(true);
      target.dispatchEvent(key("keyup", code));
      expect(command.pressed({ metaKey: false })).toBe(false);
    }
  });

  it("stays held while one of two is down, is let go when the window loses the focus, and follows metaKey", () => {
    const target = new EventTarget();
    const command = new CommandKey();
    command.follow(target);
    target.dispatchEvent(key("keydown", "OSLeft"));
    target.dispatchEvent(key("keydown", "OSRight"));
    target.dispatchEvent(key("keyup", "OSLeft"));
    expect(command.pressed({ metaKey: false })).toBe(true);
    target.dispatchEvent(new Event("blur"));
    expect(command.pressed({ metaKey: false })).toBe(false);
    expect(command.pressed({ metaKey: true })).toBe(true);
  });
});
