import { afterEach, describe, expect, it, vi } from "vitest";
import {
  IDLE_ATTRIBUTE,
  QUIET_ATTRIBUTE,
  watchIdleMotion,
  type IdleDocument,
} from "../../src/lib/idleMotion";

class FakeDocument extends EventTarget implements IdleDocument {
  hidden = false;
  focused = true;
  attrs = new Set<string>();
  documentElement = {
    toggleAttribute: (name: string, force: boolean) => {
      if (force) this.attrs.add(name);
      else this.attrs.delete(name);
      return force;
    },
  };
  hasFocus() {
    return this.focused;
  }
  get idle() {
    return this.attrs.has(IDLE_ATTRIBUTE);
  }
  get quiet() {
    return this.attrs.has(QUIET_ATTRIBUTE);
  }
}

afterEach(() => {
  vi.useRealTimers();
});

describe("watchIdleMotion", () => {
  it.each([
    { hidden: false, focused: true, idle: false },
    { hidden: false, focused: false, idle: true },
    { hidden: true, focused: true, idle: true },
  ])("starts idle=$idle when hidden=$hidden and focused=$focused", ({ hidden, focused, idle }) => {
    const doc = Object.assign(new FakeDocument(), { hidden, focused });
    watchIdleMotion(doc, new EventTarget());
    expect(doc.idle).toBe(idle);
  });

  it("follows blur, focus and visibility until stopped", () => {
    const doc = new FakeDocument();
    const win = new EventTarget();
    const stop = watchIdleMotion(doc, win);
    const steps: [string, () => void, boolean][] = [
      ["blur", () => win.dispatchEvent(new Event("blur")), true],
      ["focus", () => win.dispatchEvent(new Event("focus")), false],
      ["hidden", () => ((doc.hidden = true), doc.dispatchEvent(new Event("visibilitychange"))), true],
      ["focus while hidden", () => win.dispatchEvent(new Event("focus")), true],
      ["shown", () => ((doc.hidden = false), doc.dispatchEvent(new Event("visibilitychange"))), false],
    ];
    for (const [name, act, idle] of steps) {
      act();
      expect(doc.idle, name).toBe(idle);
    }
    stop();
    win.dispatchEvent(new Event("blur"));
    expect(doc.idle, "no longer watched").toBe(false);
  });

  it("goes quiet after a spell without input and wakes on the next one", () => {
    vi.useFakeTimers();
    const doc = new FakeDocument();
    const win = new EventTarget();
    const stop = watchIdleMotion(doc, win, 1000);
    vi.advanceTimersByTime(600);
    win.dispatchEvent(new Event("pointermove"));
    vi.advanceTimersByTime(600);
    expect(doc.quiet, "input restarted the wait").toBe(false);
    vi.advanceTimersByTime(500);
    expect(doc.quiet, "a full spell without input").toBe(true);
    expect(doc.idle, "quiet is not idle").toBe(false);
    win.dispatchEvent(new Event("keydown"));
    expect(doc.quiet, "woken by a key").toBe(false);
    vi.advanceTimersByTime(1000);
    expect(doc.quiet, "quiet again").toBe(true);
    stop();
    expect(vi.getTimerCount(), "no timer left behind").toBe(0);
  });

  it("holds the decorative loops while the pointer moves and lets them go once it rests", () => {
    vi.useFakeTimers();
    const doc = new FakeDocument();
    const win = new EventTarget();
    const stop = watchIdleMotion(doc, win, 10_000, 500);
    const move = (ms: number) => {
      for (let t = 0; t < ms; t += 20) {
        win.dispatchEvent(new Event("pointermove"));
        vi.advanceTimersByTime(20);
        expect(vi.getTimerCount(), "one timer at a time").toBeLessThanOrEqual(1);
      }
    };
    const steps: [string, () => void, boolean][] = [
      ["a key", () => win.dispatchEvent(new Event("keydown")), false],
      ["two seconds of movement", () => move(2000), true],
      ["still 480 ms after the last move", () => vi.advanceTimersByTime(460), true],
      ["rested", () => vi.advanceTimersByTime(40), false],
      ["a click while resting", () => win.dispatchEvent(new Event("pointerdown")), false],
      ["a spell without input", () => vi.advanceTimersByTime(10_000), true],
      ["moving again after the spell", () => move(100), true],
      ["rested after it", () => vi.advanceTimersByTime(500), false],
    ];
    for (const [name, act, quiet] of steps) {
      act();
      expect(doc.quiet, name).toBe(quiet);
    }
    stop();
    expect(vi.getTimerCount(), "no timer left behind").toBe(0);
  });
});
