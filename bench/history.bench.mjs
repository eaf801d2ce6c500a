// The history of a project with 2,000 versions in the real program, in the
// test rig:
//   tests/rig/run.sh node bench/history.bench.mjs [--versions 2000] [--runs 7]
// Prints the time from choosing the site to its status line ("N versions
// saved"), the time from "Show history" to the shown list, and the page
// thread's longest hold while each ran (the largest gap between turns of a
// message-channel ticker, at the engine's 1 ms resolution). The goal for the
// list is under 300 ms.
import { execFileSync } from 'node:child_process';
import { mkdirSync, rmSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { inPage, resetAppData, startApp, waitReady, writeFixtureSites } from '../tests/e2e/app.mjs';
import { arg, timedInPage } from './support.mjs';

const versions = Number(arg('versions', '2000'));
const runs = Number(arg('runs', '7'));
const site = { id: 'bench-hist', name: 'Bench History', platform: 'astro', status: 'code', domain: 'bench' };
const project = path.join(process.env.HOME, 'Tarnwick Studio', site.name, 'astro');

// The project: a scaffold-like file set and `versions` commits, made at once with fast-import.
rmSync(path.dirname(project), { recursive: true, force: true });
mkdirSync(project, { recursive: true });
execFileSync('git', ['init', '-q', project]);
const stream = [];
let when = 1_700_000_000;
for (let i = 1; i <= versions; i++) {
  const body = `<h1>Version ${i}</h1>\n`;
  stream.push(
    'commit refs/heads/master',
    `committer Bench <bench@example.com> ${when++} +0000`,
    `data ${Buffer.byteLength(`Change ${i}`)}`,
    `Change ${i}`,
    `M 644 inline src/pages/index.astro`,
    `data ${Buffer.byteLength(body)}`,
    body
  );
}
execFileSync('git', ['-C', project, 'fast-import', '--quiet'], { input: `${stream.join('\n')}\n` });
execFileSync('git', ['-C', project, 'checkout', '-q', '-f', 'master']);

resetAppData();
const app = await startApp();
const { driver } = app;
await waitReady(driver);
await writeFixtureSites(driver, [site, { id: 'bench-other', name: 'Bench Other', platform: 'astro', status: 'code', domain: 'other' }]);
await driver.get('tarnwick://localhost/app');
await waitReady(driver);

const timed = (act, done) => timedInPage(driver, act, done);

const button = (label) => `[...document.querySelectorAll('button')].find((b) => b.textContent.trim() === ${JSON.stringify(label)})`;
const site_ = (name) => `[...document.querySelectorAll('nav button')].find((b) => b.textContent.includes(${JSON.stringify(name)}))`;
const statusShown = `() => document.body.innerText.includes(${JSON.stringify(`${versions} versions saved`)})`;
const listShown = `() => document.querySelectorAll('ul[aria-label=Versions] li').length === 20`;

await driver.wait(() => driver.executeScript(`return !!(${site_(site.name)})`), 15000);

// The page doing nothing for a second: the holds that the machine's own load makes.
const idle = await timed('() => {}', '(() => { const end = performance.now() + 1000; return () => performance.now() > end; })()');

const loads = [];
const lists = [];
for (let i = 0; i < runs; i++) {
  await timed(`() => ${site_('Bench Other')}.click()`, `() => !document.body.innerText.includes('versions saved')`);
  loads.push(await timed(`() => ${site_(site.name)}.click()`, statusShown));
  lists.push(await timed(`() => ${button('Show history')}.click()`, listShown));
}
// The native commands alone, as the store calls them.
const commands = await inPage(
  driver,
  `async (shell, dir) => {
    const time = async (name, args) => {
      const t = performance.now();
      for (let i = 0; i < 5; i++) await shell.invoke(name, args);
      return (performance.now() - t) / 5;
    };
    return { status: await time('git_status_dirty', { dir }), log: await time('git_log', { dir, limit: 20 }) };
  }`,
  project
);
await app.stop();
rmSync(path.dirname(project), { recursive: true, force: true });
resetAppData();

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const line = (name, xs) =>
  `${name}: median ${median(xs.map((x) => x.took)).toFixed(0)} ms, worst ${Math.max(...xs.map((x) => x.took)).toFixed(0)} ms; ` +
  `longest hold of the page thread ${Math.max(...xs.map((x) => x.hold)).toFixed(0)} ms`;
const report = [
  `history of ${versions} versions, ${runs} runs`,
  line('choosing the site to its status line', loads),
  line('Show history to the list of 20', lists),
  `longest hold of the idle page over a second: ${idle.hold.toFixed(0)} ms`,
  `the commands alone: git_status_dirty ${commands.ok.status.toFixed(0)} ms, git_log of 20 ${commands.ok.log.toFixed(0)} ms`
].join('\n');
console.log(report);
if (arg('out')) writeFileSync(arg('out'), `${report}\n`);
