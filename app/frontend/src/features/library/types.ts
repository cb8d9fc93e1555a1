// Records the library feature reads from its commands' results and events.

export interface CrashSummaryDto {
  description: string | null;
  exception: string | null;
  mc_version: string | null;
  timestamp: string | null;
}

export interface RequestIterationArgs {
  instance_id: string;
  generation_id: string;
  prior_version: number;
  mod_side: string | null;
  log_tail: string;
  user_note: string | null;
  crash_summary: CrashSummaryDto | null;
}

/** One generated mod of `get_mod_library`. */
export interface LibraryMod {
  generation_id: string;
  mod_name: string;
  platform: string;
  mod_side: string | null;
  game_version: string;
  latest_version: number;
}
