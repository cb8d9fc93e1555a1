// A bridge for unit tests: records every call and answers from a table (a missing command rejects
// with the shell's "not found" text).
import type { EventHandler, TorvBridge } from "../../src/lib/bridge";

export interface RecordedCall {
  cmd: string;
  args: Record<string, unknown>;
}

export class RecordingBridge implements TorvBridge {
  calls: RecordedCall[] = [];
  answers = new Map<string, { result?: unknown; error?: string }>();
  handlers = new Map<number, { event: string; handler: EventHandler }>();
  unlistened: { event: string; id: number }[] = [];
  nextId = 1;
  /** When set, `listen` waits for this promise before it answers (a slow registration). */
  listenGate: Promise<void> | null = null;

  invoke(cmd: string, args: Record<string, unknown>): Promise<unknown> {
    this.calls.push({ cmd, args });
    const answer = this.answers.get(cmd);
    if (!answer) return Promise.resolve(null);
    if (answer.error !== undefined) return Promise.reject(answer.error);
    return Promise.resolve(answer.result);
  }

  async listen(event: string, handler: EventHandler): Promise<number> {
    const id = this.nextId++;
    this.handlers.set(id, { event, handler });
    if (this.listenGate) await this.listenGate;
    return id;
  }

  async unlisten(event: string, id: number): Promise<void> {
    this.unlistened.push({ event, id });
    this.handlers.delete(id);
  }

  emit(event: string, payload: unknown): void {
    for (const [id, h] of this.handlers) if (h.event === event) h.handler({ event, id, payload });
  }

  install(): this {
    globalThis.__TORV__ = this;
    return this;
  }
}
