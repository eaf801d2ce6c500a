/**
 * What the field-settings column shows of a task: its tag, the job line,
 * the verdict, the note under it, the refused tools and the latest steps.
 * Pure, so that the texts are tested without a page.
 */
import { formatDuration } from '../sync/reports';
import { fieldFixCount, groupFieldFixes, type FieldFixGroup } from '../webflow/fields';
import type { FixFieldsTask } from './fixfields.svelte';
import { retryText, runFailure, type RunStep } from './stream';

export type Tone = 'plain' | 'orange' | 'red' | 'green';

export interface AssistantView {
  tag: { text: string; tone: Tone };
  running: boolean;
  job: string;
  /** While running: what to show before the first step, or Claude's latest words. */
  live: { loading: boolean; text: string } | null;
  verdict:
    | { kind: 'reading'; text: string }
    | { kind: 'failed'; text: string }
    | { kind: 'ok'; text: string }
    | { kind: 'left'; text: string; groups: FieldFixGroup[] }
    | null;
  /** `signIn`: Claude Code needs signing in, which its page does. */
  note: { text: string; bad: boolean; signIn?: boolean } | null;
  report: string | null;
  denials: string | null;
  /** The last ten steps, newest first. */
  steps: RunStep[];
}

const plural = (n: number, one: string, many = `${one}s`) => `${n} ${n === 1 ? one : many}`;

/** The column shows six lines of Claude's words: it gets the end of them, as laying out a long run's whole text on every frame holds the page. */
const LIVE_LINES = 6;

/** The end of Claude's words: its last six lines, after "…" when cut. */
export function latestWords(text: string): string {
  // From the end, so that a long run's text is not split on every event.
  let start = text.length;
  for (let n = 0; n < LIVE_LINES; n++) {
    start = text.lastIndexOf('\n', start - 1);
    if (start < 0) return text;
  }
  return `…${text.slice(start + 1).trimStart()}`;
}

export function elapsedOf(task: FixFieldsTask, now: number): string {
  return formatDuration((task.finishedAt ?? now) - task.startedAt);
}

export function assistantView(task: FixFieldsTask, now: number): AssistantView {
  const running = task.log.state === 'running';
  const { verify, log } = task;
  const left = fieldFixCount(verify.check);
  const elapsed = elapsedOf(task, now);
  const tag: AssistantView['tag'] = running
    ? { text: 'Working', tone: 'orange' }
    : verify.state === 'waiting' || verify.state === 'checking'
      ? { text: 'Checking', tone: 'plain' }
      : verify.state === 'failed'
        ? { text: 'Not checked', tone: 'red' }
        : left === 0
          ? { text: 'All set', tone: 'green' }
          : { text: `${left} left`, tone: 'orange' };
  const job = `${plural(task.asked, 'setting')} · ${elapsed}${log.steps.length > 0 ? ` · ${plural(log.steps.length, 'step')}` : ''}`;
  const live = !running
    ? null
    : log.retry
      ? { loading: true, text: retryText(log.retry) }
      : log.steps.length === 0
        ? { loading: true, text: latestWords(log.text) || 'Opening the Designer in Chrome…' }
        : { loading: false, text: latestWords(log.text) };
  let verdict: AssistantView['verdict'] = null;
  if (!running) {
    if (verify.state === 'waiting' || verify.state === 'checking')
      verdict = { kind: 'reading', text: 'Reading the fields back from Webflow…' };
    else if (verify.state === 'failed') verdict = { kind: 'failed', text: `Couldn't read the fields back: ${verify.error}` };
    else if (left === 0) verdict = { kind: 'ok', text: 'Every setting reads back right from Webflow.' };
    else
      verdict = {
        kind: 'left',
        text: `${left} of ${task.asked} still to set, read back from Webflow:`,
        groups: groupFieldFixes(verify.check)
      };
  }
  let note: AssistantView['note'] = null;
  if (!running) {
    if (task.timedOut) note = { text: `Stopped after ${elapsed}: it was taking far longer than it should.`, bad: false };
    else if (log.state === 'stopped') note = { text: 'Stopped before Claude finished.', bad: false };
    else {
      const failure = runFailure(log);
      if (failure) {
        const text = `${log.steps.length > 0 ? "Claude couldn't finish" : "Claude couldn't run"}: ${failure.reason || 'no reason given'}`;
        note = failure.signIn ? { text, bad: true, signIn: true } : { text, bad: true };
      }
    }
  }
  const n = log.denials.length;
  return {
    tag,
    running,
    job,
    live,
    verdict,
    note,
    // A failed run's text is its reason, in the note.
    report: log.result?.text && log.state !== 'failed' ? log.result.text : null,
    denials: n > 0 ? `Claude asked for ${plural(n, 'tool')} this job doesn't allow, and went on without ${n === 1 ? 'it' : 'them'}.` : null,
    steps: log.steps.slice(-10).reverse()
  };
}
