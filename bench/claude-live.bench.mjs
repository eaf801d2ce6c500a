// The field-settings column under a long headless run, in the real app: a
// fake `claude` run (tests/peers/fake-claude, on the login shell's PATH)
// streams `--events` text deltas and `--tools` tool calls with their
// results to the aside column while the page records the gaps between its
// animation frames (what the person sees: a hold of the page thread, or of
// the program's main thread that shows the page's frames, stops them) and
// the page thread's longest hold (the largest gap between turns of a timer
// ticker, whose turns come about 4 ms apart while the page is free; a ticker
// that never waits would take a core from the run on a small machine).
//
//   TARNWICK_TEST_BINARY=... tests/rig/run.sh node bench/claude-live.bench.mjs [--events 10000] [--tools 200]
//
// The task is started through the test build's hook with a field check of
// one setting and no Webflow client (its read-back then fails, which this
// bench does not look at). The run starts once the page has settled after
// its own start (a second of frames without a long gap); both logs end with
// the first frame drawn once the fold has taken the run's end, and their
// span is the run as the page saw it. Goal, checked (exit status 1 when
// missed): no frame gap over 50 ms while the run streams (a hold of the
// page thread shows as a frame gap at least as long).
import { mkdirSync, mkdtempSync, rmSync, symlinkSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { startApp, waitReady, resetAppData } from '../tests/e2e/app.mjs';
import { arg, goal, root } from './support.mjs';

const EVENTS = Number(arg('events', 10_000));
const TOOLS = Number(arg('tools', 200));
const GOAL_MS = 50;

const work = mkdtempSync(path.join(tmpdir(), 'tarnwick-bench-claude-'));
const bin = path.join(work, 'bin');
mkdirSync(bin);
symlinkSync(path.join(root, 'tests/peers/fake-claude/claude'), path.join(bin, 'claude'));
const lines = [];
for (let i = 0; i < TOOLS; i++) {
  const id = `tu_${i}`;
  lines.push(
    {
      type: 'assistant',
      message: {
        content: [
          { type: 'text', text: `Step ${i}` },
          { type: 'tool_use', id, name: 'mcp__claude-in-chrome__computer', input: {} }
        ]
      }
    },
    {
      type: 'user',
      message: { content: [{ type: 'tool_result', tool_use_id: id, is_error: i % 9 === 0, content: [{ type: 'text', text: 'ok' }] }] }
    }
  );
}
writeFileSync(
  path.join(bin, 'fake-claude.json'),
  JSON.stringify({
    version: '2.1.220 (Claude Code)\n',
    auth: { loggedIn: true, authMethod: 'claude.ai', subscriptionType: 'max' },
    run: { events: EVENTS, lines, text: 'Done.' }
  })
);

async function until(what, check, ms = 120_000, every = 100) {
  const end = Date.now() + ms;
  for (;;) {
    try {
      const v = await check();
      if (v) return v;
    } catch {}
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await sleep(every);
  }
}

resetAppData();
let app;
try {
  app = await startApp({
    env: { SHELL: path.join(root, 'tests/peers/login-shell/login-shell'), LOGIN_SHELL_PATH: `${bin}:/usr/bin:/bin` }
  });
  const { driver } = app;
  await waitReady(driver);
  await driver.get('tarnwick://localhost/app');
  await waitReady(driver);
  await until('the test hook', () => driver.executeScript('return !!window.__fixFields'));
  await driver.executeScript(`
    window.__gaps = [];
    window.__last = performance.now();
    window.__ends = [];
    window.__endedAt = null;
    const tick = (t) => {
      if (window.__endedAt !== null) return;
      window.__gaps.push(t - window.__last);
      window.__ends.push(t);
      window.__last = t;
      const task = window.__running && window.__fixFields.task;
      if (task && task.log.state !== 'running') window.__endedAt = t;
      requestAnimationFrame(tick);
    };
    requestAnimationFrame(tick);`);
  // The page's own start (its first checks and reads) is over once a second of frames comes without a long gap.
  await until(
    'the page to settle',
    () => driver.executeScript(`const g = window.__gaps.slice(-60); return g.length === 60 && g.every((x) => x < ${GOAL_MS});`),
    30_000
  );
  const started = Date.now();
  await driver.executeScript(`
    window.__gaps.length = 0;
    window.__ends.length = 0;
    window.__last = window.__start = performance.now();
    window.__running = true;
    window.__hold = 0;
    let turn = performance.now();
    const ticker = () => {
      const now = performance.now();
      window.__hold = Math.max(window.__hold, now - turn);
      turn = now;
      if (window.__endedAt === null) setTimeout(ticker, 0);
    };
    setTimeout(ticker, 0);
    const check = { product: { name: 'Products', settings: [{ field: 'Price', slug: 'price', id: 'f', setting: 'format', want: 'Decimal, 0.00', now: 'Integer' }] }, collection: { name: 'Collections', settings: [] } };
    void window.__fixFields.fixFields({ siteId: 'bench', siteName: 'Bench', designerUrl: Promise.resolve('https://bench.design.webflow.com/'), check, api: null, ids: { product: 'p', collection: 'c' }, onverified() {} });`);
  await until('the run to end', () => driver.executeScript('return window.__endedAt !== null'));
  const waitedMs = Date.now() - started;
  const { gaps, ends, steps, state, spanMs, holdMs } = await driver.executeScript(
    'const t = window.__fixFields.task; return { gaps: [...window.__gaps], ends: window.__ends.map((e) => e - window.__start), steps: t.log.steps.length, state: t.log.state, spanMs: window.__endedAt - window.__start, holdMs: window.__hold };'
  );
  const sorted = [...gaps].sort((a, b) => a - b);
  const q = (p) => sorted[Math.min(sorted.length - 1, Math.floor(p * sorted.length))] ?? 0;
  console.log(
    `run: ${EVENTS} text deltas and ${TOOLS} tool calls in ${spanMs.toFixed(0)} ms in the page (${waitedMs} ms as this script saw it); the fold ended ${state} with ${steps} steps`
  );
  console.log(
    `frames: ${gaps.length} over the ${spanMs.toFixed(0)} ms; gap ms: median ${q(0.5).toFixed(1)}, p99 ${q(0.99).toFixed(1)}, max ${(sorted.at(-1) ?? 0).toFixed(1)}; the page thread's longest hold: ${holdMs.toFixed(0)} ms`
  );
  const long = gaps.flatMap((g, i) => (g > GOAL_MS ? [`${g.toFixed(0)} ms ending at ${ends[i].toFixed(0)} ms`] : []));
  console.log(`gaps over ${GOAL_MS} ms: ${long.length}${long.length ? ` (${long.join(', ')})` : ''}`);
  goal(`no frame gap over ${GOAL_MS} ms while a run streams`, (sorted.at(-1) ?? 0) <= GOAL_MS);
  if (steps !== TOOLS) {
    console.log(`FAILED: ${steps} of the run's ${TOOLS} steps were shown`);
    process.exitCode = 1;
  }
} finally {
  if (app) await app.stop();
  resetAppData();
  rmSync(work, { recursive: true, force: true });
}
