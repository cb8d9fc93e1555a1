// Everything under the splash: the sidebar, the page shown, the server console, the assistant and the
// world-conflict dialogs. The root loads this module once the splash's first frame is drawn.
import { useLayoutEffect, useRef } from "react";
import { Sidebar, type PageId } from "./Sidebar";
import type { PendingDeepLink } from "../lib/types";
import { ServerConsole } from "../features/console/ServerConsole";
import { WorldConflictHost } from "../features/sync/WorldConflictDialog";
import { InstancesPage } from "../features/instances/InstancesPage";
import { ExperiencesPage } from "../features/experiences/ExperiencesPage";
import { AccountsPage } from "../features/accounts/AccountsPage";
import { LogsPage } from "../features/logs/LogsPage";
import { SettingsPage } from "../features/settings/SettingsPage";
import { PartiesPage } from "../features/parties/PartiesPage";
import { LibraryPage } from "../features/library/LibraryPage";
import { useModLibrary } from "../features/library/store";
import { AssistantMount } from "../features/assistant/AssistantMount";

/** A sign-in on the Accounts page may change whose generated mods the library shows. */
const refreshModLibrary = () => void useModLibrary.getState().fetchMods();

export interface RunningServer {
  id: string;
  name: string;
}

export interface WorkspaceProps {
  activePage: PageId;
  onNavigate: (page: PageId) => void;
  selectedProfileId: string | null;
  onSelectProfile: (id: string | null) => void;
  profileRefreshKey: number;
  onProfilesChanged: () => void;
  pendingLink: PendingDeepLink | null;
  onPendingLinkConsumed: () => void;
  runningServer: RunningServer | null;
  /** A server may have started or stopped: look again. */
  onServerStateChange: () => void;
  onConsoleClosed: () => void;
}

export function Workspace(props: WorkspaceProps) {
  const { activePage, selectedProfileId, onSelectProfile, pendingLink, runningServer } = props;
  // Every page shares the main area's scroll: each page, and each opened instance, starts at its
  // top (with its title and buttons in view) instead of where the last one was left.
  const mainRef = useRef<HTMLElement>(null);
  useLayoutEffect(() => {
    if (mainRef.current) mainRef.current.scrollTop = 0;
  }, [activePage, selectedProfileId]);
  return (
    <>
      <div className="flex min-h-0 flex-1">
        <Sidebar
          activePage={activePage}
          onNavigate={props.onNavigate}
          selectedProfileId={selectedProfileId}
          onSelectProfile={onSelectProfile}
          profileRefreshKey={props.profileRefreshKey}
        />
        <main
          ref={mainRef}
          className="min-w-0 flex-1 overflow-y-auto px-8 py-6"
          data-page={activePage}
          data-pending-link={pendingLink ? "yes" : undefined}
        >
          {activePage === "library" && <LibraryPage onServerStateChange={props.onServerStateChange} />}
          {activePage === "profiles" && (
            <InstancesPage
              selectedProfileId={selectedProfileId}
              onSelectProfile={onSelectProfile}
              onProfilesChanged={props.onProfilesChanged}
              onOpenLogs={() => props.onNavigate("logs")}
            />
          )}
          {activePage === "experiences" && (
            <ExperiencesPage pendingLink={pendingLink} onPendingLinkConsumed={props.onPendingLinkConsumed} />
          )}
          {activePage === "parties" && <PartiesPage />}
          {activePage === "accounts" && <AccountsPage onSignIn={refreshModLibrary} />}
          {activePage === "logs" && <LogsPage />}
          {activePage === "settings" && <SettingsPage />}
        </main>
      </div>
      <ServerConsole
        instanceId={runningServer?.id ?? null}
        instanceName={runningServer?.name ?? null}
        onClosed={props.onConsoleClosed}
      />
      <AssistantMount />
      <WorldConflictHost />
    </>
  );
}
