// The doctor card's command.
import { invoke } from "../../lib/ipc";
import type { DoctorReport } from "./types";

export const getSystemDoctorReport = () => invoke<DoctorReport>("get_system_doctor_report");
