import { describe, expect, it } from 'vitest';
import { assistantView, latestWords } from './assistant';
import type { FixFieldsTask } from './fixfields.svelte';
import { newRunState, type ClaudeRunState } from './stream';
import type { FieldSettingsCheck } from '../webflow/fields';

const fix = { field: 'Price', slug: 'price', id: 'f1', setting: 'format' as const, want: 'Decimal, 0.00', now: 'Integer' };
const left = (n: number): FieldSettingsCheck => ({
  product: { name: 'Products', settings: Array(n).fill(fix) },
  collection: { name: 'C', settings: [] }
});
const task = (over: Partial<FixFieldsTask> = {}, log: Partial<ClaudeRunState> = {}): FixFieldsTask => ({
  kind: 'fix-fields',
  siteId: 's',
  siteName: 'Acme',
  asked: 3,
  log: { ...newRunState(), ...log },
  startedAt: 0,
  finishedAt: null,
  timedOut: false,
  verify: { state: 'waiting', check: null, error: '' },
  ...over
});
const steps = (n: number) => Array.from({ length: n }, (_, i) => ({ id: `t${i}`, label: `Chrome · step ${i}`, state: 'done' as const }));

const failedResult = (text: string) => ({
  kind: 'result' as const,
  ok: false,
  subtype: 'success',
  text,
  turns: 1,
  durationMs: 1,
  costUsd: 0,
  denials: [],
  sessionId: null,
  errors: []
});

describe('assistantView', () => {
  it('while running: the tag, the clock, the first words before any step', () => {
    const v = assistantView(task(), 65_000);
    expect([v.tag, v.job, v.live, v.verdict, v.note]).toEqual([
      { text: 'Working', tone: 'orange' },
      '3 settings · 1 min 5 s',
      { loading: true, text: 'Opening the Designer in Chrome…' },
      null,
      null
    ]);
    expect(assistantView(task({ asked: 1 }, { steps: steps(12), text: 'Saving' }), 900).job).toBe('1 setting · 900 ms · 12 steps');
    const retrying = task({}, { steps: steps(1), text: 'Saving', retry: { attempt: 4, max: 10, delayMs: 4431, status: null } });
    expect(assistantView(retrying, 0).live).toEqual({ loading: true, text: "Can't reach Claude's servers, trying again (4 of 10)" });
  });

  it.each([
    ['a short text as it is', 'Opening the Designer.\nClicking Price.', 'Opening the Designer.\nClicking Price.'],
    ['one long line, whole', 'a'.repeat(2000), 'a'.repeat(2000)],
    ['six long lines, whole', Array(6).fill('a'.repeat(300)).join('\n'), Array(6).fill('a'.repeat(300)).join('\n')],
    ['seven lines ending in a line break: the last six', 'a\nb\nc\nd\ne\nf\n', '…b\nc\nd\ne\nf\n'],
    [
      'many lines: the last six',
      Array.from({ length: 9 }, (_, i) => `line ${i}`).join('\n'),
      '…line 3\nline 4\nline 5\nline 6\nline 7\nline 8'
    ]
  ])("shows the end of Claude's words: %s", (_name, text, shown) => {
    const v = assistantView(task({}, { steps: steps(1), text }), 0);
    expect(v.live).toEqual({ loading: false, text: shown });
    expect(latestWords(text)).toBe(shown);
  });

  it.each([
    [
      'reading back',
      task({ finishedAt: 5000, verify: { state: 'checking', check: null, error: '' } }, { state: 'done' }),
      'Checking',
      'plain',
      'Reading the fields back from Webflow…',
      null
    ],
    [
      'all set',
      task({ finishedAt: 5000, verify: { state: 'done', check: left(0), error: '' } }, { state: 'done' }),
      'All set',
      'green',
      'Every setting reads back right from Webflow.',
      null
    ],
    [
      'one left',
      task({ finishedAt: 5000, verify: { state: 'done', check: left(1), error: '' } }, { state: 'done' }),
      '1 left',
      'orange',
      '1 of 3 still to set, read back from Webflow:',
      null
    ],
    [
      'a read-back that failed',
      task({ finishedAt: 5000, verify: { state: 'failed', check: null, error: 'Webflow is down' } }, { state: 'done' }),
      'Not checked',
      'red',
      "Couldn't read the fields back: Webflow is down",
      null
    ],
    [
      'the time limit',
      task({ finishedAt: 900_000, timedOut: true, verify: { state: 'done', check: left(3), error: '' } }, { state: 'stopped' }),
      '3 left',
      'orange',
      '3 of 3 still to set, read back from Webflow:',
      { text: 'Stopped after 15 min: it was taking far longer than it should.', bad: false }
    ],
    [
      'a stop',
      task({ finishedAt: 5000, verify: { state: 'done', check: left(3), error: '' } }, { state: 'stopped' }),
      '3 left',
      'orange',
      '3 of 3 still to set, read back from Webflow:',
      { text: 'Stopped before Claude finished.', bad: false }
    ],
    [
      'a refused run',
      task(
        { finishedAt: 5, verify: { state: 'done', check: left(3), error: '' } },
        { state: 'failed', stderr: ["Claude Code isn't installed"] }
      ),
      '3 left',
      'orange',
      '3 of 3 still to set, read back from Webflow:',
      { text: "Claude couldn't run: Claude Code isn't installed", bad: true }
    ],
    [
      'signed out: the result says why, and the sign-in is what it needs',
      task(
        { finishedAt: 5, verify: { state: 'done', check: left(3), error: '' } },
        { state: 'failed', error: 'authentication_failed', result: failedResult('Not logged in · Please run /login') }
      ),
      '3 left',
      'orange',
      '3 of 3 still to set, read back from Webflow:',
      { text: "Claude couldn't run: Not logged in · Please run /login", bad: true, signIn: true }
    ],
    [
      'a start-up failure: its first error',
      task(
        { finishedAt: 5, verify: { state: 'done', check: left(3), error: '' } },
        { state: 'failed', result: { ...failedResult(''), errors: ['No conversation found with session ID: x'] } }
      ),
      '3 left',
      'orange',
      '3 of 3 still to set, read back from Webflow:',
      { text: "Claude couldn't run: No conversation found with session ID: x", bad: true }
    ],
    [
      'an error after some steps',
      task(
        { finishedAt: 5, verify: { state: 'done', check: left(1), error: '' } },
        { state: 'failed', steps: steps(2), result: failedResult("API Error: Can't reach the API server") }
      ),
      '1 left',
      'orange',
      '1 of 3 still to set, read back from Webflow:',
      { text: "Claude couldn't finish: API Error: Can't reach the API server", bad: true }
    ]
  ])('finished, %s', (_name, t, tagText, tone, verdict, note) => {
    const v = assistantView(t, 10_000);
    expect(v.tag).toEqual({ text: tagText, tone });
    expect(v.verdict?.text).toBe(verdict);
    expect(v.note).toEqual(note);
  });

  it('the report, the refused tools, and the last ten steps newest first', () => {
    const result = {
      kind: 'result' as const,
      ok: true,
      subtype: 'success',
      text: 'Price: Integer -> Decimal',
      turns: 1,
      durationMs: 1,
      costUsd: 0,
      denials: [],
      sessionId: null,
      errors: []
    };
    const denial = { tool: 'Bash', input: {} };
    const one = assistantView(task({ finishedAt: 1 }, { state: 'done', result, denials: [denial], steps: steps(12) }), 0);
    expect(one.report).toBe('Price: Integer -> Decimal');
    expect(one.denials).toBe("Claude asked for 1 tool this job doesn't allow, and went on without it.");
    expect(one.steps.map((s) => s.id)).toEqual(['t11', 't10', 't9', 't8', 't7', 't6', 't5', 't4', 't3', 't2']);
    const two = assistantView(task({ finishedAt: 1 }, { state: 'done', denials: [denial, denial] }), 0);
    expect(two.denials).toBe("Claude asked for 2 tools this job doesn't allow, and went on without them.");
    expect(two.report).toBeNull();
  });
});
