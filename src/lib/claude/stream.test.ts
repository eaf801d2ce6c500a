import { readFileSync } from 'node:fs';
import { describe, expect, it } from 'vitest';
import { newRunState, parseClaudeLine, reduceRun, toolLabel, toolOutputText, type ClaudeEvent, type ClaudeRunState } from './stream';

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
      sessionId: '5d1e7c2a-0b3f-4c9d-8e6a-1f2b3c4d5e6f'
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
    ['an assistant line without content', line({ type: 'assistant' }), [{ kind: 'message', text: '', tools: [] }]],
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
      { kind: 'result', ok, subtype, text: '', turns: null, durationMs: null, costUsd: null, denials: [], sessionId: null }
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
      stderr: ['warning: slow network']
    });
  });

  it('builds the text from pieces until a whole message replaces it, and leaves its input alone', () => {
    const start = newRunState();
    const pieces = fold([
      { kind: 'text', text: 'Open' },
      { kind: 'text', text: 'ing' }
    ]);
    expect(pieces.text).toBe('Opening');
    expect(fold([{ kind: 'message', text: '', tools: [] }], pieces).text).toBe('Opening');
    expect(fold([{ kind: 'message', text: 'Done.', tools: [] }], pieces).text).toBe('Done.');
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
