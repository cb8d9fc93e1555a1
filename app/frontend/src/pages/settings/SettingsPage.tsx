// Launcher-wide preferences and the care of the installation.
import { useEffect, useRef, useState, type ReactNode } from "react";
import {
  Check,
  Cloud,
  Cpu,
  Download,
  FolderOpen,
  Gauge,
  HardDrive,
  Info,
  RefreshCw,
  Save,
  Shield,
  Sparkles,
  Trash2,
} from "lucide-react";
import {
  checkForUpdate,
  clearCache,
  getAppConfig,
  getDiskUsage,
  getSetting,
  getSyncDevice,
  installJava,
  installUpdate,
  listJavaInstallations,
  listTrustedWebOrigins,
  revokeTrustedWebOrigin,
  setCloudSyncEnabled,
  setSyncDeviceLabel,
} from "../../lib/commands";
import { EXAMPLE_DEVICE_NAME, OFFICIAL_EXPERIENCE_HOST, PLATFORM_WEB_DOMAIN } from "../../lib/config";
import { errorText, formatMegabytes } from "../../lib/format";
import type { DiskUsage, JavaInstallation, SyncDevice, UpdateCheckResult } from "../../lib/types";
import { useJavaInstall } from "../../stores/javaInstall";
import { useSync } from "../../stores/sync";
import { PageHeading, Spinner } from "../../components/ui";
import {
  DEFAULTS,
  JAVA_RUNTIME_CHOICES,
  SETTING_KEYS,
  createSettingWriter,
  dataDirectoryText,
  readAnalytics,
  readChannel,
  readDownloads,
  readMemory,
  type Channel,
} from "./settingsRules";

// One writer for the window's life: a write still queued when the page is left goes on in order.
const writeSetting = createSettingWriter();

export function SettingsPage() {
  const [memory, setMemory] = useState(DEFAULTS.memory);
  const [downloads, setDownloads] = useState(DEFAULTS.downloads);
  const [analytics, setAnalytics] = useState(DEFAULTS.analytics);
  const [channel, setChannel] = useState<Channel>(DEFAULTS.channel);
  const [version, setVersion] = useState("");
  const [javaList, setJavaList] = useState<JavaInstallation[]>([]);
  const [javaError, setJavaError] = useState<string | null>(null);
  const [disk, setDisk] = useState<DiskUsage | null>(null);
  const [clearing, setClearing] = useState(false);
  const [check, setCheck] = useState<UpdateCheckResult | null>(null);
  const [checking, setChecking] = useState(false);
  const [installingUpdate, setInstallingUpdate] = useState(false);
  const [updateError, setUpdateError] = useState<string | null>(null);
  const [trusted, setTrusted] = useState<string[]>([]);
  const installing = useJavaInstall((s) => s.installing);
  const gone = useRef(false);

  useEffect(() => {
    gone.current = false;
    const read = (key: string, apply: (v: string | null) => void) =>
      getSetting(key).then(
        (v) => {
          if (!gone.current) apply(v);
        },
        () => undefined,
      );
    read(SETTING_KEYS.memory, (v) => setMemory(readMemory(v)));
    read(SETTING_KEYS.downloads, (v) => setDownloads(readDownloads(v)));
    read(SETTING_KEYS.analytics, (v) => setAnalytics(readAnalytics(v)));
    read(SETTING_KEYS.channel, (v) => setChannel(readChannel(v)));
    getAppConfig().then(
      (c) => {
        if (!gone.current) setVersion(c.version);
      },
      () => undefined,
    );
    getDiskUsage().then(
      (d) => {
        if (!gone.current) setDisk(d);
      },
      (e) => console.error("Failed to load disk usage:", e),
    );
    listTrustedWebOrigins().then(
      (hosts) => {
        if (!gone.current) setTrusted(hosts ?? []);
      },
      () => undefined,
    );
    return () => {
      gone.current = true;
    };
  }, []);

  useEffect(() => {
    listJavaInstallations().then(
      (list) => {
        if (!gone.current) setJavaList(list ?? []);
      },
      (e) => console.error("Failed to load Java installations:", e),
    );
  }, [installing]);

  const changeMemory = (v: number) => {
    setMemory(v);
    void writeSetting(SETTING_KEYS.memory, String(v));
  };
  const changeDownloads = (v: number) => {
    setDownloads(v);
    void writeSetting(SETTING_KEYS.downloads, String(v));
  };
  const changeAnalytics = (on: boolean) => {
    setAnalytics(on);
    void writeSetting(SETTING_KEYS.analytics, on ? "1" : "0");
  };
  const changeChannel = (c: Channel) => {
    setChannel(c);
    void writeSetting(SETTING_KEYS.channel, c);
    setCheck(null);
  };

  const checkNow = async () => {
    setChecking(true);
    setUpdateError(null);
    try {
      const result = await checkForUpdate();
      if (!gone.current) setCheck(result);
    } catch (e) {
      if (!gone.current) setUpdateError(errorText(e));
    } finally {
      if (!gone.current) setChecking(false);
    }
  };

  const installNow = async () => {
    setInstallingUpdate(true);
    setUpdateError(null);
    try {
      await installUpdate();
    } catch (e) {
      if (!gone.current) {
        setUpdateError(errorText(e));
        setInstallingUpdate(false);
      }
    }
  };

  const installJavaNow = async (major: number) => {
    const store = useJavaInstall.getState();
    store.setInstalling(major);
    setJavaError(null);
    try {
      await installJava(major);
      const list = await listJavaInstallations();
      if (!gone.current) setJavaList(list ?? []);
    } catch (e) {
      if (!gone.current) setJavaError(errorText(e));
    } finally {
      useJavaInstall.getState().setInstalling(null);
    }
  };

  const clearCacheNow = async () => {
    setClearing(true);
    try {
      await clearCache();
      const d = await getDiskUsage();
      if (!gone.current) setDisk(d);
    } catch (e) {
      console.error("Failed to clear cache:", e);
    } finally {
      if (!gone.current) setClearing(false);
    }
  };

  const revoke = async (host: string) => {
    try {
      await revokeTrustedWebOrigin(host);
      const hosts = await listTrustedWebOrigins();
      if (!gone.current) setTrusted(hosts ?? []);
    } catch (e) {
      console.error("Failed to remove trusted site:", e);
    }
  };

  return (
    <div className="mx-auto w-full max-w-[672px]">
      <PageHeading eyebrow="launcher" title="Settings" />
      <div className="mt-8 flex flex-col gap-6">
        <CloudSyncSection />

        <SettingsSection
          icon={<Cpu size={16} />}
          title="Memory Allocation"
          right={<span className="qy-mono text-[12px] text-[#d4d4d4]" data-testid="memory-value">{(memory / 1024).toFixed(1) + " GB"}</span>}
        >
          <input
            type="range"
            aria-label="Memory Allocation"
            min={1024}
            max={16384}
            step={512}
            value={memory}
            onChange={(e) => changeMemory(Number(e.target.value))}
            className="w-full"
          />
          <SliderCaptions left="1 GB" right="16 GB" />
          <p className="mt-3 text-[12px] text-[#737373]">
            Maximum RAM allocated to Minecraft instances. Individual instances can override this in their launch settings.
          </p>
        </SettingsSection>

        <SettingsSection
          icon={<Gauge size={16} />}
          title="Downloads"
          right={<span className="qy-mono text-[12px] text-[#d4d4d4]" data-testid="downloads-value">{downloads + " parallel"}</span>}
        >
          <input
            type="range"
            aria-label="Max concurrent downloads"
            min={2}
            max={32}
            step={1}
            value={downloads}
            onChange={(e) => changeDownloads(Number(e.target.value))}
            className="w-full"
          />
          <SliderCaptions left="2" right="32" />
          <p className="mt-3 text-[12px] text-[#737373]">
            How many game files download at once (assets, libraries). Lower this on flaky or metered connections.
          </p>
        </SettingsSection>

        <SettingsSection icon={<Shield size={16} />} title="Privacy">
          <div
            className="flex cursor-pointer items-start gap-3"
            onClick={() => changeAnalytics(!analytics)}
            data-testid="analytics-row"
          >
            <input
              type="checkbox"
              aria-label="Share anonymous usage data"
              className="mt-0.5 accent-torv-500"
              checked={analytics}
              onClick={(e) => e.stopPropagation()}
              onChange={(e) => changeAnalytics(e.target.checked)}
            />
            <div>
              <div className="text-[13px] font-medium text-[#e5e5e5]">Share anonymous usage data</div>
              <div className="mt-0.5 text-[12px] text-[#737373]">
                Helps improve Torv by reporting launches, crashes, and feature usage. Never includes personal data, world
                contents, or your location. Applies immediately.
              </div>
            </div>
          </div>
          <div className="my-4 h-px bg-white/[0.06]" />
          <div className="text-[13px] font-medium text-[#e5e5e5]">Trusted experience sites</div>
          <div className="mt-0.5 text-[12px] text-[#737373]">
            {"Websites you've approved to install experiences without asking. Official Quillory sites (" +
              [PLATFORM_WEB_DOMAIN, OFFICIAL_EXPERIENCE_HOST].join(", ") +
              ") are always trusted."}
          </div>
          {trusted.length === 0 ? (
            <div className="mt-3 text-[12px] text-[#525252]">No extra sites approved.</div>
          ) : (
            <ul className="mt-3 flex flex-col gap-1">
              {trusted.map((host) => (
                <li key={host} className="flex items-center justify-between rounded-md bg-white/[0.02] px-3 py-1.5">
                  <span className="qy-mono text-[12px] text-[#d4d4d4]">{host}</span>
                  <button
                    type="button"
                    aria-label={"Remove trust for " + host}
                    onClick={() => void revoke(host)}
                    className="press rounded px-2 py-0.5 text-[11px] text-[#a3a3a3] hover:bg-red-500/10 hover:text-[#fca5a5]"
                  >
                    Remove
                  </button>
                </li>
              ))}
            </ul>
          )}
        </SettingsSection>

        <SettingsSection icon={<Sparkles size={16} />} title="Java Runtime">
          {javaError && (
            <div role="alert" className="mb-3 rounded-lg border border-red-400/30 bg-red-500/[0.08] px-3 py-2 text-[12px] text-[#fca5a5]">
              {javaError}
            </div>
          )}
          <div className="flex flex-col gap-2">
            {JAVA_RUNTIME_CHOICES.map((choice) => {
              const found = javaList.find((j) => j.major_version === choice.major);
              const busy = installing === choice.major;
              return (
                <div key={choice.major} className="flex items-center gap-3 rounded-lg border border-white/[0.04] bg-white/[0.015] px-3 py-2.5" data-java={choice.major}>
                  <div className="min-w-0 flex-1">
                    <div className="text-[13px] font-medium text-[#e5e5e5]">{choice.label}</div>
                    <div className="text-[11px] text-[#737373]">
                      {choice.range}
                      {found && <span className="qy-mono ml-2 text-[10px] text-[#a3a3a3]">{"v" + found.full_version}</span>}
                    </div>
                  </div>
                  {found ? (
                    <span className="inline-flex items-center gap-1 rounded-full border border-[#34d399]/30 bg-[#10b981]/10 px-2 py-0.5 text-[11px] text-[#6ee7b7]">
                      <Check size={12} />
                      Installed
                    </span>
                  ) : (
                    <button
                      type="button"
                      disabled={busy}
                      onClick={() => void installJavaNow(choice.major)}
                      className="press btn-quiet inline-flex h-7 items-center gap-1.5 rounded-md px-2.5 text-[11px] font-medium"
                    >
                      {busy ? <Spinner size={12} /> : <Download size={12} />}
                      {busy ? "Downloading..." : "Install"}
                    </button>
                  )}
                </div>
              );
            })}
          </div>
          <p className="mt-3 text-[12px] text-[#737373]">Torv automatically downloads the correct JRE when needed.</p>
        </SettingsSection>

        <SettingsSection
          icon={<HardDrive size={16} />}
          title="Storage"
          right={disk && <span className="qy-mono text-[12px] text-[#d4d4d4]">{formatMegabytes(disk.total_mb) + " total"}</span>}
        >
          {!disk ? (
            <div className="text-[12px] text-[#737373]">Calculating...</div>
          ) : (
            <>
              <div className="flex flex-col gap-1.5 text-[12px]">
                <StorageRow label="Instances" mb={disk.instances_mb} />
                <StorageRow label="Cache (assets, libraries)" mb={disk.cache_mb} />
                <StorageRow label="Java runtimes" mb={disk.java_mb} />
              </div>
              {disk.cache_mb > 10 && (
                <button
                  type="button"
                  disabled={clearing}
                  onClick={() => void clearCacheNow()}
                  className="press btn-quiet mt-3 inline-flex h-8 items-center gap-1.5 rounded-md px-3 text-[12px] font-medium hover:text-[#fca5a5]"
                >
                  {clearing ? <Spinner size={13} /> : <Trash2 size={13} />}
                  Clear Cache
                </button>
              )}
            </>
          )}
        </SettingsSection>

        <SettingsSection icon={<FolderOpen size={16} />} title="Data Directory">
          <div className="qy-mono text-[12px] text-[#d4d4d4]" data-testid="data-dir">
            {dataDirectoryText(navigator.platform ?? "")}
          </div>
        </SettingsSection>

        <SettingsSection
          icon={<RefreshCw size={16} />}
          title="Updates"
          right={
            <button
              type="button"
              disabled={checking || installingUpdate}
              onClick={() => void checkNow()}
              className="press btn-quiet inline-flex h-7 items-center gap-1.5 rounded-md px-2.5 text-[11px] font-medium"
            >
              {checking ? <Spinner size={12} /> : <RefreshCw size={12} />}
              Check for Updates
            </button>
          }
        >
          <div className="inline-flex rounded-lg border border-white/[0.08] bg-white/[0.02] p-0.5" role="radiogroup" aria-label="Update channel">
            <button
              type="button"
              role="radio"
              aria-checked={channel === "stable"}
              onClick={() => changeChannel("stable")}
              className={
                "press h-7 rounded-md px-3 text-[12px] font-medium " +
                (channel === "stable" ? "bg-gradient-to-b from-torv-500 to-torv-600 text-white shadow-glow-torv-soft" : "text-[#a3a3a3]")
              }
            >
              Stable
            </button>
            <button
              type="button"
              role="radio"
              aria-checked={channel === "staging"}
              onClick={() => changeChannel("staging")}
              className={
                "press h-7 rounded-md px-3 text-[12px] font-medium " +
                (channel === "staging"
                  ? "bg-gradient-to-b from-amber-500 to-amber-600 text-white shadow-[0_0_24px_-8px_rgb(251_191_36/0.45)]"
                  : "text-[#a3a3a3]")
              }
            >
              Staging
            </button>
          </div>
          {channel === "staging" && <div className="mt-2 text-[12px] text-[#fcd34d]">You are on the pre-release channel.</div>}
          {updateError && <div className="mt-2 text-[12px] text-[#fca5a5]">{updateError}</div>}
          {check && !check.available && (
            <div className="mt-3 text-[12px] text-[#a3a3a3]" data-testid="update-result">
              {check.notes ? check.notes : "You're on the latest version (" + check.current_version + ")."}
            </div>
          )}
          {check && check.available && (
            <div className="mt-3 rounded-xl border border-torv-400/25 bg-gradient-to-br from-torv-500/10 to-violet-qy/5 p-4" data-testid="update-result">
              <div className="flex items-center gap-2 text-[13px] font-medium text-white">
                <Sparkles size={14} className="text-torv-300" />
                {"Version " + check.new_version + " available"}
              </div>
              <div className="mt-0.5 text-[12px] text-[#a3a3a3]">{"Currently on " + check.current_version + "."}</div>
              {check.notes && (
                <div className="mt-2 max-h-24 overflow-y-auto text-[12px] whitespace-pre-wrap text-[#d4d4d4]">{check.notes}</div>
              )}
              <button
                type="button"
                disabled={installingUpdate}
                onClick={() => void installNow()}
                className="press btn-primary mt-3 inline-flex h-8 items-center gap-1.5 rounded-lg px-3 text-[12px] font-medium"
              >
                {installingUpdate ? <Spinner size={13} /> : <Download size={13} />}
                {installingUpdate ? "Installing..." : "Install & Restart"}
              </button>
            </div>
          )}
        </SettingsSection>

        <SettingsSection icon={<Info size={16} />} title="About Torv">
          <div className="text-[12px] text-[#d4d4d4]">
            {"Version "}
            <span className="qy-mono" data-testid="about-version">{version || "—"}</span>
            {" · by Quillory"}
          </div>
          <div className="mt-1 text-[12px] text-[#737373]">Minecraft mod testing launcher integrated with Buildloft.</div>
        </SettingsSection>
      </div>
    </div>
  );
}

export function SettingsSection({
  icon,
  title,
  right,
  children,
}: {
  icon: ReactNode;
  title: string;
  right?: ReactNode;
  children: ReactNode;
}) {
  return (
    <section className="surface-2 rounded-xl" aria-label={title}>
      <div className="flex items-center gap-2 border-b border-white/[0.06] px-4 py-3">
        <span className="text-torv-300">{icon}</span>
        <h2 className="flex-1 text-[14px] font-medium text-white">{title}</h2>
        {right}
      </div>
      <div className="p-4">{children}</div>
    </section>
  );
}

function SliderCaptions({ left, right }: { left: string; right: string }) {
  return (
    <div className="qy-mono mt-1 flex justify-between text-[10px] text-[#525252] uppercase">
      <span>{left}</span>
      <span>{right}</span>
    </div>
  );
}

function StorageRow({ label, mb }: { label: string; mb: number }) {
  return (
    <div className="flex justify-between">
      <span className="text-[#a3a3a3]">{label}</span>
      <span className="qy-mono text-[#d4d4d4]">{formatMegabytes(mb)}</span>
    </div>
  );
}

export function CloudSyncSection() {
  const [device, setDeviceState] = useState<SyncDevice | null>(null);
  const [label, setLabel] = useState("");
  const [enabled, setEnabled] = useState(true);
  const [saving, setSaving] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const setDevice = useSync((s) => s.setDevice);

  useEffect(() => {
    let gone = false;
    getSyncDevice().then(
      (d) => {
        if (gone) return;
        setDeviceState(d);
        setLabel(d.device_label);
        setEnabled(d.cloud_sync_enabled);
        setDevice(d);
      },
      (e) => {
        if (!gone) setError(errorText(e));
      },
    );
    return () => {
      gone = true;
    };
  }, [setDevice]);

  const save = async () => {
    setSaving(true);
    setError(null);
    try {
      await setSyncDeviceLabel(label.trim());
      const d = await getSyncDevice();
      setDeviceState(d);
      setDevice(d);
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
      {device && (
        <div className="mt-2 text-[11px] text-[#737373]">
          {"Device ID: "}
          <span className="qy-mono">{device.device_id}</span>
        </div>
      )}
      {error && <div className="mt-2 text-[12px] text-[#fca5a5]">{error}</div>}
    </SettingsSection>
  );
}
