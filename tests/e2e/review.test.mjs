// The review journey in the real app: a Webflow site signed in through the
// account peer (18450) with the Webflow peer (18460) and the Shopify peer
// (18461), its published pages served on 127.0.0.1:443 as
// linen-works.webflow.io (the test certificate authority, a line in
// /etc/hosts for the app's own reads), Debian's chromium as the review
// browser, and the fake `claude` on the login shell's PATH answering the note
// in its file. The test drives the review browser over the DevTools protocol
// as a person would: the overlay's shortcut, a click on the element, the
// note's words; then the card's and the bar's other actions (show on the
// site, the screenshot, look again, reopen, reply, edit, close, the page
// size, the Trash, closing the browser), and the Check section's rows (the
// script read again, Claude asked to set up 2.0's loader where the page has
// none and where it loads 1.x, the audit, Setup). Then the bar's address
// choice; notes written into the folder: an unreadable
// one, new ones sent together, fixes looked at again together, Tarnwick's own
// causes reported; Claude Code not signed in, without the skills and with
// skills from before Iterate; and an Astro site's fix in the code, put online
// and seen in its dev server. Screens go to out/screens/review-*.png.
import { before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFile, execFileSync } from 'node:child_process';
import {
  copyFileSync,
  cpSync,
  existsSync,
  mkdirSync,
  mkdtempSync,
  readdirSync,
  readFileSync,
  rmSync,
  symlinkSync,
  writeFileSync,
  chmodSync
} from 'node:fs';
import { createServer } from 'node:https';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { promisify } from 'node:util';
import { By, Key } from 'selenium-webdriver';
import WebSocket from 'ws';
import { startApp, waitReady, inPage, resetAppData, writeFixtureSites } from './app.mjs';
import { bounded, pageOf } from './page.mjs';
import { startAccountPeer } from '../peers/account/server.mjs';
import { startWebflowPeer } from '../peers/webflow/server.mjs';
import { startShopifyPeer } from '../peers/shopify/server.mjs';
import { generateCatalog } from '../peers/shopify/fixtures.mjs';

const run = promisify(execFile);
const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const caScript = path.join(root, 'tests/peers/tls/test-ca.sh');
const caLabel = 'tarnwick-review-test-ca';
const screens = path.join(root, 'out/screens');
const isRoot = process.getuid?.() === 0;
const skip =
  (!isRoot && 'needs root for the test certificate authority, /etc/hosts and port 443') ||
  (!existsSync('/usr/bin/chromium') && "needs Debian's chromium");
const STOREFRONT_TOKEN = 'sf-review-e2e';
const HOST = 'linen-works.webflow.io';
const ORIGIN = `https://${HOST}`;
// The site's own domain, its second address: the review browser sends *.test here too.
const DOMAIN = 'www.linen-works.test';
const HOSTS_LINE = `127.0.0.1 ${HOST} # tarnwick review test`;
const SKILLS = '2.0.0-beta.16';
const ANSWER = 'Made the button orange in the Designer: its class had the old colour.';

// The site as its visitors get it: the runtime script in both letter cases, with a query string.
const home = `<!doctype html><html><head><title>Linen Works</title>
<script src="https://CDN.Tarnwick.test/assets/v2/tarnwick.js?v=3"></script>
<script src='//cdn.tarnwick.test/assets/v2/tarnwick.js#main'></script>
<style>body{margin:0;font:16px sans-serif} button{margin:100px 0 0 100px;width:120px;height:40px;background:#3b82f6;color:#fff;border:0}</style>
</head><body><div class="row"><button class="buy">Add to cart</button></div><p class="lead">Delivery takes three days</p></body></html>`;

/** What the published site serves now. */
const served = { home };

let work, bin, config, claudeLog, template, manifest, account, webflow, shop, pages, app, site, caInstalled, hostsAdded, devtools;

const configure = (over) => {
  const now = existsSync(config) ? JSON.parse(readFileSync(config, 'utf8')) : {};
  writeFileSync(config, JSON.stringify({ log: claudeLog, ...now, ...over }, null, 2));
};
/** Every line the fake Claude logged: its starts, and what was typed into it after. */
const logged = () =>
  existsSync(claudeLog)
    ? readFileSync(claudeLog, 'utf8')
        .trim()
        .split('\n')
        .map((l) => JSON.parse(l))
    : [];
const sessions = () => logged().filter((e) => e.interactive);
const siteFolder = () => path.join(process.env.HOME, 'Tarnwick Studio', 'Linen Works');
/** The note files of the site, relative to its folder. */
const noteFiles = () => {
  const notes = path.join(siteFolder(), 'notes');
  if (!existsSync(notes)) return [];
  return readdirSync(notes, { withFileTypes: true })
    .filter((d) => d.isDirectory())
    .flatMap((d) => readdirSync(path.join(notes, d.name)).map((n) => `notes/${d.name}/${n}`))
    .filter((p) => p.endsWith('.json'));
};

before(async () => {
  if (skip) return;
  resetAppData();
  rmSync(siteFolder(), { recursive: true, force: true });
  work = mkdtempSync(path.join(tmpdir(), 'tarnwick-review-'));
  bin = path.join(work, 'bin');
  mkdirSync(bin);
  mkdirSync(screens, { recursive: true });
  config = path.join(bin, 'fake-claude.json');
  claudeLog = path.join(work, 'claude.log');
  configure({
    version: '2.1.220 (Claude Code)\n',
    auth: { loggedIn: true, authMethod: 'claude.ai', apiProvider: 'firstParty', subscriptionType: 'max' },
    plugins: [{ id: 'tarnwick@tarnwick', version: SKILLS, enabled: true }],
    interactive: { answer: ANSWER, cause: 'site', confidence: 0.9 },
    // The folder question of a first start is the Claude suite's.
    trustAll: true
  });
  symlinkSync(path.join(root, 'tests/peers/fake-claude/claude'), path.join(bin, 'claude'));
  // The review browser: the tests' chromium, trusting the loopback site and sending Webflow's staging host to it.
  writeFileSync(
    path.join(bin, 'review-browser'),
    `#!/bin/sh\nexec "${root}/tests/peers/browser-chromium" --ignore-certificate-errors --host-resolver-rules="MAP *.test 127.0.0.1, MAP ${HOST} 127.0.0.1" "$@"\n`
  );
  chmodSync(path.join(bin, 'review-browser'), 0o755);
  // The desktop's image viewer and file manager: programs that log what they are handed.
  const apps = path.join(process.env.XDG_DATA_HOME ?? path.join(process.env.HOME, '.local/share'), 'applications');
  mkdirSync(apps, { recursive: true });
  for (const [name, types] of [
    ['fake-viewer', 'image/png;'],
    ['fake-files', 'inode/directory;'],
    ['fake-text', 'application/json;text/plain;']
  ]) {
    writeFileSync(
      path.join(bin, name),
      `#!${process.execPath}\nrequire('node:fs').appendFileSync(${JSON.stringify(path.join(work, 'handled.log'))}, ${JSON.stringify(name)} + ' ' + process.argv[2] + '\\n');\n`
    );
    chmodSync(path.join(bin, name), 0o755);
    writeFileSync(
      path.join(apps, `${name}.desktop`),
      `[Desktop Entry]\nType=Application\nName=${name}\nExec=${path.join(bin, name)} %f\nMimeType=${types}\n`
    );
    for (const type of types.split(';').filter(Boolean)) execFileSync('xdg-mime', ['default', `${name}.desktop`, type]);
  }

  execFileSync(caScript, ['make', path.join(work, 'ca'), HOST, 'cdn.tarnwick.test']);
  execFileSync(caScript, ['install', path.join(work, 'ca'), caLabel]);
  caInstalled = true;
  const tls = { cert: readFileSync(path.join(work, 'ca/leaf.crt')), key: readFileSync(path.join(work, 'ca/leaf.key')) };
  writeFileSync('/etc/hosts', `${readFileSync('/etc/hosts', 'utf8').replace(/\n?$/, '\n')}${HOSTS_LINE}\n`);
  hostsAdded = true;

  manifest = createServer(tls, (req, res) => {
    const known = req.url === '/tarnwick/skills/main/.claude-plugin/plugin.json';
    res.writeHead(known ? 200 : 404, { 'content-type': 'text/plain; charset=utf-8', 'access-control-allow-origin': '*' });
    res.end(known ? JSON.stringify({ name: 'tarnwick', version: SKILLS }) : '404: Not Found');
  });
  await new Promise((resolve) => manifest.listen(18453, '127.0.0.1', resolve));
  // The published site and the runtime's host, both on 443 as the browser and the app ask them.
  pages = createServer(tls, (req, res) => {
    const p = (req.url ?? '/').replace(/[?#].*$/, '');
    if (/^\/assets\//.test(p)) {
      res.writeHead(200, { 'content-type': 'text/javascript' });
      return res.end('window.tarnwickLoaded = true;');
    }
    res.writeHead(p === '/' ? 200 : 404, { 'content-type': 'text/html; charset=utf-8', 'cache-control': 'no-store' });
    res.end(p === '/' ? served.home : 'Not found');
  });
  await new Promise((resolve, reject) => pages.once('error', reject).listen(443, '127.0.0.1', resolve));

  account = await startAccountPeer({ tls, port: 18450 });
  webflow = await startWebflowPeer({ tls, port: 18460, rateLimit: 1_000_000 });
  shop = await startShopifyPeer({
    tls,
    port: 18461,
    token: STOREFRONT_TOKEN,
    catalog: generateCatalog({ products: 3, collections: 1, vendors: 1, languages: ['EN'], seed: 5 })
  });
  site = webflow.addSite({
    displayName: 'Linen Works',
    shortName: 'linen-works',
    lastPublished: '2026-01-05T10:00:00.000Z',
    customDomains: [{ url: DOMAIN, lastPublished: '2026-01-05T10:00:00.000Z' }],
    locales: [{ tag: 'en' }]
  });
  account.webflowTokens.set(site.id, webflow.addToken(`wf-${site.id}`, { sites: [site.id] }));
  const gid = account.addSite({ project_id: site.id, name: 'Linen Works', shopify_domain: 'linen-works', shopify_token: STOREFRONT_TOKEN });
  account.addCustomer({ email: 'ada@example.com', firstName: 'Ada', lastName: 'Lovelace', sites: [gid] });
});

after(async () => {
  if (skip) return;
  const quietly = (p) => Promise.resolve(p).catch((e) => console.log(`# cleanup: ${e?.message ?? e}`));
  devtools?.close();
  if (app) await quietly(bounded(app.stop(), 20_000, 'the app to stop'));
  await Promise.all([account, webflow, shop].map((peer) => peer && quietly(bounded(peer.close(), 10_000, 'a peer to close'))));
  for (const server of [manifest, pages]) {
    if (!server) continue;
    server.closeAllConnections?.();
    await quietly(new Promise((resolve) => server.close(resolve)));
  }
  if (hostsAdded) writeFileSync('/etc/hosts', readFileSync('/etc/hosts', 'utf8').replace(`${HOSTS_LINE}\n`, ''));
  if (caInstalled) await quietly(run(caScript, ['remove', caLabel], { timeout: 30_000 }));
  resetAppData();
  rmSync(siteFolder(), { recursive: true, force: true });
  rmSync(path.join(process.env.HOME, 'Tarnwick Studio', astro.name), { recursive: true, force: true });
  if (work) rmSync(work, { recursive: true, force: true });
});

const { driverCall, until, shows, find, click, tab, screenshot, step: journeyStep } = pageOf(() => app, screens);
const step = (name, body) => journeyStep(name, body, { skip });

/** The button whose whole text is `label` (where another one's text holds it too). */
async function clickExactly(label) {
  const b = await until(`the button "${label}" itself`, async () => {
    for (const found of await app.driver.findElements(By.xpath(`//button[normalize-space(.)='${label}']`)))
      if ((await found.isDisplayed()) && (await found.isEnabled())) return found;
    return null;
  });
  await driverCall(`a click on "${label}"`, () => b.click());
}

/** Pressed in the page: the toasts of the earlier steps may lie over the card's buttons. */
const pressIn = (what, css, label = null) =>
  until(what, () =>
    app.driver.executeScript(
      `const b = [...document.querySelectorAll(arguments[0])].find((b) => b.offsetParent && !b.disabled && (arguments[1] === null || b.textContent.trim() === arguments[1]));
       if (b) b.click();
       return !!b;`,
      css,
      label
    )
  );

/** What the desktop's handlers were handed, one line each: the handler's name and its argument. */
const handled = () =>
  existsSync(path.join(work, 'handled.log')) ? readFileSync(path.join(work, 'handled.log'), 'utf8').trim().split('\n') : [];

/** The counts of the three tabs, as the Iterate view shows them. */
const tabs = () =>
  driverCall('the tabs', () =>
    app.driver.executeScript(
      `return [...document.querySelectorAll('[role=tab]')].map((t) => t.textContent.replace(/\\s+/g, ' ').trim()).filter((t) => /^(Open|To review|Closed) \\d+$/i.test(t)).join(', ')`
    )
  );

// ---- the review browser over DevTools ------------------------------------------

/**
 * A DevTools connection to the reviewed page. The overlay keeps its bar in a
 * closed shadow root, which DevTools' DOM domain pierces: `inShadow(selector,
 * fn)` answers null while no element inside matches, else true or the value
 * of `fn` (a function's source) called on the element.
 */
async function attachToPage() {
  const data = process.env.XDG_DATA_HOME ?? path.join(process.env.HOME, '.local/share');
  const profile = path.join(data, 'desktop.tarnwick', 'browser-profile-iterate', site.id);
  // The port file of an earlier browser on the profile may still be there: it is read again until its browser answers.
  const target = await until('the reviewed page', async () => {
    const port = readFileSync(path.join(profile, 'DevToolsActivePort'), 'utf8').split('\n')[0];
    const list = await (await fetch(`http://127.0.0.1:${port}/json/list`)).json();
    return list.find((t) => t.type === 'page' && t.url.startsWith(ORIGIN));
  });
  // No Origin header: chromium refuses a handshake that carries one.
  const socket = new WebSocket(target.webSocketDebuggerUrl);
  await bounded(new Promise((resolve, reject) => socket.once('open', resolve).once('error', reject)), 10_000, 'the DevTools socket');
  let next = 1;
  const waiting = new Map();
  socket.on('message', (raw) => {
    const m = JSON.parse(raw.toString());
    const w = m.id && waiting.get(m.id);
    if (!w) return;
    waiting.delete(m.id);
    if (m.error) w.reject(new Error(m.error.message));
    else w.resolve(m.result);
  });
  const send = (method, params = {}) =>
    bounded(
      new Promise((resolve, reject) => {
        const id = next++;
        waiting.set(id, { resolve, reject });
        socket.send(JSON.stringify({ id, method, params }));
      }),
      15_000,
      `DevTools ${method}`
    );
  const closedRoot = (node) =>
    node.shadowRoots?.find((r) => r.shadowRootType === 'closed') ?? (node.children ?? []).map(closedRoot).find(Boolean) ?? null;
  const inShadow = async (selector, fn = null) => {
    const { root } = await send('DOM.getDocument', { depth: -1, pierce: true });
    const shadow = closedRoot(root);
    if (!shadow) return null;
    const { nodeId } = await send('DOM.querySelector', { nodeId: shadow.nodeId, selector });
    if (!nodeId) return null;
    if (!fn) return true;
    const { object } = await send('DOM.resolveNode', { nodeId });
    const r = await send('Runtime.callFunctionOn', { objectId: object.objectId, functionDeclaration: fn, returnByValue: true });
    return r.result?.value ?? null;
  };
  const key = async (code, name, modifiers) => {
    for (const type of ['rawKeyDown', 'keyUp']) await send('Input.dispatchKeyEvent', { type, code, key: name, modifiers });
  };
  const mouse = (type, x, y) =>
    send('Input.dispatchMouseEvent', { type, x, y, button: 'left', buttons: type === 'mousePressed' ? 1 : 0, clickCount: 1 });
  return { send, inShadow, key, mouse, close: () => socket.close() };
}

// ---- the journey ------------------------------------------------------------------

step('signs in and opens the site for review from the Iterate section', async () => {
  app = await startApp({
    env: { SHELL: path.join(root, 'tests/peers/login-shell/login-shell'), LOGIN_SHELL_PATH: `${bin}:/usr/bin:/bin` }
  });
  await waitReady(app.driver);
  const set = await inPage(app.driver, `(shell, p) => shell.invoke('test_review_browser', { path: p })`, path.join(bin, 'review-browser'));
  assert.ok('ok' in set, JSON.stringify(set));
  await driverCall('the start page', () => app.driver.get('tarnwick://localhost/'));
  await click('Sign in with Shopify');
  await shows('the site in the list', /Linen Works/);
  await click('Linen Works');
  await tab('iterate');
  await shows('the introduction', /Look at the site, and say what's wrong\./);
  await shows(
    'the three steps',
    /Send it to Claude\.[\s\S]*Claude fixes the site in Webflow and answers in the note; publish, then look at it again\./
  );
  await screenshot('review-01-introduction');
  await click('Open the site');
  await shows('the open review', /Show the window/, 60_000);
  await shows('the page in the bar', /Close/);
});

step('pins a note on the page and sees its card', async () => {
  devtools = await attachToPage();
  const { inShadow, key, mouse, send } = devtools;
  await until("the overlay's bar", () => inShadow('.bar'));
  await key('KeyF', 'F', 1 | 8);
  await until('picking', () => inShadow('.bar.picking'));
  await mouse('mouseMoved', 160, 120);
  await mouse('mousePressed', 160, 120);
  await mouse('mouseReleased', 160, 120);
  await until('the note form', () => inShadow('.form-layer:popover-open'));
  await send('Input.insertText', { text: 'The button should be orange' });
  await key('Enter', 'Enter', 2);
  await until('the pin', async () => (await inShadow('.pin', 'function () { return this.style.visibility; }')) === 'visible');

  await shows('the card', /The button should be orange/);
  await shows('the send button', /Send 1 new note to Claude/);
  await shows("the card's stage", /Claude hasn't seen it yet\./);
  assert.equal(await tabs(), 'Open 1, To review 0, Closed 0');
  assert.equal(noteFiles().length, 1);
  // Kept for the later steps' notes, which are written as the overlay writes them.
  cpSync(path.join(siteFolder(), path.dirname(noteFiles()[0])), path.join(work, 'template'), { recursive: true });
  template = noteFiles()[0];
  await screenshot('review-02-note-open');

  // "Show on the site" opens the note's card on the reviewed page.
  await inShadow('.card.on .close', 'function () { this.click(); return true; }');
  await until('no card on the page', async () => !(await inShadow('.card.on')));
  await pressIn("the card's show", 'article [data-action=show]');
  const shown = await until("the note's card on the page", () => inShadow('.card.on', 'function () { return this.textContent; }'));
  assert.match(shown, /The button should be orange/);

  // The card's picture opens the window's screenshot in the image viewer.
  const [file] = noteFiles();
  const { window: shot } = JSON.parse(readFileSync(path.join(siteFolder(), file), 'utf8')).screenshots;
  await pressIn("the card's screenshot", 'article figure.shot button.frame');
  assert.equal(
    await until('the screenshot opened', () => handled().find((l) => l.startsWith('fake-viewer '))),
    `fake-viewer ${path.join(siteFolder(), path.dirname(file), shot)}`
  );
});

step('sends the note to Claude, who answers it in its file', async () => {
  const [file] = noteFiles();
  await clickExactly('Send to Claude');
  const session = await until('the Claude session with the prompt', () => sessions().find((s) => s.prompt), 60_000);
  assert.match(session.prompt, /^Fix this review note on my Webflow site, Linen Works: /);
  assert.ok(session.prompt.includes(file), `the prompt names ${file}: ${session.prompt}`);
  assert.equal(session.cwd, siteFolder());
  // The stand-in Claude records its session before it answers the note in its file.
  const status = () => JSON.parse(readFileSync(path.join(siteFolder(), file), 'utf8')).status;
  await until('the note answered in its file', () => status() === 'resolved', 30_000).catch(() => {});
  assert.equal(status(), 'resolved');

  await shows('the answer announced', /Claude answered a note/, 30_000);
  await until('the note under To review', async () => (await tabs()) === 'Open 0, To review 1, Closed 0', 30_000);
  await shows('the answer on the card', new RegExp(ANSWER.slice(0, 30)));
  await shows("the card's stage", /Fixed in Webflow, not live yet: publish the site, then look at it again\./);
  await shows('the live block', /1 fix isn't live yet\./);
  await click('Hide the terminal', 5_000).catch(() => {});
  await screenshot('review-03-claude-answered');
});

step('publishes to Webflow, looks at the fix again, and verifies it', async () => {
  const before = site.lastPublished;
  await click(`Publish to ${HOST}`);
  await shows(
    'the confirmation',
    new RegExp(`Everything changed in Webflow since the last publish goes on ${HOST.replace(/\./g, '\\.')}, not only Claude's fixes\\.`)
  );
  await screenshot('review-04-publish-confirmation');
  // Cancel leaves the site as it was; asked again, Publish goes on.
  await clickExactly('Cancel');
  await until(
    'the question gone',
    async () => !(await find('the live block', '[data-live]').then((b) => b.getText())).includes('not only Claude')
  );
  assert.equal(site.lastPublished, before, 'nothing published on Cancel');
  await click(`Publish to ${HOST}`);
  await clickExactly('Publish');
  await shows('the publish done', new RegExp(`Published to ${HOST.replace(/\./g, '\\.')}`), 90_000);
  assert.notEqual(site.lastPublished, before, 'the peer was published');
  await shows('the look again done', /Looked at the fix again/, 60_000);
  await shows("the card's stage", /Looked at again: if it's right now, mark it verified\./);
  const [file] = noteFiles();
  const note = JSON.parse(readFileSync(path.join(siteFolder(), file), 'utf8'));
  assert.equal(note.after?.found, true);
  assert.ok(existsSync(path.join(siteFolder(), path.dirname(file), note.screenshots.after)));
  await screenshot('review-05-looked-again');
  // "Look at it again" looks once more: a new after-look in the file.
  await pressIn("the card's look again", 'article [data-action=verify]');
  await until(
    'a new look in the file',
    () => JSON.parse(readFileSync(path.join(siteFolder(), file), 'utf8')).after?.at > note.after.at,
    60_000
  );

  await clickExactly('Verified');
  await until('the note closed', async () => (await tabs()) === 'Open 0, To review 0, Closed 1', 30_000);
  await screenshot('review-06-iterate-closed');
});

step('exports the report', async () => {
  await click('Export a report');
  await shows('the report toast', /The report is in the site's folder/);
  const reports = path.join(siteFolder(), 'reports');
  const name = await until('the report file', () => existsSync(reports) && readdirSync(reports).find((n) => n.endsWith('.html')));
  const html = readFileSync(path.join(reports, name), 'utf8');
  assert.match(html, /The button should be orange/);
  assert.match(html, /<img src="data:image\/png;base64,/);
});

step("the card's and the bar's actions: reopen with words, reply, edit, the page size, the Trash, and closing the browser", async () => {
  const [file] = noteFiles();
  const read = () => JSON.parse(readFileSync(path.join(siteFolder(), file), 'utf8'));
  const action = (id) => pressIn(`the card's ${id}`, `article [data-action=${id}]`);
  const exactly = (label) => pressIn(`the button "${label}"`, 'button', label);
  const typeInto = async (css, words) => {
    const field = await find('the field', css);
    await driverCall('typing', async () => {
      await field.clear();
      await field.sendKeys(words);
    });
  };
  await driverCall('the Closed tab', () =>
    app.driver.executeScript(`[...document.querySelectorAll('[role=tab]')].find((t) => /^Closed/.test(t.textContent.trim())).click()`)
  );
  await action('reopen');
  await typeInto('article .reply textarea', 'Still blue on the phone.');
  await exactly('Reopen');
  await until('the note open again', async () => (await tabs()) === 'Open 1, To review 0, Closed 0');
  assert.equal(read().status, 'open');
  assert.equal(read().replies.at(-1).text, 'Still blue on the phone.');

  await action('reply');
  await typeInto('article .reply textarea', "It's the second button.");
  await exactly('Send');
  await until('the reply in the file', () => read().replies.at(-1)?.text === "It's the second button.");

  await action('edit');
  await typeInto('article textarea[aria-label="The note"]', 'The buttons should be orange');
  await exactly('Save');
  await until('the words changed in the file', () => read().note === 'The buttons should be orange');
  await shows('the new words on the card', /The buttons should be orange/);

  // "Close the note" closes it without a change; the card follows it to Closed.
  await action('close');
  await until('the note closed', async () => (await tabs()) === 'Open 0, To review 0, Closed 1');
  assert.equal(read().status, 'closed');
  assert.equal(read().replies.at(-1).text, 'Closed without a change.');

  // The page size: the reviewed page takes the phone's width.
  await exactly('Mobile');
  const width = async () => (await devtools.send('Runtime.evaluate', { expression: 'innerWidth', returnByValue: true })).result.value;
  await until("the phone's width", async () => (await width()) === 390);
  await exactly('Desktop');
  await until("the desktop's width", async () => (await width()) !== 390);

  await action('trash');
  await exactly('Keep it');
  assert.ok(existsSync(path.join(siteFolder(), file)));
  await action('trash');
  await exactly('Move to Trash');
  await shows('the Trash toast', /The note is in the Trash/);
  await until('the note gone', () => !existsSync(path.join(siteFolder(), file)));
  // With no notes left, the section shows its introduction again.
  await shows('no notes left', /Look at the site, and say what's wrong\./);

  await exactly('Close');
  await until(
    'the review closed',
    async () => !/Show the window/.test(await driverCall('the page text', () => app.driver.executeScript('return document.body.innerText')))
  );
  await screenshot('review-07-card-actions');
});

step('checks the published site in the Check section', async () => {
  await tab('check');
  await shows('the loader read', /Tarnwick 2\.0, the version Studio and its skills build for\./, 30_000);
  await shows(
    'the script addresses, without their query',
    /CDN\.Tarnwick\.test\/assets\/v2\/tarnwick\.js · \/\/cdn\.tarnwick\.test\/assets\/v2\/tarnwick\.js\b(?![?#])/
  );
  await screenshot('review-08-check');

  // The site's home page without the script: Check again reads it so, and Claude is asked to set 2.0's loader up.
  served.home = home.replace(/<script[^>]*><\/script>\n?/g, '');
  await clickExactly('Check again');
  await shows('no script now', /No Tarnwick script on the home page\./, 30_000);
  // The site's terminal of the earlier steps is stopped first (the fake Claude ended there): the question opens Claude anew.
  const terminals = () =>
    driverCall('the sessions', () => app.driver.executeScript('return window.__workbench.stores.sessions.sessions.length'));
  if ((await terminals()) > 0) await click('Stop');
  await until('no terminal left', async () => (await terminals()) === 0);
  const started = sessions().length;
  await click('Ask Claude to set it up');
  const asked = await until(
    "Claude's session with the loader prompt",
    () =>
      sessions()
        .slice(started)
        .find((s) => s.prompt),
    60_000
  );
  assert.match(
    asked.prompt,
    /^My Webflow site, Linen Works, loads no Tarnwick script on its home page, and it's built for Tarnwick 2\.0\./
  );
  assert.equal(asked.cwd, siteFolder());
  // Now on the 1.x script: the question goes into the site's Claude, which runs since.
  served.home = home
    .replace(/<script[^>]*><\/script>\n?/g, '')
    .replace('</head>', '<script src="https://cdn.tarnwick.test/assets/tarnwick.js?v=1"></script></head>');
  await clickExactly('Check again');
  await shows('the 1.x script', /Tarnwick 1\.x\. Markup built for 2\.0, by the skills or by hand, doesn't work on it/, 30_000);
  await click('Ask Claude to set it up');
  const typed = await until('the 1.x prompt typed into the running session', () =>
    logged().find((e) => e.typed?.startsWith('My Webflow site, Linen Works, still'))
  );
  assert.equal(typed.session, asked.session);
  assert.match(
    typed.typed,
    /^My Webflow site, Linen Works, still loads Tarnwick 1\.x \(https:\/\/cdn\.tarnwick\.test\/assets\/tarnwick\.js\), and it's built for Tarnwick 2\.0\./
  );
  served.home = home;
  await clickExactly('Check again');
  await shows('the script back', /Tarnwick 2\.0, the version Studio and its skills build for\./, 30_000);

  // No collections chosen yet: the collections' row leads to Setup.
  await shows('the collections row', /No collections chosen yet: Setup does it first\./);
  await clickExactly('Open Setup');
  await until(
    'the Setup section',
    async () =>
      (await driverCall('the current section', () =>
        app.driver.executeScript(`return document.querySelector('[aria-selected=true][id^=section-]')?.id`)
      )) === 'section-setup'
  );
  await tab('check');
  // The audit opens Claude's audit session on the site's folder.
  const before = sessions().length;
  await click('Audit with Claude');
  const audit = await until(
    "Claude's audit session",
    () =>
      sessions()
        .slice(before)
        .find((s) => s.prompt),
    60_000
  );
  assert.match(audit.prompt, /^Audit my Webflow site, Linen Works\b/);
  assert.equal(audit.cwd, siteFolder());
  // Its "Open folder" opens the site's folder, where the reports are saved.
  await pressIn("the audit row's Open folder", 'button', 'Open folder');
  await until('the folder opened', () => handled().includes(`fake-files ${siteFolder()}`));
});

// ---- notes Studio finds in the folder -------------------------------------------

/** Writes a note into the first note's day folder as the overlay writes one, from that note; answers its path. */
function writeNote(id, over) {
  const first = JSON.parse(readFileSync(path.join(work, 'template', path.basename(template)), 'utf8'));
  const folder = path.join(siteFolder(), path.dirname(template));
  mkdirSync(folder, { recursive: true });
  const screenshots = {};
  for (const kind of ['window', 'element']) {
    if (!first.screenshots[kind]) continue;
    screenshots[kind] = `${id}-${kind}.png`;
    copyFileSync(path.join(work, 'template', first.screenshots[kind]), path.join(folder, screenshots[kind]));
  }
  const note = { ...first, id, status: 'open', resolution: null, replies: [], sentAt: null, after: null, screenshots, ...over };
  writeFileSync(path.join(folder, `${id}.json`), JSON.stringify(note, null, 2));
  return `${path.dirname(template)}/${id}.json`;
}
const readNote = (file) => JSON.parse(readFileSync(path.join(siteFolder(), file), 'utf8'));
const answered = (cause, text) => ({
  status: 'resolved',
  resolution: { at: '2026-01-01T09:00:00.000Z', by: 'claude', text, cause, confidence: 0.9 }
});
const openTab = (name) =>
  until(`the ${name} tab`, () =>
    app.driver.executeScript(
      `const t = [...document.querySelectorAll('[role=tab]')].find((t) => t.textContent.trim().startsWith(arguments[0]));
       if (t) t.click();
       return !!t;`,
      name
    )
  );
/** Selects the row whose words are `words`. */
const selectRow = (words) =>
  until(`the row "${words}"`, () =>
    app.driver.executeScript(
      `const row = [...document.querySelectorAll('button.row')].find((r) => r.querySelector('.words')?.textContent === arguments[0]);
       if (row) row.click();
       return !!row;`,
      words
    )
  );
/** What the system clipboard holds, pasted into a field of the page as a person would. */
async function clipboard() {
  await driverCall('a paste field', () =>
    app.driver.executeScript(`
      const t = document.createElement('textarea'); t.id = 'paste-probe';
      t.style.cssText = 'position:fixed;top:0;left:0;width:40px;height:40px;z-index:99999';
      document.body.append(t); t.focus();`)
  );
  const field = await find('the paste field', '#paste-probe');
  await driverCall('a paste', () => field.sendKeys(Key.chord(Key.CONTROL, 'v')));
  return driverCall('the pasted text', () =>
    app.driver.executeScript(`const t = document.getElementById('paste-probe'); const v = t.value; t.remove(); return v;`)
  );
}
/** Hides the terminal drawer, which lies over the bar's and the card's right-hand buttons. */
const hideTerminal = () =>
  until('the terminal hidden', () =>
    app.driver.executeScript(
      `const b = document.querySelector('aside.drawer:not(.hidden) button[aria-label="Hide the terminal"]');
       if (b) b.click();
       return !b;`
    )
  );
const windowShown = async (label) =>
  (await inPage(app.driver, `async (shell, label) => shell.invoke('test_window', { label, action: 'visible' })`, label)).ok;

/** The review browser's pages, as its DevTools list them. */
async function browserPages(siteId = site.id) {
  const data = process.env.XDG_DATA_HOME ?? path.join(process.env.HOME, '.local/share');
  const file = path.join(data, 'desktop.tarnwick', 'browser-profile-iterate', siteId, 'DevToolsActivePort');
  const port = readFileSync(file, 'utf8').split('\n')[0];
  return { port, pages: (await (await fetch(`http://127.0.0.1:${port}/json/list`)).json()).filter((t) => t.type === 'page') };
}

step('the Address choice opens the site on its own domain', async () => {
  // The audit's terminal holds the Check section: it is stopped first (the site's Claude goes on).
  const kinds = () =>
    driverCall('the sessions', () => app.driver.executeScript('return window.__workbench.stores.sessions.sessions.map((s) => s.kind)'));
  await until('the audit current in the drawer', async () => (await kinds()).includes('audit'));
  await click('Stop');
  await until('the audit stopped', async () => !(await kinds()).includes('audit'));
  await tab('iterate');
  await hideTerminal();
  const choice = await find('the Address choice', 'label.address select');
  await driverCall('choosing the domain', async () => (await choice.findElement(By.css(`option[value="https://${DOMAIN}"]`))).click());
  await click('Open the site');
  const opened = await until('the review on the domain', async () =>
    (await browserPages()).pages.find((p) => p.url.startsWith(`https://${DOMAIN}/`))
  );
  assert.equal(opened.url, `https://${DOMAIN}/`);
  await clickExactly('Close');
  await driverCall('choosing the staging address', async () => (await choice.findElement(By.css(`option[value="${ORIGIN}"]`))).click());
  await click('Open the site');
  await shows('the open review', /Show the window/, 60_000);
  devtools = await attachToPage();
});

step("the notes found in the folder: an unreadable file, new notes, fixes to look at again, and Tarnwick's own causes", async () => {
  const day = path.dirname(template);
  const broken = `${day}/230000-bad0.json`;
  mkdirSync(path.join(siteFolder(), day), { recursive: true });
  writeFileSync(path.join(siteFolder(), broken), '{ "note": "The price');
  const fresh = [
    writeNote('230001-newa', { note: 'The price wraps on the phone' }),
    writeNote('230002-newb', { note: 'The footer link goes nowhere' })
  ];
  const fixed = [
    writeNote('230003-fixa', { note: 'The heading is too small', ...answered('site', 'Made the heading larger in the Designer.') }),
    writeNote('230004-fixb', { note: 'The lead is grey', ...answered('site', 'Made the lead black in the Designer.') })
  ];
  const runtime = writeNote('230005-bugs', {
    note: 'The cart count stays at zero',
    ...answered('runtime', "Tarnwick's script doesn't count the lines it adds.")
  });
  const feature = writeNote('230006-asks', {
    note: 'Show how many are left',
    ...answered('missing-feature', 'Tarnwick has no stock count to bind.')
  });
  await until('the notes read', async () => (await tabs()) === 'Open 2, To review 4, Closed 0', 60_000);
  await hideTerminal();

  // The unreadable file comes first in every tab; its card opens the file itself.
  await openTab('Open');
  await shows('the unreadable note', /Studio can't read this note[\s\S]*It isn't valid JSON/);
  await clickExactly('Show the file');
  await until('the file opened', () => handled().includes(`fake-text ${path.join(siteFolder(), broken)}`));

  // The two never sent go to the site's Claude, which runs since the Check section asked it.
  await clickExactly('Send 2 new notes to Claude');
  const typed = await until("the notes typed into the site's Claude", () =>
    logged().find((e) => e.typed?.startsWith('Fix these 2 review notes on my Webflow site, Linen Works: '))
  );
  assert.ok(
    fresh.every((f) => typed.typed.includes(f)),
    `the prompt names ${fresh.join(' and ')}: ${typed.typed}`
  );
  await until('both marked sent in their files', () => fresh.every((f) => readNote(f).sentAt));
  await hideTerminal();

  // Published since Claude answered them: both are looked at again on the site.
  await openTab('To review');
  await shows('the fixes to look at', /2 fixes are live: look at them again\./);
  await clickExactly('Look at them again');
  await until('both looked at again in their files', () => fixed.every((f) => readNote(f).after?.at), 90_000);

  // Tarnwick's own: the report goes to the clipboard and the chat opens.
  for (const [file, label] of [
    [runtime, 'Send to Tarnwick'],
    [feature, 'Ask Tarnwick for it']
  ]) {
    await selectRow(readNote(file).note);
    // A person's click, which the clipboard takes, away from the toasts.
    const b = await find(`"${label}"`, `article button[data-action=report]`);
    await driverCall(`"${label}" into view`, () => app.driver.executeScript("arguments[0].scrollIntoView({ block: 'center' })", b));
    assert.equal(await driverCall('its label', () => b.getText()), label);
    await driverCall(`a click on "${label}"`, () => b.click());
    await until('the chat window shown', async () => (await windowShown('chat')) === true);
    await inPage(app.driver, `async (shell) => shell.invoke('test_window', { label: 'chat', action: 'close' })`);
    await until('the chat window hidden', async () => (await windowShown('chat')) === false);
    const report = await clipboard();
    assert.ok(report.includes(readNote(file).note), `the report on the clipboard: ${report}`);
  }
});

step("with Claude Code not set up, the card's, the audit's and the notice's actions open the Claude Code panel", async () => {
  const entry = () =>
    driverCall('the Claude Code entry', () => app.driver.executeScript(`document.querySelector('button.entry[aria-pressed]').click()`));
  const panelOpen = () =>
    driverCall('the Claude Code panel', () =>
      app.driver.executeScript(`return document.querySelector('button.entry[aria-pressed]').getAttribute('aria-pressed') === 'true'`)
    );
  const detail = (key) =>
    driverCall('a readiness step', () =>
      app.driver.executeScript(`return document.querySelector('[data-step="${key}"] .detail')?.textContent.trim() ?? ''`)
    );
  /** Claude Code as the fake now reports it, read again from the panel's "Check again". */
  const recheck = async (what, key, pattern) => {
    await tab('iterate');
    await entry();
    await until('the panel open', panelOpen);
    await click('Check again');
    await until(what, async () => pattern.test(await detail(key)), 60_000);
    await entry();
    await until('the panel closed', async () => !(await panelOpen()));
  };
  /** `press` opens the panel; it is closed again after. */
  const opensPanel = async (press) => {
    await press();
    await until('the Claude Code panel open', panelOpen);
    await entry();
    await until('the panel closed', async () => !(await panelOpen()));
  };
  // The unreadable note is no JSON to read.
  const [open] = noteFiles().filter((f) => !f.endsWith('-bad0.json') && readNote(f).status === 'open');
  const ready = readFileSync(config, 'utf8');

  for (const [state, over, key, pattern, card, label] of [
    ['not signed in', { auth: { loggedIn: false } }, 'signin', /^Not signed in/, 'setup', 'Set up Claude Code'],
    ['no skills', { auth: JSON.parse(ready).auth, plugins: [] }, 'skills', /^Not installed/, 'skills', 'Install the skills']
  ]) {
    configure(over);
    await recheck(state, key, pattern);
    await openTab('Open');
    await selectRow(readNote(open).note);
    await opensPanel(() => pressIn(`the card's ${label}`, `article [data-action=${card}]`));
    await tab('check');
    await opensPanel(() => clickExactly(label));
  }

  // Skills from before Iterate: the notice asks for the update.
  configure({ plugins: [{ id: 'tarnwick@tarnwick', version: '2.0.0-beta.10', enabled: true }] });
  await recheck('the old skills', 'skills', /2\.0\.0-beta\.10/);
  await shows('the skills notice', /Update Tarnwick's skills for Iterate/);
  await opensPanel(() => clickExactly('Open Claude Code'));
  writeFileSync(config, ready);
  await recheck('the skills of today', 'skills', /^(?![\s\S]*beta\.10)/);
});

// ---- an Astro site ----------------------------------------------------------------

const astro = {
  id: 'asreview',
  name: 'Stoneware Review',
  platform: 'astro',
  status: 'code',
  plan: 'basic',
  domain: 'stoneware',
  siteUrl: 'https://stoneware.example.com'
};

step('on an Astro site, a fix in the code offers "Put it online" and "See it in the dev server"', async () => {
  devtools?.close();
  await bounded(app.stop(), 20_000, 'the app to stop');
  app = null;
  resetAppData();
  // The project, and an npm whose dev server serves the site's pages on the loopback port Astro uses.
  const project = path.join(process.env.HOME, 'Tarnwick Studio', astro.name, 'astro');
  rmSync(path.dirname(project), { recursive: true, force: true });
  mkdirSync(project, { recursive: true });
  writeFileSync(path.join(project, 'package.json'), JSON.stringify({ name: 'stoneware', private: true }));
  writeFileSync(path.join(project, 'package-lock.json'), '{}\n');
  writeFileSync(
    path.join(bin, 'npm'),
    `#!/bin/sh\nif [ "$1 $2" = "run dev" ]; then exec ${process.execPath} -e "require('node:http').createServer((q, s) => { s.writeHead(200, { 'content-type': 'text/html' }); s.end('<h1>About</h1>'); }).listen(4321, '127.0.0.1', () => console.log('  Local    http://localhost:4321/'))"; fi\n`
  );
  chmodSync(path.join(bin, 'npm'), 0o755);
  // Claude fixed it in the code; the site was never deployed since.
  const day = path.join(path.dirname(project), 'notes', '2026-12-18');
  mkdirSync(day, { recursive: true });
  const first = JSON.parse(readFileSync(path.join(work, 'template', path.basename(template)), 'utf8'));
  writeFileSync(
    path.join(day, '090000-astr.json'),
    JSON.stringify({
      ...first,
      id: '090000-astr',
      site: { id: astro.id, name: astro.name },
      url: 'https://stoneware.example.com/about',
      note: 'The heading is too small',
      screenshots: { window: null, element: null },
      ...answered('site', 'Made the heading larger in src/pages/about.astro.')
    })
  );

  app = await startApp({
    env: { SHELL: path.join(root, 'tests/peers/login-shell/login-shell'), LOGIN_SHELL_PATH: `${bin}:/usr/bin:/bin` }
  });
  await waitReady(app.driver);
  const set = await inPage(app.driver, `(shell, p) => shell.invoke('test_review_browser', { path: p })`, path.join(bin, 'review-browser'));
  assert.ok('ok' in set, JSON.stringify(set));
  await writeFixtureSites(app.driver, [astro]);
  await driverCall('the workbench', () => app.driver.get('tarnwick://localhost/app'));
  await waitReady(app.driver);
  await click(astro.name);
  await tab('iterate');
  await shows("the card's stage", /Fixed in the code, not online yet: put the site online, or check it in the dev server\./, 30_000);
  await shows('the live block', /1 fix in the code isn't online yet\./);

  // "Put it online", in the live block and on the card, goes to Deploy.
  const section = () =>
    driverCall('the current section', () =>
      app.driver.executeScript(`return document.querySelector('[aria-selected=true][id^=section-]')?.id`)
    );
  for (const css of ['[data-live] button', 'article [data-action=online]']) {
    await pressIn(`"Put it online" (${css})`, css, 'Put it online');
    await until('the Deploy section', async () => (await section()) === 'section-deploy');
    await tab('iterate');
  }

  // The dev server starts, and the review opens on the note's page there.
  await pressIn("the card's dev server", 'article [data-action=dev]');
  await shows('the dev server starting', /Starting the dev server…/);
  const page = await until(
    'the note page in the dev server',
    async () => (await browserPages(astro.id).catch(() => ({ pages: [] }))).pages.find((p) => p.url.startsWith('http://localhost:4321/')),
    90_000
  );
  assert.equal(page.url, 'http://localhost:4321/about');
});
