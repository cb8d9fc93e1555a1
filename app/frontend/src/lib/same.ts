// A poll's answer is a new object every time, so storing it as state redraws its component even when
// nothing changed; a repeated answer keeps the state it set before and the redraw is skipped.

/** `previous` when `next` holds the same data (as JSON), else `next`. */
export function keepIfSame<T>(previous: T, next: T): T {
  return previous === next || JSON.stringify(previous) === JSON.stringify(next) ? previous : next;
}
