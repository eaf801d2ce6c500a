// `make demo` as a person trying it walks it: the demo (scripts/demo.sh
// --no-app: its peers and its prompt) beside the real app under WebDriver,
// from a fresh home. Every step goes through the app's screens or the demo's
// own commands on its standard input, as the steps it prints at start say:
// sign in, create the collections (the guide's Designer opened in the
// default browser), `publish`, Sync now, then `change` and
// `price` a product and watch auto-sync carry it into Webflow (`show`).
// Screens go to out/screens/demo-<name>.png.
import { before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { chmodSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { By } from 'selenium-webdriver';
import { startApp, waitReady, resetAppData } from './app.mjs';
import { bounded, pageOf } from './page.mjs';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const screens = path.join(root, 'out/screens');
const isRoot = process.getuid?.() === 0;
const skip = !isRoot && 'needs root for the test certificate authority';

let demo, app, browserDir;
let output = '';

/** What waits on the demo's output: each its check (run as output comes) and its failure. */
const waiters = new Set();

/** The demo's output from `from` on, once it matches `pattern` (bounded). */
async function demoSays(pattern, from = 0, ms = 30_000, what = String(pattern)) {
  let waiter;
  const said = new Promise((resolve, reject) => {
    waiter = {
      check: () => {
        const m = pattern.exec(output.slice(from));
        if (m) resolve(m);
      },
      fail: reject
    };
    waiters.add(waiter);
    waiter.check();
    if (demo.exitCode !== null) reject(new Error(`the demo ended (${demo.exitCode})`));
  });
  try {
    return await bounded(said, ms, `the demo to say ${what}`);
  } catch (error) {
    error.message += `\nthe demo said:\n${output.slice(from).slice(-1500)}`;
    throw error;
  } finally {
    waiters.delete(waiter);
  }
}

/** Types `line` at the demo's prompt; answers its reply once it matches `pattern`. */
function type(line, pattern, ms) {
  const from = output.length;
  demo.stdin.write(`${line}\n`);
  return demoSays(pattern, from, ms, `${pattern} after "${line}"`);
}

before(async () => {
  if (!isRoot) return;
  resetAppData();
  mkdirSync(screens, { recursive: true });
  demo = spawn(path.join(root, 'scripts/demo.sh'), ['--no-app'], { stdio: ['pipe', 'pipe', 'inherit'] });
  demo.stdout.setEncoding('utf8');
  demo.stdout.on('data', (d) => {
    output += d;
    for (const w of waiters) w.check();
  });
  demo.on('exit', (code) => {
    for (const w of waiters) w.fail(new Error(`the demo ended (${code})`));
  });
  // The CA installed and the three peers listening, it prints the steps last.
  await demoSays(/Type help for the commands\./, 0, 90_000);
});

// The demo is ended the way a person ends it (quit), which takes its CA out
// of the trust store; a demo that does not end is stopped.
after(async () => {
  if (!isRoot) return;
  const quietly = (p) => Promise.resolve(p).catch((e) => console.log(`# cleanup: ${e?.message ?? e}`));
  if (app) await quietly(bounded(app.stop(), 20_000, 'the app to stop'));
  if (demo && demo.exitCode === null) {
    const ended = new Promise((resolve) => demo.once('exit', resolve));
    demo.stdin.write('quit\n');
    await quietly(bounded(ended, 60_000, 'the demo to quit'));
    if (demo.exitCode === null) {
      demo.kill('SIGKILL');
      await quietly(
        Promise.resolve().then(() => execFileSync(path.join(root, 'tests/peers/tls/test-ca.sh'), ['remove', 'tarnwick-demo-ca']))
      );
    }
  }
  resetAppData();
  if (browserDir) rmSync(browserDir, { recursive: true, force: true });
});

/** The rig's default browser: a program that logs each address it is handed. */
function defaultBrowser() {
  const dir = (browserDir = mkdtempSync(path.join(tmpdir(), 'demo-browser-')));
  const log = path.join(dir, 'opened.log');
  const program = path.join(dir, 'fake-browser');
  writeFileSync(program, `#!${process.execPath}\nrequire('node:fs').appendFileSync(${JSON.stringify(log)}, process.argv[2] + '\\n');\n`);
  chmodSync(program, 0o755);
  const apps = path.join(process.env.XDG_DATA_HOME ?? path.join(process.env.HOME, '.local/share'), 'applications');
  mkdirSync(apps, { recursive: true });
  writeFileSync(
    path.join(apps, 'fake-browser.desktop'),
    `[Desktop Entry]\nType=Application\nName=fake-browser\nExec=${program} %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\n`
  );
  for (const type of ['x-scheme-handler/http', 'x-scheme-handler/https'])
    execFileSync('xdg-mime', ['default', 'fake-browser.desktop', type]);
  return { opened: () => (existsSync(log) ? readFileSync(log, 'utf8').trim().split('\n').filter(Boolean) : []) };
}

const { driverCall, until, text, shows, find, tab, click, screenshot, step: journeyStep } = pageOf(() => app, screens);
const step = (name, body, ms) => journeyStep(name, body, { ms, skip });

step('starts with the steps of the main job; help lists every command', async () => {
  const steps = output.slice(output.indexOf('The main job'));
  for (const words of [
    /Sign in with Shopify/,
    /Create collections/,
    /type\s+designer here/,
    /Type publish here/,
    /Sync now/,
    /change product-3/,
    /price product-3/,
    /Start in the tray/
  ])
    assert.match(steps, words);
  // A prompt shows that it waits for a command.
  await demoSays(/Type help for the commands\.\ndemo> /);
  const help = (await type('help', /commands:\n(?: {2}.+\n)+/))[0];
  for (const command of ['designer', 'publish', 'change HANDLE', 'price HANDLE AMOUNT', 'show HANDLE', 'list', 'steps', 'help', 'quit'])
    assert.match(help, new RegExp(`^  ${command}\\b`, 'm'), `help lists ${command}`);
  await type('frobnicate', /no command frobnicate: type help for the commands/);
});

step("signs in, creates the collections, and sets the Designer's field settings at the prompt", async () => {
  app = await startApp();
  await waitReady(app.driver);
  await click('Sign in with Shopify');
  await shows('the demo site, to be set up', /Demo Shop\s+Choose collections/);
  await click('Demo Shop');
  await shows('the empty set-up', /No collections to choose from/);
  await click('Create collections');
  await shows('the creation dialog', /Choose how the image is kept to continue\./);
  await driverCall('a click on the Image field option', async () =>
    (await app.driver.findElement(By.xpath("//label[contains(., 'Image field')]"))).click()
  );
  const submit = await find('the creation submit button', '[role="dialog"] button[type="submit"], dialog button[type="submit"]');
  await driverCall('a click on Create collections', () => submit.click());
  await shows('the collections made', /Made: finish the settings in the Designer/);
  await click('Use these collections');
  await shows('the saved mapping', /Collections saved/);
  await tab('setup');
  await shows('the field settings to finish', /\d+ to finish in the Webflow Designer/);
  await screenshot('demo-01-setup');
  await type('designer', /the Designer set 4 field settings[^\n]*\n.*press "Show me how", then "Check again"/);
  await click('Show me how');
  await shows('the field-settings guide', /Finish the field settings[\s\S]*Open the Designer/);
  // "Open the Designer" opens the site's Designer in the default browser.
  const browser = defaultBrowser();
  await click('Open the Designer');
  assert.equal(await until('the Designer opened', () => browser.opened()[0]), 'https://demo-shop.design.webflow.com/');
  // Its check reads the settings back, and with nothing left to finish the guide closes.
  await click('Check again');
  await shows('every setting right', /Every setting reads back right/);
  await until('the guide closed', async () => !/Finish the field settings/.test(await text()));
  await type('designer', /the field settings are already as the sync wants them/);
});

step('publishes at the prompt, then Sync now fills the CMS', async () => {
  await type('publish', /the site is published/);
  await tab('sync');
  await shows('the first sync offered', /Nothing synced yet\./);
  await click('Sync now');
  await shows('the finished full sync', /Last sync[\s\S]*Full sync[\s\S]*Synced/, 120_000);
  await type('show product-3', /product-3 on the live site: en "[^"]+" \d+\.\d\d · de "[^"]+" \d+\.\d\d/);
  await screenshot('demo-02-synced');
});

step('a product changed and repriced at the prompt reaches Webflow by auto-sync', async () => {
  // The English title is the one typed; the German one stays German, marked changed.
  const [, german] = await type(
    'change product-3 Harbour Linen Shirt',
    /product-3 is now en "Harbour Linen Shirt" · de "([^"]+ \(geändert [\d:]+\))"/
  );
  await type('price product-3 24.50', /product-3 now costs 24\.50/);
  await shows('the auto-sync panel', /Auto-sync\s+1 site · every 5 min/);
  await click('Start in the tray');
  await until(
    'the change on the live site, in both languages',
    async () => {
      const [line] = await type(
        'show product-3',
        /(?:product-3 on the live site: |product-3 is not on the live site yet|show failed: ).*\n/
      );
      if (line.includes(`en "Harbour Linen Shirt" 24.50 · de "${german}" 24.50`)) return true;
      throw new Error(`the demo showed: ${line.trim()}`);
    },
    90_000,
    1000
  );
  await shows('the auto run in the last sync', /Last sync\s+[^\n]+\s+·\s+Auto-sync\s+·/, 30_000);
  await screenshot('demo-03-auto-synced');
  // Without a tray on this display the window stays, with the way to stop it.
  await click('Stop auto-sync');
  await shows('auto-sync stopped', /Start in the tray/);
});
