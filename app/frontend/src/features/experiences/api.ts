// The Experiences page's commands.
import { invoke } from "../../lib/ipc";
import type { Json } from "../../lib/types";
import type { ExperienceEntry, TrustedOriginStatus, WebExperiencePreview } from "./types";

export const listExperiences = () => invoke<ExperienceEntry[]>("list_experiences");

export const installExperience = (experienceId: string, revisionId: string | null) =>
  invoke<Json>("install_experience", { experienceId, revisionId });

export const installWebExperience = (manifestUrl: string, approveOrigin: boolean = false) =>
  invoke<{ experience_id: string }>("install_web_experience", { manifestUrl, approveOrigin });

export const checkWebExperienceOrigin = (manifestUrl: string) =>
  invoke<TrustedOriginStatus>("check_web_experience_origin", { manifestUrl });

export const previewWebExperience = (manifestUrl: string) => invoke<WebExperiencePreview>("preview_web_experience", { manifestUrl });

export const trustWebExperienceOrigin = (host: string) => invoke<Json>("trust_web_experience_origin", { host });

export const redeemExperienceCode = (code: string) => invoke<{ experience_id: string }>("redeem_experience_code", { code });

export const reportExperienceReceipt = (experienceId: string, event: "installed" | "launched") =>
  invoke<null>("report_experience_receipt", { experienceId, event });

export const playExperience = (experienceId: string, sessionAddress: string | null) =>
  invoke<Json>("play_experience", { experienceId, sessionAddress });
