// Bridge and start-up figures of the real program, in the test rig:
//   tests/rig/run.sh node bench/bridge.bench.mjs
// Prints the command round trip (median of blocks of 1,000 calls), channel
// throughput, cold start to the start page's first paint (an upper bound:
// it includes the WebDriver launch), and the memory of the app's processes.
import { readFileSync, readdirSync } from 'node:fs';
import { performance } from 'node:perf_hooks';
import { startApp, waitReady, inPage } from '../tests/e2e/app.mjs';

const started = Date.now();
const app = await startApp();
const { driver } = app;
await waitReady(driver);
await driver.wait(async () => driver.executeScript('return document.documentElement.dataset.paintedAt'), 10000);
const firstPaint = Number(await driver.executeScript('return document.documentElement.dataset.paintedAt'));
const processStart = await driver.executeScript('return performance.timeOrigin');

const trip = await inPage(driver, `async (shell) => {
  const blocks = [];
  for (let b = 0; b < 10; b++) {
    const t = performance.now();
    for (let i = 0; i < 1000; i++) await shell.invoke('test_echo', { i });
    blocks.push((performance.now() - t) / 1000);
  }
  blocks.sort((a, b) => a - b);
  const t = performance.now();
  await Promise.all(Array.from({ length: 1000 }, (_, i) => shell.invoke('test_echo', { i })));
  return { median: blocks[5], concurrent: performance.now() - t };
}`);

const flood = await inPage(driver, `async (shell) => new Promise((resolve) => {
  let n = 0, ordered = true;
  const count = 500000;
  const t = performance.now();
  const channel = new shell.Channel((m) => {
    if (m === 'done') resolve({ count: n, ordered, perSecond: n / ((performance.now() - t) / 1000) });
    else { if (m !== n) ordered = false; n++; }
  });
  shell.invoke('test_flood', { count, onMessage: channel });
})`);

function pss(pid) {
  try {
    const m = readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8').match(/^Pss:\s+(\d+)/m);
    return m ? Number(m[1]) : 0;
  } catch { return 0; }
}
function rss(pid) {
  try {
    const m = readFileSync(`/proc/${pid}/status`, 'utf8').match(/^VmRSS:\s+(\d+)/m);
    return m ? Number(m[1]) : 0;
  } catch { return 0; }
}
const procs = readdirSync('/proc').filter((d) => /^\d+$/.test(d)).map((pid) => {
  try {
    const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
    const name = stat.slice(stat.indexOf('(') + 1, stat.lastIndexOf(')'));
    const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
    return { pid: Number(pid), name, ppid };
  } catch { return null; }
}).filter(Boolean);
const main = procs.find((p) => p.name.startsWith('tarnwick-studio'));
const family = main ? [main, ...procs.filter((p) => p.ppid === main.pid)] : [];

console.log(`command round trip: median ${(trip.ok.median).toFixed(3)} ms (blocks of 1,000 calls); 1,000 concurrent calls ${trip.ok.concurrent.toFixed(0)} ms`);
console.log(`channel: ${Math.round(flood.ok.perSecond).toLocaleString('en')} messages a second, ${flood.ok.count} in order: ${flood.ok.ordered}`);
// The program's own start, from the kernel's record (10 ms resolution):
// its age now, from the system's uptime and the process's start tick.
let programStart = null;
if (main) {
  const now = Date.now();
  const uptime = Number(readFileSync('/proc/uptime', 'utf8').split(' ')[0]);
  const stat = readFileSync(`/proc/${main.pid}/stat`, 'utf8');
  const ticks = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[19]);
  programStart = now - (uptime - ticks / 100) * 1000;
}
console.log(`cold start to first paint: ${programStart ? Math.round(firstPaint - programStart) : '?'} ms from the program's start (${Math.round(firstPaint - started)} ms with the WebDriver launch); page load to first paint ${Math.round(firstPaint - processStart)} ms`);
for (const p of family) console.log(`memory ${p.name}: RSS ${(rss(p.pid) / 1024).toFixed(0)} MB, PSS ${(pss(p.pid) / 1024).toFixed(0)} MB`);
console.log(`memory total PSS: ${(family.reduce((s, p) => s + pss(p.pid), 0) / 1024).toFixed(0)} MB`);
await app.stop();
