// The Deploy section's first full view in the real app, for an Astro project
// of 2,000 source files with the fake wrangler as its own package: from the
// click on the Deploy tab until every row is drawn with the project's scan
// (the rows' steps) and wrangler's sign-in answer (the account step names
// the account). "First" runs reload the page first (a new store: scan and
// whoami); "again" runs go Build and back (the same site: its kept view is
// drawn at once while the scan runs again behind it). For scale it also
// times the sign-in check's own program alone, `npm exec --no -- wrangler
// whoami` in the project, which the first full view cannot beat. With
// --quick-npm a stand-in npm runs the project's wrangler at once, so the
// figures show the app's own share without npm's start-up.
//
//   TARNWICK_TEST_BINARY=... tests/rig/run.sh node bench/deploy-scan.bench.mjs [--files 2000] [--runs 5] [--quick-npm]
//
// Goal: under 500 ms to the first full view.
import { spawnSync } from 'node:child_process';
import { chmodSync, mkdirSync, mkdtempSync, rmSync, symlinkSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { By } from 'selenium-webdriver';
import { startApp, waitReady, resetAppData, writeFixtureSites } from '../tests/e2e/app.mjs';
import { arg, goal, root } from './support.mjs';

const FILES = Number(arg('files', 2000));
const RUNS = Number(arg('runs', 5));
const QUICK = process.argv.includes('--quick-npm');
const home = process.env.HOME;
const site = { id: 'as-bench', name: 'Bench Shop', platform: 'astro', status: 'code', plan: 'basic', domain: 'bench' };
const project = path.join(home, 'Tarnwick Studio', site.name, 'astro');
const wranglerConfig = path.join(process.env.XDG_CONFIG_HOME ?? path.join(home, '.config'), '.wrangler/config/default.toml');

function writeProject() {
  rmSync(path.join(home, 'Tarnwick Studio'), { recursive: true, force: true });
  const put = (file, body) => {
    mkdirSync(path.dirname(path.join(project, file)), { recursive: true });
    writeFileSync(path.join(project, file), body);
  };
  put('package.json', JSON.stringify({ name: 'bench-shop', private: true }));
  put('package-lock.json', '{}\n');
  put(
    'astro.config.mjs',
    'export default defineConfig({ integrations: [tarnwick({ webhook: { debounce: 60 } })], cache: { ttl: 60 } });\n'
  );
  put('wrangler.jsonc', '{\n  "name": "bench-shop",\n  "main": "./src/worker.ts"\n}\n');
  put('src/worker.ts', "export { TarnwickWebhookDebouncer } from '@tarnwick/astro/worker';\n");
  const loaders = Array.from({ length: 40 }, (_, i) => `tarnwickMetaobjects({ type: "kind_${i}" });`).join('\n');
  put('src/content.config.ts', `// The site's collections\n${loaders}\ntarnwickArticles();\n`);
  put('src/live.config.ts', 'tarnwickLiveBlogs<Blog>({});\n');
  for (let i = 0; i < FILES; i++) {
    const where = i % 20 === 0 ? `src/pages/api/route-${i}.ts` : `src/components/part-${Math.floor(i / 100)}/Component${i}.astro`;
    put(where, `---\nconst n = ${i};\n---\n<div>{n}</div>\n`);
  }
  mkdirSync(path.join(project, 'node_modules/.bin'), { recursive: true });
  symlinkSync(path.join(root, 'tests/peers/fake-wrangler/wrangler'), path.join(project, 'node_modules/.bin/wrangler'));
  mkdirSync(path.dirname(wranglerConfig), { recursive: true });
  writeFileSync(wranglerConfig, 'oauth_token = "fake"\n');
}

// Clicks the tab inside the page and waits, frame by frame, until the
// section shows its rows with the scan's steps and the named account.
const MEASURE = `
  const done = arguments[arguments.length - 1];
  const full = () => {
    const account = document.querySelector('[data-step=account]')?.textContent ?? '';
    return account.includes('Connected to Cloudflare as') && !!document.querySelector('[data-step=domain]');
  };
  let drawn = null;
  const start = performance.now();
  document.querySelector('#section-deploy').click();
  const look = () => {
    if (drawn === null && document.querySelector('[data-step=domain]')) drawn = performance.now() - start;
    if (full()) done({ drawn, full: performance.now() - start });
    else requestAnimationFrame(look);
  };
  requestAnimationFrame(look);
`;

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

// The whoami the app runs, as the native side runs it, alone.
function whoamiAlone() {
  const start = performance.now();
  const run = spawnSync('npm', ['exec', '--no', '--', 'wrangler', 'whoami'], {
    cwd: project,
    env: { ...process.env, ...npmEnv, NO_COLOR: '1', WRANGLER_SEND_METRICS: 'false', CI: '1' },
    stdio: ['ignore', 'pipe', 'pipe']
  });
  if (!String(run.stdout).includes('You are logged in')) throw new Error(`whoami alone: ${run.stdout}${run.stderr}`);
  return performance.now() - start;
}

resetAppData();
writeProject();
const npmEnv = { npm_config_registry: 'http://127.0.0.1:9/', npm_config_update_notifier: 'false' };
if (QUICK) {
  // `npm exec --no -- wrangler ARGS` runs the project's own wrangler directly; the
  // login shell keeps this PATH (no system profile).
  const bin = mkdtempSync(path.join(tmpdir(), 'deploy-bench-'));
  const put = (name, text) => (writeFileSync(path.join(bin, name), text), chmodSync(path.join(bin, name), 0o755));
  put(
    'npm',
    '#!/bin/sh\n[ "$1" = exec ] || exec /usr/bin/npm "$@"\nwhile [ "$1" != wrangler ]; do shift; done\nshift\nexec ./node_modules/.bin/wrangler "$@"\n'
  );
  put('login-bash', '#!/bin/sh\nexec /bin/bash --noprofile --norc "$@"\n');
  Object.assign(npmEnv, { PATH: `${bin}:${process.env.PATH}`, SHELL: path.join(bin, 'login-bash') });
}
const app = await startApp({ env: npmEnv });
try {
  await waitReady(app.driver);
  await writeFixtureSites(app.driver, [site]);
  const first = [];
  const drawn = [];
  const again = [];
  const alone = [];
  for (let run = 0; run < RUNS; run++) {
    await app.driver.get('tarnwick://localhost/app');
    await waitReady(app.driver);
    await app.driver.wait(async () => app.driver.executeScript('return !!document.querySelector("#section-build")'), 10000);
    await app.driver.findElement(By.css('#section-build')).click();
    const cold = await app.driver.executeAsyncScript(MEASURE);
    first.push(cold.full);
    drawn.push(cold.drawn);
    await app.driver.findElement(By.css('#section-build')).click();
    again.push((await app.driver.executeAsyncScript(MEASURE)).full);
    alone.push(whoamiAlone());
  }
  const ms = (xs) => xs.map((x) => Math.round(x)).join(', ');
  console.log(`project: ${FILES} source files${QUICK ? ', a stand-in npm that starts at once' : ''}`);
  console.log(`first full view (reload, scan and whoami): median ${Math.round(median(first))} ms  [${ms(first)}]`);
  console.log(`rows drawn from the scan (reload):            median ${Math.round(median(drawn))} ms  [${ms(drawn)}]`);
  console.log(`again (same site, kept view):              median ${Math.round(median(again))} ms  [${ms(again)}]`);
  console.log(`npm exec wrangler whoami alone:               median ${Math.round(median(alone))} ms  [${ms(alone)}]`);
  const beyond = first.map((x, i) => x - alone[i]);
  console.log(`first full view beyond whoami alone (per run): median ${Math.round(median(beyond))} ms  [${ms(beyond)}]`);
  goal(`the first full view under 500 ms (median ${Math.round(median(first))} ms)`, median(first) < 500);
} finally {
  await app.stop();
  rmSync(wranglerConfig, { force: true });
}
