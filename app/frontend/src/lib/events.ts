// The core events the page listens to, by name.
export const EVENTS = {
  profileStopped: "profile-stopped",
  profilesChanged: "profiles-changed",
  profileModsChanged: "profile-mods-changed",
  launchProgress: "launch-progress",
  launchLog: "launch-log",
  launchError: "launch-error",
  serverLog: "server-log",
  instanceStopped: "instance-stopped",
  crashDetected: "crash-detected",
  iterationStatus: "iteration-status",
  modInstallProgress: "mod-install-progress",
  mcDeviceCode: "mc-device-code",
  partyRealtime: "party-realtime",
  partyDeployProgress: "party-deploy-progress",
  experienceInstallProgress: "experience-install-progress",
  experienceDeepLink: "experience-deep-link",
  updateProgress: "update-progress",
  worldSyncProgress: "world-sync-progress",
  worldSyncConflict: "world-sync-conflict",
} as const;

export type EventName = (typeof EVENTS)[keyof typeof EVENTS];
