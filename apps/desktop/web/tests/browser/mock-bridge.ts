// The stand-in for the native bridge, installed before the page's script as the web view's
// document-start script would be. Each call is logged; its reply comes from a per-command rule
// (answer, fail, or hold until the test settles it), so a test can hold, reorder or fail replies.

export interface MockCall {
  id: number;
  cmd: string;
  args: Record<string, unknown>;
  state: "pending" | "resolved" | "rejected";
}

type Rule = { mode: "value"; value: unknown } | { mode: "reject"; value: unknown } | { mode: "hold" };

export interface MockBridge {
  calls: MockCall[];
  rules: Record<string, Rule | ((args: Record<string, unknown>) => unknown)>;
  reply(cmd: string, value: unknown): void;
  fail(cmd: string, value: unknown): void;
  hold(cmd: string): void;
  resolve(id: number, value: unknown): void;
  reject(id: number, value: unknown): void;
  emit(event: string, payload: unknown): void;
}

declare global {
  interface Window {
    __mock: MockBridge;
  }
}

// Runs in the page: it must not refer to anything outside itself.
export function installMockBridge(setup: { label: string; rules: Record<string, Rule> }) {
  const calls: MockCall[] = [];
  const settlers = new Map<number, (ok: boolean, value: unknown) => void>();
  const listeners = new Map<string, Set<(message: { event: string; payload: unknown }) => void>>();
  const copy = (value: unknown) => (value === undefined ? null : JSON.parse(JSON.stringify(value)));
  let nextId = 1;

  const mock: MockBridge = {
    calls,
    rules: { ...setup.rules },
    reply(cmd, value) {
      mock.rules[cmd] = { mode: "value", value };
    },
    fail(cmd, value) {
      mock.rules[cmd] = { mode: "reject", value };
    },
    hold(cmd) {
      mock.rules[cmd] = { mode: "hold" };
    },
    resolve(id, value) {
      settlers.get(id)?.(true, value);
    },
    reject(id, value) {
      settlers.get(id)?.(false, value);
    },
    emit(event, payload) {
      for (const handler of [...(listeners.get(event) ?? [])]) handler({ event, payload: copy(payload) });
    },
  };

  function invoke(cmd: string, args?: Record<string, unknown>): Promise<unknown> {
    const call: MockCall = { id: nextId++, cmd, args: copy(args ?? {}), state: "pending" };
    calls.push(call);
    return new Promise((resolve, reject) => {
      settlers.set(call.id, (ok, value) => {
        if (call.state !== "pending") return;
        call.state = ok ? "resolved" : "rejected";
        settlers.delete(call.id);
        // Replies arrive later than the call, as over the real channel.
        Promise.resolve().then(() => (ok ? resolve(copy(value)) : reject(copy(value))));
      });
      const rule = mock.rules[cmd];
      if (typeof rule === "function") {
        try {
          mock.resolve(call.id, rule(call.args));
        } catch (error) {
          mock.reject(call.id, error);
        }
      } else if (rule?.mode === "value") mock.resolve(call.id, rule.value);
      else if (rule?.mode === "reject") mock.reject(call.id, rule.value);
    });
  }

  function listen(event: string, handler: (message: { event: string; payload: unknown }) => void) {
    let set = listeners.get(event);
    if (!set) listeners.set(event, (set = new Set()));
    set.add(handler);
    return Promise.resolve(() => {
      set.delete(handler);
    });
  }

  Object.defineProperty(window, "__mock", { value: mock });
  Object.defineProperty(window, "__TARNWICK_IPC__", {
    value: Object.freeze({ label: setup.label, invoke, listen }),
  });
}
