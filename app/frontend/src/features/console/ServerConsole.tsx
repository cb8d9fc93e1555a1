// The console of a running mod test server, docked at the bottom of the window.
import { useEffect, useRef, useState } from "react";
import { ChevronDown, ChevronUp, SendHorizontal, Terminal } from "lucide-react";
import { sendServerCommand } from "./api";
import { stopInstance } from "../../lib/api";
import { EVENTS } from "../../lib/events";
import { errorText } from "../../lib/format";
import { useBatchedLines } from "../../components/ui";

export const CONSOLE_MAX_LINES = 500;

/** Appends lines and keeps only the last `CONSOLE_MAX_LINES`. */
export function appendLines(lines: string[], more: string[], max = CONSOLE_MAX_LINES): string[] {
  const all = lines.concat(more);
  return all.length > max ? all.slice(all.length - max) : all;
}

export function lineColour(line: string): string {
  if (line.startsWith("> ")) return "text-torv-300";
  if (line.includes("ERROR")) return "text-[#fca5a5]";
  if (line.includes("WARN")) return "text-[#fcd34d]";
  return "text-[#a3a3a3]";
}

export function ServerConsole({
  instanceId,
  instanceName,
  onClosed,
}: {
  instanceId: string | null;
  instanceName: string | null;
  onClosed: () => void;
}) {
  const [lines, setLines] = useBatchedLines(EVENTS.serverLog, instanceId, {
    append: appendLines,
    max: CONSOLE_MAX_LINES,
  });
  const [command, setCommand] = useState("");
  const [collapsed, setCollapsed] = useState(false);
  const bodyRef = useRef<HTMLDivElement>(null);

  // Only the console's own body scrolls to its end; the rest of the window stays where it is.
  useEffect(() => {
    const body = bodyRef.current;
    if (!collapsed && body) body.scrollTo({ top: body.scrollHeight, behavior: "smooth" });
  }, [lines, collapsed]);

  if (!instanceId) return null;
  const name = instanceName || "Server";

  const send = async () => {
    const trimmed = command.trim();
    if (!trimmed || !instanceId) return;
    setLines((old) => appendLines(old, ["> " + trimmed]));
    try {
      await sendServerCommand(instanceId, trimmed);
      setCommand("");
    } catch (e) {
      setLines((old) => appendLines(old, ["Error: " + errorText(e)]));
    }
  };

  const stop = async () => {
    try {
      await stopInstance(instanceId);
      onClosed();
    } catch {
      // The console stays open; the server may still be running.
    }
  };

  if (collapsed) {
    return (
      <div
        data-testid="server-console"
        data-collapsed="true"
        className="flex h-11 shrink-0 items-center gap-3 border-t border-white/[0.06] bg-gradient-to-r from-[#0d0d0d]/90 to-[#111111]/80 px-4 backdrop-blur-[20px]"
      >
        <button
          type="button"
          onClick={() => setCollapsed(false)}
          aria-label="Expand server console"
          className="press flex flex-1 items-center gap-2 text-left text-[12px] text-[#d4d4d4]"
        >
          <ChevronUp size={14} />
          <Terminal size={14} className="text-torv-300" />
          <span className="font-medium">{name}</span>
          <span className="animate-torv-pulse h-1.5 w-1.5 rounded-full bg-[#34d399]" />
          <span className="qy-mono text-[11px] text-[#737373]">{lines.length + " lines"}</span>
        </button>
        <button
          type="button"
          onClick={() => void stop()}
          className="press btn-danger h-7 rounded-md px-3 text-[11px] font-medium"
        >
          Stop Server
        </button>
      </div>
    );
  }

  return (
    <div
      data-testid="server-console"
      data-collapsed="false"
      className="flex h-60 shrink-0 flex-col border-t border-white/[0.06] bg-[#0d0d0d]"
    >
      <div className="flex h-10 shrink-0 items-center gap-2 border-b border-white/[0.04] px-4">
        <Terminal size={14} className="text-torv-300" />
        <span className="text-[12px] font-medium text-[#e5e5e5]">{name}</span>
        <span className="qy-mono inline-flex items-center gap-1.5 rounded-full border border-[#34d399]/25 bg-[#10b981]/10 px-2 py-0.5 text-[10px] uppercase tracking-[0.14em] text-[#6ee7b7]">
          <span className="animate-torv-pulse h-1.5 w-1.5 rounded-full bg-[#34d399]" />
          Running
        </span>
        <span className="flex-1" />
        <button
          type="button"
          onClick={() => void stop()}
          className="press btn-danger h-6 rounded-md px-2.5 text-[11px] font-medium"
        >
          Stop
        </button>
        <button
          type="button"
          aria-label="Collapse server console"
          onClick={() => setCollapsed(true)}
          className="press rounded-md p-1 text-[#737373] hover:bg-white/[0.06] hover:text-white"
        >
          <ChevronDown size={14} />
        </button>
      </div>
      <div
        ref={bodyRef}
        className="qy-mono min-h-0 flex-1 overflow-y-auto px-4 py-2 text-[11px] leading-[1.55]"
        data-testid="console-lines"
      >
        {lines.length === 0 ? (
          <div className="text-[#737373] italic">Waiting for server output...</div>
        ) : (
          lines.map((line, i) => (
            <div key={i} className={`break-all whitespace-pre-wrap ${lineColour(line)}`}>
              {line}
            </div>
          ))
        )}
      </div>
      <div className="flex h-10 shrink-0 items-center gap-2 border-t border-white/[0.04] px-4">
        <span className="qy-mono text-[12px] text-torv-300">&gt;</span>
        <input
          value={command}
          onChange={(e) => setCommand(e.target.value)}
          onKeyDown={(e) => {
            if (e.key === "Enter") void send();
          }}
          placeholder="Enter server command..."
          spellCheck={false}
          className="qy-mono min-w-0 flex-1 bg-transparent text-[12px] text-[#f5f5f5] outline-none placeholder:text-[#525252]"
        />
        <button
          type="button"
          aria-label="Send command"
          disabled={!command.trim()}
          onClick={() => void send()}
          className="press rounded-md p-1.5 text-torv-300 hover:bg-white/[0.06]"
        >
          <SendHorizontal size={14} />
        </button>
      </div>
    </div>
  );
}
