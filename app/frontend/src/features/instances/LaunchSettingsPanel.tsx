// The open profile's launch settings: memory, Java, JVM arguments, environment and window size.
import { SlidersHorizontal } from "lucide-react";
import { FieldRow } from "../../components/ui";
import type { SettingsForm } from "./profileText";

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
            <input
              className="field h-9 px-3 text-[13px]"
              inputMode="numeric"
              placeholder="Global default"
              value={form.memory}
              onChange={(e) => set({ memory: e.target.value })}
            />
          </FieldRow>
          <FieldRow label="Custom Java path">
            <input
              className="field h-9 px-3 text-[13px]"
              placeholder="Managed automatically"
              spellCheck={false}
              value={form.javaPath}
              onChange={(e) => set({ javaPath: e.target.value })}
            />
          </FieldRow>
        </div>
        <FieldRow label="Extra JVM arguments">
          <input
            className="field qy-mono h-9 px-3 text-[12px]"
            placeholder="-XX:+UseG1GC -Dexample=value"
            spellCheck={false}
            value={form.javaArgs}
            onChange={(e) => set({ javaArgs: e.target.value })}
          />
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
            <input
              className="field h-9 w-32 px-3 text-[13px]"
              inputMode="numeric"
              placeholder="Auto"
              value={form.width}
              onChange={(e) => set({ width: e.target.value })}
            />
          </FieldRow>
          <FieldRow label="Window height">
            <input
              className="field h-9 w-32 px-3 text-[13px]"
              inputMode="numeric"
              placeholder="Auto"
              value={form.height}
              onChange={(e) => set({ height: e.target.value })}
            />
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
