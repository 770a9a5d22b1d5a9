// Version texts as the release notes compare them: the first three dot-separated parts as numbers.

/** The version without its pre-release or build part (everything from the first "-" or "+"). */
export function releaseVersion(version: string): string {
  const cut = version.search(/[-+]/);
  return cut < 0 ? version : version.slice(0, cut);
}

function part(parts: readonly string[], index: number): number {
  const text = (parts[index] ?? "").trim();
  if (!/^\d+$/.test(text)) return 0;
  return Number(text);
}

/** True when `a` ≥ `b` by the first three parts; a missing or non-numeric part counts as 0. */
export function isVersionAtLeast(a: string, b: string): boolean {
  const left = a.split(".");
  const right = b.split(".");
  for (let i = 0; i < 3; i++) {
    const difference = part(left, i) - part(right, i);
    if (difference !== 0) return difference > 0;
  }
  return true;
}
