// Disk use of the launcher's folders, and clearing the download cache.
import { useState } from "react";
import { HardDrive, Trash2 } from "lucide-react";
import { formatMegabytes } from "../../lib/format";
import { useCommand } from "../../lib/useCommand";
import { Spinner } from "../../components/ui";
import { clearCache, getDiskUsage } from "./api";
import { SettingsSection } from "./SettingsSection";

export function StorageCard() {
  const usage = useCommand(getDiskUsage, undefined, (e) => console.error("Failed to load disk usage:", e));
  const disk = usage.data ?? null;
  const [clearing, setClearing] = useState(false);

  const clearCacheNow = async () => {
    setClearing(true);
    try {
      await clearCache();
      await usage.refresh();
    } catch (e) {
      console.error("Failed to clear cache:", e);
    } finally {
      setClearing(false);
    }
  };

  return (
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
