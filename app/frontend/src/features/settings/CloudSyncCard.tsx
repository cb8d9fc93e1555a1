// Cloud sync of worlds: on or off, and the name this computer shows on the other devices.
import { useEffect, useState } from "react";
import { Cloud, Save } from "lucide-react";
import { getSyncDevice } from "../../lib/api";
import { EXAMPLE_DEVICE_NAME } from "../../lib/config";
import { errorText } from "../../lib/format";
import { useCommand } from "../../lib/useCommand";
import { useSync } from "../../stores/sync";
import { setCloudSyncEnabled, setSyncDeviceLabel } from "./api";
import { SettingsSection } from "./SettingsSection";

export function CloudSyncCard() {
  const [error, setError] = useState<string | null>(null);
  const device = useCommand(getSyncDevice, undefined, (e) => setError(errorText(e)));
  // What the player typed or switched; until then the loaded device's own values are shown.
  const [labelEdit, setLabel] = useState<string | null>(null);
  const [enabledEdit, setEnabled] = useState<boolean | null>(null);
  const [saving, setSaving] = useState(false);
  const setDevice = useSync((s) => s.setDevice);
  const label = labelEdit ?? device.data?.device_label ?? "";
  const enabled = enabledEdit ?? device.data?.cloud_sync_enabled ?? true;

  // The frame's sync store learns of the device from here, at the load and after each save.
  useEffect(() => {
    if (device.data) setDevice(device.data);
  }, [device.data, setDevice]);

  const save = async () => {
    setSaving(true);
    setError(null);
    try {
      await setSyncDeviceLabel(label.trim());
      await device.refresh();
    } catch (e) {
      setError(errorText(e));
    } finally {
      setSaving(false);
    }
  };

  const toggle = async () => {
    const old = enabled;
    setEnabled(!old);
    setError(null);
    try {
      await setCloudSyncEnabled(!old);
    } catch (e) {
      setEnabled(old);
      setError(errorText(e));
    }
  };

  return (
    <SettingsSection
      icon={<Cloud size={16} />}
      title="Cloud sync"
      right={
        <button
          type="button"
          role="switch"
          aria-checked={enabled}
          aria-label={enabled ? "Disable cloud sync" : "Enable cloud sync"}
          onClick={() => void toggle()}
          className={
            "relative h-6 w-11 rounded-full transition-colors " +
            (enabled ? "bg-gradient-to-r from-torv-500 to-torv-600 shadow-glow-torv-soft" : "bg-white/[0.04] ring-1 ring-white/10")
          }
        >
          <span
            className="absolute top-0.5 left-0.5 h-5 w-5 rounded-full bg-white shadow transition-transform"
            style={{ transform: enabled ? "translateX(18px)" : "translateX(0)" }}
          />
        </button>
      }
    >
      <p className="text-[12px] text-[#a3a3a3]">
        Sync your Minecraft worlds across devices using your Quillory account. Worlds are pulled before launch and pushed
        when you stop playing.
      </p>
      <div className="field-label mt-4">Device label</div>
      <div className="mt-1 text-[12px] text-[#737373]">How this computer appears in conflict dialogs on your other devices.</div>
      <div className="mt-2 flex gap-2">
        <input
          maxLength={64}
          aria-label="Device label"
          placeholder={"e.g. " + EXAMPLE_DEVICE_NAME}
          className="field h-9 min-w-0 flex-1 px-3 text-[13px]"
          value={label}
          onChange={(e) => setLabel(e.target.value)}
        />
        <button
          type="button"
          disabled={saving || !label.trim()}
          onClick={() => void save()}
          className="press btn-primary inline-flex h-9 items-center gap-1.5 rounded-lg px-3.5 text-[12px] font-medium"
        >
          <Save size={13} />
          {saving ? "Saving…" : "Save"}
        </button>
      </div>
      {device.data && (
        <div className="mt-2 text-[11px] text-[#737373]">
          {"Device ID: "}
          <span className="qy-mono">{device.data.device_id}</span>
        </div>
      )}
      {error && <div className="mt-2 text-[12px] text-[#fca5a5]">{error}</div>}
    </SettingsSection>
  );
}
