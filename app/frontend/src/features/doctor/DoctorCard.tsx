// A short health summary of the set-up in the sidebar, with the one fix it can do itself.
import { useCallback, useEffect, useState } from "react";
import { CircleCheck, CircleX, RefreshCw, Stethoscope, TriangleAlert, Wrench } from "lucide-react";
import { getSystemDoctorReport } from "./api";
import { installJava } from "../../lib/api";
import { errorText } from "../../lib/format";
import type { DoctorReport, DoctorStatus } from "./types";
import { useAccounts } from "../../stores/accounts";
import { useJavaInstall } from "../../stores/javaInstall";
import { Spinner } from "../../components/ui";
import { accountSignature, hiddenCount, moreIssuesText, primaryAction, shownChecks } from "./doctor";

export const DOCTOR_REFRESH_MS = 60000;

export const STATUS_STYLES: Record<
  DoctorStatus,
  { panel: string; icon: string; dot: string; text: string; glow: string; Icon: typeof CircleCheck }
> = {
  ready: {
    panel: "border-[#34d399]/20 bg-[#10b981]/[0.04]",
    icon: "text-[#6ee7b7]",
    dot: "bg-[#34d399]",
    text: "text-[#a7f3d0]/90",
    glow: "shadow-glow-emerald",
    Icon: CircleCheck,
  },
  warning: {
    panel: "border-[#fbbf24]/25 bg-[#f59e0b]/[0.05]",
    icon: "text-[#fcd34d]",
    dot: "bg-[#fbbf24]",
    text: "text-[#fde68a]/90",
    glow: "shadow-[0_0_24px_-8px_rgb(251_191_36/0.45)]",
    Icon: TriangleAlert,
  },
  error: {
    panel: "border-[#f87171]/25 bg-[#ef4444]/[0.05]",
    icon: "text-[#fca5a5]",
    dot: "bg-[#f87171]",
    text: "text-[#fecaca]/90",
    glow: "shadow-glow-red",
    Icon: CircleX,
  },
};

const styleOf = (status: string) => STATUS_STYLES[status as DoctorStatus] ?? STATUS_STYLES.warning;

export function DoctorCard({ refreshMs = DOCTOR_REFRESH_MS }: { refreshMs?: number }) {
  const [report, setReport] = useState<DoctorReport | null>(null);
  const [loading, setLoading] = useState(true);
  const [fetchError, setFetchError] = useState<string | null>(null);
  const [actionError, setActionError] = useState<string | null>(null);
  const installing = useJavaInstall((s) => s.installing);
  const setInstalling = useJavaInstall((s) => s.setInstalling);
  const signature = useAccounts((s) => accountSignature(s.minecraftAccounts));

  const refresh = useCallback(async () => {
    setLoading(true);
    setFetchError(null);
    try {
      setReport(await getSystemDoctorReport());
    } catch (e) {
      setFetchError(errorText(e));
    } finally {
      setLoading(false);
    }
  }, []);

  useEffect(() => {
    const timer = setInterval(() => void refresh(), refreshMs);
    return () => clearInterval(timer);
  }, [refresh, refreshMs]);

  useEffect(() => {
    if (installing === null) void refresh();
  }, [signature, installing, refresh]);

  const checks = shownChecks(report);
  const action = primaryAction(report);
  const hidden = hiddenCount(report, checks.length);
  const status: DoctorStatus = report?.status ?? "warning";
  const st = styleOf(status);

  const act = async () => {
    setActionError(null);
    if (!action || action.kind !== "install_java" || action.java_major == null) return;
    if (useJavaInstall.getState().installing !== null) return;
    const major = action.java_major;
    setInstalling(major);
    try {
      await installJava(major);
      await refresh();
    } catch (e) {
      setActionError(errorText(e));
    } finally {
      setInstalling(null);
    }
  };

  const summary = loading && !report ? "Checking setup..." : (report?.summary ?? "Setup check unavailable");

  return (
    <section
      data-testid="doctor-card"
      data-status={status}
      className={`m-2 rounded-xl border p-3 ${st.panel}`}
      aria-label="Doctor"
    >
      <div className="flex items-center gap-2">
        <span className="relative flex h-4 w-4 items-center justify-center">
          {(loading || status !== "ready") && (
            <span className={`animate-torv-pulse absolute inset-0 rounded-full opacity-30 ${st.dot}`} />
          )}
          <Stethoscope size={16} className={`relative rounded-full ${st.icon} ${st.glow}`} />
        </span>
        <span className="flex-1 text-[12px] font-medium text-[#e5e5e5]">Doctor</span>
        <button
          type="button"
          aria-label="Refresh Doctor"
          title="Refresh Doctor"
          disabled={loading}
          onClick={() => void refresh()}
          className="press rounded-md p-1 text-[#737373] hover:bg-white/[0.06] hover:text-white"
        >
          <RefreshCw size={12} className={loading ? "animate-spin" : ""} />
        </button>
      </div>
      <div
        data-testid="doctor-summary"
        className={`mt-1.5 text-[11px] leading-snug ${loading && !report ? "text-[#737373]" : st.text}`}
      >
        {summary}
      </div>
      {fetchError ? (
        <div className="mt-2 text-[11px] break-words text-[#fca5a5]">{fetchError}</div>
      ) : (
        checks.length > 0 && (
          <ul className="mt-2 flex flex-col gap-1.5" data-testid="doctor-checks">
            {checks.map((check) => {
              const cs = styleOf(check.status);
              return (
                <li key={check.id} data-check={check.id} className="min-w-0">
                  <div className="flex items-center gap-1.5">
                    <cs.Icon size={13} className={`shrink-0 ${cs.icon}`} />
                    <span className="min-w-0 flex-1 truncate text-[11px] font-medium text-[#d4d4d4]" title={check.label}>
                      {check.label}
                    </span>
                    <span className={`h-1.5 w-1.5 shrink-0 rounded-full ${cs.dot}`} />
                  </div>
                  <div className="mt-0.5 pl-[19px] text-[11px] leading-snug text-[#737373]" title={check.detail ?? undefined}>
                    {check.summary}
                  </div>
                </li>
              );
            })}
            {hidden > 0 && <li className="pl-[19px] text-[11px] text-[#737373]">{moreIssuesText(hidden)}</li>}
          </ul>
        )
      )}
      {action && (
        <button
          type="button"
          disabled={installing !== null}
          onClick={() => void act()}
          className="press btn-quiet mt-2.5 flex h-7 w-full items-center justify-center gap-1.5 rounded-md text-[11px] font-medium"
        >
          {installing !== null ? <Spinner size={12} /> : <Wrench size={12} />}
          {installing !== null ? "Installing Java " + installing + "..." : action.label}
        </button>
      )}
      {actionError && <div className="mt-1.5 text-[11px] break-words text-[#fca5a5]">{actionError}</div>}
    </section>
  );
}
