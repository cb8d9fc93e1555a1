// The panel's two popovers: the tool permissions and the folder the tools may use.
import { useEffect, useRef, useState } from "react";
import { Check, ChevronDown, ChevronUp, Folder, ShieldCheck } from "lucide-react";
import { openDialog } from "../../lib/ipc";
import type { Profile } from "../../lib/types";

/** A profile offered as a scope: `list_profiles` also gives each profile's game folder. */
export type ScopeProfile = Pick<Profile, "id" | "name"> & { game_dir?: string | null };
import { ALL_INSTANCES, useAssistant } from "./store";
import { TOOL_DEFINITIONS } from "./tools";

/** Open state of a popover that closes on a press outside `ref` and on Escape. */
function usePopover() {
  const [open, setOpen] = useState(false);
  const ref = useRef<HTMLDivElement>(null);
  useEffect(() => {
    if (!open) return;
    const onPress = (e: MouseEvent) => {
      if (ref.current && !ref.current.contains(e.target as Node)) setOpen(false);
    };
    const onKey = (e: KeyboardEvent) => {
      if (e.key === "Escape") setOpen(false);
    };
    document.addEventListener("mousedown", onPress);
    document.addEventListener("keydown", onKey);
    return () => {
      document.removeEventListener("mousedown", onPress);
      document.removeEventListener("keydown", onKey);
    };
  }, [open]);
  return { open, setOpen, ref };
}

export function ToolPermissionsMenu() {
  const { open, setOpen, ref } = usePopover();
  const alwaysAllow = useAssistant((s) => s.alwaysAllow);
  const setAlwaysAllow = useAssistant((s) => s.setAlwaysAllow);
  return (
    <div className="relative" ref={ref}>
      <button
        type="button"
        title="Tool permissions"
        aria-expanded={open}
        onClick={() => setOpen(!open)}
        className={
          "press inline-flex h-7 items-center gap-1.5 rounded-md px-2 text-[12px] " +
          (open ? "bg-torv-500/15 text-torv-200" : "text-neutral-400 hover:text-white")
        }
      >
        <ShieldCheck size={13} aria-hidden="true" />
        Tools
      </button>
      {open && (
        <div
          role="dialog"
          aria-label="Tool permissions"
          className="surface-3 absolute right-0 top-full z-10 mt-2 w-[340px] rounded-xl p-4 text-left"
        >
          <h3 className="text-[13px] font-semibold text-white">Tool permissions</h3>
          <p className="mt-1 text-[11.5px] text-neutral-400">
            Auto-approve preferences apply across every directory you scope Ozzle to. Mutating tools always ask before
            running.
          </p>
          <ul className="mt-3 flex flex-col gap-2.5">
            {TOOL_DEFINITIONS.map((tool) => {
              const on = Boolean(alwaysAllow[tool.name]);
              return (
                <li key={tool.name} className="flex items-start gap-3" data-tool={tool.name}>
                  <div className="min-w-0 flex-1">
                    <div className="flex flex-wrap items-center gap-1.5">
                      <span className="text-[12.5px] text-neutral-100">{tool.displayName}</span>
                      <span className="qy-mono text-[10.5px] text-neutral-500">{tool.name}</span>
                      {tool.category === "mutating" && (
                        <span className="qy-mono rounded border border-amber-400/30 bg-amber-400/10 px-1 text-[9.5px] uppercase text-amber-300">
                          writes
                        </span>
                      )}
                    </div>
                    <p className="text-[11px] text-neutral-500">{tool.shortDescription}</p>
                  </div>
                  {tool.category === "read" ? (
                    <button
                      type="button"
                      role="switch"
                      aria-checked={on}
                      aria-label={on ? "Auto-approve enabled" : "Ask each time"}
                      onClick={() => setAlwaysAllow(tool.name, !on)}
                      className={
                        "relative mt-0.5 h-4 w-7 shrink-0 rounded-full transition-colors " +
                        (on ? "bg-emerald-500" : "bg-white/15")
                      }
                    >
                      <span
                        className="absolute top-0.5 h-3 w-3 rounded-full bg-white transition-[left]"
                        style={{ left: on ? 14 : 1 }}
                      />
                    </button>
                  ) : (
                    <span className="qy-mono shrink-0 text-[10px] uppercase text-neutral-500">Always ask</span>
                  )}
                </li>
              );
            })}
          </ul>
          <p className="mt-3 border-t border-white/[0.06] pt-3 text-[11px] text-neutral-500">
            Every tool is sandboxed to the directory you pick in the chat. Destructive tools (delete, shell) aren't
            available yet.
          </p>
        </div>
      )}
    </div>
  );
}

/** The label of a chosen folder: its last non-empty segment, split at slashes and backslashes. */
export function folderLabel(path: string): string {
  const parts = path.split(/[\\/]/).filter((p) => p !== "");
  return parts.length > 0 ? parts[parts.length - 1] : path;
}

export const WIDE_FROM_PX = 640;

function useWide(): boolean {
  const query = `(min-width: ${WIDE_FROM_PX}px)`;
  const [wide, setWide] = useState(() => window.matchMedia(query).matches);
  useEffect(() => {
    const list = window.matchMedia(query);
    const onChange = () => setWide(list.matches);
    list.addEventListener("change", onChange);
    return () => list.removeEventListener("change", onChange);
  }, [query]);
  return wide;
}

function ScopeOption({
  label,
  description,
  selected,
  onChoose,
}: {
  label: string;
  description: string;
  selected: boolean;
  onChoose: () => void;
}) {
  return (
    <button
      type="button"
      role="option"
      aria-selected={selected}
      onClick={onChoose}
      className="flex w-full items-start gap-2 rounded-lg px-2.5 py-2 text-left hover:bg-white/[0.05]"
    >
      <div className="min-w-0 flex-1">
        <div className="text-[12.5px] text-neutral-100">{label}</div>
        <div className="qy-mono truncate text-[10px] text-neutral-500" title={description}>
          {description}
        </div>
      </div>
      {selected && <Check size={13} className="mt-0.5 shrink-0 text-torv-300" aria-hidden="true" />}
    </button>
  );
}

export function ScopePicker({ profiles }: { profiles: ScopeProfile[] }) {
  const { open, setOpen, ref } = usePopover();
  const settings = useAssistant((s) => s.settings);
  const setWorkingDirectory = useAssistant((s) => s.setWorkingDirectory);
  const wide = useWide();
  const path = settings.workingDirectory;

  const choose = (folder: string | null, label: string) => {
    setWorkingDirectory(folder, label);
    setOpen(false);
  };

  const browse = async () => {
    setOpen(false);
    try {
      const picked = await openDialog({ directory: true, multiple: false, title: "Choose a directory for Ozzle" });
      if (typeof picked === "string") setWorkingDirectory(picked, folderLabel(picked));
    } catch {
      // A dialog that failed changes nothing.
    }
  };

  return (
    <div className="relative border-t border-white/[0.06] px-3 py-2" ref={ref}>
      <button
        type="button"
        title={path ?? ALL_INSTANCES}
        aria-expanded={open}
        onClick={() => setOpen(!open)}
        className="inline-flex max-w-full items-center gap-1.5 rounded-md px-2 py-1 text-[12px] text-neutral-300 hover:bg-white/[0.05]"
        data-testid="scope-button"
      >
        <Folder size={13} aria-hidden="true" className="shrink-0 text-torv-300" />
        <span className="truncate" title={settings.workingDirectoryLabel}>
          {settings.workingDirectoryLabel}
        </span>
        {path && wide && (
          <span className="qy-mono truncate text-[10px] text-neutral-500" data-testid="scope-path">
            {"· " + path}
          </span>
        )}
        {open ? (
          <ChevronUp size={13} aria-hidden="true" className="shrink-0" />
        ) : (
          <ChevronDown size={13} aria-hidden="true" className="shrink-0" />
        )}
      </button>
      {open && (
        <div
          role="listbox"
          aria-label="Ozzle directory"
          className="surface-3 absolute bottom-full left-3 right-3 z-10 mb-1 max-h-[280px] overflow-y-auto rounded-xl p-1.5"
        >
          <ScopeOption
            label={ALL_INSTANCES}
            description="Default — no specific directory scope"
            selected={path === null}
            onChoose={() => choose(null, ALL_INSTANCES)}
          />
          {profiles.length > 0 && (
            <>
              <div className="field-label px-2.5 pb-1 pt-2">Instances</div>
              {profiles.map((p) => (
                <ScopeOption
                  key={p.id}
                  label={p.name}
                  description={p.game_dir ?? ""}
                  selected={path !== null && path === p.game_dir}
                  onChoose={() => choose(p.game_dir ?? null, p.name)}
                />
              ))}
            </>
          )}
          <div className="my-1 border-t border-white/[0.06]" />
          <ScopeOption
            label="Browse…"
            description="Pick any folder on your machine"
            selected={false}
            onChoose={() => void browse()}
          />
        </div>
      )}
    </div>
  );
}
