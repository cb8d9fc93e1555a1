// State and actions of the experiences page: the list, card actions, invite codes and the deep-link flow.
// One link flow runs at a time; a link that needs the platform waits until it is signed in.
import { useCallback, useEffect, useRef, useState } from "react";
import {
  checkWebExperienceOrigin,
  installExperience,
  installWebExperience,
  listExperiences,
  playExperience,
  previewWebExperience,
  redeemExperienceCode,
  reportExperienceReceipt,
  trustWebExperienceOrigin,
} from "./api";
import { EVENTS } from "../../lib/events";
import { errorText } from "../../lib/format";
import { useEvent } from "../../lib/useEvent";
import type { ExperienceEntry, ExperienceInstallProgress, WebExperiencePreview } from "./types";
import type { PendingDeepLink } from "../../lib/types";
import { experienceAction, type FlowStage, type FlowStatus } from "./experienceText";

export interface TrustPromptState {
  link: PendingDeepLink;
  host: string;
  preview: WebExperiencePreview | null;
}

/** Receipts are told, never awaited: a failure to record one must not stop the player. */
function receipt(id: string, event: "installed" | "launched") {
  void reportExperienceReceipt(id, event).catch(() => undefined);
}

const isWeb = (id: string) => id.startsWith("web:");

export function useExperiences(
  signedIn: boolean,
  pendingLink: PendingDeepLink | null,
  onPendingLinkConsumed: () => void,
) {
  const [list, setList] = useState<ExperienceEntry[]>([]);
  const [loading, setLoading] = useState(false);
  const [error, setError] = useState<string | null>(null);
  // The last list load failed: the page shows that error rather than an empty list's invitation.
  const [listFailed, setListFailed] = useState(false);
  const [busyId, setBusyId] = useState<string | null>(null);
  const [progress, setProgress] = useState<ExperienceInstallProgress | null>(null);
  const [inviteText, setInviteText] = useState("");
  const [redeeming, setRedeeming] = useState(false);
  const [flow, setFlow] = useState<FlowStatus | null>(null);
  const [flowRunning, setFlowRunning] = useState(false);
  const [trustPrompt, setTrustPrompt] = useState<TrustPromptState | null>(null);
  const [trusting, setTrusting] = useState(false);
  const runningRef = useRef(false);
  const handledRef = useRef<PendingDeepLink | null>(null);
  const redeemingRef = useRef(false);
  const trustingRef = useRef(false);

  useEvent<ExperienceInstallProgress>(EVENTS.experienceInstallProgress, (p) => setProgress(p));

  const loadList = useCallback(async () => {
    setLoading(true);
    setError(null);
    try {
      setList((await listExperiences()) ?? []);
      setListFailed(false);
    } catch (e) {
      setListFailed(true);
      setError(errorText(e));
    } finally {
      setLoading(false);
    }
  }, []);

  useEffect(() => {
    void loadList();
  }, [signedIn, loadList]);

  const cardInstall = async (id: string, revisionId: string | null) => {
    setBusyId(id);
    setError(null);
    try {
      await installExperience(id, revisionId);
      receipt(id, "installed");
      await loadList();
    } catch (e) {
      setError(errorText(e));
    } finally {
      setBusyId(null);
      setProgress(null);
    }
  };

  const cardPlay = async (id: string) => {
    setBusyId(id);
    setError(null);
    try {
      await playExperience(id, null);
      if (!isWeb(id)) receipt(id, "launched");
    } catch (e) {
      setError(errorText(e));
    } finally {
      setBusyId(null);
    }
  };

  const redeem = async () => {
    const code = inviteText.trim();
    if (!code || redeemingRef.current) return;
    redeemingRef.current = true;
    setRedeeming(true);
    setError(null);
    try {
      const result = await redeemExperienceCode(code);
      receipt(result.experience_id, "installed");
      setInviteText("");
      await loadList();
    } catch (e) {
      setError(errorText(e));
    } finally {
      redeemingRef.current = false;
      setRedeeming(false);
    }
  };

  const runFlow = async (link: PendingDeepLink, approved: boolean) => {
    runningRef.current = true;
    setFlowRunning(true);
    setError(null);
    let workingId = link.experience_id || link.manifest_url || "";
    let name: string | null = null;
    const enter = (stage: FlowStage) => setFlow({ stage, experienceId: workingId, name });
    try {
      let latest: ExperienceEntry[] = [];
      if (link.manifest_url) {
        if (!approved) {
          const origin = await checkWebExperienceOrigin(link.manifest_url);
          if (!origin.trusted) {
            const preview = await previewWebExperience(link.manifest_url).catch(() => null);
            setFlow(null);
            setTrustPrompt({ link, host: origin.host, preview });
            return;
          }
        }
        enter("installing");
        workingId = (await installWebExperience(link.manifest_url, approved)).experience_id;
        latest = (await listExperiences().catch(() => [])) ?? [];
      } else if (link.invite_code) {
        enter("claiming");
        workingId = (await redeemExperienceCode(link.invite_code)).experience_id;
        receipt(workingId, "installed");
        latest = (await listExperiences().catch(() => [])) ?? [];
      } else {
        enter("preparing");
        latest = (await listExperiences().catch(() => [])) ?? [];
        const entry = latest.find((e) => e.experience_id === workingId);
        name = entry?.name ?? null;
        if (!entry || experienceAction(entry) !== "play") {
          enter("installing");
          await installExperience(workingId, entry?.revision_id ?? null);
          receipt(workingId, "installed");
          latest = (await listExperiences().catch(() => latest)) ?? latest;
        }
      }
      const found = latest.find((e) => e.experience_id === workingId);
      if (found) name = found.name;
      if (latest.length > 0) setList(latest);
      setProgress(null);
      enter("launching");
      await playExperience(workingId, null);
      if (!isWeb(workingId)) receipt(workingId, "launched");
      enter("running");
    } catch (e) {
      setFlow(null);
      setProgress(null);
      await listExperiences().then(
        (l) => setList(l ?? []),
        () => undefined,
      );
      setError(errorText(e));
    } finally {
      runningRef.current = false;
      setFlowRunning(false);
    }
  };

  // Takes over the root's pending link when nothing holds it back.
  useEffect(() => {
    if (!pendingLink) return;
    if (flow && flow.stage !== "running") return;
    if (!pendingLink.manifest_url && !signedIn) return;
    if (pendingLink === handledRef.current || runningRef.current) return;
    handledRef.current = pendingLink;
    onPendingLinkConsumed();
    void runFlow(pendingLink, false);
    // runFlow reads only refs and setters; the listed values are what should wake this check.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [pendingLink, signedIn, flow, flowRunning]);

  const closePrompt = () => setTrustPrompt(null);

  const allowOnce = () => {
    if (!trustPrompt || trustingRef.current) return;
    const { link } = trustPrompt;
    setTrustPrompt(null);
    void runFlow(link, true);
  };

  const alwaysAllow = async () => {
    if (!trustPrompt || trustingRef.current) return;
    const { link, host } = trustPrompt;
    trustingRef.current = true;
    setTrusting(true);
    try {
      await trustWebExperienceOrigin(host);
      setTrustPrompt(null);
      void runFlow(link, true);
    } catch (e) {
      setError(errorText(e));
    } finally {
      trustingRef.current = false;
      setTrusting(false);
    }
  };

  return {
    list,
    loading,
    listFailed,
    error,
    busyId,
    progress,
    inviteText,
    setInviteText,
    redeeming,
    flow,
    dismissFlow: () => setFlow(null),
    trustPrompt,
    trusting,
    loadList,
    cardInstall,
    cardPlay,
    redeem,
    closePrompt,
    allowOnce,
    alwaysAllow,
  };
}

export type Experiences = ReturnType<typeof useExperiences>;
