// Claude Code in the real app with the fake `claude` on the login shell's
// PATH (tests/peers/login-shell hands it over): the Claude Code page and the
// sidebar's word follow what the fake reports (not installed, not signed in,
// an API key, a Max account with Claude in Chrome, the skills against the
// published manifest of a loopback peer, 18453), and the field-settings task
// runs headless against the Webflow peer after a sign-in with the account
// peer (18450, 18460, 18461): a stop, a time-out through the test build's
// hook, a run refused signed out and one offline (the real program's
// recorded answers, its retries shown while they last), Claude Code gone
// between two checks, and a run with a failing tool step that leaves every
// setting right. The site's Claude asks whether to trust its folder on the
// first start, and only conversations Claude Code kept are offered to
// continue. Screens go to out/screens/claude-*.png.
import { before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFile, execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, symlinkSync, unlinkSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:https';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { promisify } from 'node:util';
import { startApp, waitReady, inPage, resetAppData } from './app.mjs';
import { bounded, pageOf } from './page.mjs';
import { startAccountPeer } from '../peers/account/server.mjs';
import { startWebflowPeer } from '../peers/webflow/server.mjs';
import { startShopifyPeer } from '../peers/shopify/server.mjs';
import { generateCatalog } from '../peers/shopify/fixtures.mjs';

const run = promisify(execFile);
const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const caScript = path.join(root, 'tests/peers/tls/test-ca.sh');
const caLabel = 'tarnwick-claude-test-ca';
const screens = path.join(root, 'out/screens');
const isRoot = process.getuid?.() === 0;
const skip = !isRoot && 'needs root for the test certificate authority';
const EXTENSION = 'fcoeoabgfenejglbffodgkkbkcdhcgfn';
const STOREFRONT_TOKEN = 'sf-claude-e2e';

let work, bin, config, claudeLog, shellLog, manifest, account, webflow, shop, app, site, caInstalled;
let published = '2.2.0';
// Where the status looks for Chrome's profiles on this platform.
const browsers = process.env.XDG_CONFIG_HOME ?? path.join(process.env.HOME ?? '/nonexistent', '.config');
const chromeProfile = path.join(browsers, 'google-chrome/Default');
/** What Claude Code keeps in the home folder: the folders it trusts, the conversations it kept. */
const forgetClaudeState = () => {
  const home = process.env.HOME ?? '/nonexistent';
  rmSync(path.join(home, '.claude.json'), { force: true });
  rmSync(path.join(home, '.claude'), { recursive: true, force: true });
};

/** The fake's configuration, merged with what is there. */
function configure(over) {
  const now = existsSync(config) ? JSON.parse(readFileSync(config, 'utf8')) : {};
  writeFileSync(config, JSON.stringify({ log: claudeLog, ...now, ...over }, null, 2));
}
// The app looks for Claude Code on its search PATH, in the home folder and
// in a few fixed folders: the search PATH here holds only the test's own
// folder (with node, for the fake) and the system's, and the home folder is
// the rig's. A Claude Code of the machine's own in a fixed folder can't be
// kept out: where there is one, "not installed" is not shown.
const systemClaude = ['/opt/homebrew/bin', '/usr/local/bin', '/usr/bin']
  .map((dir) => path.join(dir, 'claude'))
  .find((file) => existsSync(file));
const install = () =>
  existsSync(path.join(bin, 'claude')) || symlinkSync(path.join(root, 'tests/peers/fake-claude/claude'), path.join(bin, 'claude'));
const uninstall = () => existsSync(path.join(bin, 'claude')) && unlinkSync(path.join(bin, 'claude'));
/** Every start the fake logged, in order. */
const logged = () =>
  existsSync(claudeLog)
    ? readFileSync(claudeLog, 'utf8')
        .trim()
        .split('\n')
        .filter(Boolean)
        .map((l) => JSON.parse(l))
    : [];
const starts = () =>
  existsSync(claudeLog)
    ? readFileSync(claudeLog, 'utf8')
        .trim()
        .split('\n')
        .map((l) => JSON.parse(l))
        .filter((e) => e.argv.includes('-p'))
    : [];

before(async () => {
  if (!isRoot) return;
  resetAppData();
  forgetClaudeState();
  work = mkdtempSync(path.join(tmpdir(), 'tarnwick-claude-'));
  bin = path.join(work, 'bin');
  mkdirSync(bin);
  symlinkSync(process.execPath, path.join(bin, 'node'));
  config = path.join(bin, 'fake-claude.json');
  claudeLog = path.join(work, 'claude.log');
  shellLog = path.join(work, 'shells.log');
  configure({});
  execFileSync(caScript, ['make', path.join(work, 'ca')]);
  execFileSync(caScript, ['install', path.join(work, 'ca'), caLabel]);
  caInstalled = true;
  const tls = { cert: readFileSync(path.join(work, 'ca/leaf.crt')), key: readFileSync(path.join(work, 'ca/leaf.key')) };
  // The skills plug-in's manifest as GitHub's raw host serves it: any origin may read it.
  manifest = createServer(tls, (req, res) => {
    const known = req.url === '/tarnwick/skills/main/.claude-plugin/plugin.json';
    res.writeHead(known ? 200 : 404, { 'content-type': 'text/plain; charset=utf-8', 'access-control-allow-origin': '*' });
    res.end(known ? JSON.stringify({ name: 'tarnwick', version: published }) : '404: Not Found');
  });
  await new Promise((resolve) => manifest.listen(18453, '127.0.0.1', resolve));
  account = await startAccountPeer({ tls, port: 18450 });
  webflow = await startWebflowPeer({ tls, port: 18460, rateLimit: 1_000_000 });
  shop = await startShopifyPeer({
    tls,
    port: 18461,
    token: STOREFRONT_TOKEN,
    catalog: generateCatalog({ products: 3, collections: 1, vendors: 1, languages: ['EN'], seed: 5 })
  });
  site = webflow.addSite({ displayName: 'Linen Works', shortName: 'linen-works', locales: [{ tag: 'en' }] });
  account.webflowTokens.set(site.id, webflow.addToken(`wf-${site.id}`, { sites: [site.id] }));
  const gid = account.addSite({ project_id: site.id, name: 'Linen Works', shopify_domain: 'linen-works', shopify_token: STOREFRONT_TOKEN });
  account.addCustomer({ email: 'ada@example.com', firstName: 'Ada', lastName: 'Lovelace', sites: [gid] });
  mkdirSync(screens, { recursive: true });
});

after(async () => {
  if (!isRoot) return;
  const quietly = (p) => Promise.resolve(p).catch((e) => console.log(`# cleanup: ${e?.message ?? e}`));
  if (app) await quietly(bounded(app.stop(), 20_000, 'the app to stop'));
  await Promise.all([account, webflow, shop].map((peer) => peer && quietly(bounded(peer.close(), 10_000, 'a peer to close'))));
  if (manifest) await quietly(new Promise((resolve) => manifest.close(resolve)));
  if (caInstalled) await quietly(run(caScript, ['remove', caLabel], { timeout: 30_000 }));
  rmSync(path.join(browsers, 'google-chrome'), { recursive: true, force: true });
  forgetClaudeState();
  resetAppData();
  if (work) rmSync(work, { recursive: true, force: true });
});

const { driverCall, until, text, shows, click, screenshot, step: journeyStep } = pageOf(() => app, screens);
const step = (name, body) => journeyStep(name, body, { skip });
const steps = () =>
  driverCall('the readiness steps', () =>
    app.driver.executeScript(
      `return Object.fromEntries([...document.querySelectorAll('[data-step]')].map((li) => [li.dataset.step, li.querySelector('.detail').textContent.trim()]))`
    )
  );
const word = () =>
  driverCall('the sidebar word', () =>
    app.driver.executeScript(
      `return [...document.querySelectorAll('button.entry')].map((b) => b.querySelector('.word').textContent.trim())[0] ?? null`
    )
  );
/** The sidebar's Claude Code entry. */
const toggleEntry = () =>
  // A toast may lie over the sidebar's foot: the click goes to the button itself.
  driverCall('a click on the Claude Code entry', () =>
    app.driver.executeScript(`document.querySelector('button.entry[aria-pressed]').click()`)
  );
/** How many terminals' shells have started (the tool lookup's shells run a command and don't count). */
const shellStarts = () =>
  existsSync(shellLog)
    ? readFileSync(shellLog, 'utf8')
        .split('\n')
        .filter((l) => l === '-l').length
    : 0;
/** What the Claude Code page's terminal shows. */
const setupTerminalText = () =>
  driverCall("the page's terminal", () =>
    app.driver.executeScript(`const b = document.querySelector('section[aria-label=Terminal] .host')?.terminal?.buffer.active, rows = [];
      for (let i = 0; b && i < b.length; i++) rows.push(b.getLine(i).translateToString(true));
      return rows.join('\\n')`)
  );
/** Checks again and waits for the steps to show `expected` (a subset). */
async function recheck(what, expected) {
  await click('Check again');
  await until(what, async () => {
    const now = await steps();
    return Object.entries(expected).every(([k, v]) => now[k] === v) && now;
  });
}

step('the Claude Code page follows what Claude Code reports', async (t) => {
  const searchPath = `${bin}:/usr/bin:/bin`;
  app = await startApp({
    env: {
      SHELL: path.join(root, 'tests/peers/login-shell/login-shell'),
      LOGIN_SHELL_PATH: searchPath,
      LOGIN_SHELL_LOG: shellLog,
      PATH: searchPath
    }
  });
  await waitReady(app.driver);
  await driverCall('the workbench', () => app.driver.get('tarnwick://localhost/app'));
  await waitReady(app.driver);
  if (systemClaude) {
    t.diagnostic(`${systemClaude} is there: the page never shows Claude Code missing`);
    await until('the word of the Claude Code entry', async () => (await word()) !== null);
    await toggleEntry();
    await shows('the page', /Some jobs can be handed to your own Claude Code/);
  } else {
    await until('the word of a missing Claude Code', async () => (await word()) === 'Optional');
    await toggleEntry();
    await shows('the page', /Some jobs can be handed to your own Claude Code/);
    await until('the first answer', async () => (await steps()).install === 'Not installed on this computer');
    assert.deepEqual(await steps(), {
      install: 'Not installed on this computer',
      signin: 'Install Claude Code first',
      chrome: 'Needs Claude Code signed in',
      skills: 'Install Claude Code first'
    });
    await screenshot('claude-01-not-installed');
  }

  install();
  configure({ version: '2.1.220 (Claude Code)\n', auth: { loggedIn: false }, plugins: [] });
  await recheck('not signed in', {
    install: 'Version 2.1.220',
    signin: "Not signed in. Claude Code opens Anthropic's sign-in in your browser."
  });
  assert.deepEqual(await steps(), {
    install: 'Version 2.1.220',
    signin: "Not signed in. Claude Code opens Anthropic's sign-in in your browser.",
    chrome: 'Needs Claude Code signed in',
    skills: 'Not installed. They teach Claude Tarnwick: Figma to Webflow, the site audit, custom scripts'
  });
  assert.equal(await word(), 'Sign in');
  assert.match(await text(), /Sign in with Claude Code/);
  await screenshot('claude-02-not-signed-in');

  configure({ auth: { loggedIn: true, authMethod: 'api_key', apiProvider: 'firstParty' } });
  await recheck('an API key', { signin: 'API key' });
  assert.equal((await steps()).chrome, "Needs a Claude Pro, Max, Team or Enterprise sign-in. An API key can't drive the browser.");
  assert.equal(await word(), 'Ready');
});

step('signs in through "Sign in with Claude Code" in the page\'s terminal, and checks again on Close', async () => {
  // The first sign-in doesn't take: the step offers it again while the terminal is open.
  configure({ auth: { loggedIn: false }, login: { loggedIn: false } });
  await recheck('signed out', { signin: "Not signed in. Claude Code opens Anthropic's sign-in in your browser." });
  const shellsBefore = shellStarts();
  await click('Sign in with Claude Code');
  // The login shell runs the command in the page's terminal; the fake signs in as the browser would.
  await until('the sign-in run in the terminal', () => logged().some((e) => e.login));
  await recheck('still signed out', { signin: "Not signed in. Claude Code opens Anthropic's sign-in in your browser." });
  configure({ login: undefined });
  await click('Sign in with Claude Code');
  await until('the second sign-in typed into the same shell', () => logged().filter((e) => e.login).length === 2);
  assert.equal(shellStarts(), shellsBefore + 1, 'one shell for both commands');
  await until('both sign-ins in the one terminal', async () => (await setupTerminalText()).match(/Login successful\./g)?.length === 2);
  await until('the page not re-checked before Close', async () => (await steps()).signin.startsWith('Not signed in'));
  await driverCall("the terminal's Close", async () => {
    const { By } = await import('selenium-webdriver');
    await (await app.driver.findElement(By.css('section[aria-label=Terminal] .bar button'))).click();
  });
  await until('the signed-in state', async () => (await steps()).signin === 'Claude account · Max');
  assert.equal(await word(), 'Ready');
  assert.match(await text(), /Open a terminal/);
  await screenshot('claude-02b-signed-in');
});

step('a Max account with Claude in Chrome, and the skills against the published manifest', async () => {
  configure({
    auth: { loggedIn: true, authMethod: 'claude.ai', apiProvider: 'firstParty', subscriptionType: 'max' },
    plugins: [{ id: 'tarnwick@tarnwick', version: '2.1.0', enabled: false }]
  });
  mkdirSync(path.dirname(chromeProfile), { recursive: true });
  await recheck('the extension missing', { chrome: "The extension isn't in Google Chrome" });
  assert.equal((await steps()).skills, 'Installed, but turned off in Claude Code');
  assert.match(await text(), /Get the extension[\s\S]*Turn them on/);

  mkdirSync(path.join(chromeProfile, 'Extensions', EXTENSION), { recursive: true });
  configure({ plugins: [{ id: 'tarnwick@tarnwick', version: '2.1.0', enabled: true }] });
  await recheck('all but the skills update', { chrome: 'Extension installed · Google Chrome', skills: 'Version 2.1.0; 2.2.0 is out' });
  assert.equal(await word(), 'Update');
  await shows('the skills news', /Tarnwick skills 2\.2\.0 are out/);
  await screenshot('claude-03-skills-update');

  published = '2.1.0';
  await recheck('every step ready', { skills: 'Version 2.1.0' });
  assert.equal(await word(), 'Ready');
  await toggleEntry();
  await until('the page closed', async () => !/Some jobs can be handed/.test(await text()));
});

// ---- the field-settings task ----------------------------------------------

let made;
function collections() {
  const list = [...webflow.collections.values()].filter((c) => c.siteId === site.id);
  const by = (name) => list.find((c) => c.displayName === name);
  return { product: by('Products'), collection: by('Collections') };
}
/** Sets the fields in the peer as a person would in the Designer. */
function fixInDesigner() {
  const field = (c, name) => c.fields.find((f) => f.displayName === name);
  for (const name of ['Price', 'Compare At Price']) {
    const f = field(made.product, name);
    if (f) f.validations = { ...f.validations, format: 'decimal', precision: 2 };
  }
  for (const c of [made.product, made.collection]) {
    const f = field(c, 'SEO Description');
    if (f) f.validations = { ...f.validations, singleLine: false };
  }
}
const column = () =>
  driverCall('the column', () =>
    app.driver.executeScript(`return document.querySelector('section[aria-label=Claude]')?.innerText ?? null`)
  );

step('signs in and maps new collections whose field settings need Claude', async () => {
  await driverCall('the start page', () => app.driver.get('tarnwick://localhost/'));
  await click('Sign in with Shopify');
  await shows('the site, to be set up', /Linen Works\s+Choose collections/);
  await click('Linen Works');
  await click('Create collections');
  await shows('the creation dialog', /Create the collections/);
  await driverCall('the URL image option', async () => {
    const { By } = await import('selenium-webdriver');
    await (await app.driver.findElement(By.xpath("//label[contains(., 'Image URL and alt text')]"))).click();
    await (await app.driver.findElement(By.css('dialog button[type="submit"]'))).click();
  });
  await shows('the collections made', /All three are ready|Made: finish the settings in the Designer|Made, with fields to check/);
  made = collections();
  await click('Use these collections');
  await shows('the saved mapping', /Collections saved/);
  await driverCall('the setup tab', async () => {
    const { By } = await import('selenium-webdriver');
    await (await app.driver.findElement(By.css('#section-setup'))).click();
  });
  await shows('the settings to finish', /Fix with Claude in Chrome/);
  // The page loaded again with the sign-in: its first check of Claude Code is done.
  await until('the readiness checked again', async () => (await word()) === 'Ready');
});

step('stops on request and at the time limit; reads back after each', async () => {
  configure({ run: { hang: true, text: 'Opening the Designer.' } });
  await click('Fix with Claude in Chrome');
  await until('the column at work', async () => /Working/.test((await column()) ?? ''));
  await screenshot('claude-04-fix-running');
  const [first] = await until('the run to have started', () => starts().length === 1 && starts());
  assert.deepEqual(first.argv.slice(0, 6), ['-p', '--output-format', 'stream-json', '--verbose', '--include-partial-messages', '--chrome']);
  assert.deepEqual(first.argv.slice(6), ['--allowedTools', 'mcp__claude-in-chrome']);
  assert.match(
    first.prompt,
    /^You are operating the Webflow Designer in the browser for the site "Linen Works"\.\n\nOpen https:\/\/linen-works\./
  );
  assert.match(first.prompt, /Collection "Products":\n- "Price" \(Number\): set it to Decimal with 2 decimal places \(0\.00\)\./);
  await click('Stop');
  await until('the stopped run, read back', async () => {
    const now = (await column()) ?? '';
    return /still to set, read back from Webflow/.test(now) && /Stopped before Claude finished\./.test(now);
  });

  await click('Fix with Claude in Chrome');
  await until('a second run', async () => starts().length === 2 && /Working/.test((await column()) ?? ''));
  const hook = await inPage(app.driver, 'async () => { window.__fixFields.timeOut(); return true; }');
  assert.ok(hook.ok, JSON.stringify(hook));
  await until('the timed-out run, read back', async () => {
    const now = (await column()) ?? '';
    return /it was taking far longer than it should/.test(now) && /4 left[\s\S]*4 of 4 still to set/.test(now);
  });
  await screenshot('claude-05-fix-timed-out');
});

step('a run that Claude Code answers signed out says so, and points to its sign-in', async () => {
  // Signed in when checked, but the run itself is refused (a sign-in that lapsed since): the real program's answer.
  configure({ run: { replay: 'run-signed-out' } });
  await click('Fix with Claude in Chrome');
  await until('the reason in the column', async () =>
    /Claude couldn't run: Not logged in · Please run \/login[\s\S]*sign it in on its page/.test((await column()) ?? '')
  );
  await screenshot('claude-05b-signed-out-run');
  await click('Open Claude Code');
  await shows('the Claude Code page', /Some jobs can be handed to your own Claude Code/);
  await toggleEntry();
  await until('the page closed', async () => !/Some jobs can be handed/.test(await text()));
});

step("offline, Claude Code's retries show while they last, then why it gave up", async () => {
  const go = path.join(work, 'retries-done');
  // The real program's offline run: after its fourth retry it waits until the test lets it go on.
  configure({ run: { replay: 'run-offline', hold: { afterLine: 6, untilFile: go } } });
  await click('Fix with Claude in Chrome');
  await until('the fourth retry', async () => /Can't reach Claude's servers, trying again \(4 of 10\)/.test((await column()) ?? ''));
  await screenshot('claude-05c-retrying');
  writeFileSync(go, '');
  await until('the reason it gave up', async () =>
    /Claude couldn't run: API Error: Can't reach the API server/.test((await column()) ?? '')
  );
  assert.doesNotMatch((await column()) ?? '', /trying again/);
});

step('Claude Code gone since the last check: the task says so', async (t) => {
  if (systemClaude) return t.skip(`${systemClaude} is there`);
  uninstall();
  await click('Fix with Claude in Chrome');
  await until('the refusal', async () => /Claude couldn't run: Claude Code isn't installed/.test((await column()) ?? ''));
  install();
});

step('a run with a failing tool step that leaves every setting right', async () => {
  configure({
    run: {
      text: 'Price: Integer -> Decimal (0.00). SEO Description: Single -> Multi line.',
      denials: [{ tool_name: 'Bash', tool_input: { command: 'open -a Chrome' } }],
      lines: [
        { type: 'assistant', message: { content: [{ type: 'tool_use', id: 'tu_1', name: 'mcp__claude-in-chrome__navigate', input: {} }] } },
        { type: 'user', message: { content: [{ type: 'tool_result', tool_use_id: 'tu_1', content: [{ type: 'text', text: 'ok' }] }] } },
        { type: 'assistant', message: { content: [{ type: 'tool_use', id: 'tu_2', name: 'mcp__claude-in-chrome__computer', input: {} }] } },
        { type: 'user', message: { content: [{ type: 'tool_result', tool_use_id: 'tu_2', is_error: true, content: 'Element not found' }] } }
      ]
    }
  });
  fixInDesigner();
  await click('Fix with Claude in Chrome');
  await until('all set', async () => /All set[\s\S]*Every setting reads back right from Webflow\./.test((await column()) ?? ''));
  const shown = await column();
  assert.match(shown, /Chrome · computer[\s\S]*Chrome · navigate/, 'the steps, newest first');
  assert.match(shown, /Claude asked for 1 tool this job doesn't allow, and went on without it\./);
  assert.match(shown, /2 steps/);
  await screenshot('claude-06-fix-all-set');
  await click('Close the column');
  await until('the column closed', async () => (await column()) === null);
});

// ---- the site's own Claude and its conversations ----------------------------

const studio = path.join(process.env.HOME ?? '/nonexistent', 'Tarnwick Studio', 'Linen Works');
const SITE_TOOLS = [
  '--permission-mode',
  'default',
  '--allowedTools',
  'Read',
  'Glob',
  'Grep',
  'Edit(notes/**)',
  'mcp__tarnwick',
  'mcp__plugin_tarnwick_tarnwick'
];
// Quotes, a dollar sign, backticks and a line break: the shell must pass it on as it is.
const PROMPT = `Look at the "Add to cart" button's label: it says \`$19.99\` where it should say '$ 19.99'.\nThen check $(whoami) and \\n stay as they are.`;
const interactive = () => logged().filter((e) => e.interactive);
/** What the drawer's terminals show, screen and scroll-back. */
const terminalText = () =>
  driverCall('the terminals', () =>
    app.driver.executeScript(
      `return [...document.querySelectorAll('[data-session] .host')].map((host) => {
        const b = host.terminal?.buffer.active, rows = [];
        // A row that wraps on goes on the same line.
        for (let i = 0; b && i < b.length; i++) {
          const row = b.getLine(i);
          if (row.isWrapped && rows.length) rows[rows.length - 1] += row.translateToString(true);
          else rows.push(row.translateToString(true));
        }
        return rows.join('\\n');
      }).join('\\n')`
    )
  );
const sessionsNow = () =>
  driverCall('the sessions', () =>
    app.driver.executeScript('return window.__workbench.stores.sessions.sessions.map((s) => ({ id: s.id, kind: s.kind, run: s.run }))')
  );
const clickIn = (what, css) =>
  driverCall(what, async () => {
    const { By } = await import('selenium-webdriver');
    await (await app.driver.findElement(By.css(css))).click();
  });
/** The site header's Claude button. */
const siteClaudeButton = () =>
  driverCall("the site's Claude", () =>
    app.driver.executeScript(
      `[...document.querySelectorAll('button[aria-pressed]')].find((b) => b.textContent.trim() === 'Claude').click()`
    )
  );

step("the site's Claude starts in the drawer with CLAUDE.md, and a first prompt reaches it as one argument", async () => {
  await siteClaudeButton();
  // A first start in the folder: Claude Code asks whether to trust it, "No, exit" chosen; the user moves to "Yes".
  await until('the folder question', async () => /Quick safety check[\s\S]*❯ 1\. No, exit/.test(await terminalText()));
  await screenshot('claude-07a-trust');
  const said = await inPage(
    app.driver,
    `async (shell, owner) => window.__workbench.stores.sessions.say(owner, 'site', '\u001b[B')`,
    'Linen Works'
  );
  assert.deepEqual(said, { ok: true });
  const [first] = await until('the site session', () => interactive().length === 1 && interactive());
  assert.ok(
    logged().some((e) => typeof e.trust === 'string' && e.trust.includes('\u001b[B')),
    'the answer went to the question'
  );
  assert.equal(first.cwd, studio);
  assert.deepEqual(first.argv.slice(2), SITE_TOOLS);
  assert.equal(first.argv[0], '--session-id');
  assert.equal(first.prompt, null);
  assert.match(readFileSync(path.join(studio, 'CLAUDE.md'), 'utf8'), /Linen Works/);
  await until('the session in the drawer', async () =>
    (await terminalText()).includes(`fake claude: started conversation ${first.argv[1]}`)
  );
  await click('Stop');
  await until('the session ended', async () => (await sessionsNow()).length === 0);

  // The site's Claude takes a prompt (as the review and the loader check hand it one): it goes in a prompt file.
  const told = await inPage(app.driver, 'async (shell, prompt) => window.__workbench.siteClaude.tell(prompt)', PROMPT);
  assert.deepEqual(told, { ok: true });
  const [, second] = await until('the session with its prompt', () => interactive().length === 2 && interactive());
  assert.deepEqual(second.argv, ['--session-id', second.session, PROMPT, ...SITE_TOOLS]);
  const [session] = await sessionsNow();
  const file = /"\$\(cat '([^']*\.tarnwick\/prompts\/site-[a-z0-9]{8}\.md)'\)"/.exec(session.run)?.[1];
  assert.ok(file, session.run);
  assert.equal(readFileSync(path.resolve(studio, file), 'utf8'), PROMPT);
  await screenshot('claude-07-site-session');
});

/** What a conversation's row offers: "Continue", "Open", "Nothing to continue" or nothing yet. */
const rowOffer = (id) =>
  driverCall('a row', () =>
    app.driver.executeScript(
      `const li = document.querySelector('li[data-conversation="' + arguments[0] + '"]');
      if (!li) return null;
      if (li.querySelector('.sq-on')) return 'Open';
      const b = [...li.querySelectorAll('button')].find((x) => x.textContent.trim() === 'Continue');
      return b ? 'Continue' : (li.querySelector('.gone')?.textContent.trim() ?? '');`,
      id
    )
  );

step('only a conversation Claude Code kept is offered to continue, and continues with --resume and its quoted id', async () => {
  const [first, second] = interactive();
  await clickIn('the conversations', `button[aria-label="Claude's conversations on this site"]`);
  await shows('the dialog', /Claude on Linen Works[\s\S]*Look at the "Add to cart" button[\s\S]*Started without a question/);
  // The first was left without a prompt: Claude Code never kept it. The second runs.
  await until('the rows checked', async () => (await rowOffer(first.session)) === 'Nothing to continue');
  assert.equal(await rowOffer(second.session), 'Open');
  await screenshot('claude-08-conversations');
  await clickIn('Close', `li[data-conversation="${second.session}"] button.btn-sm`);
  await until('the second offered to continue', async () => (await rowOffer(second.session)) === 'Continue');
  assert.equal(await rowOffer(first.session), 'Nothing to continue', 'the empty one stays in the list');
  await clickIn('Continue', `li[data-conversation="${second.session}"] button.btn-sm`);
  const [, , third] = await until('the resumed session', () => interactive().length === 3 && interactive());
  assert.deepEqual(third.argv, ['--resume', second.session, ...SITE_TOOLS]);
  const now = await sessionsNow();
  assert.equal(now.length, 1);
  const quoted = SITE_TOOLS.map((t) => (t.startsWith('--') || t === 'default' ? t : `'${t}'`)).join(' ');
  assert.equal(now[0].run, `exec claude --resume '${second.session}' ${quoted}`);
  await until('the resumed session in the drawer', async () =>
    (await terminalText()).includes(`fake claude: resumed conversation ${second.session}`)
  );
});

step('a tampered conversations file: a bad id is never offered and types nothing', async () => {
  const pwned = path.join(work, 'pwned');
  const bad = `5d1e7c2a-0b3f-4c9d-8e6a-1f2b3c4d5e6f' ; touch '${pwned}' ; '`;
  const wrote = await inPage(
    app.driver,
    `async (shell, bad) => {
      const dir = await shell.invoke('path.resolve_directory', { directory: 'AppData' });
      const file = await shell.invoke('path.join', { paths: [dir, 'stores', 'conversations.json'] });
      const store = JSON.parse(await shell.invoke('fs.read_text_file', { path: file }));
      const list = store.bySite['Linen Works'];
      list.unshift({ ...list[0], id: bad });
      await shell.invoke('fs.write_text_file', { path: file, data: JSON.stringify(store), append: false });
      return list.length;
    }`,
    bad
  );
  assert.ok(wrote.ok >= 3, JSON.stringify(wrote));
  // A page loaded again reads the file afresh (and starts without terminals).
  await driverCall('the workbench again', () => app.driver.get('tarnwick://localhost/app'));
  await waitReady(app.driver);
  // Until the reloaded page knows Claude is ready, its gate would send the
  // click to the Claude Code page instead.
  await shows('Claude ready again', /Claude Code\s+Ready/);
  await click('Linen Works');
  await clickIn('the conversations', `button[aria-label="Claude's conversations on this site"]`);
  await shows('the dialog', /Claude on Linen Works/);
  const before = logged().length;
  await until('the rows checked', async () => (await rowOffer(bad)) === 'Nothing to continue');
  assert.deepEqual(await sessionsNow(), []);
  assert.equal(logged().length, before);
  assert.equal(existsSync(pwned), false);
  await screenshot('claude-09-bad-id');
});
