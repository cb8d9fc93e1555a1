// The managed Java runtimes: which are installed, and installing one.
import { useState } from "react";
import { Check, Download, Sparkles } from "lucide-react";
import { installJava } from "../../lib/api";
import { errorText } from "../../lib/format";
import { useCommand } from "../../lib/useCommand";
import { useJavaInstall } from "../../stores/javaInstall";
import { Spinner } from "../../components/ui";
import { listJavaInstallations } from "./api";
import { JAVA_RUNTIME_CHOICES } from "./settingsRules";
import { SettingsSection } from "./SettingsSection";

export function JavaCard() {
  const installing = useJavaInstall((s) => s.installing);
  // Read again whenever an install starts or ends, wherever it was started (the doctor card can too).
  const runtimes = useCommand(listJavaInstallations, installing, (e) => console.error("Failed to load Java installations:", e));
  const javaList = runtimes.data ?? [];
  const [javaError, setJavaError] = useState<string | null>(null);

  const installJavaNow = async (major: number) => {
    useJavaInstall.getState().setInstalling(major);
    setJavaError(null);
    try {
      await installJava(major);
      await runtimes.refresh();
    } catch (e) {
      setJavaError(errorText(e));
    } finally {
      useJavaInstall.getState().setInstalling(null);
    }
  };

  return (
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
  );
}
