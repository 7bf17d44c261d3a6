// The native side's bridge, defined by the web view before the page's script runs. A page opened
// without it (in a plain browser) gets rejected calls and no label, and so renders no view.

const MISSING = "The application bridge is unavailable.";

function bridge(): TarnwickIpc | undefined {
  return (window as { __TARNWICK_IPC__?: TarnwickIpc }).__TARNWICK_IPC__;
}

export function invoke<T>(command: string, args: Record<string, unknown> = {}): Promise<T> {
  const ipc = bridge();
  return ipc ? ipc.invoke<T>(command, args) : Promise.reject(MISSING);
}

export function listen<T>(event: string, handler: (payload: T) => void): Promise<() => void> {
  const ipc = bridge();
  if (!ipc) return Promise.reject(MISSING);
  return ipc.listen<T>(event, (message) => handler(message.payload));
}

export function windowLabel(): string {
  return bridge()?.label ?? "";
}

// Starts listening and gives back a function that stops it, also when it is called before the
// listen promise has resolved (a view that unmounts early). `onReady` runs once the listener is in
// place, unless it was stopped first.
export function subscribe<T>(
  event: string,
  handler: (payload: T) => void,
  onFailure: (reason: unknown) => void,
  onReady?: () => void,
): () => void {
  let stopped = false;
  let unlisten: (() => void) | undefined;
  listen<T>(event, (payload) => {
    if (!stopped) handler(payload);
  }).then(
    (stop) => {
      if (stopped) {
        stop();
      } else {
        unlisten = stop;
        onReady?.();
      }
    },
    (reason) => {
      if (!stopped) onFailure(reason);
    },
  );
  return () => {
    stopped = true;
    unlisten?.();
  };
}
