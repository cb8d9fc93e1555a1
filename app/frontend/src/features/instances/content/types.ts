// Records the content feature reads from its commands' results and events.

export interface ProfileModrinthMod {
  project_id: string;
  name: string;
  version_number: string;
  file_name: string;
  icon_url: string | null;
  enabled: boolean;
}

export interface LocalModFile {
  id: string;
  name: string;
  file_name: string;
  file_size: number;
  enabled: boolean;
  source: "local";
}

export interface SearchHit {
  project_id: string;
  title: string;
  description: string;
  author: string;
  icon_url: string | null;
  downloads: number;
  follows: number;
  latest_version: string | null;
  categories: string[];
  client_side: string | null;
  server_side: string | null;
}

export interface ModUpdate {
  project_id: string;
  latest_version_number: string;
}

/** A required dependency an install could not resolve or install. */
export interface FailedDependency {
  project_id: string | null;
  name: string;
  error: string;
}

export interface ModInstallResult {
  installed: ProfileModrinthMod;
  /** In the order installed: each after what it requires. */
  dependency_names: string[];
  failed_dependencies: FailedDependency[];
}

export interface ModUpdateAllResult {
  updated: unknown[];
  failed: string[];
}

export interface ModInstallProgress {
  profile_id: string;
  project_id: string;
  name: string;
  stage: "resolving" | "downloading" | "done";
  bytes_done: number;
  bytes_total: number | null;
}
