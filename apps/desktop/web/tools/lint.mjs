// Forbids writing markup into the page: every outside text (clipboard content, format names,
// paths, error details, feed versions) must reach the page as text. Any use of the HTML-parsing
// sinks below, as a name, a string or a JSX attribute, fails the lint.
// Usage: node tools/lint.mjs [files or folders...]   (default: src)
import { readdirSync, readFileSync, statSync } from "node:fs";
import { join, relative, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import ts from "typescript";

const FORBIDDEN = new Set(["innerHTML", "outerHTML", "insertAdjacentHTML", "dangerouslySetInnerHTML"]);

function sources(path) {
  if (statSync(path).isDirectory()) return readdirSync(path).flatMap((name) => sources(join(path, name)));
  return /\.(ts|tsx|js|jsx|mjs)$/.test(path) ? [path] : [];
}

export function findings(fileName, text) {
  const kind = fileName.endsWith("x") ? ts.ScriptKind.TSX : ts.ScriptKind.TS;
  const source = ts.createSourceFile(fileName, text, ts.ScriptTarget.Latest, true, kind);
  const found = [];
  const visit = (node) => {
    let name;
    if (ts.isIdentifier(node) || ts.isPrivateIdentifier(node)) name = node.text;
    else if (ts.isStringLiteralLike(node)) name = node.text;
    if (name !== undefined && FORBIDDEN.has(name)) {
      const { line, character } = source.getLineAndCharacterOfPosition(node.getStart(source));
      found.push(`${fileName}:${line + 1}:${character + 1}: ${name} parses markup; render the text instead`);
    }
    ts.forEachChild(node, visit);
  };
  visit(source);
  return found;
}

function main(roots) {
  const files = (roots.length ? roots : ["src"]).flatMap(sources);
  if (files.length === 0) {
    console.error("lint: no source files found");
    return 2;
  }
  const problems = files.flatMap((file) => findings(relative(process.cwd(), file), readFileSync(file, "utf8")));
  for (const problem of problems) console.error(problem);
  return problems.length ? 1 : 0;
}

if (process.argv[1] && resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
  process.exit(main(process.argv.slice(2)));
}
