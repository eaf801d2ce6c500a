import { readFileSync } from 'node:fs';
import { describe, expect, it } from 'vitest';
import {
  newRunState,
  parseClaudeLine,
  reduceRun,
  retryText,
  runFailure,
  toolLabel,
  toolOutputText,
  type ClaudeEvent,
  type ClaudeRunState
} from './stream';

const runLines = readFileSync(new URL('./fixtures/run.jsonl', import.meta.url), 'utf8')
  .trimEnd()
  .split('\n');
const fold = (events: ClaudeEvent[], from: ClaudeRunState = newRunState()) => events.reduce(reduceRun, from);
const line = (value: unknown) => JSON.stringify(value);

describe('parseClaudeLine', () => {
  it('turns a recorded run into its events, line by line', () => {
    const events = runLines.map(parseClaudeLine);
    expect(events.map((e) => e.map((x) => x.kind))).toEqual([
      ['init'],
      [],
      [],
      ['text'],
      ['text'],
      [],
      ['thinking'],
      [],
      ['message', 'tool.started'],
      ['tool.finished'],
      ['rate-limit'],
      ['message', 'tool.started'],
      ['tool.finished'],
      ['tool.finished'],
      ['stderr'],
      ['result'],
      ['exit']
    ]);
    expect(events[0][0]).toEqual({
      kind: 'init',
      sessionId: '5d1e7c2a-0b3f-4c9d-8e6a-1f2b3c4d5e6f',
      model: 'claude-sonnet-4-5',
      mcpServers: [
        { name: 'claude-in-chrome', status: 'connected' },
        { name: '', status: '' }
      ]
    });
    expect(events[6][0]).toEqual({ kind: 'thinking', text: 'Which tab?' });
    // Two text blocks around a tool use: joined directly, then the tool.
    expect(events[8][0]).toMatchObject({ kind: 'message', text: "I'll open the Designer.", tools: [{ id: 'tu_1' }] });
    // A text block and an image: the text, a line feed and nothing, trimmed.
    expect(events[9][0]).toEqual({ kind: 'tool.finished', id: 'tu_1', isError: false, output: 'Navigated.' });
    expect(events[10][0]).toEqual({ kind: 'rate-limit', info: { status: 'allowed_warning', resetsAt: 1766000000 } });
    expect(events[12][0]).toEqual({ kind: 'tool.finished', id: 'tu_2', isError: true, output: 'Element not found' });
    expect(events[13][0]).toMatchObject({ output: '{"ok":true}' });
    expect(events[15][0]).toEqual({
      kind: 'result',
      ok: true,
      subtype: 'success',
      text: 'Price set to Decimal (0.00).',
      turns: 4,
      durationMs: 51234,
      costUsd: 0.0421,
      denials: [{ tool: 'Bash', input: { command: 'open -a Chrome' } }],
      sessionId: '5d1e7c2a-0b3f-4c9d-8e6a-1f2b3c4d5e6f',
      errors: []
    });
  });

  it.each([
    ['not JSON', 'Error: something', [{ kind: 'unparsed', line: 'Error: something' }]],
    ['a number', '42', [{ kind: 'unparsed', line: '42' }]],
    ['null', 'null', [{ kind: 'unparsed', line: 'null' }]],
    ['an unknown type', line({ type: 'mystery' }), [{ kind: 'unparsed', line: line({ type: 'mystery' }) }]],
    ['stderr without text', line({ type: 'app.stderr' }), [{ kind: 'stderr', text: '' }]],
    ['exit by a signal', line({ type: 'app.exit', code: null }), [{ kind: 'exit', code: null }]],
    ['init without servers', line({ type: 'system', subtype: 'init' }), [{ kind: 'init', sessionId: null, model: null, mcpServers: [] }]],
    ['a stream event without delta', line({ type: 'stream_event', event: { type: 'content_block_delta' } }), []],
    ['an assistant line without content', line({ type: 'assistant' }), [{ kind: 'message', text: '', tools: [], error: null }]],
    [
      'a text block starting',
      line({ type: 'stream_event', event: { type: 'content_block_start', index: 0, content_block: { type: 'text', text: '' } } }),
      [{ kind: 'text.start' }]
    ],
    [
      'a tool block starting',
      line({ type: 'stream_event', event: { type: 'content_block_start', content_block: { type: 'tool_use' } } }),
      []
    ],
    ['a retry without its attempt', line({ type: 'system', subtype: 'api_retry' }), []],
    ['a rate limit without info', line({ type: 'rate_limit_event' }), [{ kind: 'rate-limit', info: {} }]]
  ])('%s', (_name, input, events) => {
    expect(parseClaudeLine(input)).toEqual(events);
  });

  it.each([
    ['is_error with subtype success', { is_error: true, subtype: 'success' }, false, 'success'],
    ['a turn limit', { subtype: 'error_max_turns' }, false, 'error_max_turns'],
    ['no subtype', {}, false, 'unknown']
  ])('a result with %s is not ok', (_name, fields, ok, subtype) => {
    expect(parseClaudeLine(line({ type: 'result', ...fields }))).toEqual([
      { kind: 'result', ok, subtype, text: '', turns: null, durationMs: null, costUsd: null, denials: [], sessionId: null, errors: [] }
    ]);
  });
});

describe('toolOutputText', () => {
  it('cuts long output to 700 characters and an ellipsis', () => {
    expect(toolOutputText('x'.repeat(1000))).toBe('x'.repeat(700) + '…');
    expect(toolOutputText('  short  ')).toBe('short');
    expect(toolOutputText(undefined)).toBe('');
  });
});

describe('toolLabel', () => {
  it.each([
    ['mcp__claude-in-chrome__computer', 'Chrome · computer'],
    ['mcp__claude_ai_Webflow__collections_list', 'Webflow · collections list'],
    ['mcp__claude_ai_Google_Drive__search', 'Google Drive · search'],
    ['mcp__my-own--server__do_it', 'my own server · do it'],
    ['mcp__figma__get__node', 'Figma · get  node'],
    ['Read', 'Read'],
    ['mcp__noTool', 'mcp__noTool']
  ])('%s', (name, label) => {
    expect(toolLabel(name)).toBe(label);
  });
});

describe('reduceRun', () => {
  it('folds a recorded run: words, steps with their outcome, denials, the result', () => {
    const state = fold(runLines.flatMap(parseClaudeLine));
    expect(state).toEqual({
      state: 'done',
      sessionId: '5d1e7c2a-0b3f-4c9d-8e6a-1f2b3c4d5e6f',
      text: 'Price set to Decimal (0.00).',
      steps: [
        { id: 'tu_1', label: 'Chrome · navigate', state: 'done' },
        { id: 'tu_2', label: 'Chrome · computer', state: 'failed' }
      ],
      denials: [{ tool: 'Bash', input: { command: 'open -a Chrome' } }],
      result: expect.objectContaining({ kind: 'result', ok: true }),
      stderr: ['warning: slow network'],
      error: null,
      retry: null
    });
  });

  it('starts a new text with each text block: the words of two turns never run together', () => {
    const start = (): ClaudeEvent[] =>
      parseClaudeLine(line({ type: 'stream_event', event: { type: 'content_block_start', content_block: { type: 'text' } } }));
    const state = fold([
      ...start(),
      { kind: 'text', text: "I'll open the Designer." },
      { kind: 'message', text: '', tools: [{ id: 't', name: 'Read', input: {} }], error: null },
      ...start(),
      { kind: 'text', text: 'The price is ' },
      { kind: 'text', text: 'set.' }
    ]);
    expect(state.text).toBe('The price is set.');
  });

  it('builds the text from pieces until a whole message replaces it, and leaves its input alone', () => {
    const start = newRunState();
    const pieces = fold([
      { kind: 'text', text: 'Open' },
      { kind: 'text', text: 'ing' }
    ]);
    expect(pieces.text).toBe('Opening');
    expect(fold([{ kind: 'message', text: '', tools: [], error: null }], pieces).text).toBe('Opening');
    expect(fold([{ kind: 'message', text: 'Done.', tools: [], error: null }], pieces).text).toBe('Done.');
    expect(start).toEqual(newRunState());
  });

  it('keeps a step once per id', () => {
    const tool = { id: 't', name: 'Read', input: {} };
    const state = fold([
      { kind: 'tool.started', tool },
      { kind: 'tool.started', tool }
    ]);
    expect(state.steps).toEqual([{ id: 't', label: 'Read', state: 'running' }]);
  });

  it('folds each earlier state afresh: states that branch from one another keep their own steps', () => {
    const started = (id: string): ClaudeEvent => ({ kind: 'tool.started', tool: { id, name: 'Read', input: {} } });
    const finished = (id: string): ClaudeEvent => ({ kind: 'tool.finished', id, isError: true, output: '' });
    const ids = (s: ReturnType<typeof newRunState>) => s.steps.map((x) => `${x.id}:${x.state}`);
    const a = fold([started('a')]);
    const ab = fold([started('b')], a);
    const ac = fold([started('c')], a);
    const ab2 = fold([started('b'), finished('a')], a);
    expect([ids(a), ids(ab), ids(ac), ids(ab2)]).toEqual([
      ['a:running'],
      ['a:running', 'b:running'],
      ['a:running', 'c:running'],
      ['a:failed', 'b:running']
    ]);
    // The later branches don't see each other's steps.
    expect(ids(fold([finished('c')], ab))).toEqual(['a:running', 'b:running']);
    expect(ids(fold([started('b')], ac))).toEqual(['a:running', 'c:running', 'b:running']);
    // A state made by hand, with an id twice: the last one is the step that finishes.
    const hand = {
      ...newRunState(),
      steps: [
        { id: 'x', label: 'X', state: 'running' as const },
        { id: 'x', label: 'X', state: 'running' as const }
      ]
    };
    expect(ids(fold([finished('x')], hand))).toEqual(['x:running', 'x:failed']);
  });

  it.each([
    [
      'exit 0 after a failed result stays failed',
      [
        { kind: 'result', ok: false },
        { kind: 'exit', code: 0 }
      ],
      'failed'
    ],
    ['exit null without a result is stopped', [{ kind: 'exit', code: null }], 'stopped'],
    ['exit 1 without a result is stopped', [{ kind: 'exit', code: 1 }], 'stopped'],
    ['exit 0 without a result is done', [{ kind: 'exit', code: 0 }], 'done']
  ])('%s', (_name, events, state) => {
    const full = (events as Array<Partial<ClaudeEvent>>).map((e) =>
      e.kind === 'result' ? ({ ...parseClaudeLine(line({ type: 'result', is_error: true }))[0], ...e } as ClaudeEvent) : (e as ClaudeEvent)
    );
    expect(fold(full).state).toBe(state);
  });

  it('keeps the last 50 error lines in order', () => {
    const state = fold(Array.from({ length: 60 }, (_, i): ClaudeEvent => ({ kind: 'stderr', text: `line ${i}` })));
    expect(state.stderr).toHaveLength(50);
    expect(state.stderr[0]).toBe('line 10');
    expect(state.stderr.at(-1)).toBe('line 59');
  });
});

/** A recorded run of the real program: its standard output and error as the native side passes them on, then its exit. */
function recorded(name: string): string[] {
  const r = JSON.parse(readFileSync(new URL(`../../../tests/peers/recorded/claude/${name}.json`, import.meta.url), 'utf8'));
  const out = (r.stdout as string).split('\n').filter((l) => l.trim());
  const err = (r.stderr as string)
    .split('\n')
    .filter((l) => l.trim())
    .map((t) => line({ type: 'app.stderr', text: t }));
  return [...out, ...err, line({ type: 'app.exit', code: r.exit })];
}

describe('failed runs of the real program', () => {
  it.each([
    ['signed out', 'run-signed-out', { reason: 'Not logged in · Please run /login', signIn: true }],
    [
      'resuming a conversation it never kept',
      'run-resume-unknown',
      { reason: 'No conversation found with session ID: 00000000-0000-4000-8000-000000000000', signIn: false }
    ],
    [
      'offline, after its retries',
      'run-offline',
      { reason: "API Error: Can't reach the API server — check your internet or DNS (EAI_AGAIN)", signIn: false }
    ]
  ])('%s: failed, with its reason', (_name, file, failure) => {
    const state = fold(recorded(file).flatMap(parseClaudeLine));
    expect(state.state).toBe('failed');
    expect(runFailure(state)).toEqual(failure);
    expect(state.retry).toBeNull();
  });

  it('shows the retries while they last', () => {
    const lines = recorded('run-offline');
    const fourth = lines.findIndex((l) => l.includes('"attempt":4'));
    const state = fold(lines.slice(0, fourth + 1).flatMap(parseClaudeLine));
    expect(state.state).toBe('running');
    expect(state.retry && retryText(state.retry)).toBe("Can't reach Claude's servers, trying again (4 of 10)");
    expect(retryText({ attempt: 2, max: null, delayMs: null, status: 529 })).toBe("Claude's servers answered 529, trying again (try 2)");
  });

  it('a failure without any words: the last error line, or none', () => {
    const failed = { ...newRunState(), state: 'failed' as const };
    expect(runFailure({ ...failed, stderr: ['boom'] })).toEqual({ reason: 'boom', signIn: false });
    expect(runFailure(failed)).toEqual({ reason: '', signIn: false });
    expect(runFailure(newRunState())).toBeNull();
  });
});
