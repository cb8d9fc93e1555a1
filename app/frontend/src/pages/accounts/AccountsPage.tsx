// The accounts page: the platform account and the game accounts, with the two sign-in dialogs.
import { useEffect, useRef, useState } from "react";
import {
  CircleCheck,
  Copy,
  LogIn,
  LogOut,
  Trash2,
  UserCog,
  UserPlus,
  Wrench,
} from "lucide-react";
import { devLoginQuillory } from "../../lib/commands";
import { headUrl } from "../../lib/config";
import { EVENTS } from "../../lib/events";
import { initials, stripErrorPrefix } from "../../lib/format";
import { openInBrowser } from "../../lib/ipc";
import { useEvent } from "../../lib/useEvent";
import type { DeviceCode, MinecraftAccount } from "../../lib/types";
import { isSignedIn, useAccounts } from "../../stores/accounts";
import { useModLibrary } from "../../stores/modLibrary";
import { PageHeading, Spinner } from "../../components/ui";

export const DEV_LOGIN_PROMPT = "Dev login as (letters/digits/_, 2–32 chars):";
export const DEV_LOGIN_DEFAULT = "dev_user_001";
export const DEV_LOGIN_FAILED = "Dev login failed";

declare global {
  interface Window {
    __TORV_DEV_USERNAME?: string;
  }
}

export function AccountsPage() {
  const quillory = useAccounts((s) => s.quillory);
  const accounts = useAccounts((s) => s.minecraftAccounts);
  const loading = useAccounts((s) => s.loading);
  const mcLoading = useAccounts((s) => s.mcLoading);
  const error = useAccounts((s) => s.error);
  const devMode = useAccounts((s) => s.devMode);
  const store = useAccounts.getState;

  const [deviceCode, setDeviceCode] = useState<DeviceCode | null>(null);
  const [offlineOpen, setOfflineOpen] = useState(false);
  const [offlineName, setOfflineName] = useState("");
  const [offlineError, setOfflineError] = useState<string | null>(null);
  const [offlineBusy, setOfflineBusy] = useState(false);

  useEvent<DeviceCode>(EVENTS.mcDeviceCode, (payload) => {
    setDeviceCode(payload);
    void openInBrowser(payload.verification_uri).catch(() => undefined);
  });

  // The core's sign-in has ended, with or without success: the code is no longer of use.
  useEffect(() => {
    if (!mcLoading) setDeviceCode(null);
  }, [mcLoading]);

  const signIn = async () => {
    store().clearError();
    await store().login();
    void useModLibrary.getState().fetchMods();
  };

  const devSignIn = async () => {
    const preset = window.__TORV_DEV_USERNAME ? window.__TORV_DEV_USERNAME : DEV_LOGIN_DEFAULT;
    const answer = (window.prompt(DEV_LOGIN_PROMPT, preset) ?? "").trim();
    if (!answer) return;
    try {
      const account = await devLoginQuillory(answer);
      useAccounts.setState({ quillory: account });
      void useModLibrary.getState().fetchMods();
    } catch (e) {
      window.alert(stripErrorPrefix(e) || DEV_LOGIN_FAILED);
    }
  };

  const openOffline = () => {
    setOfflineName("");
    setOfflineError(null);
    setOfflineOpen(true);
  };

  const busyRef = useRef(false);
  const submitOffline = async () => {
    if (busyRef.current) return;
    busyRef.current = true;
    setOfflineError(null);
    setOfflineBusy(true);
    try {
      await store().addOfflineAccount(offlineName);
      setOfflineOpen(false);
      setOfflineName("");
    } catch (e) {
      setOfflineError(stripErrorPrefix(e));
    } finally {
      busyRef.current = false;
      setOfflineBusy(false);
    }
  };

  const signedIn = isSignedIn(quillory);

  return (
    <div className="mx-auto w-full max-w-[760px]">
      <PageHeading eyebrow="identity" title="Accounts" />
      <div className="h-8" />
      {error && (
        <div
          role="alert"
          className="mb-6 rounded-lg border border-red-400/30 bg-red-500/[0.08] px-4 py-3 text-[13px] text-[#fca5a5]"
        >
          <span className="break-words">{error}</span>{" "}
          <button type="button" onClick={() => store().clearError()} className="underline underline-offset-2 hover:text-white">
            dismiss
          </button>
        </div>
      )}

      <div className="flex flex-col gap-7">
        <section aria-label="Quillory">
          <SectionTitle>Quillory</SectionTitle>
          <div className="surface-2 mt-3 flex items-center gap-4 rounded-xl p-4">
            {signedIn && quillory ? (
              <>
                <div className="flex h-10 w-10 shrink-0 items-center justify-center rounded-lg border border-[#34d399]/30 bg-[#10b981]/10 text-[#6ee7b7] shadow-glow-emerald">
                  <LogIn size={18} />
                </div>
                <div className="min-w-0 flex-1">
                  <div className="truncate text-[14px] font-medium text-white" data-testid="quillory-name">
                    {quillory.display_name || quillory.email || quillory.id}
                  </div>
                  <div className="text-[12px] text-[#6ee7b7]">Connected</div>
                </div>
                <button
                  type="button"
                  onClick={() => void store().logout()}
                  className="press btn-quiet inline-flex h-9 items-center gap-2 rounded-lg px-3.5 text-[12px] font-medium"
                >
                  <LogOut size={14} />
                  Sign Out
                </button>
              </>
            ) : (
              <>
                <div className="flex h-10 w-10 shrink-0 items-center justify-center rounded-lg border border-torv-400/25 bg-gradient-to-br from-torv-500/15 to-violet-qy/[0.08] text-torv-300 shadow-glow-torv-soft">
                  <LogIn size={18} />
                </div>
                <div className="min-w-0 flex-1">
                  <div className="text-[14px] font-medium text-white">Not signed in</div>
                  <div className="text-[12px] text-[#737373]">Sign in to sync your mods from Buildloft</div>
                </div>
                <button
                  type="button"
                  disabled={loading}
                  onClick={() => void signIn()}
                  className="press btn-primary inline-flex h-9 items-center gap-2 rounded-lg px-4 text-[12px] font-medium"
                >
                  {loading ? <Spinner size={14} /> : <LogIn size={14} />}
                  Sign In
                </button>
                {devMode && (
                  <button
                    type="button"
                    title="Dev login — picks a username so two launchers can act as different users"
                    onClick={() => void devSignIn()}
                    className="press inline-flex h-9 items-center gap-2 rounded-lg border border-[#fbbf24]/30 bg-[#f59e0b]/10 px-3 text-[12px] font-medium text-[#fcd34d] hover:bg-[#f59e0b]/15"
                  >
                    <Wrench size={14} />
                    Dev
                  </button>
                )}
              </>
            )}
          </div>
        </section>

        <section aria-label="Minecraft Accounts">
          <div className="flex items-center justify-between">
            <SectionTitle>Minecraft Accounts</SectionTitle>
            {accounts.length > 0 && (
              <div className="flex gap-2">
                <button
                  type="button"
                  title="Add an offline account for local testing"
                  disabled={mcLoading}
                  onClick={openOffline}
                  className="press btn-quiet inline-flex h-7 items-center gap-1.5 rounded-md px-2.5 text-[11px] font-medium"
                >
                  <UserCog size={13} />
                  Add Offline
                </button>
                <button
                  type="button"
                  disabled={mcLoading}
                  onClick={() => void store().addMinecraftAccount()}
                  className="press btn-quiet inline-flex h-7 items-center gap-1.5 rounded-md px-2.5 text-[11px] font-medium"
                >
                  {mcLoading ? <Spinner size={13} /> : <UserPlus size={13} />}
                  Add Microsoft
                </button>
              </div>
            )}
          </div>
          <div className="mt-3 flex flex-col gap-2">
            {accounts.length === 0 ? (
              <div className="surface-2 flex flex-col items-center gap-3 rounded-xl px-6 py-8 text-center">
                <div className="flex h-12 w-12 items-center justify-center rounded-full border border-white/[0.08] bg-white/[0.03] text-[#a3a3a3]">
                  <UserPlus size={20} />
                </div>
                <div className="text-[14px] font-medium text-[#e5e5e5]">No Minecraft accounts added</div>
                <div className="mt-1 flex flex-wrap justify-center gap-2">
                  <button
                    type="button"
                    disabled={mcLoading}
                    onClick={() => void store().addMinecraftAccount()}
                    className="press btn-primary inline-flex h-9 items-center gap-2 rounded-lg px-4 text-[12px] font-medium"
                  >
                    {mcLoading ? <Spinner size={14} /> : <UserPlus size={14} />}
                    Add Microsoft Account
                  </button>
                  <button
                    type="button"
                    title="Create an offline account for local single-player testing"
                    disabled={mcLoading}
                    onClick={openOffline}
                    className="press btn-quiet inline-flex h-9 items-center gap-2 rounded-lg px-4 text-[12px] font-medium"
                  >
                    <UserCog size={14} />
                    Add Offline Account
                  </button>
                </div>
              </div>
            ) : (
              accounts.map((a) => (
                <AccountCard
                  key={a.uuid}
                  account={a}
                  onActivate={() => void store().switchMinecraftAccount(a.uuid)}
                  onRemove={() => void store().deleteMinecraftAccount(a.uuid)}
                />
              ))
            )}
          </div>
        </section>
      </div>

      {deviceCode && <DeviceCodeDialog code={deviceCode} onCancel={() => setDeviceCode(null)} />}
      {offlineOpen && (
        <OfflineAccountDialog
          name={offlineName}
          onName={setOfflineName}
          error={offlineError}
          busy={offlineBusy}
          onSubmit={() => void submitOffline()}
          onClose={() => setOfflineOpen(false)}
        />
      )}
    </div>
  );
}

function SectionTitle({ children }: { children: React.ReactNode }) {
  return <h2 className="qy-mono text-[10px] font-normal tracking-[0.18em] text-[#737373] uppercase">{children}</h2>;
}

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

function AccountCard({
  account,
  onActivate,
  onRemove,
}: {
  account: MinecraftAccount;
  onActivate: () => void;
  onRemove: () => void;
}) {
  return (
    <div className="surface-2 surface-2-hover flex items-center gap-3 rounded-xl p-3" data-account={account.uuid}>
      <PlayerHead account={account} />
      <div className="min-w-0 flex-1">
        <div className="flex items-center gap-2">
          <span className="truncate text-[14px] font-medium text-white">{account.username}</span>
          {account.is_offline && (
            <span className="qy-mono rounded-full border border-[#fbbf24]/30 bg-[#f59e0b]/10 px-1.5 py-px text-[9px] tracking-[0.14em] text-[#fcd34d] uppercase">
              Offline
            </span>
          )}
        </div>
        <div className="qy-mono truncate text-[12px] text-[#737373]">
          {account.is_offline ? "Test account — won't connect to online servers" : account.uuid}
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

function DialogLayer({ label, children }: { label: string; children: React.ReactNode }) {
  return (
    <div className="fixed inset-0 z-50 flex items-center justify-center bg-black/70 p-4 backdrop-blur-sm">
      <div role="dialog" aria-modal="true" aria-label={label} className="surface-3 w-full max-w-[448px] rounded-2xl p-6">
        {children}
      </div>
    </div>
  );
}

export function DeviceCodeDialog({ code, onCancel }: { code: DeviceCode; onCancel: () => void }) {
  return (
    <DialogLayer label="Link Microsoft Account">
      <div className="text-center text-[18px] font-semibold text-white">Link Microsoft Account</div>
      <div className="mt-2 text-center text-[13px] text-[#a3a3a3]">
        A browser window has opened. Enter this code to continue:
      </div>
      <div className="mt-5 flex items-center justify-center gap-2">
        <div
          data-testid="device-code"
          className="qy-mono rounded-xl border border-white/10 bg-[#0d0d0d] px-5 py-3 text-[36px] font-bold tracking-[0.3em] text-white select-all"
        >
          {code.user_code}
        </div>
        <button
          type="button"
          title="Copy code"
          aria-label="Copy code"
          onClick={() => void navigator.clipboard?.writeText(code.user_code).catch(() => undefined)}
          className="press rounded-lg border border-white/[0.08] bg-white/[0.03] p-2.5 text-[#a3a3a3] hover:text-white"
        >
          <Copy size={16} />
        </button>
      </div>
      <div className="mt-4 text-center text-[12px] text-[#a3a3a3]">
        {"At "}
        <span className="text-torv-300">{code.verification_uri}</span>
      </div>
      <div className="mt-4 flex items-center justify-center gap-2 text-[12px] text-[#737373]">
        <Spinner size={14} />
        Waiting for you to sign in...
      </div>
      <button
        type="button"
        onClick={onCancel}
        className="press btn-quiet mt-5 h-9 w-full rounded-lg text-[13px] font-medium"
      >
        Cancel
      </button>
    </DialogLayer>
  );
}

export function OfflineAccountDialog({
  name,
  onName,
  error,
  busy,
  onSubmit,
  onClose,
}: {
  name: string;
  onName: (name: string) => void;
  error: string | null;
  busy: boolean;
  onSubmit: () => void;
  onClose: () => void;
}) {
  return (
    <DialogLayer label="Add Offline Account">
      <div className="text-[18px] font-semibold text-white">Add Offline Account</div>
      <div className="mt-1 text-[13px] text-[#a3a3a3]">For local single-player testing. Won't connect to online servers.</div>
      <label className="mt-5 flex flex-col gap-1.5">
        <span className="text-[12px] font-medium text-[#d4d4d4]">Username</span>
        <input
          autoFocus
          maxLength={16}
          placeholder="DevPlayer"
          className="field h-10 px-3 text-[14px]"
          value={name}
          onChange={(e) => onName(e.target.value)}
          onKeyDown={(e) => {
            if (e.key === "Enter" && !busy) onSubmit();
            if (e.key === "Escape") onClose();
          }}
        />
      </label>
      <div className="mt-1.5 text-[11px] text-[#737373]">3–16 characters. Letters, numbers, and underscores.</div>
      {error && (
        <div className="mt-2 text-[12px] text-[#fca5a5]" data-testid="offline-error">
          {error}
        </div>
      )}
      <div className="mt-5 flex justify-end gap-2">
        <button type="button" onClick={onClose} className="press btn-quiet h-9 rounded-lg px-4 text-[13px] font-medium">
          Cancel
        </button>
        <button
          type="button"
          disabled={busy || !name.trim()}
          onClick={onSubmit}
          className="press btn-primary inline-flex h-9 items-center gap-2 rounded-lg px-4 text-[13px] font-medium"
        >
          {busy ? <Spinner size={14} /> : <UserCog size={14} />}
          Add
        </button>
      </div>
    </DialogLayer>
  );
}
