// WebKitGTK reports the Super key, the Command key of this platform, with the code "OSLeft" or
// "OSRight" and never sets `metaKey` for it, alone or with other keys. The page therefore follows
// that key itself, from its own presses and releases, and counts it as held Command.

const COMMAND_CODES = new Set(["OSLeft", "OSRight", "MetaLeft", "MetaRight"]);

export class CommandKey {
  private readonly held = new Set<string>();

  // Follows the key on this target: the window, in the capture phase, so that every handler of a
  // key event hears the state first.
  follow(target: EventTarget): void {
    const down = (event: Event) => {
      const { code } = event as KeyboardEvent;
      if (COMMAND_CODES.has(code)) this.held.add(code);
    };
    const up = (event: Event) => this.held.delete((event as KeyboardEvent).code);
    // A release that happens elsewhere never comes.
    const forget = () => this.held.clear();
    target.addEventListener("keydown", down, true);
    target.addEventListener("keyup", up, true);
    target.addEventListener("blur", forget);
  }

  // Whether Command is held during this key event.
  pressed(event: { metaKey: boolean }): boolean {
    return event.metaKey || this.held.size > 0;
  }
}

// The page's one follower, started with the page.
export const commandKey = new CommandKey();
