// Serves the page as the application embeds it, with the application's own content security
// policy, and drives it in Debian's chromium with the mock bridge and a fake clock.
import { readFileSync } from "node:fs";
import { readFile } from "node:fs/promises";
import { createServer, type Server } from "node:http";
import type { AddressInfo } from "node:net";
import { extname, join, normalize } from "node:path";
import { chromium, type Browser, type BrowserContext, type Page } from "playwright-core";
import { afterAll, beforeAll } from "vitest";
import { installMockBridge, type MockCall } from "./mock-bridge";
import { defaultReplies } from "./records";

const PAGE_DIR = process.env.TARNWICK_PAGE_DIR;
const CHROMIUM = process.env.TARNWICK_CHROMIUM ?? "/usr/bin/chromium";

const MIME: Record<string, string> = {
  ".html": "text/html; charset=utf-8",
  ".js": "text/javascript; charset=utf-8",
  ".css": "text/css; charset=utf-8",
};

interface Served {
  origin: string;
  csp: string;
  close(): Promise<void>;
}

async function servePage(): Promise<Served> {
  if (!PAGE_DIR) throw new Error("TARNWICK_PAGE_DIR names the exported page (tarnwick_page_export)");
  const csp = readFileSync(join(PAGE_DIR, "content-security-policy"), "utf8");
  const server: Server = createServer(async (request, response) => {
    const path = new URL(request.url ?? "/", "http://page").pathname;
    const file = normalize(path === "/" ? "/index.html" : path);
    if (file.includes("..") || file === "/content-security-policy") {
      response.writeHead(404).end();
      return;
    }
    try {
      const body = await readFile(join(PAGE_DIR, file));
      response.writeHead(200, {
        "Content-Type": MIME[extname(file)] ?? "application/octet-stream",
        "Content-Security-Policy": csp,
      });
      response.end(body);
    } catch {
      response.writeHead(404).end();
    }
  });
  await new Promise<void>((resolve) => server.listen(0, "127.0.0.1", resolve));
  const { port } = server.address() as AddressInfo;
  return {
    origin: `http://127.0.0.1:${port}`,
    csp,
    close: () => new Promise((resolve) => server.close(() => resolve())),
  };
}

// Playwright starts chromium on a fresh temporary profile of its own for every launch.
function launchBrowser(): Promise<Browser> {
  return chromium.launch({
    executablePath: CHROMIUM,
    headless: true,
    args: [
      "--no-sandbox",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
      "--no-first-run",
      "--disable-quic",
      "--disable-gpu",
    ],
  });
}

export const SIZES = {
  main: { width: 960, height: 760 },
  settings: { width: 720, height: 680 },
  about: { width: 420, height: 410 },
  updates: { width: 500, height: 360 },
} as const;

export const T0 = new Date("2026-03-10T12:00:00").getTime();

export interface OpenOptions {
  replies?: Record<string, unknown>;
  failures?: Record<string, unknown>;
  held?: string[];
  viewport?: { width: number; height: number };
}

export class PageDriver {
  constructor(
    readonly page: Page,
    readonly context: BrowserContext,
  ) {}

  calls(cmd?: string): Promise<MockCall[]> {
    return this.page.evaluate((c) => window.__mock.calls.filter((call) => !c || call.cmd === c), cmd);
  }
  async pending(cmd: string): Promise<MockCall[]> {
    return (await this.calls(cmd)).filter((call) => call.state === "pending");
  }
  reply(cmd: string, value: unknown) {
    return this.page.evaluate(([c, v]) => window.__mock.reply(c as string, v), [cmd, value] as const);
  }
  fail(cmd: string, value: unknown) {
    return this.page.evaluate(([c, v]) => window.__mock.fail(c as string, v), [cmd, value] as const);
  }
  hold(cmd: string) {
    return this.page.evaluate((c) => window.__mock.hold(c), cmd);
  }
  // Answers `cmd` from a table by the value of one argument; a missing row is a rejection.
  replyBy(cmd: string, argument: string, table: Record<string, unknown>) {
    return this.page.evaluate(
      ([c, a, t]) => {
        window.__mock.rules[c as string] = (args) => {
          const row = String(args[a as string]);
          if (!Object.prototype.hasOwnProperty.call(t, row)) throw `no reply for ${row}`;
          return (t as Record<string, unknown>)[row];
        };
      },
      [cmd, argument, table] as const,
    );
  }
  async last(cmd: string): Promise<MockCall> {
    const calls = await this.calls(cmd);
    if (calls.length === 0) throw new Error(`${cmd} was never called`);
    return calls[calls.length - 1];
  }
  text(selector: string): Promise<string> {
    return this.page.locator(selector).innerText();
  }
  count(selector: string): Promise<number> {
    return this.page.locator(selector).count();
  }
  errors: string[] = [];
  async resolve(id: number, value: unknown) {
    await this.page.evaluate(([i, v]) => window.__mock.resolve(i as number, v), [id, value] as const);
    await this.settle();
  }
  async reject(id: number, value: unknown) {
    await this.page.evaluate(([i, v]) => window.__mock.reject(i as number, v), [id, value] as const);
    await this.settle();
  }
  async emit(event: string, payload: unknown = null) {
    await this.page.evaluate(([e, p]) => window.__mock.emit(e as string, p), [event, payload] as const);
    await this.settle();
  }
  // Lets replies and renders that are already due run, without moving the clock.
  async settle() {
    await this.page.evaluate(() => new Promise((resolve) => queueMicrotask(() => resolve(null))));
    await this.page.evaluate(() => Promise.resolve());
  }
  async advance(ms: number) {
    await this.page.clock.runFor(ms);
    await this.settle();
  }
  close() {
    return this.context.close();
  }
}

// Opens the page as the window with this label; the clock stands still until the test moves it.
async function openPage(
  browser: Browser,
  served: Served,
  label: string,
  options: OpenOptions = {},
): Promise<PageDriver> {
  const viewport = options.viewport ?? SIZES[label as keyof typeof SIZES] ?? SIZES.main;
  const context = await browser.newContext({ viewport, locale: "en-US", timezoneId: "Europe/Berlin" });
  const page = await context.newPage();
  const rules: Record<string, { mode: "value" | "reject" | "hold"; value?: unknown }> = {};
  for (const [cmd, value] of Object.entries({ ...defaultReplies(), ...options.replies })) {
    rules[cmd] = { mode: "value", value };
  }
  for (const [cmd, value] of Object.entries(options.failures ?? {})) rules[cmd] = { mode: "reject", value };
  for (const cmd of options.held ?? []) rules[cmd] = { mode: "hold" };
  // Installed a minute early: the fake clock runs until it is paused, and pausing at a time it
  // has already passed fails, which a loaded machine could otherwise bring about.
  await page.clock.install({ time: T0 - 60_000 });
  await page.clock.pauseAt(T0);
  await page.addInitScript(installMockBridge, { label, rules: rules as never });
  const driver = new PageDriver(page, context);
  page.on("pageerror", (error) => driver.errors.push(error.message));
  await page.goto(`${served.origin}/index.html`);
  await driver.settle();
  return driver;
}

// One server and one browser for the tests of a file.
export interface BrowserEnv {
  browser: Browser;
  served: Served;
  open(label: string, options?: OpenOptions): Promise<PageDriver>;
}

export function useBrowser(): BrowserEnv {
  const env = {} as BrowserEnv;
  env.open = (label, options) => openPage(env.browser, env.served, label, options);
  beforeAll(async () => {
    env.served = await servePage();
    env.browser = await launchBrowser();
  });
  afterAll(async () => {
    await env.browser?.close();
    await env.served?.close();
  });
  return env;
}
