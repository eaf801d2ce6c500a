// The program's start and its memory at rest beside the floor of the same
// machine, in the test rig:
//   tests/rig/run.sh node bench/start.bench.mjs [--runs 5]
//
// The floor is a bare web view (bench/bare_view.c, out/bare-view): one GTK
// window with one WebKitGTK web view, drawing as the program draws, showing
// a one-paragraph page from a custom scheme. The bare view and the program
// are started in turn, --runs times each, in the same rig; for each start:
//   cold start to first paint  from the process's own start (the kernel's
//                              record, 10 ms resolution) to the first
//                              animation frame after the page is shown
//                              (the program's start page with its fonts)
//     of which: to the page  from the process's start to the start of the
//                              page's load (the page's time origin)
//     and: the page           from there to that frame
//   memory at rest             the PSS of the process and every process
//                              below it (web and network processes), 5 s
//                              after that frame
// Printed: each start, both medians and their ratio, beside the goals.
// `--compare BINARY` starts another build of the program as a third, in
// turn with the two (its figures printed beside them, for a before and
// after from one run); the goals stay the program's own.
import { spawn } from 'node:child_process';
import path from 'node:path';
import readline from 'node:readline';
import { setTimeout as sleep } from 'node:timers/promises';
import { startApp, waitReady, processes } from '../tests/e2e/app.mjs';
import { arg, goal, median, programStart, pssMb, root } from './support.mjs';

const runs = Number(arg('runs', 5));
const compare = arg('compare', null);
const REST_MS = 5000;

/** Process `pid` and every process below it. */
function below(pid) {
  const all = processes();
  const found = [];
  const walk = (p) => {
    const me = all.find((x) => x.pid === p);
    if (me) found.push(me);
    for (const child of all.filter((x) => x.ppid === p)) walk(child.pid);
  };
  walk(pid);
  return found;
}
/** The PSS of each process of a list, in MB, and their sum. */
function familyPss(list) {
  const each = list.map((p) => ({ name: p.name, pss: pssMb(p.pid) }));
  return { pss: each.reduce((s, p) => s + p.pss, 0), parts: each.map((p) => `${p.name} ${p.pss.toFixed(0)}`).join(', ') };
}

async function bareStart() {
  const child = spawn(path.join(root, 'out/bare-view'), [], { stdio: ['ignore', 'pipe', 'inherit'] });
  try {
    const lines = readline.createInterface({ input: child.stdout });
    const painted = await new Promise((resolve, reject) => {
      const timer = setTimeout(() => reject(new Error('the bare web view drew no frame in 30 s')), 30000);
      child.once('exit', (code) => reject(new Error(`the bare web view ended (${code})`)));
      lines.on('line', (line) => {
        const m = /^painted (\d+(?:\.\d+)?) (\d+(?:\.\d+)?)$/.exec(line);
        if (m) {
          clearTimeout(timer);
          resolve({ at: Number(m[1]), origin: Number(m[2]) });
        }
      });
    });
    const started = programStart(child.pid);
    await sleep(REST_MS);
    const family = below(child.pid);
    return { start: painted.at - started, toPage: painted.origin - started, page: painted.at - painted.origin, ...familyPss(family) };
  } finally {
    child.kill('SIGTERM');
    if (child.exitCode === null) await new Promise((r) => child.once('exit', r));
  }
}

async function appStart(binary) {
  const app = await startApp(binary ? { binary } : {});
  try {
    await waitReady(app.driver);
    const paintedAt = 'return document.documentElement.dataset.paintedAt';
    await app.driver.wait(async () => app.driver.executeScript(paintedAt), 10000);
    const painted = Number(await app.driver.executeScript(paintedAt));
    const origin = Number(await app.driver.executeScript('return performance.timeOrigin'));
    const program = app.family()[0];
    const started = programStart(program?.pid);
    await sleep(REST_MS);
    const family = below(program.pid);
    return { start: painted - started, toPage: origin - started, page: painted - origin, ...familyPss(family) };
  } finally {
    await app.stop();
  }
}

const figures = { bare: [], app: [], other: [] };
const LABELS = { bare: 'bare web view', app: 'the program  ', other: 'compared     ' };
for (let i = 1; i <= runs; i++) {
  for (const [name, start] of [['bare', bareStart], ['app', () => appStart()], ...(compare ? [['other', () => appStart(compare)]] : [])]) {
    const f = await start();
    figures[name].push(f);
    console.log(
      `start ${i} of ${runs}, ${LABELS[name]}: first paint ${f.start.toFixed(0)} ms, ` + `at rest ${f.pss.toFixed(0)} MB PSS (${f.parts})`
    );
  }
}

const line = (what, unit, key, most) => {
  const app = median(figures.app.map((f) => f[key]));
  const bare = median(figures.bare.map((f) => f[key]));
  const ratio = app / bare;
  console.log(`${what}: the program ${app.toFixed(0)} ${unit}, bare web view ${bare.toFixed(0)} ${unit}, ratio ${ratio.toFixed(2)}`);
  goal(
    `${what}, the program ÷ the bare web view ≤ ${most} (${app.toFixed(0)} ÷ ${bare.toFixed(0)} ${unit} = ${ratio.toFixed(2)})`,
    ratio <= most
  );
};
console.log(`\nmedians of ${runs} starts each:`);
line('cold start to first paint', 'ms', 'start', 1.15);
for (const [what, key] of [
  ['  of which from the start to the page', 'toPage'],
  ['  and the page to its first paint', 'page']
])
  console.log(
    `${what}: the program ${median(figures.app.map((f) => f[key])).toFixed(0)} ms, bare web view ${median(figures.bare.map((f) => f[key])).toFixed(0)} ms`
  );
line('memory at rest, all processes', 'MB', 'pss', 1.3);
if (compare) {
  console.log(`\n${compare}, in turn with them:`);
  for (const [what, key, unit] of [
    ['cold start to first paint', 'start', 'ms'],
    ['  of which from the start to the page', 'toPage', 'ms'],
    ['  and the page to its first paint', 'page', 'ms'],
    ['memory at rest, all processes', 'pss', 'MB']
  ]) {
    const other = median(figures.other.map((f) => f[key]));
    const bare = median(figures.bare.map((f) => f[key]));
    console.log(`${what}: ${other.toFixed(0)} ${unit} (÷ the bare web view ${(other / bare).toFixed(2)})`);
  }
}
