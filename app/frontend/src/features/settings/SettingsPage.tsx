// Launcher-wide preferences and the care of the installation: one card component per card.
import { PageHeading } from "../../components/ui";
import { getAppConfig } from "../../lib/api";
import { useCommand } from "../../lib/useCommand";
import { AboutCard, DataDirectoryCard } from "./AboutCards";
import { CloudSyncCard } from "./CloudSyncCard";
import { JavaCard } from "./JavaCard";
import { DownloadsCard, MemoryCard } from "./PerformanceCards";
import { PrivacyCard } from "./PrivacyCard";
import { StorageCard } from "./StorageCard";
import { UpdatesCard } from "./UpdatesCard";

export function SettingsPage() {
  // One answer feeds both cards that read the run's configuration.
  const config = useCommand(getAppConfig);
  return (
    <div className="mx-auto w-full max-w-[672px]">
      <PageHeading eyebrow="launcher" title="Settings" />
      <div className="mt-8 flex flex-col gap-6">
        <CloudSyncCard />
        <MemoryCard />
        <DownloadsCard />
        <PrivacyCard />
        <JavaCard />
        <StorageCard />
        <DataDirectoryCard dataDir={config.data?.data_dir} failed={config.error !== null} />
        <UpdatesCard />
        <AboutCard version={config.data?.version ?? ""} />
      </div>
    </div>
  );
}
