// The open profile's launch settings: memory, Java, JVM arguments, environment and window size.
import { SlidersHorizontal } from "lucide-react";
import { FieldRow } from "../../components/ui";
import type { SettingsForm } from "./profileText";

type LineKey = "memory" | "javaPath" | "javaArgs" | "width" | "height";
const lineEdit = (key: LineKey, value: string): Partial<SettingsForm> => ({ [key]: value });

export function LaunchSettingsPanel({
  form,
  onChange,
  saving,
  message,
  onSave,
}: {
  form: SettingsForm;
  onChange: (f: SettingsForm) => void;
  saving: boolean;
  message: string | null;
  onSave: () => void;
}) {
  const set = (patch: Partial<SettingsForm>) => onChange({ ...form, ...patch });
  // A one-line field of the form: numbers get the numeric keyboard, texts no spell check.
  const line = (key: LineKey, className: string, placeholder: string, kind: "number" | "text") => (
    <input
      className={className}
      inputMode={kind === "number" ? "numeric" : undefined}
      spellCheck={kind === "text" ? false : undefined}
      placeholder={placeholder}
      value={form[key]}
      onChange={(e) => set(lineEdit(key, e.target.value))}
    />
  );
  return (
    <section className="surface-2 rounded-2xl" aria-label="Launch settings">
      <div className="flex items-center gap-2 border-b border-white/[0.06] px-4 py-3">
        <SlidersHorizontal size={15} className="text-torv-300" />
        <span className="flex-1 text-[14px] font-medium text-white">Launch settings</span>
        <span className="text-[11px] text-[#737373]">Leave blank to use the global defaults</span>
      </div>
      <div className="flex flex-col gap-4 p-4">
        <div className="grid grid-cols-1 gap-4 md:grid-cols-2">
          <FieldRow label="Memory (MB)">
            {line("memory", "field h-9 px-3 text-[13px]", "Global default", "number")}
          </FieldRow>
          <FieldRow label="Custom Java path">
            {line("javaPath", "field h-9 px-3 text-[13px]", "Managed automatically", "text")}
          </FieldRow>
        </div>
        <FieldRow label="Extra JVM arguments">
          {line("javaArgs", "field qy-mono h-9 px-3 text-[12px]", "-XX:+UseG1GC -Dexample=value", "text")}
        </FieldRow>
        <FieldRow label="Environment variables (KEY=VALUE per line)">
          <textarea
            rows={3}
            className="field qy-mono px-3 py-2 text-[12px]"
            placeholder="JAVA_TOOL_OPTIONS=-Ddev=true"
            spellCheck={false}
            value={form.envVars}
            onChange={(e) => set({ envVars: e.target.value })}
          />
        </FieldRow>
        <div className="flex flex-wrap items-end gap-4">
          <FieldRow label="Window width">
            {line("width", "field h-9 w-32 px-3 text-[13px]", "Auto", "number")}
          </FieldRow>
          <FieldRow label="Window height">
            {line("height", "field h-9 w-32 px-3 text-[13px]", "Auto", "number")}
          </FieldRow>
          <label className="flex h-9 items-center gap-2 text-[12px] text-[#d4d4d4]">
            <input
              type="checkbox"
              className="accent-torv-500"
              checked={form.fullscreen}
              onChange={(e) => set({ fullscreen: e.target.checked })}
            />
            Launch fullscreen
          </label>
        </div>
      </div>
      <div className="flex items-center justify-between gap-3 border-t border-white/[0.06] px-4 py-3">
        <span className="text-[12px] text-[#6ee7b7]" data-testid="settings-message">
          {message ?? ""}
        </span>
        <button
          type="button"
          disabled={saving}
          onClick={onSave}
          className="press btn-primary h-9 rounded-lg px-4 text-[12px] font-medium"
        >
          {saving ? "Saving..." : "Save settings"}
        </button>
      </div>
    </section>
  );
}
