// Where the launcher keeps its data, and which version this is.
import { FolderOpen, Info } from "lucide-react";
import { getAppConfig } from "../../lib/api";
import { useCommand } from "../../lib/useCommand";
import { dataDirectoryText } from "./settingsRules";
import { SettingsSection } from "./SettingsSection";

export function DataDirectoryCard() {
  return (
    <SettingsSection icon={<FolderOpen size={16} />} title="Data Directory">
      <div className="qy-mono text-[12px] text-[#d4d4d4]" data-testid="data-dir">
        {dataDirectoryText(navigator.platform ?? "")}
      </div>
    </SettingsSection>
  );
}

export function AboutCard() {
  const config = useCommand(getAppConfig);
  const version = config.data?.version ?? "";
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
