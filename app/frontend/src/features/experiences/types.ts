// Records the experiences feature reads from its commands' results and events.

export interface ExperienceEntry {
  experience_id: string;
  name: string;
  summary: string | null;
  loader: string;
  mc_version: string;
  revision_id: string;
  mod_count: number;
  total_bytes: number;
  role: string;
  updated_at: string;
  origin?: string | null;
  installed_revision_id: string | null;
  profile_id: string | null;
  needs_update: boolean;
}

export interface TrustedOriginStatus {
  host: string;
  trusted: boolean;
  default_trusted: boolean;
}

export interface WebExperiencePreview {
  host: string;
  name: string;
  summary: string | null;
  loader: string;
  mc_version: string;
  mod_count: number;
  total_bytes: number;
}

export interface ExperienceInstallProgress {
  experience_id: string;
  stage: string | Record<string, unknown>;
  message: string | null;
  bytes_done: number;
  bytes_total: number;
}
