// Records the settings feature reads from its commands' results and events.

export interface DiskUsage {
  instances_mb: number;
  cache_mb: number;
  java_mb: number;
  total_mb: number;
}

export interface JavaInstallation {
  major_version: number;
  full_version: string;
}
