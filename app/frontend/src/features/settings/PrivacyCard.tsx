// Usage data sharing, and the experience sites the player has trusted.
import { Shield } from "lucide-react";
import { OFFICIAL_EXPERIENCE_HOST, PLATFORM_WEB_DOMAIN } from "../../lib/config";
import { useCommand } from "../../lib/useCommand";
import { listTrustedWebOrigins, revokeTrustedWebOrigin } from "./api";
import { DEFAULTS, SETTING_KEYS, readAnalytics } from "./settingsRules";
import { SettingsSection } from "./SettingsSection";
import { useSetting } from "./useSetting";

export function PrivacyCard() {
  const [analytics, setAnalytics] = useSetting(SETTING_KEYS.analytics, readAnalytics, DEFAULTS.analytics, (on) =>
    on ? "1" : "0",
  );
  const trustedSites = useCommand(listTrustedWebOrigins);
  const trusted = trustedSites.data ?? [];

  const revoke = async (host: string) => {
    try {
      await revokeTrustedWebOrigin(host);
      await trustedSites.refresh();
    } catch (e) {
      console.error("Failed to remove trusted site:", e);
    }
  };

  return (
    <SettingsSection icon={<Shield size={16} />} title="Privacy">
      <div className="flex cursor-pointer items-start gap-3" onClick={() => setAnalytics(!analytics)} data-testid="analytics-row">
        <input
          type="checkbox"
          aria-label="Share anonymous usage data"
          className="mt-0.5 accent-torv-500"
          checked={analytics}
          onClick={(e) => e.stopPropagation()}
          onChange={(e) => setAnalytics(e.target.checked)}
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
  );
}
