// The terminal drawer in the real window on a fixture site: a login shell
// that types and prints (a flood too), links that open only with Control held, the end
// of a shell, hiding without closing or shrinking the shell, a dev server
// heard while the drawer is hidden, and two tabs that switch.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { chmodSync, existsSync, mkdirSync, mkdtempSync, readFileSync, writeFileSync } from 'node:fs';
import { execFile } from 'node:child_process';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { promisify } from 'node:util';
import { By, Key, Origin } from 'selenium-webdriver';
import { startApp, waitReady, resetAppData, writeFixtureSites, waitFor } from './app.mjs';

const run = promisify(execFile);
const work = mkdtempSync(path.join(tmpdir(), 'terminal-e2e-'));
const bin = path.join(work, 'bin');
const browserLog = path.join(work, 'browser.log');
const site = { id: 'as-1', name: 'Stoneware Studio', platform: 'astro', status: 'code', plan: 'basic', domain: 'stoneware' };

let app;
let owner;
let home;

const script = (body, ...args) => app.driver.executeScript(body, ...args);
const sessions = () => script('return window.__workbench.stores.sessions.sessions.map((s) => s.id)');
const tabs = () => script(`return [...document.querySelectorAll('[aria-label=Terminals] [role=tab]')].map((t) => t.textContent.trim())`);

/** The session's screen and scroll-back as text, one line a row (null until its terminal exists). */
const screen = (id) =>
  script(
    `const t = document.querySelector('[data-session="' + arguments[0] + '"] .host')?.terminal;
     if (!t) return null;
     const b = t.buffer.active, rows = [];
     for (let i = 0; i < b.length; i++) rows.push(b.getLine(i).translateToString(true));
     return rows.join('\\n');`,
    id
  );

/** Waits until the rows drawn on the session's screen are the rows of its buffer that the screen shows. */
async function drawnAsBuffer(id, when) {
  const compare = () =>
    script(
      `const host = document.querySelector('[data-session="' + arguments[0] + '"] .host'), t = host.terminal, b = t.buffer.active;
       const drawn = [...host.querySelectorAll('.xterm-rows > div')].map((r) => r.textContent.replace(/\\u00a0/g, ' ').trimEnd());
       const buffer = [];
       for (let y = b.viewportY; y < b.viewportY + t.rows; y++) buffer.push((b.getLine(y)?.translateToString(true) ?? '').trimEnd());
       return { drawn, buffer, bottom: b.viewportY === b.baseY };`,
      id
    );
  let last;
  try {
    await waitFor(
      `the screen drawn as its buffer ${when}`,
      async () => {
        last = await compare();
        return last.bottom && JSON.stringify(last.drawn) === JSON.stringify(last.buffer);
      },
      5000
    );
  } catch (error) {
    assert.fail(`${error.message}: ${JSON.stringify(last)}`);
  }
}

async function typeInto(id, text) {
  const input = await app.driver.findElement(By.css(`[data-session="${id}"] .xterm-helper-textarea`));
  await input.sendKeys(text, Key.ENTER);
}

/** Opens a session of the site through the store, as the site's actions do; answers its id. */
async function open(kind, options = {}) {
  const before = await sessions();
  await script(
    `window.__workbench.stores.sessions.open(arguments[0], arguments[1], arguments[2], false, arguments[3])`,
    owner,
    home,
    kind,
    options
  );
  return waitFor(`the ${kind} session`, async () => (await sessions()).find((id) => !before.includes(id)));
}

/** Types a command and waits for a marker it prints, so that what came before has been drawn. */
async function runIn(id, command, ms = 15000) {
  const mark = `done-${Math.random().toString(36).slice(2, 8)}`;
  await typeInto(id, `${command}; echo ${mark.slice(0, 4)}''${mark.slice(4)}`);
  await waitFor(`"${command}"`, async () => (await screen(id))?.split('\n').some((l) => l.trim() === mark), ms);
  return screen(id);
}

before(async () => {
  // A fake browser takes https addresses; a fake npm plays a dev server.
  const apps = path.join(process.env.XDG_DATA_HOME ?? path.join(process.env.HOME, '.local/share'), 'applications');
  mkdirSync(apps, { recursive: true });
  mkdirSync(bin, { recursive: true });
  const browser = path.join(work, 'fake-browser');
  writeFileSync(browser, `#!/bin/sh\nprintf '%s\\n' "$1" >> '${browserLog}'\n`);
  chmodSync(browser, 0o755);
  writeFileSync(
    path.join(apps, 'fake-browser.desktop'),
    `[Desktop Entry]\nType=Application\nName=Fake Browser\nExec=${browser} %u\nMimeType=x-scheme-handler/https;\n`
  );
  await run('xdg-mime', ['default', 'fake-browser.desktop', 'x-scheme-handler/https']);
  writeFileSync(
    path.join(bin, 'npm'),
    `#!/bin/sh\nif [ "$1 $2" = "run dev" ]; then sleep 1; printf '  \\033[32m\\342\\224\\203\\033[39m Local    \\033[1mhttp://localhost:4321/\\033[22m\\n'; exec sleep 600; fi\n`
  );
  chmodSync(path.join(bin, 'npm'), 0o755);
  // The login shell: bash without the system profile, which would set its own PATH.
  const shell = path.join(bin, 'login-bash');
  writeFileSync(shell, '#!/bin/sh\nexec /bin/bash --noprofile --norc -i\n');
  chmodSync(shell, 0o755);

  resetAppData();
  app = await startApp({ env: { SHELL: path.join(bin, 'login-bash'), PATH: `${bin}:${process.env.PATH}`, PS1: '$ ' } });
  await waitReady(app.driver);
  home = await writeFixtureSites(app.driver, [site]);
  await app.driver.get('tarnwick://localhost/app');
  await waitReady(app.driver);
  const folder = await waitFor('the site', () => script('return window.__workbench?.focusOwner ?? null'));
  owner = { path: folder, title: site.name };
});
after(async () => app && (await app.stop()));

test('a shell session types, prints and links: Control-click opens the trimmed address of a wrapped link, a plain click nothing', async () => {
  const id = await open('shell');
  assert.equal(await script('return document.querySelector(".drawer .title").textContent'), site.name);
  assert.match(await runIn(id, 'echo $((6 * 7))'), /^42$/m);
  // Far more output than a pane sends before the page acknowledges what it
  // drew: the rest follows as the terminal draws it.
  assert.match(await runIn(id, `head -c 3000000 /dev/zero | tr '\\0' y; echo; echo af''ter`, 120000), /^after$/m);
  // A flood of short lines arrives whole and in order: the scroll-back ends with its last lines, each once.
  const numbers = (await runIn(id, 'seq 1 200000', 120000))
    .split('\n')
    .filter((l) => /^\d+$/.test(l))
    .map(Number);
  assert.ok(numbers.length > 5000, `${numbers.length} lines`);
  assert.equal(numbers.at(-1), 200000);
  assert.ok(
    numbers.every((n, i) => i === 0 || n === numbers[i - 1] + 1),
    'a line lost or out of order'
  );
  // A flood is drawn less often than it is parsed, and its scrolls are told
  // once per piece: what ends on the screen is still the buffer's last rows,
  // after a flood and after one inside a scroll region alike; a selection is
  // drawn, and taken away again.
  await drawnAsBuffer(id, 'after a flood');
  await runIn(id, `clear; printf '\\033[3;8r\\033[8;1H'; seq 1 30000; printf '\\033[r'`, 120000);
  await drawnAsBuffer(id, 'after a flood in a scroll region');
  const selected = () =>
    script(`return document.querySelector('[data-session="' + arguments[0] + '"] .xterm-selection').childElementCount`, id);
  await script(`document.querySelector('[data-session="' + arguments[0] + '"] .host').terminal.selectAll()`, id);
  await waitFor('the selection drawn', async () => (await selected()) > 0);
  await script(`document.querySelector('[data-session="' + arguments[0] + '"] .host').terminal.clearSelection()`, id);
  await waitFor('the selection taken away', async () => (await selected()) === 0);

  // A typed key's echo is drawn as soon as it is parsed: with the page's
  // animation frames held back, when the emulator would otherwise draw it,
  // the echo still reaches the screen's rows.
  await runIn(id, 'clear');
  const echoed = await app.driver.executeAsyncScript(
    `const done = arguments[arguments.length - 1];
     const host = document.querySelector('[data-session="' + arguments[0] + '"] .host'), t = host.terminal;
     const frames = window.requestAnimationFrame;
     window.requestAnimationFrame = () => 0;
     const rows = () => host.querySelector('.xterm-rows').textContent;
     const finish = (result) => { window.requestAnimationFrame = frames; clearTimeout(timer); sub.dispose(); t.input('\\u0015'); done(result); };
     const sub = t.onRender(() => { if (rows().includes('q')) finish('drawn'); });
     const timer = setTimeout(() => finish(t.buffer.active.getLine(t.buffer.active.baseY + t.buffer.active.cursorY).translateToString(true).includes('q') ? 'parsed, not drawn' : 'no echo'), 20000);
     t.input('q');`,
    id
  );
  assert.equal(echoed, 'drawn');

  const tail = 'x'.repeat(90);
  const url = `https://example.com/docs/${tail}/end`;
  await runIn(id, `clear; echo "see ${url}."`);
  // The address wraps over two rows or more: click on a cell of its second row.
  const at = await script(
    `const host = document.querySelector('[data-session="' + arguments[0] + '"] .host'), t = host.terminal, b = t.buffer.active;
     let row = -1;
     for (let i = 0; i < b.length; i++) if (b.getLine(i).translateToString(true).startsWith('see https://')) { row = i; break; }
     const r = host.querySelector('.xterm-screen').getBoundingClientRect();
     const w = r.width / t.cols, h = r.height / t.rows;
     return { x: Math.round(r.left + w * 3.5), y: Math.round(r.top + h * (row + 1 - b.viewportY + 0.5)), wrapped: b.getLine(row + 1).isWrapped };`,
    id
  );
  assert.equal(at.wrapped, true);
  const hovering = () => script('return !!document.querySelector(".screen.shown .xterm-cursor-pointer")');
  await app.driver
    .actions({ async: true })
    .move({ x: at.x - 8, y: at.y, origin: Origin.VIEWPORT })
    .move({ x: at.x, y: at.y, origin: Origin.VIEWPORT })
    .perform();
  await waitFor('the link under the pointer', hovering);
  await app.driver.actions({ async: true }).click().perform();
  await app.driver.actions({ async: true }).keyDown(Key.CONTROL).click().keyUp(Key.CONTROL).perform();
  await waitFor('the browser', () => existsSync(browserLog) && readFileSync(browserLog, 'utf8').length > 0);
  // A plain click came first: had it opened anything, it would stand before the address.
  assert.deepEqual(readFileSync(browserLog, 'utf8').split('\n').filter(Boolean), [url]);
});

test('hiding the drawer neither closes nor shrinks the shell, and a dev server is heard while it is hidden', async () => {
  const [shellId] = await sessions();
  await runIn(shellId, `trap 'echo "winch $(stty size)"' WINCH`);
  const sizeOf = (text) =>
    text
      .split('\n')
      .filter((l) => /^\d+ \d+$/.test(l.trim()))
      .pop();
  const size = sizeOf(await runIn(shellId, 'stty size'));
  await app.driver.findElement(By.css('button[aria-label="Hide the terminal"]')).click();
  await waitFor('the drawer hidden', () => script('return getComputedStyle(document.querySelector(".drawer")).display === "none"'));
  // Two frames for the size observers to see the hidden box.
  await script('return new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(() => r(true))))');
  await script('window.__workbench.stores.sessions.show()');
  const after = await runIn(shellId, 'stty size');
  assert.equal(sizeOf(after), size);
  assert.doesNotMatch(after, /^winch \d/m);

  const devId = await open('dev');
  await script('window.__workbench.stores.sessions.hide()');
  await waitFor('the dev address', () => script('return window.__workbench.stores.sessions.devUrl(arguments[0])', owner.path));
  assert.equal(await script('return window.__workbench.stores.sessions.devUrl(arguments[0])', owner.path), 'http://localhost:4321');
  assert.equal(await script('return getComputedStyle(document.querySelector(".drawer")).display'), 'none');
  // The shell lived through it all; its size changed only with the tab row that the second session brought.
  await script('window.__workbench.stores.sessions.show(); window.__workbench.stores.sessions.activate(arguments[0])', shellId);
  const sizes = [...(await runIn(shellId, 'stty size')).matchAll(/^winch (\d+) (\d+)/gm)].map((m) => [Number(m[1]), Number(m[2])]);
  assert.ok(
    sizes.every(([rows, cols]) => rows > 10 && cols > 20),
    JSON.stringify(sizes)
  );
  assert.deepEqual(await sessions(), [shellId, devId]);
});

test('two sessions give two tabs that switch; exit shows the end-of-shell line and removes the tab', async () => {
  const [shellId, devId] = await sessions();
  assert.deepEqual(await tabs(), ['Dev server', 'Terminal']);
  await app.driver.findElement(By.xpath("//*[@aria-label='Terminals']//button[contains(., 'Dev server')]")).click();
  await waitFor('the dev tab shown', () =>
    script('return document.querySelector(".screen.shown")?.dataset.session === arguments[0]', devId)
  );
  await app.driver.findElement(By.xpath("//*[@aria-label='Terminals']//button[contains(., 'Terminal')]")).click();
  await waitFor('the shell tab shown', () =>
    script('return document.querySelector(".screen.shown")?.dataset.session === arguments[0]', shellId)
  );

  // Hold the close that the shell's end asks for, to read the screen first.
  await script(`const s = window.__workbench.stores.sessions, close = s.close.bind(s);
    s.close = (id) => { window.__release = () => { s.close = close; close(id); }; };`);
  await typeInto(shellId, 'exit');
  await waitFor('the end-of-shell line', async () => /\[the shell has ended\]/.test((await screen(shellId)) ?? ''));
  await script('window.__release()');
  await waitFor('the tab gone', async () => (await tabs()).length === 0 && (await sessions()).join() === devId);
  assert.equal(await script('return document.querySelectorAll(".drawer .screen").length'), 1);
});

test('a pane that cannot open shows the reason in its panel', async () => {
  const already = await sessions();
  const made = [];
  for (let i = 1; made.length + already.length < 9; i++) {
    const path = `${owner.path}/extra-${i}`;
    await script(`window.__workbench.stores.sessions.open(arguments[0], arguments[1], 'shell', false)`, { path, title: path }, home);
    made.push(`${path}#shell`);
  }
  const last = await waitFor('the ninth session', async () => (await sessions()).find((id) => id.startsWith(made[made.length - 1])));
  await waitFor('the reason', async () => /too many terminals open/.test((await screen(last)) ?? ''));
  await script('const s = window.__workbench.stores.sessions; for (const x of [...s.sessions]) s.close(x.id);');
  await waitFor('the drawer gone', () => script('return document.querySelector(".drawer") === null'));
});
