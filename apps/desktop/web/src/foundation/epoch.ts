// Epochs are decimal strings of a 64-bit counter: past 2^53 a JavaScript number would round them,
// so they are ordered as BigInt and matched as plain strings.

function parse(epoch: string): bigint | null {
  if (!/^[0-9]+$/.test(epoch)) return null;
  return BigInt(epoch);
}

// True when `incoming` is older than `held`. An unreadable incoming epoch counts as older, so
// a malformed reply can never replace a good status.
export function isOlderEpoch(incoming: string, held: string): boolean {
  const a = parse(incoming);
  const b = parse(held);
  if (a === null) return b !== null;
  return b !== null && a < b;
}

export function nextEpoch(epoch: string): string {
  return ((parse(epoch) ?? 0n) + 1n).toString();
}
