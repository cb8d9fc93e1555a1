// Which game of a run wrote a log file, read from where the file lies. A mod test run keeps two games
// in one folder: the client's files under `.minecraft/` and its test server's under `server/logs`, so
// its list holds two files named "latest.log" that only their folders tell apart.
import type { LogFileEntry } from "./types";

export type LogSide = "server" | "client";

export function logSide(path: string): LogSide | null {
  const parts = path.split(/[\\/]+/).filter((p) => p !== "");
  const folder = parts[parts.length - 2];
  const parent = parts[parts.length - 3];
  if (parent === "server" && folder === "logs") return "server";
  if (parent === ".minecraft" && (folder === "logs" || folder === "crash-reports")) return "client";
  return null;
}

/** The side of each file, named only in a list that holds files of both sides. */
export function sideLabels(files: LogFileEntry[]): (LogSide | null)[] {
  const sides = files.map((f) => logSide(f.path));
  const mixed = sides.includes("server") && sides.includes("client");
  return mixed ? sides : sides.map(() => null);
}
