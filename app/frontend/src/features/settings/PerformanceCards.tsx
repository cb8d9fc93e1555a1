// The game's memory and the number of parallel downloads: one slider each.
import { Cpu, Gauge } from "lucide-react";
import { DEFAULTS, SETTING_KEYS, readDownloads, readMemory } from "./settingsRules";
import { SliderCard } from "./SettingsSection";
import { useSetting } from "./useSetting";

export function MemoryCard() {
  const [memory, setMemory] = useSetting(SETTING_KEYS.memory, readMemory, DEFAULTS.memory, String);
  return (
    <SliderCard
      icon={<Cpu size={16} />}
      title="Memory Allocation"
      shown={(memory / 1024).toFixed(1) + " GB"}
      shownTestId="memory-value"
      sliderLabel="Memory Allocation"
      min={1024}
      max={16384}
      step={512}
      captions={["1 GB", "16 GB"]}
      value={memory}
      onChange={setMemory}
      hint="Maximum RAM allocated to Minecraft instances. Individual instances can override this in their launch settings."
    />
  );
}

export function DownloadsCard() {
  const [downloads, setDownloads] = useSetting(SETTING_KEYS.downloads, readDownloads, DEFAULTS.downloads, String);
  return (
    <SliderCard
      icon={<Gauge size={16} />}
      title="Downloads"
      shown={downloads + " parallel"}
      shownTestId="downloads-value"
      sliderLabel="Max concurrent downloads"
      min={2}
      max={32}
      step={1}
      captions={["2", "32"]}
      value={downloads}
      onChange={setDownloads}
      hint="How many game files download at once (assets, libraries). Lower this on flaky or metered connections."
    />
  );
}
