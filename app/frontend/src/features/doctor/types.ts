// Records the doctor feature reads from its commands' results and events.

export type DoctorStatus = "ready" | "warning" | "error";

export interface DoctorAction {
  kind: string;
  label: string;
  java_major?: number | null;
}

export interface DoctorCheck {
  id: string;
  label: string;
  status: DoctorStatus;
  summary: string;
  detail?: string | null;
  action?: DoctorAction | null;
}

export interface DoctorReport {
  status: DoctorStatus;
  summary: string;
  checks: DoctorCheck[];
  error_count: number;
  warning_count: number;
}
