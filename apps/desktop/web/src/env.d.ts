/// <reference types="vite/client" />

interface TarnwickIpc {
  readonly label: string;
  invoke<T = unknown>(command: string, args?: Record<string, unknown>): Promise<T>;
  listen<T = unknown>(
    event: string,
    handler: (event: { event: string; payload: T }) => void,
  ): Promise<() => void>;
}

interface Window {
  readonly __TARNWICK_IPC__: TarnwickIpc;
}
