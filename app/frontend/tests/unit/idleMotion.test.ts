import { describe, expect, it } from "vitest";
import { IDLE_ATTRIBUTE, watchIdleMotion, type IdleDocument } from "../../src/lib/idleMotion";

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
}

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
});
