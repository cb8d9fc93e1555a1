// The Doctor card's reading of a report: which checks show, which action it offers, how many it hides.
import type { DoctorAction, DoctorCheck, DoctorReport, DoctorStatus } from "./types";
import type { MinecraftAccount } from "../../lib/types";

export const SEVERITY: Record<DoctorStatus, number> = { error: 0, warning: 1, ready: 2 };

const rank = (status: string) => SEVERITY[status as DoctorStatus] ?? 2;

/** The problems first by severity (stable), or the first two checks when all is well; at most three. */
export function shownChecks(report: DoctorReport | null): DoctorCheck[] {
  if (!report) return [];
  const checks = report.checks ?? [];
  const problems = checks
    .map((check, i) => ({ check, i }))
    .filter(({ check }) => check.status !== "ready")
    .sort((a, b) => rank(a.check.status) - rank(b.check.status) || a.i - b.i)
    .map(({ check }) => check);
  return (problems.length > 0 ? problems : checks.slice(0, 2)).slice(0, 3);
}

/** The action of the first erroring check that has one, else of the first warning check that has one. */
export function primaryAction(report: DoctorReport | null): DoctorAction | null {
  if (!report) return null;
  for (const status of ["error", "warning"] as const) {
    const check = (report.checks ?? []).find((c) => c.status === status && c.action);
    if (check?.action) return check.action;
  }
  return null;
}

export function hiddenCount(report: DoctorReport | null, shown: number): number {
  if (!report) return 0;
  return Math.max((report.error_count ?? 0) + (report.warning_count ?? 0) - shown, 0);
}

export function moreIssuesText(n: number): string {
  return "+" + n + " more issue" + (n === 1 ? "" : "s");
}

/** Changes whenever an account is added, removed or made active. */
export function accountSignature(accounts: MinecraftAccount[]): string {
  return accounts.map((a) => `${a.uuid}:${a.is_active}`).join("|");
}
