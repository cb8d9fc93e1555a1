// A profile's failed start or crash, as the core explains it, and where this profile's logs are: the
// core's advice names a log, and this page has none of its own.
import { FriendlyErrorBlock } from "../../components/FriendlyErrorBlock";
import type { FriendlyError } from "../../lib/types";

export function RunFailure({
  error,
  profileName,
  onOpenLogs,
}: {
  error: FriendlyError;
  profileName: string;
  onOpenLogs: () => void;
}) {
  return (
    <div className="shrink-0">
      <FriendlyErrorBlock error={error} />
      <p className="mt-1.5 text-[12px] text-neutral-400" data-testid="launch-error-logs">
        {"This profile's logs are on the "}
        <button
          type="button"
          onClick={onOpenLogs}
          className="press text-torv-300 underline underline-offset-2 hover:text-torv-200"
        >
          Logs page
        </button>
        {`, under "${profileName}".`}
      </p>
    </div>
  );
}
