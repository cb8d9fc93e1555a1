// The accounts page: the platform account and the game accounts, with the two sign-in dialogs.
import { useEffect, useRef, useState } from "react";
import { LogIn, LogOut, UserCog, UserPlus, Wrench } from "lucide-react";
import { devLoginQuillory } from "../../lib/api";
import { EVENTS } from "../../lib/events";
import { stripErrorPrefix } from "../../lib/format";
import { openInBrowser } from "../../lib/ipc";
import { useEvent } from "../../lib/useEvent";
import type { DeviceCode } from "./types";
import { isSignedIn, useAccounts } from "../../stores/accounts";
import { PageHeading, Spinner } from "../../components/ui";
import { AccountCard } from "./AccountCard";
import { DeviceCodeDialog, OfflineAccountDialog } from "./AccountDialogs";

export const DEV_LOGIN_PROMPT = "Dev login as (letters/digits/_, 2–32 chars):";
export const DEV_LOGIN_DEFAULT = "dev_user_001";
export const DEV_LOGIN_FAILED = "Dev login failed";

declare global {
  interface Window {
    __TORV_DEV_USERNAME?: string;
  }
}

/** `onSignIn` runs after each sign-in from this page (the frame reads the mod library again). */
export function AccountsPage({ onSignIn }: { onSignIn: () => void }) {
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
    onSignIn();
  };

  const devSignIn = async () => {
    const preset = window.__TORV_DEV_USERNAME ? window.__TORV_DEV_USERNAME : DEV_LOGIN_DEFAULT;
    const answer = (window.prompt(DEV_LOGIN_PROMPT, preset) ?? "").trim();
    if (!answer) return;
    try {
      const account = await devLoginQuillory(answer);
      useAccounts.setState({ quillory: account });
      onSignIn();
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
                  <div
                    className="truncate text-[14px] font-medium text-white"
                    title={quillory.display_name || quillory.email || quillory.id}
                    data-testid="quillory-name"
                  >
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
