// The Play tab: the profile's single-player worlds and saved servers, each with its own launch button,
// and the form that adds a server.
import { Globe, Play, Plus, Server, WandSparkles, X } from "lucide-react";
import type { ServerEntry, WorldEntry } from "./types";
import { CardHeader } from "./parts";
import { lastPlayedText } from "./profileText";

export interface PlayPanelProps {
  worlds: WorldEntry[];
  worldsLoading: boolean;
  servers: ServerEntry[];
  serverName: string;
  setServerName: (name: string) => void;
  serverAddress: string;
  setServerAddress: (address: string) => void;
  serversBusy: boolean;
  /** This profile is launching (by any of its buttons). */
  launching: boolean;
  /** Some launch is under way, this profile's or another's. */
  anyLaunch: boolean;
  launchingWorld: string | null;
  joiningServer: string | null;
  isRunning: boolean;
  onPlayWorld: (folderName: string) => Promise<void>;
  onJoin: (address: string) => Promise<void>;
  onAddServer: () => Promise<void>;
  onRemoveServer: (address: string) => Promise<void>;
}

export function PlayPanel({
  worlds,
  worldsLoading,
  servers,
  serverName,
  setServerName,
  serverAddress,
  setServerAddress,
  serversBusy,
  launching,
  anyLaunch,
  launchingWorld,
  joiningServer,
  isRunning,
  onPlayWorld,
  onJoin,
  onAddServer,
  onRemoveServer,
}: PlayPanelProps) {
  return (
    <div className="flex flex-col gap-4">
      <section className="surface-2 rounded-2xl" aria-label="Single-player worlds">
        <CardHeader icon={<Globe size={15} />} title="Single-player worlds">
          {worldsLoading && worlds.length === 0
            ? "Scanning saves..."
            : worlds.length === 0
              ? "No worlds yet"
              : `${worlds.length} ${worlds.length === 1 ? "world" : "worlds"}`}
        </CardHeader>
        <div className="flex flex-col gap-1 p-3">
          {worlds.length === 0 ? (
            <div className="px-2 py-6 text-center text-[12px] text-[#737373]">
              {worldsLoading
                ? "Looking for worlds in this profile's saves folder..."
                : "Launch this profile and create a world from the main menu. It'll show up here."}
            </div>
          ) : (
            worlds.map((w) => {
              const starting = launching && launchingWorld === w.folder_name;
              const where = w.folder_name + (w.last_played_at ? " · " + lastPlayedText(w.last_played_at) : "");
              return (
                <div key={w.folder_name} className="flex items-center gap-3 rounded-lg px-3 py-2 hover:bg-white/[0.03]">
                  <div className="min-w-0 flex-1">
                    <div className="truncate text-[13px] font-medium text-[#f5f5f5]" title={w.display_name}>
                      {w.display_name}
                    </div>
                    <div className="qy-mono truncate text-[11px] text-[#737373]" title={where}>
                      {where}
                    </div>
                  </div>
                  <button
                    type="button"
                    disabled={!starting && (isRunning || anyLaunch)}
                    onClick={() => void onPlayWorld(w.folder_name)}
                    className="press btn-go inline-flex h-7 items-center gap-1.5 rounded-md px-3 text-[11px] font-semibold"
                  >
                    {starting ? <WandSparkles size={12} className="animate-pulse" /> : <Play size={12} />}
                    {starting ? "Launching..." : "Play"}
                  </button>
                </div>
              );
            })
          )}
        </div>
      </section>
      <section className="surface-2 rounded-2xl" aria-label="Multiplayer servers">
        <CardHeader icon={<Server size={15} />} title="Multiplayer servers">
          {servers.length === 0 ? "No servers saved" : `${servers.length} ${servers.length === 1 ? "server" : "servers"}`}
        </CardHeader>
        <div className="flex flex-col gap-1 p-3">
          {servers.map((s) => {
            const joining = launching && joiningServer === s.ip;
            const label = s.name || s.ip;
            return (
              <div key={s.ip} className="flex items-center gap-3 rounded-lg px-3 py-2 hover:bg-white/[0.03]">
                <div className="min-w-0 flex-1">
                  <div className="truncate text-[13px] font-medium text-[#f5f5f5]" title={label}>
                    {label}
                  </div>
                  <div className="qy-mono truncate text-[11px] text-[#737373]" title={s.ip}>
                    {s.ip}
                  </div>
                </div>
                <button
                  type="button"
                  disabled={!joining && (isRunning || anyLaunch)}
                  onClick={() => void onJoin(s.ip)}
                  className="press btn-go inline-flex h-7 items-center gap-1.5 rounded-md px-3 text-[11px] font-semibold"
                >
                  {joining ? <WandSparkles size={12} className="animate-pulse" /> : <Play size={12} />}
                  {joining ? "Joining..." : "Join"}
                </button>
                <button
                  type="button"
                  aria-label={"Remove " + label}
                  disabled={serversBusy || isRunning}
                  onClick={() => void onRemoveServer(s.ip)}
                  className="press rounded-md p-1.5 text-[#737373] hover:bg-red-500/10 hover:text-[#fca5a5]"
                >
                  <X size={14} />
                </button>
              </div>
            );
          })}
        </div>
        <div className="flex flex-wrap gap-2 border-t border-white/[0.06] p-3">
          <input
            className="field h-9 min-w-0 flex-1 px-3 text-[12px]"
            placeholder="Server name (optional)"
            aria-label="Server name"
            value={serverName}
            onChange={(e) => setServerName(e.target.value)}
          />
          <input
            className="field qy-mono h-9 min-w-0 flex-1 px-3 text-[12px]"
            placeholder="host or host:port"
            aria-label="Server address"
            value={serverAddress}
            onChange={(e) => setServerAddress(e.target.value)}
            onKeyDown={(e) => {
              if (e.key === "Enter") void onAddServer();
            }}
          />
          <button
            type="button"
            disabled={serversBusy || !serverAddress.trim()}
            onClick={() => void onAddServer()}
            className="press btn-quiet inline-flex h-9 items-center gap-1.5 rounded-lg px-3 text-[12px] font-medium"
          >
            <Plus size={13} />
            Add
          </button>
        </div>
      </section>
    </div>
  );
}
