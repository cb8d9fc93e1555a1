// A game account's card, with the player's head.
import { useState } from "react";
import { CircleCheck, Trash2 } from "lucide-react";
import { headUrl } from "../../lib/config";
import { initials } from "../../lib/format";
import type { MinecraftAccount } from "../../lib/types";

/** The player's head; when the picture cannot be had, the initials stand in for it. */
function PlayerHead({ account }: { account: MinecraftAccount }) {
  const [failed, setFailed] = useState(false);
  return (
    <div className="relative flex h-10 w-10 shrink-0 items-center justify-center overflow-hidden rounded-lg bg-gradient-to-br from-torv-500/25 to-violet-qy/15 text-[12px] font-semibold text-torv-100">
      {failed ? (
        <span aria-hidden="true">{initials(account.username)}</span>
      ) : (
        <img
          src={headUrl(account.uuid, 40)}
          alt={account.username}
          width={40}
          height={40}
          className="h-10 w-10"
          style={{ imageRendering: "pixelated" }}
          onError={() => setFailed(true)}
        />
      )}
    </div>
  );
}

const OFFLINE_NOTE = "Test account — won't connect to online servers";

export function AccountCard({
  account,
  onActivate,
  onRemove,
}: {
  account: MinecraftAccount;
  onActivate: () => void;
  onRemove: () => void;
}) {
  const secondLine = account.is_offline ? OFFLINE_NOTE : account.uuid;
  return (
    <div className="surface-2 surface-2-hover flex items-center gap-3 rounded-xl p-3" data-account={account.uuid}>
      <PlayerHead account={account} />
      <div className="min-w-0 flex-1">
        <div className="flex items-center gap-2">
          <span className="truncate text-[14px] font-medium text-white" title={account.username}>
            {account.username}
          </span>
          {account.is_offline && (
            <span className="qy-mono rounded-full border border-[#fbbf24]/30 bg-[#f59e0b]/10 px-1.5 py-px text-[9px] tracking-[0.14em] text-[#fcd34d] uppercase">
              Offline
            </span>
          )}
        </div>
        <div className="qy-mono truncate text-[12px] text-[#737373]" title={secondLine}>
          {secondLine}
        </div>
      </div>
      {account.is_active ? (
        <span className="inline-flex items-center gap-1.5 rounded-full border border-[#34d399]/30 bg-[#10b981]/10 px-2.5 py-1 text-[11px] font-medium text-[#6ee7b7]">
          <CircleCheck size={13} />
          Active
        </span>
      ) : (
        <button
          type="button"
          onClick={onActivate}
          className="press btn-quiet h-7 rounded-md px-2.5 text-[11px] font-medium"
        >
          Set Active
        </button>
      )}
      <button
        type="button"
        title="Remove account"
        aria-label="Remove account"
        onClick={onRemove}
        className="press rounded-md p-1.5 text-[#737373] hover:bg-red-500/10 hover:text-[#fca5a5]"
      >
        <Trash2 size={15} />
      </button>
    </div>
  );
}
