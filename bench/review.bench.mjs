// The review's speed, in two parts:
//   node bench/review.bench.mjs [--notes 200] [--files 1000] [--redraws 200]
//
// 1. Reading a site's folder of --files note files (ten day folders) through
//    the Studio folder access on real files, as the review store reads them:
//    list, read every text, parse, sort. Goal: under 1 s.
// 2. A page with --notes notes in the review browser (Debian's chromium
//    through the program's own review commands, out/review-host, with the
//    real overlay in its isolated world): the time from pushing the notes to
//    every pin drawn, measured in the page, and the overlay's cost per redraw
//    (placing every pin again, what it does every 400 ms and on each scroll),
//    the median, the 95th percentile and the worst of --redraws, each after
//    a scroll (the scroll's own layout not counted, the style and layout the
//    redraw causes counted). Goal: under 4 ms a redraw.
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { performance } from 'node:perf_hooks';
import { createServer } from 'node:http';
import { arg, goal, reviewNote as note, uiModules } from './support.mjs';
import { overlayScript } from '../src/lib/review/overlay/build.js';

const NOTES = Number(arg('notes', 200));
const FILES = Number(arg('files', 1000));
const REDRAWS = Number(arg('redraws', 200));

const ui = await uiModules();
const { NodeShell } = await ui.load('src/lib/shell/node.ts');
const { setPageInterface } = await ui.load('src/lib/shell/index.ts');
const { ScriptsWorkspace } = await ui.load('src/lib/stores/studio.ts');
const { listNoteFiles } = await ui.load('src/lib/review/notes.ts');
const { sortNoteFiles, pageNotes, navList } = await ui.load('src/lib/review/model.ts');
const { ReviewHost, reviewHostAvailable, waitFor } = await ui.load('tests/peers/review-host/host.ts');

const quantile = (xs, q) => [...xs].sort((a, b) => a - b)[Math.min(xs.length - 1, Math.floor(xs.length * q))];
const median = (xs) => quantile(xs, 0.5);
const ms = (x) => `${x.toFixed(2)} ms`;

// --- 1. Reading a folder of notes -----------------------------------------
{
  const shell = await NodeShell.create();
  setPageInterface(shell);
  for (let i = 0; i < FILES; i++) {
    const day = `2026-10-${String(1 + (i % 10)).padStart(2, '0')}`;
    const folder = path.join(shell.studio, 'Shop', 'notes', day);
    mkdirSync(folder, { recursive: true });
    const n = note(i, day);
    writeFileSync(path.join(folder, `${n.id}.json`), JSON.stringify(n, null, 2));
  }
  const workspace = new ScriptsWorkspace();
  const times = [];
  let count = 0;
  for (let run = 0; run < 5; run++) {
    const t0 = performance.now();
    const files = sortNoteFiles(await listNoteFiles(workspace, 'Shop'));
    times.push(performance.now() - t0);
    count = files.filter((f) => f.note).length;
  }
  console.log(`reading ${count} note files: median ${ms(median(times))}, worst ${ms(Math.max(...times))} of 5 (goal: under 1000 ms)`);
  goal('reading the note files takes under 1000 ms (median)', median(times) < 1000);
  setPageInterface(null);
  await shell.dispose();
}

// --- 2. Pins of a page with many notes --------------------------------------
if (!reviewHostAvailable) {
  console.log('pins: skipped (build out/review-host and install chromium)');
} else {
  const items = Array.from(
    { length: NOTES },
    (_, i) => `<div id="item-${i}" class="item"><p class="price">Item ${i} costs ${i} euros</p></div>`
  ).join('');
  const page = `<!doctype html><title>Shop</title><style>body{margin:0}.item{height:60px;padding:10px}</style>${items}`;
  const server = createServer((_, res) => res.writeHead(200, { 'content-type': 'text/html' }).end(page));
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const url = `http://127.0.0.1:${server.address().port}/`;

  const home = mkdtempSync(path.join(tmpdir(), 'tarnwick-bench-review-'));
  const shell = await NodeShell.create({ home, appData: path.join(home, 'data') });
  setPageInterface(shell);
  const host = await ReviewHost.start(shell);
  let context = null;
  const events = new shell.Channel((event) => {
    if (event.method === 'Runtime.bindingCalled') context = event.params.executionContextId;
  });
  const script = `${await overlayScript()}(${JSON.stringify({ answerMs: 30000, inspect: true })});`;
  try {
    await host.call('iterate_start', { site: 'bench', url, overlay: script, events: events.toJSON() });
    await waitFor('the overlay', () => context !== null, 30000);
    const notes = Array.from({ length: NOTES }, (_, i) => ({ ...note(i, '2026-10-08'), url }));
    const data = { page: pageNotes(notes, url, null, 'webflow'), nav: navList(notes) };
    const overlay = (expression) => host.call('iterate_eval', { expression, context });

    const pushes = [];
    for (let run = 0; run < 5; run++) {
      const result = await overlay(`(() => {
        __studio.notes({ page: [], nav: [] });
        const t0 = performance.now();
        __studio.notes(${JSON.stringify(data)});
        const pins = __studio.shadow.querySelectorAll('.pin').length;
        return { ms: performance.now() - t0, pins };
      })()`);
      if (result.pins !== NOTES) throw new Error(`${result.pins} pins for ${NOTES} notes`);
      pushes.push(result.ms);
    }
    const redraws = await overlay(`(() => {
      const times = [];
      for (let i = 0; i < ${REDRAWS}; i++) {
        window.scrollTo(0, (i * 37) % 4000);
        // The scroll's own layout is the browser's; the redraw's reads and the style and layout its writes cause are ours.
        void document.documentElement.offsetHeight;
        const t0 = performance.now();
        __studio.redraw();
        void __studio.shadow.querySelector('.pin').offsetHeight;
        times.push(performance.now() - t0);
      }
      return times;
    })()`);
    console.log(`pushing ${NOTES} notes to every pin drawn: median ${ms(median(pushes))}, worst ${ms(Math.max(...pushes))} of 5`);
    console.log(
      `one redraw of ${NOTES} pins: median ${ms(median(redraws))}, 95th percentile ${ms(quantile(redraws, 0.95))}, worst ${ms(Math.max(...redraws))} of ${REDRAWS} (goal: under 4 ms)`
    );
    goal('one redraw of the pins takes under 4 ms (95th percentile)', quantile(redraws, 0.95) < 4);
  } finally {
    await host.stop();
    setPageInterface(null);
    await shell.dispose();
    rmSync(home, { recursive: true, force: true });
    server.close();
  }
}
await ui.close();
