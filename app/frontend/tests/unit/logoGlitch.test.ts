import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { GLITCH_CYCLE_MS, startGlitchCycle } from "../../src/lib/logoGlitch";

beforeEach(() => {
  vi.useFakeTimers();
});
afterEach(() => {
  vi.useRealTimers();
});

/** The flare's state after each step of `ms`, with the number of timers armed meanwhile. */
function flares() {
  const seen: boolean[] = [];
  const cycle = startGlitchCycle((on) => seen.push(on));
  const state = () => seen.at(-1) ?? false;
  return { cycle, seen, state, at: (ms: number) => (vi.advanceTimersByTime(ms), state()) };
}

describe("startGlitchCycle", () => {
  it("flares from 88 % to 92 % of each 4.8 s cycle and nowhere else", () => {
    const f = flares();
    const steps: [number, boolean][] = [
      [4223, false],
      [1, true], // 4224 ms: 88 %
      [191, true],
      [1, false], // 4416 ms: 92 %
      [383, false], // 4799 ms
      [1 + 4224, true], // the next cycle
      [192, false],
    ];
    for (const [ms, on] of steps) expect(f.at(ms)).toBe(on);
    // Four changes in two cycles: nothing ticks in between.
    expect(f.seen).toEqual([true, false, true, false]);
    f.cycle.stop();
  });

  it("stops where a hover pauses it and carries on from there", () => {
    const f = flares();
    f.at(4000);
    f.cycle.pause();
    expect(vi.getTimerCount()).toBe(0);
    f.at(60_000);
    expect(f.seen).toEqual([]);
    f.cycle.resume();
    expect(f.at(223)).toBe(false);
    expect(f.at(1)).toBe(true);
    f.cycle.stop();
  });

  it("leaves the flare off and no timer armed once stopped, even mid-flare", () => {
    const f = flares();
    expect(f.at(4300)).toBe(true);
    f.cycle.stop();
    expect(f.state()).toBe(false);
    expect(vi.getTimerCount()).toBe(0);
    f.cycle.resume();
    f.at(GLITCH_CYCLE_MS * 3);
    expect(f.seen).toEqual([true, false]);
  });
});
