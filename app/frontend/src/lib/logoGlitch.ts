// The wordmark's chromatic shadow flares up for a moment once a cycle (from 88 % to 92 % of 4.8 s).
// As an endless CSS animation of `text-shadow` the engine would restyle the text on every frame of the
// cycle, and without a GPU repaint it, although the shadow changes only twice; two timeouts a cycle
// do the same at no cost in between. A hover holds the strong shadow (the stylesheet's `:hover`) and
// stops the cycle where it is, so it carries on from there afterwards.

export const GLITCH_CYCLE_MS = 4800;
export const GLITCH_FROM_MS = GLITCH_CYCLE_MS * 0.88;
export const GLITCH_TO_MS = GLITCH_CYCLE_MS * 0.92;

export interface GlitchCycle {
  /** Stops the cycle at its current point (a hover); no timer stays armed. */
  pause(): void;
  /** Carries on from the point where `pause` stopped it. */
  resume(): void;
  /** Ends the cycle for good and leaves the flare off. */
  stop(): void;
}

/** Runs the cycle from its start, telling `onFlare` each time the flare goes on or off. */
export function startGlitchCycle(onFlare: (on: boolean) => void, now: () => number = Date.now): GlitchCycle {
  let position = 0; // ms into the cycle when `since` was taken
  let since = now();
  let running = true;
  let stopped = false;
  let timer: ReturnType<typeof setTimeout> | undefined;
  let flaring = false;

  const set = (on: boolean) => {
    if (on === flaring) return;
    flaring = on;
    onFlare(on);
  };
  const here = () => (position + (running ? now() - since : 0)) % GLITCH_CYCLE_MS;
  const arm = () => {
    const at = here();
    const on = at >= GLITCH_FROM_MS && at < GLITCH_TO_MS;
    set(on);
    const next = at < GLITCH_FROM_MS ? GLITCH_FROM_MS : at < GLITCH_TO_MS ? GLITCH_TO_MS : GLITCH_CYCLE_MS + GLITCH_FROM_MS;
    timer = setTimeout(arm, next - at);
  };

  arm();
  return {
    pause() {
      if (!running) return;
      position = here();
      running = false;
      clearTimeout(timer);
      timer = undefined;
    },
    resume() {
      if (running || stopped) return;
      since = now();
      running = true;
      arm();
    },
    stop() {
      clearTimeout(timer);
      timer = undefined;
      running = false;
      stopped = true;
      set(false);
    },
  };
}
