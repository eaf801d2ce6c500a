// The Iterate view of a site with many notes in the real program, in the
// test rig:
//   tests/rig/run.sh node bench/iterate-view.bench.mjs [--notes 500] [--days 50] [--runs 7]
// Prints the time from choosing the Iterate section to its tabs with their
// counts and the first note's card (goal: under 200 ms), and the page
// thread's longest hold over three polling rounds of the notes on that
// section (they are read again every 2 s; goal: under 16 ms), beside the
// hold of the idle page. The hold is the largest gap between turns of a
// message-channel ticker, at the engine's 1 ms resolution.
import { mkdirSync, rmSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { resetAppData, startApp, waitReady, writeFixtureSites } from '../tests/e2e/app.mjs';
import { arg, goal, reviewNote, timedInPage } from './support.mjs';

const notes = Number(arg('notes', '500'));
const days = Number(arg('days', '50'));
const runs = Number(arg('runs', '7'));
const site = { id: 'bench-iter', name: 'Bench Iterate', platform: 'astro', status: 'code', domain: 'bench', siteUrl: 'bench.example.com' };
const folder = path.join(process.env.HOME, 'Tarnwick Studio', site.name);

// The notes: `notes` files spread over `days` day folders, a third answered by Claude.
rmSync(folder, { recursive: true, force: true });
const start = Date.parse('2026-08-01T00:00:00.000Z');
for (let i = 0; i < notes; i++) {
  const day = new Date(start + (i % days) * 86_400_000).toISOString().slice(0, 10);
  const dir = path.join(folder, 'notes', day);
  mkdirSync(dir, { recursive: true });
  const note = { ...reviewNote(i, day), site: { id: site.id, name: site.name }, url: 'https://bench.example.com/shop' };
  writeFileSync(path.join(dir, `${note.id}.json`), JSON.stringify(note, null, 2));
}

resetAppData();
const app = await startApp();
const { driver } = app;
await waitReady(driver);
await writeFixtureSites(driver, [site]);
await driver.get('tarnwick://localhost/app');
await waitReady(driver);

const timed = (act, done) => timedInPage(driver, act, done);

const section = (id) => `document.querySelector('#section-${id}')`;
// Every third note was answered by Claude: it waits under To review.
const open = notes - Math.ceil(notes / 3);
// The tabs with their counts and the card of the first open note.
const shown = `() => {
  const tabs = [...document.querySelectorAll('#section-panel .tabs [role=tab]')].map((t) => t.textContent.replace(/\\s+/g, ' ').trim());
  return tabs.length === 3 && tabs[0] === 'Open ${open}' && !!document.querySelector('article.card[data-note]');
}`;
// Every row of the Open tab drawn.
const all = `() => document.querySelectorAll('#section-panel .rows li').length === ${open}`;
const gone = `() => !document.querySelector('#section-panel .tabs [role=tab]')`;
const seconds = (s) => `(() => { const end = performance.now() + ${s * 1000}; return () => performance.now() > end; })()`;

await driver.wait(() => driver.executeScript(`return !!(${section('iterate')})`), 15000);
const idle = await timed('() => {}', seconds(1));

const views = [];
const lists = [];
for (let i = 0; i < runs; i++) {
  await timed(`() => ${section('build')}.click()`, gone);
  views.push(
    await timed(`() => ${section('iterate')}.click()`, shown).catch(async (error) => {
      const seen = await driver.executeScript(`return document.querySelector('#section-panel')?.innerText.slice(0, 600)`);
      throw new Error(`${error.message}; the section showed:\n${seen}`);
    })
  );
  lists.push(await timed('() => {}', all));
}
// Three rounds of reading the notes again on the Iterate section.
const polling = await timed('() => {}', seconds(6.5));
await app.stop();
rmSync(folder, { recursive: true, force: true });
resetAppData();

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const report = [
  `the Iterate view with ${notes} notes over ${days} days, ${runs} runs`,
  `Iterate to the tabs and the first card: median ${median(views.map((x) => x.took)).toFixed(0)} ms, worst ${Math.max(...views.map((x) => x.took)).toFixed(0)} ms; longest hold ${Math.max(...views.map((x) => x.hold)).toFixed(0)} ms (goal: under 200 ms)`,
  `then every row of the Open tab drawn: median ${median(lists.map((x) => x.took)).toFixed(0)} ms more; longest hold ${Math.max(...lists.map((x) => x.hold)).toFixed(0)} ms`,
  `longest hold of the page thread over three 2 s polling rounds: ${polling.hold.toFixed(0)} ms (goal: under 16 ms)`,
  `longest hold of the idle page over a second: ${idle.hold.toFixed(0)} ms`
].join('\n');
console.log(report);
goal('the Iterate view holds the page thread under 200 ms', Math.max(...views.map((x) => x.hold)) < 200);
goal('a polling round holds the page thread under 16 ms', polling.hold < 16);
if (arg('out')) writeFileSync(arg('out'), `${report}\n`);
