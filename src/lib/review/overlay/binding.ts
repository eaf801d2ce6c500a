/**
 * The overlay's side of the page binding `__tarnwickStudio`: one JSON text a
 * message. A question carries an id and waits for the application's answer
 * through `__studio.answer` (`answer` here), or fails once `answerMs` have
 * passed without one.
 *
 * Uses: the overlay's entry (./overlay.ts), which hands `ask` and `send` to
 * the parts that talk to the application.
 */

export type Ask = (kind: string, fields?: Record<string, unknown>) => Promise<unknown>;

export interface Binding {
  send: (message: Record<string, unknown>) => void;
  ask: Ask;
  /** The application's answer to question `id`: its value, or its failure's text. */
  answer: (id: number, ok: boolean, value: unknown) => void;
}

export const messageOf = (error: unknown) => (error instanceof Error ? error.message : String(error));

export function pageBinding(w: { __tarnwickStudio?: (message: string) => void }, answerMs: number): Binding {
  let nextQuestion = 0;
  const waiting = new Map<number, { resolve: (v: unknown) => void; reject: (e: Error) => void; timer: number }>();

  function send(message: Record<string, unknown>): void {
    try {
      w.__tarnwickStudio?.(JSON.stringify(message));
    } catch {
      // The binding is gone: the page outlived its review.
    }
  }

  function ask(kind: string, fields: Record<string, unknown> = {}): Promise<unknown> {
    const id = ++nextQuestion;
    return new Promise((resolve, reject) => {
      const timer = window.setTimeout(() => {
        waiting.delete(id);
        reject(new Error("Studio didn't answer."));
      }, answerMs);
      waiting.set(id, { resolve, reject, timer });
      send({ ...fields, kind, id });
    });
  }

  function answer(id: number, ok: boolean, value: unknown): void {
    const q = waiting.get(id);
    if (!q) return;
    waiting.delete(id);
    window.clearTimeout(q.timer);
    if (ok) q.resolve(value);
    else q.reject(new Error(typeof value === 'string' ? value : JSON.stringify(value)));
  }

  return { send, ask, answer };
}
