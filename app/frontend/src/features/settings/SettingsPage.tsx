// Launcher-wide preferences and the care of the installation: one card component per card.
import { PageHeading } from "../../components/ui";
import { AboutCard, DataDirectoryCard } from "./AboutCards";
import { CloudSyncCard } from "./CloudSyncCard";
import { JavaCard } from "./JavaCard";
import { DownloadsCard, MemoryCard } from "./PerformanceCards";
import { PrivacyCard } from "./PrivacyCard";
import { StorageCard } from "./StorageCard";
import { UpdatesCard } from "./UpdatesCard";

export function SettingsPage() {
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
        <DataDirectoryCard />
        <UpdatesCard />
        <AboutCard />
      </div>
    </div>
  );
}
