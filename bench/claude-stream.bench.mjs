// The Claude event stream: parsing and folding the lines of a long headless
// run, as the field-settings column does line by line.
//
//   node bench/claude-stream.bench.mjs [--lines 100000] [--rounds 5]
//
// The run is a realistic mix: mostly streamed text deltas, with an assistant
// message and a tool call and its result every 20 lines, a thinking delta, a
// line on standard error now and then, and the result and the exit at the
// end. Prints lines per second (best of the rounds) and the folded state's
// counts, and fails (exit status 1) when the fold does not end `done` with
// every tool step accounted for.
import { arg, uiModules } from './support.mjs';

const LINES = Number(arg('lines', 100_000));
const ROUNDS = Number(arg('rounds', 5));

function runLines(n) {
  const lines = [JSON.stringify({ type: 'system', subtype: 'init', session_id: 's-1', model: 'claude-sonnet-4-5', mcp_servers: [] })];
  let tool = 0;
  while (lines.length < n - 2) {
    const i = lines.length;
    if (i % 20 === 0) {
      const id = `tu_${tool++}`;
      lines.push(
        JSON.stringify({
          type: 'assistant',
          message: {
            content: [
              { type: 'text', text: `Step ${tool}: clicking the field.` },
              { type: 'tool_use', id, name: 'mcp__claude-in-chrome__computer', input: { action: 'left_click', coordinate: [410, 220] } }
            ]
          }
        }),
        JSON.stringify({
          type: 'user',
          message: {
            content: [
              {
                type: 'tool_result',
                tool_use_id: id,
                is_error: tool % 7 === 0,
                content: [
                  { type: 'text', text: 'Clicked.' },
                  { type: 'image', source: { type: 'base64', data: 'iVBORw0KGgo=' } }
                ]
              }
            ]
          }
        })
      );
    } else if (i % 97 === 0) lines.push(JSON.stringify({ type: 'app.stderr', text: `warning ${i}` }));
    else if (i % 53 === 0)
      lines.push(
        JSON.stringify({
          type: 'stream_event',
          event: { type: 'content_block_delta', delta: { type: 'thinking_delta', thinking: 'Hmm.' } }
        })
      );
    else
      lines.push(
        JSON.stringify({
          type: 'stream_event',
          event: { type: 'content_block_delta', index: 0, delta: { type: 'text_delta', text: `word${i} ` } }
        })
      );
  }
  lines.push(
    JSON.stringify({
      type: 'result',
      subtype: 'success',
      is_error: false,
      result: 'Done.',
      num_turns: tool,
      duration_ms: 1,
      total_cost_usd: 0,
      session_id: 's-1',
      permission_denials: []
    })
  );
  lines.push(JSON.stringify({ type: 'app.exit', code: 0 }));
  return { lines, tools: tool };
}

const ui = await uiModules();
try {
  const { parseClaudeLine, reduceRun, newRunState } = await ui.load('src/lib/claude/stream.ts');
  const { lines, tools } = runLines(LINES);
  let best = Infinity;
  let state;
  for (let r = 0; r < ROUNDS; r++) {
    const start = performance.now();
    state = newRunState();
    for (const line of lines) for (const event of parseClaudeLine(line)) state = reduceRun(state, event);
    best = Math.min(best, performance.now() - start);
  }
  const perSecond = Math.round(lines.length / (best / 1000));
  console.log(
    `${lines.length} lines (${tools} tool calls), best of ${ROUNDS}: ${best.toFixed(0)} ms, ${perSecond.toLocaleString('en')} lines/s`
  );
  console.log(
    `folded: state ${state.state}, ${state.steps.length} steps (${state.steps.filter((s) => s.state === 'failed').length} failed), ${state.stderr.length} error lines kept`
  );
  if (state.state !== 'done' || state.steps.length !== tools || state.steps.some((s) => s.state === 'running')) {
    console.log('FAILED: the fold lost a step or the ending');
    process.exitCode = 1;
  }
} finally {
  await ui.close();
}
