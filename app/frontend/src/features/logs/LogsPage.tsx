// The logs page: sources, then a source's files, then one file's text.
import { useEffect, useRef, useState } from "react";
import { ArrowLeft, Boxes, Check, ChevronRight, Copy, FileText, TriangleAlert } from "lucide-react";
import { getInstanceLogs, getProfileLogs, readLogFile } from "./api";
import { listInstances, listProfiles } from "../../lib/api";
import { errorText, formatKilobytes } from "../../lib/format";
import type { LogFileEntry } from "./types";
import { sideLabels } from "./logSide";
import { ErrorBanner, PageHeading, Spinner } from "../../components/ui";

export const LOG_MAX_LINES = 2000;
export const COPIED_MS = 1600;

export interface LogSource {
  id: string;
  name: string;
  mc_version: string;
  kind: "instance" | "profile";
}

const asText = (v: unknown) => (v === undefined || v === null ? "" : String(v));

export function LogsPage({ copiedMs = COPIED_MS }: { copiedMs?: number }) {
  const [sources, setSources] = useState<LogSource[]>([]);
  const [openSource, setOpenSource] = useState<LogSource | null>(null);
  const [files, setFiles] = useState<LogFileEntry[]>([]);
  const [openFile, setOpenFile] = useState<LogFileEntry | null>(null);
  const [text, setText] = useState("");
  const [loading, setLoading] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [copied, setCopied] = useState(false);
  const copiedTimer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);

  useEffect(() => {
    let gone = false;
    (async () => {
      const failures: string[] = [];
      let instances: LogSource[] = [];
      let profiles: LogSource[] = [];
      try {
        instances = ((await listInstances()) ?? []).map((i) => ({
          id: asText(i.id),
          name: i.name === undefined || i.name === null ? "Unknown" : String(i.name),
          mc_version: asText(i.mc_version),
          kind: "instance" as const,
        }));
      } catch (e) {
        console.error("Failed to load instances:", e);
        failures.push(errorText(e));
      }
      try {
        profiles = ((await listProfiles()) ?? []).map((p) => ({
          id: p.id,
          name: p.name,
          mc_version: p.mc_version,
          kind: "profile" as const,
        }));
      } catch (e) {
        console.error("Failed to load profiles:", e);
        failures.push(errorText(e));
      }
      if (gone) return;
      const all = [...instances, ...profiles];
      setSources(all);
      if (all.length === 0 && failures.length > 0) setError(failures[0]);
    })();
    return () => {
      gone = true;
      clearTimeout(copiedTimer.current);
    };
  }, []);

  const openSourceNow = async (source: LogSource) => {
    setOpenSource(source);
    setOpenFile(null);
    setText("");
    setLoading(true);
    setError(null);
    try {
      setFiles((await (source.kind === "profile" ? getProfileLogs(source.id) : getInstanceLogs(source.id))) ?? []);
    } catch (e) {
      console.error("Failed to load logs:", e);
      setFiles([]);
      setError(errorText(e));
    } finally {
      setLoading(false);
    }
  };

  const openFileNow = async (file: LogFileEntry) => {
    setOpenFile(file);
    setLoading(true);
    setError(null);
    setCopied(false);
    try {
      setText((await readLogFile(file.path, LOG_MAX_LINES)) ?? "");
    } catch (e) {
      setText("Error reading log: " + errorText(e));
    } finally {
      setLoading(false);
    }
  };

  const copy = async () => {
    try {
      await navigator.clipboard.writeText(text);
      setCopied(true);
      clearTimeout(copiedTimer.current);
      copiedTimer.current = setTimeout(() => setCopied(false), copiedMs);
    } catch (e) {
      console.error("Copy failed:", e);
    }
  };

  const back = () => {
    if (openFile) {
      setOpenFile(null);
      setText("");
    } else {
      setOpenSource(null);
      setFiles([]);
    }
    setError(null);
  };

  if (openFile) {
    return (
      <div className="mx-auto flex h-full w-full max-w-[1100px] flex-col gap-4" data-testid="logs-file-view">
        <div className="flex items-center gap-3">
          <BackButton onClick={back} />
          <h1 id="log-file-title" className="min-w-0 flex-1 truncate text-[18px] font-semibold text-white" title={openFile.name}>
            {openFile.name}
          </h1>
          {openFile.is_crash_report && <TriangleAlert size={18} className="shrink-0 text-[#f87171]" aria-label="Crash report" />}
          <button
            type="button"
            disabled={loading || text === ""}
            onClick={() => void copy()}
            className="press btn-quiet inline-flex h-8 items-center gap-1.5 rounded-lg px-3 text-[12px] font-medium"
          >
            {copied ? <Check size={14} className="text-[#6ee7b7]" /> : <Copy size={14} />}
            {copied ? "Copied" : "Copy"}
          </button>
        </div>
        <div
          // A stop for the keyboard, which can then scroll it; named by the file it shows.
          tabIndex={0}
          aria-labelledby="log-file-title"
          className="surface-2 min-h-[240px] flex-1 overflow-y-auto rounded-xl !bg-[#0d0d0d] p-4"
          data-testid="log-view"
        >
          {loading ? (
            <Spinner size={24} className="text-[#737373]" />
          ) : (
            <pre
              data-testid="log-text"
              className="qy-mono m-0 text-[11px] leading-[1.55] break-all whitespace-pre-wrap text-[#d4d4d4]"
            >
              {text}
            </pre>
          )}
        </div>
      </div>
    );
  }

  if (openSource) {
    const sides = sideLabels(files);
    return (
      <div className="mx-auto flex w-full max-w-[900px] flex-col gap-4" data-testid="logs-source-view">
        <div className="flex items-center gap-3">
          <BackButton onClick={back} />
          <h1 className="min-w-0 flex-1 truncate text-[20px] font-semibold text-white" title={openSource.name}>
            {openSource.name}
          </h1>
        </div>
        {error && <ErrorBanner text={error} />}
        {loading ? (
          <Spinner size={24} className="text-[#737373]" />
        ) : files.length === 0 ? (
          <div className="surface-2 flex flex-col items-center gap-2 rounded-xl px-6 py-10 text-center">
            <IconCircle>
              <FileText size={20} />
            </IconCircle>
            <div className="text-[14px] font-medium text-[#e5e5e5]">{error ? "Could not read logs" : "No log files found yet"}</div>
            <div className="text-[12px] text-[#737373]">
              {"Logs appear after you launch Minecraft" + (openSource.kind === "instance" ? " with this mod." : " with this instance.")}
            </div>
          </div>
        ) : (
          <div className="flex flex-col gap-2">
            {files.map((f, i) => (
              <button
                key={f.path}
                type="button"
                data-log-file={f.name}
                onClick={() => void openFileNow(f)}
                className="press surface-2 surface-2-hover flex w-full items-center gap-3 rounded-xl px-4 py-3 text-left"
              >
                {f.is_crash_report ? (
                  <TriangleAlert size={16} className="shrink-0 text-[#f87171]" aria-label="Crash report" />
                ) : (
                  <FileText size={16} className="shrink-0 text-[#737373]" />
                )}
                <span className="min-w-0 flex-1">
                  <span className="block truncate text-[13px] font-medium text-[#f5f5f5]" title={f.path}>
                    {f.name}
                  </span>
                  <span className="qy-mono block text-[11px] text-[#737373]" data-testid="log-file-size">
                    {formatKilobytes(f.size) + (sides[i] ? " · " + sides[i] : "")}
                  </span>
                </span>
                <ChevronRight size={16} className="text-[#525252]" />
              </button>
            ))}
          </div>
        )}
      </div>
    );
  }

  const instances = sources.filter((s) => s.kind === "instance");
  const profiles = sources.filter((s) => s.kind === "profile");
  return (
    <div className="mx-auto flex w-full max-w-[900px] flex-col gap-6" data-testid="logs-start-view">
      <PageHeading eyebrow="diagnostics" title="Logs" />
      {error && <ErrorBanner text={error} />}
      {sources.length === 0 ? (
        // The banner is there only when nothing could be listed: then it, not "No logs yet", is the truth.
        !error && (
          <div className="surface-2 flex flex-col items-center gap-2 rounded-xl px-6 py-12 text-center">
            <IconCircle>
              <FileText size={20} />
            </IconCircle>
            <div className="text-[14px] font-medium text-[#e5e5e5]">No logs yet</div>
            <div className="text-[12px] text-[#737373]">Game logs will appear here after you launch Minecraft through Torv.</div>
          </div>
        )
      ) : (
        <>
          {instances.length > 0 && <SourceGroup label="Mod Library" sources={instances} onOpen={openSourceNow} />}
          {profiles.length > 0 && <SourceGroup label="Instances" sources={profiles} onOpen={openSourceNow} />}
        </>
      )}
    </div>
  );
}

function SourceGroup({ label, sources, onOpen }: { label: string; sources: LogSource[]; onOpen: (s: LogSource) => void }) {
  return (
    <section aria-label={label} className="flex flex-col gap-2">
      <h2 className="qy-mono text-[10px] font-normal tracking-[0.18em] text-[#737373] uppercase">{label}</h2>
      {sources.map((s) => (
        <button
          key={s.kind + ":" + s.id}
          type="button"
          data-log-source={s.name}
          onClick={() => void onOpen(s)}
          className="press surface-2 surface-2-hover flex w-full items-center gap-3 rounded-xl px-4 py-3 text-left"
        >
          <span className="flex h-9 w-9 shrink-0 items-center justify-center rounded-lg bg-gradient-to-br from-torv-500/15 to-violet-qy/5 text-torv-300">
            {s.kind === "profile" ? <Boxes size={16} /> : <FileText size={16} />}
          </span>
          <span className="min-w-0 flex-1">
            <span className="block truncate text-[13px] font-medium text-[#f5f5f5]" title={s.name}>
              {s.name}
            </span>
            <span className="qy-mono block text-[11px] text-[#737373]">{"MC " + s.mc_version}</span>
          </span>
          <ChevronRight size={16} className="text-[#525252]" />
        </button>
      ))}
    </section>
  );
}

function BackButton({ onClick }: { onClick: () => void }) {
  return (
    <button
      type="button"
      aria-label="Back"
      onClick={onClick}
      className="press flex h-8 w-8 shrink-0 items-center justify-center rounded-full border border-white/[0.08] bg-white/[0.03] text-[#a3a3a3] hover:text-white"
    >
      <ArrowLeft size={15} />
    </button>
  );
}

function IconCircle({ children }: { children: React.ReactNode }) {
  return (
    <div className="mb-1 flex h-12 w-12 items-center justify-center rounded-full border border-white/[0.08] bg-white/[0.03] text-[#a3a3a3]">
      {children}
    </div>
  );
}
