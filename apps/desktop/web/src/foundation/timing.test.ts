import { describe, expect, it } from "vitest";
import { KEPT_PER_NAME, mark } from "./timing";

describe("timing marks", () => {
  it("keep the newest of each name, a bounded number of them", () => {
    performance.clearMarks();
    for (let i = 0; i < 5 * KEPT_PER_NAME; i++) {
      mark("search-input");
      if (i % 2 === 0) mark("history-answer");
    }
    const typed = performance.getEntriesByName("tarnwick:search-input", "mark");
    expect(typed.length).toBeGreaterThan(0);
    expect(typed.length).toBeLessThanOrEqual(KEPT_PER_NAME);
    expect(performance.getEntriesByName("tarnwick:history-answer", "mark").length).toBeLessThanOrEqual(KEPT_PER_NAME);
    // The last one made is still there: what a reader after a key press looks for.
    mark("search-input");
    const newest = performance.getEntriesByName("tarnwick:search-input", "mark").at(-1)?.startTime ?? -1;
    expect(newest).toBeGreaterThanOrEqual(typed.at(-1)?.startTime ?? Infinity);
  });
});
