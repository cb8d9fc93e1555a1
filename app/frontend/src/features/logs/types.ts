// Records the logs feature reads from its commands' results and events.

export interface LogFileEntry {
  path: string;
  name: string;
  size: number;
  is_crash_report: boolean;
}
