/**
 * Reading the notes while they matter: every 2 s while the Iterate section
 * shows, every 5 s elsewhere while notes sent to Claude are still open, and
 * the site's last publish time every minute on the Iterate section. The
 * timers start again whenever the plan (the site or the intervals) changes,
 * and stop when nothing needs reading.
 */
export const NOTES_ON_ITERATE_MS = 2000;
export const NOTES_ELSEWHERE_MS = 5000;
export const PUBLISHED_MS = 60000;

export interface PollPlan {
  siteId: string;
  notesMs: number;
  /** How often the last publish time is asked, or null. */
  publishedMs: number | null;
}

export function pollPlan(input: { siteId: string | null; iterate: boolean; sentOpen: boolean }): PollPlan | null {
  if (!input.siteId) return null;
  if (input.iterate) return { siteId: input.siteId, notesMs: NOTES_ON_ITERATE_MS, publishedMs: PUBLISHED_MS };
  if (input.sentOpen) return { siteId: input.siteId, notesMs: NOTES_ELSEWHERE_MS, publishedMs: null };
  return null;
}

const same = (a: PollPlan | null, b: PollPlan | null) =>
  a === b || (!!a && !!b && a.siteId === b.siteId && a.notesMs === b.notesMs && a.publishedMs === b.publishedMs);

export class NotesPoller {
  #plan: PollPlan | null = null;
  #timers: ReturnType<typeof setInterval>[] = [];
  readonly #run: { load(siteId: string): unknown; checkPublished(siteId: string): unknown };

  constructor(run: { load(siteId: string): unknown; checkPublished(siteId: string): unknown }) {
    this.#run = run;
  }

  /** Follows the plan: nothing when it is the running one, else the timers start again (at once). */
  follow(plan: PollPlan | null): void {
    if (same(plan, this.#plan)) return;
    this.stop();
    this.#plan = plan;
    if (!plan) return;
    const { siteId } = plan;
    // The store tells its own failures; a load that failed is made again at the next tick.
    const load = () => void Promise.resolve(this.#run.load(siteId)).catch(() => {});
    load();
    this.#timers.push(setInterval(load, plan.notesMs));
    if (plan.publishedMs !== null) {
      // The store tells its own failures; a check that failed is made again at the next tick.
      const check = () => void Promise.resolve(this.#run.checkPublished(siteId)).catch(() => {});
      check();
      this.#timers.push(setInterval(check, plan.publishedMs));
    }
  }

  stop(): void {
    for (const timer of this.#timers) clearInterval(timer);
    this.#timers = [];
    this.#plan = null;
  }
}
