// Small text rules shared by the frame and the pages.

/** First letters of the first two words, upper-cased; "MC" for a blank name. */
export function initials(name: string): string {
  const trimmed = (name ?? "").trim();
  if (!trimmed) return "MC";
  return trimmed
    .split(/\s+/)
    .slice(0, 2)
    .map((word) => Array.from(word)[0]?.toUpperCase() ?? "")
    .join("");
}

/** "Name#1234" split into the name and the four digits; null for any other name. */
export function splitTag(name: string): { base: string; digits: string } | null {
  const m = /^(.+)#(\d{4})$/.exec(name);
  return m ? { base: m[1], digits: m[2] } : null;
}

/** Megabytes as " GB" with one decimal from 1024 up, else whole " MB". */
export function formatMegabytes(mb: number): string {
  return mb >= 1024 ? `${(mb / 1024).toFixed(1)} GB` : `${mb.toFixed(0)} MB`;
}

/** A file size as kilobytes with one decimal, whatever the size. */
export function formatKilobytes(bytes: number): string {
  return `${(bytes / 1024).toFixed(1)} KB`;
}

/** A failure value as text: the error's text itself when it is one already. */
export function errorText(e: unknown): string {
  if (typeof e === "string") return e;
  if (e instanceof Error) return e.message;
  return String(e);
}

/** The error text without a leading "Error:" and the blanks after it. */
export function stripErrorPrefix(e: unknown): string {
  return errorText(e).replace(/^Error:\s*/, "");
}
