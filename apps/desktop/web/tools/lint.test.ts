import { describe, expect, it } from "vitest";
// @ts-expect-error: a plain script without type declarations
import { findings } from "./lint.mjs";

describe("the markup lint rule", () => {
  it.each([
    ["a property write", `el.innerHTML = text;`, 1],
    ["a property read through an index", `const x = el["outerHTML"];`, 1],
    ["an insertion method", `el.insertAdjacentHTML("beforeend", text);`, 1],
    ["a JSX attribute", `const v = <div dangerouslySetInnerHTML={{ __html: text }} />;`, 1],
    ["an object key spread into props", `const p = { dangerouslySetInnerHTML: { __html: t } };`, 1],
    ["text content", `el.textContent = text; const v = <p>{text}</p>;`, 0],
    ["a mention in a comment", `// never innerHTML\nconst a = 1;`, 0],
  ])("%s", (_name, source, count) => {
    expect(findings("case.tsx", source)).toHaveLength(count);
  });
});
