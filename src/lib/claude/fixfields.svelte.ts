/**
 * The field-settings task: a headless Claude run drives the person's own
 * browser through Claude in Chrome, opens the site's Designer and changes
 * exactly the field settings the sync needs; when Claude ends, the settings
 * are read back from Webflow and the column shows what is still to set.
 *
 * A run is watched only by the page that started it. Its id and deadline are
 * kept in a store file while it runs, so that a page loaded again (a reload
 * loses the run's channel) stops a run the last page left going instead of
 * leaving it unwatched past its limit.
 */
import type { Clock } from '../clock';
import { errorMessage } from '../error';
import { fieldFixCount, type FieldSettingsCheck } from '../webflow/fields';
import { webflowProblem } from '../webflow/texts';
import { newRunState, parseClaudeLine, reduceRun, type ClaudeEvent, type ClaudeRunState } from './stream';
import type { ClaudeRunHandle, ClaudeRunRequest } from './run';

/** The only tools the run may use: every tool of Claude's browser extension. */
export const FIX_FIELDS_TOOLS = ['mcp__claude-in-chrome'];
/** The run's time limit. */
export const FIX_FIELDS_LIMIT_MS = 900_000;
const MEMORY_KEY = 'fixFieldsRun';

export interface FixFieldsInput<Api = unknown> {
  siteId: string;
  siteName: string;
  designerUrl: Promise<string | null>;
  check: FieldSettingsCheck;
  api: Api;
  ids: { product: string; collection: string };
  onverified(check: FieldSettingsCheck): void;
}

export type VerifyState = 'waiting' | 'checking' | 'done' | 'failed';

export interface FixFieldsTask {
  kind: 'fix-fields';
  siteId: string;
  siteName: string;
  asked: number;
  log: ClaudeRunState;
  startedAt: number;
  finishedAt: number | null;
  timedOut: boolean;
  verify: { state: VerifyState; check: FieldSettingsCheck | null; error: string };
}

export interface FixFieldsDeps<Api = unknown> {
  /** Starts a run whose output lines reach `onLine` as they come; they are parsed when folded. */
  startRun(request: ClaudeRunRequest, onLine: (line: string) => void): Promise<ClaudeRunHandle>;
  /** Stops a run by its id (one a previous page left going). */
  stopRun(id: number): Promise<void>;
  readBack(api: Api, productId: string, collectionId: string): Promise<FieldSettingsCheck>;
  /** Where the running run's id and deadline are kept across page loads. */
  memory: { get(key: string): Promise<unknown>; set(key: string, value: unknown): Promise<unknown>; delete(key: string): Promise<unknown> };
  /** The time, and the timer of the run's time limit. */
  clock: Pick<Clock, 'now' | 'after'>;
  /** Runs `fold` before the next frame is drawn (by default the next animation frame, or 100 ms when frames are not drawn). */
  nextFrame?: (fold: () => void) => void;
}

/** How long one frame's fold may hold the page: the rest of a burst waits for the next frame. */
const FOLD_SLICE_MS = 8;

function beforeNextFrame(fold: () => void): void {
  let done = false;
  const once = () => {
    if (done) return;
    done = true;
    fold();
  };
  // A hidden window draws no frames; the timer still folds the run, so its end and read-back don't wait to be seen.
  if (typeof requestAnimationFrame === 'function') requestAnimationFrame(once);
  setTimeout(once, 100);
}

/** A name as the prompt quotes it: quotes and line breaks as one blank, trimmed, at most 80 characters, in double quotes. */
export function quotedName(name: string): string {
  return `"${name
    .replace(/["\r\n]+/g, ' ')
    .trim()
    .slice(0, 80)}"`;
}

export function fieldSettingsPrompt(input: { siteName: string; designerUrl: string; check: FieldSettingsCheck }): string {
  const lines = [
    `You are operating the Webflow Designer in the browser for the site ${quotedName(input.siteName)}.`,
    '',
    `Open ${input.designerUrl} in a new tab and wait for the Designer to load.`,
    'Open the CMS panel in the left sidebar. For each collection below, open its Collection settings (the gear next to the collection name), change only the listed fields, save each field, then save the collection.'
  ];
  for (const kind of ['product', 'collection'] as const) {
    const c = input.check[kind];
    if (c.settings.length === 0) continue;
    lines.push('', `Collection ${quotedName(c.name)}:`);
    for (const fix of c.settings) {
      const field = quotedName(fix.field);
      if (fix.setting === 'format') lines.push(`- ${field} (Number): set it to Decimal with 2 decimal places (0.00).`);
      else lines.push(`- ${field} (Plain text): set it to ${fix.want === 'Multi line' ? 'Multi line' : 'Single line'}.`);
    }
  }
  lines.push(
    '',
    'Rules:',
    '- Change nothing else: no other fields, no field names, no items, no pages, no styles.',
    '- Do not publish the site.',
    '- If a login page, a CAPTCHA, or a dialog that warns about deleting or losing data appears, stop and report it instead of continuing.',
    '- A normal confirmation to save the collection is fine to accept.',
    '',
    'When done, reply with a short report: for each field, its setting before and after as shown in the Designer, and anything unexpected.'
  );
  return lines.join('\n');
}

const NO_DESIGNER = "Couldn't find this site's Designer: Webflow didn't give its address. Try again in a moment.";

export class FixFieldsStore<Api = unknown> {
  // Replaced whole on every event (never changed in place), so it is not made deeply reactive.
  task = $state.raw<FixFieldsTask | null>(null);
  guide = $state(false);
  #handle: ClaudeRunHandle | null = null;
  #stopTimer: (() => void) | null = null;
  #input: FixFieldsInput<Api> | null = null;
  /** Counts the tasks made, so that late events and answers of a replaced task are dropped. */
  #generation = 0;
  /**
   * The running task's lines not folded yet, as they came: a fast feed is
   * parsed, folded and drawn once a frame, not once a line, so a channel
   * message of many lines costs the page only their queueing. `events` are
   * those of the line being folded, from `at` on.
   */
  #pending: {
    generation: number;
    input: FixFieldsInput<Api>;
    lines: string[];
    next: number;
    events: ClaudeEvent[];
    at: number;
  } | null = null;
  #frameAsked = false;
  readonly #d: FixFieldsDeps<Api>;
  readonly #nextFrame: (fold: () => void) => void;

  constructor(deps: FixFieldsDeps<Api>) {
    this.#d = deps;
    this.#nextFrame = deps.nextFrame ?? beforeNextFrame;
  }

  get running(): boolean {
    return this.task?.log.state === 'running';
  }

  /**
   * Stops a run that a previous page of this app left going (its channel
   * went with that page). Call once when the page loads.
   */
  async recover(): Promise<void> {
    const left = await this.#d.memory.get(MEMORY_KEY).catch(() => undefined);
    const id = (left as { id?: unknown } | undefined)?.id;
    if (typeof id !== 'number') return;
    // A run that cannot be stopped has ended already.
    await this.#d.stopRun(id).catch(() => {});
    // A mark that cannot be deleted names a run that is over; stopping it again at the next load does no harm.
    await this.#d.memory.delete(MEMORY_KEY).catch(() => {});
  }

  async fixFields(input: FixFieldsInput<Api>): Promise<void> {
    if (this.running) return;
    this.#input = input;
    const startedAt = this.#d.clock.now();
    const task: FixFieldsTask = {
      kind: 'fix-fields',
      siteId: input.siteId,
      siteName: input.siteName,
      asked: fieldFixCount(input.check),
      log: newRunState(),
      startedAt,
      finishedAt: null,
      timedOut: false,
      verify: { state: 'waiting', check: null, error: '' }
    };
    this.task = task;
    const generation = ++this.#generation;
    const mine = () => this.task !== null && this.#generation === generation;
    const designerUrl = await input.designerUrl.catch(() => null);
    if (!mine()) return;
    if (!designerUrl) return this.#failBefore(input, NO_DESIGNER);
    const prompt = fieldSettingsPrompt({ siteName: input.siteName, designerUrl, check: input.check });
    try {
      const handle = await this.#d.startRun({ prompt, chrome: true, allowedTools: FIX_FIELDS_TOOLS }, (line) => {
        if (mine()) this.#queue(generation, input, line);
      });
      if (!mine() || this.task?.finishedAt !== null) return;
      this.#handle = handle;
      // Without the mark, a page that goes away leaves the run to its time limit instead of stopping it at the next load.
      await this.#d.memory.set(MEMORY_KEY, { id: handle.id, deadline: startedAt + FIX_FIELDS_LIMIT_MS }).catch(() => {});
      this.#stopTimer = this.#d.clock.after(FIX_FIELDS_LIMIT_MS, () => this.timeOut());
    } catch (error) {
      if (mine()) this.#failBefore(input, errorMessage(error));
    }
  }

  async stop(): Promise<void> {
    // A run that cannot be stopped has ended already, or ends at its time limit.
    await this.#handle?.stop().catch(() => {});
  }

  close(): void {
    if (this.running) return;
    this.task = null;
  }

  async retry(): Promise<void> {
    const input = this.#input;
    if (!input || this.running) return;
    let check: FieldSettingsCheck;
    try {
      check = await this.#d.readBack(input.api, input.ids.product, input.ids.collection);
    } catch (error) {
      if (this.task) this.task = { ...this.task, verify: { state: 'failed', check: null, error: webflowProblem(error).message } };
      return;
    }
    if (fieldFixCount(check) > 0) return this.fixFields({ ...input, check });
    // Fixed meanwhile: a task that is done at once and reads back once more.
    this.#input = { ...input, check };
    this.#generation++;
    this.task = {
      kind: 'fix-fields',
      siteId: input.siteId,
      siteName: input.siteName,
      asked: 0,
      log: { ...newRunState(), state: 'done' },
      startedAt: this.#d.clock.now(),
      finishedAt: null,
      timedOut: false,
      verify: { state: 'waiting', check: null, error: '' }
    };
    this.#finish(this.#input);
  }

  /** The time limit's end: a running task is marked timed out and its run stopped (the timer calls it; a test build's hook may too). */
  timeOut(): void {
    this.#stopTimer = null;
    if (!this.running || !this.task) return;
    this.task = { ...this.task, timedOut: true };
    void this.stop();
  }

  #queue(generation: number, input: FixFieldsInput<Api>, line: string): void {
    if (this.#pending?.generation !== generation) this.#pending = { generation, input, lines: [], next: 0, events: [], at: 0 };
    this.#pending.lines.push(line);
    if (this.#frameAsked) return;
    this.#frameAsked = true;
    this.#nextFrame(() => this.#fold());
  }

  /** Parses the waiting lines and folds their events into the task's log, for at most a slice of a frame; the exit ends the task. */
  #fold(): void {
    this.#frameAsked = false;
    const pending = this.#pending;
    if (!pending || pending.generation !== this.#generation || !this.task) {
      this.#pending = null;
      return;
    }
    const { lines } = pending;
    const until = performance.now() + FOLD_SLICE_MS;
    let log = this.task.log;
    let exited = false;
    for (let done = 1; !exited; done++) {
      if (pending.at === pending.events.length) {
        if (pending.next === lines.length) break;
        pending.events = parseClaudeLine(lines[pending.next]);
        lines[pending.next++] = '';
        pending.at = 0;
        continue;
      }
      const event = pending.events[pending.at++];
      log = reduceRun(log, event);
      exited = event.kind === 'exit';
      if ((done & 63) === 0 && performance.now() > until) break;
    }
    if (pending.next === lines.length && pending.at === pending.events.length) this.#pending = null;
    this.task = { ...this.task, log };
    if (exited) this.#finish(pending.input);
    if (this.#pending === pending && !this.#frameAsked) {
      this.#frameAsked = true;
      this.#nextFrame(() => this.#fold());
    }
  }

  #failBefore(input: FixFieldsInput<Api>, message: string): void {
    if (!this.task) return;
    this.task = {
      ...this.task,
      log: { ...this.task.log, state: 'failed', text: '', stderr: [...this.task.log.stderr, message] },
      finishedAt: this.#d.clock.now(),
      verify: { state: 'done', check: input.check, error: '' }
    };
  }

  #finish(input: FixFieldsInput<Api>): void {
    this.#stopTimer?.();
    this.#stopTimer = null;
    this.#handle = null;
    // A mark that cannot be deleted names a run that is over; stopping it again at the next load does no harm.
    void this.#d.memory.delete(MEMORY_KEY).catch(() => {});
    if (!this.task) return;
    const generation = this.#generation;
    this.task = { ...this.task, finishedAt: this.#d.clock.now(), verify: { state: 'checking', check: null, error: '' } };
    const mine = () => this.task !== null && this.#generation === generation;
    this.#d.readBack(input.api, input.ids.product, input.ids.collection).then(
      (check) => {
        if (!mine() || !this.task) return;
        this.task = { ...this.task, verify: { state: 'done', check, error: '' } };
        input.onverified(check);
      },
      (error: unknown) => {
        if (!mine() || !this.task) return;
        this.task = { ...this.task, verify: { state: 'failed', check: null, error: webflowProblem(error).message } };
      }
    );
  }
}
