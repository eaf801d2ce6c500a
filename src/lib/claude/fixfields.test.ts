import { readFileSync } from 'node:fs';
import { afterAll, beforeAll, describe, expect, it, vi } from 'vitest';
import { startWebflowPeer, type WebflowPeer } from '../../../tests/peers/webflow/server.mjs';
import { MemoryKeyValue, plainFetch } from '../request';
import { WebflowClient } from '../webflow/client';
import { collectionPlan, createCollectionsFromPlan, fieldFixCount, fieldSettingsByIds, type FieldSettingsCheck } from '../webflow/fields';
import type { SchemaField } from '../webflow/schema';
import {
  FIX_FIELDS_LIMIT_MS,
  FixFieldsStore,
  fieldSettingsPrompt,
  quotedName,
  type FixFieldsDeps,
  type FixFieldsInput
} from './fixfields.svelte';
import { newRunState, parseClaudeLine, reduceRun } from './stream';
import type { ClaudeRunRequest } from './run';

// The store's parser, watched: a burst's lines are parsed in the frames' slices, not as they arrive.
vi.mock('./stream', async (original) => {
  const stream = await original<typeof import('./stream')>();
  return { ...stream, parseClaudeLine: vi.fn(stream.parseClaudeLine) };
});
const parsed = vi.mocked(parseClaudeLine);

const runLines = readFileSync(new URL('./fixtures/run.jsonl', import.meta.url), 'utf8')
  .trimEnd()
  .split('\n');
const fix = (field: string, setting: 'format' | 'lines', want: string) => ({ field, slug: '', id: '', setting, want, now: '' });

describe('fieldSettingsPrompt', () => {
  it('lists the settings per collection, and only the collections that have some', () => {
    const check: FieldSettingsCheck = {
      product: { name: 'Produkte', settings: [fix('Price', 'format', 'Decimal, 0.00'), fix('SEO Description', 'lines', 'Multi line')] },
      collection: { name: 'Sets', settings: [] }
    };
    expect(fieldSettingsPrompt({ siteName: 'Acme', designerUrl: 'https://acme.design.webflow.com/', check })).toBe(
      [
        'You are operating the Webflow Designer in the browser for the site "Acme".',
        '',
        'Open https://acme.design.webflow.com/ in a new tab and wait for the Designer to load.',
        'Open the CMS panel in the left sidebar. For each collection below, open its Collection settings (the gear next to the collection name), change only the listed fields, save each field, then save the collection.',
        '',
        'Collection "Produkte":',
        '- "Price" (Number): set it to Decimal with 2 decimal places (0.00).',
        '- "SEO Description" (Plain text): set it to Multi line.',
        '',
        'Rules:',
        '- Change nothing else: no other fields, no field names, no items, no pages, no styles.',
        '- Do not publish the site.',
        '- If a login page, a CAPTCHA, or a dialog that warns about deleting or losing data appears, stop and report it instead of continuing.',
        '- A normal confirmation to save the collection is fine to accept.',
        '',
        'When done, reply with a short report: for each field, its setting before and after as shown in the Designer, and anything unexpected.'
      ].join('\n')
    );
  });

  it.each([
    ['Say"hi"', '"Say hi"'],
    ['Two\r\nlines', '"Two lines"'],
    ['""quoted""', '"quoted"'],
    ['x'.repeat(100), `"${'x'.repeat(80)}"`],
    ['  Tab\tstays  ', '"Tab\tstays"']
  ])('quotedName(%j)', (name, quoted) => {
    expect(quotedName(name)).toBe(quoted);
  });
});

/** A run that answers with `lines` (the run's own feed) once started; its stop sends an exit by a signal. */
function fakeRuns() {
  const started: ClaudeRunRequest[] = [];
  const stopped: number[] = [];
  let script: (emit: (line: string) => void) => void = () => {};
  let nextId = 1;
  const startRun: FixFieldsDeps['startRun'] = async (request, onLine) => {
    started.push(request);
    const id = nextId++;
    const emit = onLine;
    let ended = false;
    setTimeout(() => script(emit), 0);
    return {
      id,
      stop: async () => {
        stopped.push(id);
        if (ended) throw new Error('that run has already finished');
        ended = true;
        setTimeout(() => emit('{"type":"app.exit","code":null}'), 0);
      }
    };
  };
  return { started, stopped, startRun, play: (s: typeof script) => (script = s) };
}

describe('FixFieldsStore against the Webflow peer', () => {
  let peer: WebflowPeer;
  let client: WebflowClient;
  let ids: { product: string; collection: string };
  const field = (collectionId: string, name: string): SchemaField =>
    peer.collections.get(collectionId)!.fields.find((x: SchemaField) => x.displayName === name)!;

  beforeAll(async () => {
    peer = await startWebflowPeer({ rateLimit: 100_000, tls: true });
    peer.addToken('t');
    const site = peer.addSite();
    client = new WebflowClient({ token: 't', siteId: site.id, fileKVStore: new MemoryKeyValue(), request: plainFetch, apiBase: peer.url });
    const made = await createCollectionsFromPlan(
      collectionPlan({ vendor: 'Vendors', collection: 'Collections', product: 'Products' }, 'image', await client.listCollections()),
      client,
      () => {}
    );
    ids = { product: made.ids.product!, collection: made.ids.collection! };
  });
  afterAll(() => peer.close());

  function harness(refusal: string | null = null, frames?: Array<() => void>) {
    const runs = fakeRuns();
    const memory = new Map<string, unknown>();
    let clock = 10_000;
    const timers: Array<{ run: () => void; ms: number; cleared: boolean }> = [];
    const deps: FixFieldsDeps<WebflowClient> = {
      startRun: refusal ? () => Promise.reject(new Error(refusal)) : runs.startRun,
      stopRun: async (id) => void runs.stopped.push(id),
      readBack: (api, p, c) => fieldSettingsByIds(api, p, c),
      memory: { get: async (k) => memory.get(k), set: async (k, v) => memory.set(k, v), delete: async (k) => memory.delete(k) },
      clock: {
        now: () => clock,
        after: (ms, run) => {
          const t = { run, ms, cleared: false };
          timers.push(t);
          return () => void (t.cleared = true);
        }
      },
      ...(frames ? { nextFrame: (fold: () => void) => void frames.push(fold) } : {})
    };
    const store = new FixFieldsStore<WebflowClient>(deps);
    const verified: FieldSettingsCheck[] = [];
    const input = async (over: Partial<FixFieldsInput<WebflowClient>> = {}): Promise<FixFieldsInput<WebflowClient>> => ({
      siteId: 'site-a',
      siteName: 'Acme',
      designerUrl: Promise.resolve('https://acme.design.webflow.com/'),
      check: await fieldSettingsByIds(client, ids.product, ids.collection),
      api: client,
      ids,
      onverified: (c) => verified.push(c),
      ...over
    });
    return { store, runs, memory, timers, verified, input, tick: (ms: number) => (clock += ms) };
  }

  it('runs Claude in Chrome with the one tool, folds its steps, and reads the settings back', async () => {
    const h = harness();
    const given = await h.input();
    expect(fieldFixCount(given.check)).toBe(4);
    h.runs.play((emit) => {
      // Claude sets three of the four; its second tool call fails.
      field(ids.product, 'Price').validations = { format: 'decimal', precision: 2 };
      field(ids.product, 'Compare At Price').validations = { format: 'decimal', precision: 2 };
      field(ids.product, 'SEO Description').validations = { singleLine: false };
      h.tick(52_000);
      runLines.forEach(emit);
    });
    await h.store.fixFields(given);
    expect(h.runs.started).toEqual([
      { prompt: expect.stringContaining('Collection "Products":'), chrome: true, allowedTools: ['mcp__claude-in-chrome'] }
    ]);
    expect(h.store.running).toBe(true);
    expect(h.memory.get('fixFieldsRun')).toEqual({ id: 1, deadline: 10_000 + FIX_FIELDS_LIMIT_MS });
    await vi.waitFor(() => expect(h.store.task?.verify.state).toBe('done'));
    const task = h.store.task!;
    expect(task.log.steps.map((s) => s.state)).toEqual(['done', 'failed']);
    expect(task.log.denials).toHaveLength(1);
    expect([task.asked, task.startedAt, task.finishedAt, task.timedOut]).toEqual([4, 10_000, 62_000, false]);
    expect(fieldFixCount(task.verify.check)).toBe(1);
    expect(h.verified).toHaveLength(1);
    expect(h.timers[0].cleared).toBe(true);
    expect(h.memory.has('fixFieldsRun')).toBe(false);
    // Finished: a new start is taken, close forgets it.
    h.store.close();
    expect(h.store.task).toBeNull();
  });

  it('parses and folds a burst of lines once a frame, in slices, into what the reducer gives line by line', async () => {
    const frames: Array<() => void> = [];
    const h = harness(null, frames);
    // The fixture's run with 3000 streamed pieces before its tool calls: a long burst.
    const piece = '{"type":"stream_event","event":{"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"x"}}}';
    const burst = [...runLines.slice(0, 3), ...Array<string>(3000).fill(piece), ...runLines.slice(3)];
    let emit: ((line: string) => void) | null = null;
    h.runs.play((e) => (emit = e));
    await h.store.fixFields(await h.input());
    await vi.waitFor(() => expect(emit).not.toBeNull());
    parsed.mockClear();
    // The whole burst in one channel message: its lines are only queued, nothing is parsed or drawn before the frame, and it asked for one frame.
    burst.forEach((line) => emit!(line));
    expect([h.store.task?.log.text, frames.length, parsed.mock.calls.length]).toEqual(['', 1, 0]);
    // A slow page: every reading of the clock is a millisecond later, so the fold stops after its slice.
    let clock = 0;
    const now = vi.spyOn(performance, 'now').mockImplementation(() => (clock += 1));
    let slices = 0;
    try {
      frames.shift()!();
      slices++;
      expect(h.store.task?.log.state).toBe('running');
      expect(frames).toHaveLength(1);
      expect(parsed.mock.calls.length).toBeGreaterThan(0);
      expect(parsed.mock.calls.length).toBeLessThan(burst.length / 4);
      while (frames.length) {
        frames.shift()!();
        slices++;
      }
    } finally {
      now.mockRestore();
    }
    // Each line parsed once, across several slices.
    expect(parsed.mock.calls.map(([line]) => line)).toEqual(burst);
    expect(slices).toBeGreaterThan(4);
    const expected = burst.flatMap(parseClaudeLine).reduce(reduceRun, newRunState());
    expect(h.store.task?.log).toEqual(expected);
    await vi.waitFor(() => expect(h.store.task?.verify.state).toBe('done'));
  });

  it('stops on request: the log is stopped, and the settings are still read back', async () => {
    const h = harness();
    h.runs.play((emit) => emit(runLines[0]));
    await h.store.fixFields(await h.input());
    h.store.close();
    expect(h.store.task).not.toBeNull();
    await h.store.stop();
    await vi.waitFor(() => expect(h.store.task?.verify.state).toBe('done'));
    expect(h.store.task?.log.state).toBe('stopped');
    expect(h.store.task?.timedOut).toBe(false);
  });

  it('stops at the time limit, once, and says so', async () => {
    const h = harness();
    await h.store.fixFields(await h.input());
    expect(h.timers[0].ms).toBe(FIX_FIELDS_LIMIT_MS);
    h.tick(FIX_FIELDS_LIMIT_MS);
    h.timers[0].run();
    await vi.waitFor(() => expect(h.store.task?.log.state).toBe('stopped'));
    expect(h.store.task?.timedOut).toBe(true);
    expect(h.runs.stopped).toEqual([1]);
  });

  it('a page loaded again stops the run the last page left going', async () => {
    const first = harness();
    await first.store.fixFields(await first.input());
    const left = first.memory.get('fixFieldsRun');
    const again = harness();
    again.memory.set('fixFieldsRun', left);
    await again.store.recover();
    expect(again.runs.stopped).toEqual([1]);
    expect(again.memory.has('fixFieldsRun')).toBe(false);
    await again.store.recover();
    expect(again.runs.stopped).toEqual([1]);
  });

  it.each([
    [
      'no Designer address',
      { designerUrl: Promise.resolve(null) },
      null,
      "Couldn't find this site's Designer: Webflow didn't give its address. Try again in a moment."
    ],
    ['Claude Code missing', {}, "Claude Code isn't installed", "Claude Code isn't installed"]
  ])('fails before a run with %s, showing what is still to set', async (_name, over, refusal, message) => {
    const h = harness(refusal);
    const store = h.store;
    const given = await h.input(over);
    await store.fixFields(given);
    expect(store.task?.log).toMatchObject({ state: 'failed', text: '', stderr: [message], result: null });
    expect(store.task?.verify).toEqual({ state: 'done', check: given.check, error: '' });
    expect(store.task?.finishedAt).toBe(10_000);
  });

  it('a read-back that fails says why', async () => {
    const h = harness();
    h.runs.play((emit) => emit('{"type":"app.exit","code":0}'));
    const given = await h.input();
    peer.fault({ method: 'GET', path: `/collections/${ids.product}`, status: 404, times: 1, body: { message: 'Collection not found' } });
    await h.store.fixFields(given);
    await vi.waitFor(() => expect(h.store.task?.verify.state).toBe('failed'));
    expect(h.store.task?.verify.error).not.toBe('');
    expect(h.verified).toEqual([]);
  });

  it('retry when the site was fixed by hand: a task that goes straight to all set without Claude', async () => {
    const h = harness();
    h.runs.play((emit) => emit('{"type":"app.exit","code":0}'));
    await h.store.fixFields(await h.input());
    await vi.waitFor(() => expect(h.store.task?.verify.state).toBe('done'));
    field(ids.product, 'SEO Description').validations = { singleLine: false };
    field(ids.collection, 'SEO Description').validations = { singleLine: false };
    field(ids.product, 'Price').validations = { format: 'decimal', precision: 2 };
    field(ids.product, 'Compare At Price').validations = { format: 'decimal', precision: 2 };
    await h.store.retry();
    await vi.waitFor(() => expect(h.store.task?.verify.state).toBe('done'));
    expect(h.runs.started).toHaveLength(1);
    expect(fieldFixCount(h.store.task?.verify.check)).toBe(0);
    expect(h.store.task?.log.state).toBe('done');
  });

  it('refuses a second start while one runs, and drops events of a task it no longer holds', async () => {
    const h = harness();
    let late: ((line: string) => void) | null = null;
    h.runs.play((emit) => (late = emit));
    await h.store.fixFields(await h.input());
    await h.store.fixFields(await h.input({ siteId: 'site-b' }));
    expect(h.runs.started).toHaveLength(1);
    expect(h.store.task?.siteId).toBe('site-a');
    await vi.waitFor(() => expect(late).not.toBeNull());
    late!('{"type":"app.exit","code":0}');
    await vi.waitFor(() => expect(h.store.task?.verify.state).toBe('done'));
    h.store.close();
    late!('{"type":"app.stderr","text":"after"}');
    expect(h.store.task).toBeNull();
  });
});
