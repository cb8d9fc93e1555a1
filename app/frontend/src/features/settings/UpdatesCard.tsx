// The update channel, checking for a newer version and installing it.
import { useState } from "react";
import { Download, RefreshCw, Sparkles } from "lucide-react";
import { checkForUpdate, installUpdate } from "../../lib/api";
import { errorText } from "../../lib/format";
import type { UpdateCheckResult } from "../../lib/types";
import { Spinner } from "../../components/ui";
import { DEFAULTS, SETTING_KEYS, readChannel, type Channel } from "./settingsRules";
import { SettingsSection } from "./SettingsSection";
import { useSetting } from "./useSetting";

export function UpdatesCard() {
  const [channel, setChannel] = useSetting<Channel>(SETTING_KEYS.channel, readChannel, DEFAULTS.channel, (c) => c);
  const [check, setCheck] = useState<UpdateCheckResult | null>(null);
  const [checking, setChecking] = useState(false);
  const [installingUpdate, setInstallingUpdate] = useState(false);
  const [updateError, setUpdateError] = useState<string | null>(null);

  const changeChannel = (c: Channel) => {
    setChannel(c);
    setCheck(null);
  };

  const checkNow = async () => {
    setChecking(true);
    setUpdateError(null);
    try {
      setCheck(await checkForUpdate());
    } catch (e) {
      setUpdateError(errorText(e));
    } finally {
      setChecking(false);
    }
  };

  const installNow = async () => {
    setInstallingUpdate(true);
    setUpdateError(null);
    try {
      await installUpdate();
    } catch (e) {
      setUpdateError(errorText(e));
      setInstallingUpdate(false);
    }
  };

  return (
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
          {check.notes && <div className="mt-2 max-h-24 overflow-y-auto text-[12px] whitespace-pre-wrap text-[#d4d4d4]">{check.notes}</div>}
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
  );
}
