// Where the launcher keeps its data, and which version this is.
import { FolderOpen, Info } from "lucide-react";
import { dataDirectoryText } from "./settingsRules";
import { SettingsSection } from "./SettingsSection";

/**
 * The folder this run really uses (an override from the environment included), as the core reports it.
 * Only when the core cannot say does the platform's usual folder stand in; until it answers, a dash.
 */
export function DataDirectoryCard({ dataDir, failed }: { dataDir: string | undefined; failed: boolean }) {
  const text = dataDir || (failed ? dataDirectoryText(navigator.platform ?? "") : "—");
  return (
    <SettingsSection icon={<FolderOpen size={16} />} title="Data Directory">
      <div className="qy-mono break-all text-[12px] text-[#d4d4d4]" data-testid="data-dir">
        {text}
      </div>
    </SettingsSection>
  );
}

export function AboutCard({ version }: { version: string }) {
  return (
    <SettingsSection icon={<Info size={16} />} title="About Torv">
      <div className="text-[12px] text-[#d4d4d4]">
        {"Version "}
        <span className="qy-mono" data-testid="about-version">
          {version || "—"}
        </span>
        {" · by Quillory"}
      </div>
      <div className="mt-1 text-[12px] text-[#737373]">Minecraft mod testing launcher integrated with Buildloft.</div>
    </SettingsSection>
  );
}
