// Marks on the page's performance timeline at the moments a user waits between (a key pressed in
// the search field, its list drawn; the unlock pressed, the first rows drawn; the window drawn at
// start), so the running program's delays can be read from the page itself. Names begin with
// "tarnwick:"; the marks hold nothing but their time.

// The timeline keeps every mark until it is cleared, and only a test reads them: the newest few
// of each name are enough, and a window left open for weeks does not grow with them.
export const KEPT_PER_NAME = 64;

export function mark(name: string): void {
  const full = `tarnwick:${name}`;
  try {
    if (performance.getEntriesByName(full, "mark").length >= KEPT_PER_NAME) performance.clearMarks(full);
    performance.mark(full);
  } catch {
    // A page without the timeline API draws the same.
  }
}

// Runs `work` once what was drawn for the frame being prepared is on the screen: the frame's
// paint follows the animation callbacks, and a task queued from one runs after it.
export function afterPaint(work: () => void): void {
  requestAnimationFrame(() => setTimeout(work, 0));
}

export function markPainted(name: string): void {
  afterPaint(() => mark(name));
}
