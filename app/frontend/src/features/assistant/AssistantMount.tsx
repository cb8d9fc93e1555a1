// The assistant's tab and panel, shown only while the player is signed in to the platform. Signing out
// closes the panel; the conversation stays in the store for the next sign-in.
import { lazy, Suspense, useEffect } from "react";
import { isSignedIn, useAccounts } from "../../stores/accounts";
import { OzzleMark } from "./OzzleMark";
import { useAssistant } from "./store";
import "./assistant.css";

// The panel and the Markdown renderer of its replies are a large part of the page's one script, and
// nobody needs them before the panel first opens: the bundle holds them as text that is compiled and
// evaluated on that first open, not while the first screen or the pages are built.
const AssistantPanel = lazy(() => import("./AssistantPanel").then((m) => ({ default: m.AssistantPanel })));

export function AssistantToggle() {
  const isOpen = useAssistant((s) => s.isOpen);
  const toggle = useAssistant((s) => s.toggle);
  return (
    <button
      type="button"
      aria-label={isOpen ? "Close Ozzle" : "Open Ozzle"}
      aria-expanded={isOpen}
      onClick={toggle}
      className="ozzle-breath group fixed bottom-6 z-40 flex h-16 w-9 items-center justify-center rounded-l-2xl border border-r-0 border-white/10 bg-gradient-to-b from-[#141414]/95 to-[#0d0d0d]/95 backdrop-blur-[20px] transition-[right] duration-300"
      style={{ right: isOpen ? 380 : 0 }}
      data-testid="ozzle-toggle"
    >
      <OzzleMark size={28} shuttle />
      <span className="qy-mono pointer-events-none absolute right-full mr-2 hidden whitespace-nowrap text-[10px] uppercase tracking-[0.18em] text-torv-200 group-hover:block">
        {isOpen ? "Close" : "Ozzle"}
      </span>
    </button>
  );
}

export function AssistantMount() {
  const signedIn = useAccounts((s) => isSignedIn(s.quillory));
  const isOpen = useAssistant((s) => s.isOpen);
  const close = useAssistant((s) => s.close);

  useEffect(() => {
    if (!signedIn && isOpen) close();
  }, [signedIn, isOpen, close]);

  if (!signedIn) return null;
  return (
    <>
      {isOpen && (
        <Suspense fallback={null}>
          <AssistantPanel />
        </Suspense>
      )}
      <AssistantToggle />
    </>
  );
}
