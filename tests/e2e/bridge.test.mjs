// The real application window: own pages from the embedded table, the page
// interface and its command bridge, channels, events and the reopen paths.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFile, spawn } from 'node:child_process';
import { promisify } from 'node:util';
import { setTimeout as sleep } from 'node:timers/promises';
import { startApp, waitFor, waitReady, inPage, testBinary } from './app.mjs';

const run = promisify(execFile);
let app;

before(async () => {
  app = await startApp();
  await waitReady(app.driver);
});
after(async () => app && (await app.stop()));

test('own pages load their module scripts; unknown paths get the start page', async () => {
  const { driver } = app;
  for (const [path, heading] of [
    ['/', null],
    ['/app', 'Workbench'],
    ['/login', null],
    ['/app/some/deep/path', null]
  ]) {
    await driver.get(`tarnwick://localhost${path}`);
    await waitReady(driver);
    if (heading) {
      // The page draws its heading once its first data is in, a moment after it is ready.
      const h1 = () => driver.executeScript('return document.querySelector("h1")?.textContent ?? null');
      await waitFor('the heading', async () => (await h1()) !== null, 10000).catch(() => {});
      assert.equal(await h1(), heading, path);
    }
  }
  await driver.get('tarnwick://localhost/');
  await waitReady(driver);
});

test('icons are one stored file; HTML comes without a content security policy', async () => {
  const r = await inPage(
    app.driver,
    `async () => {
    const digest = async (u) => {
      const b = await (await fetch(u)).arrayBuffer();
      return Array.from(new Uint8Array(await crypto.subtle.digest('SHA-256', b))).join(',');
    };
    const page = await fetch('/');
    return {
      same: (await digest('/favicon.png')) === (await digest('/icons/icon.png')),
      csp: page.headers.get('content-security-policy'),
      type: page.headers.get('content-type'),
      status: page.status,
    };
  }`
  );
  assert.deepEqual(r.ok, { same: true, csp: null, type: 'text/html', status: 200 });
});

test('command round trips on every kind, errors as plain text', async () => {
  const r = await inPage(
    app.driver,
    `async (shell) => {
    const echo = await shell.invoke('test_echo', { a: [1, 'x'], extra: true });
    const quick = await shell.invoke('test_thread_quick', { value: 1 });
    const task = await shell.invoke('test_thread_task', { value: 2 });
    const blocking = await shell.invoke('test_thread_blocking', { value: 3 });
    const errors = [];
    for (const [name, args] of [
      ['test_fail', { message: 'It broke.' }],
      ['test_thread_quick', { value: 70000 }],
      ['test_thread_task', { value: 'one' }],
      ['test_thread_quick', {}],
      ['Test_echo', {}],
      ['no_such_command', {}],
      ['x', {}],
      ['nofacility.op', {}],
    ]) {
      try { await shell.invoke(name, args); errors.push('resolved'); }
      catch (e) { errors.push(typeof e === 'string' ? e : 'not text: ' + e); }
    }
    return { echo, quick, task, blocking, errors };
  }`
  );
  const { echo, quick, task, blocking, errors } = r.ok;
  assert.deepEqual(echo, { a: [1, 'x'], extra: true, window: 'main' });
  assert.deepEqual([quick.value, task.value, blocking.value], [1, 2, 3]);
  assert.notEqual(quick.thread, task.thread);
  assert.notEqual(task.thread, blocking.thread);
  assert.equal(errors[0], 'It broke.');
  assert.match(errors[1], /`value`.*`test_thread_quick`/);
  assert.match(errors[2], /`value`.*`test_thread_task`/);
  assert.match(errors[3], /`value`.*`test_thread_quick`/);
  assert.equal(errors[4], 'Command Test_echo not found');
  assert.equal(errors[5], 'Command no_such_command not found');
  assert.equal(errors[6], 'Command x not found');
  assert.equal(errors[7], 'Command nofacility.op not allowed by ACL');
});

test('messages without the secret are refused unread; the bridge keeps working', async () => {
  const r = await inPage(
    app.driver,
    `async (shell) => {
    const port = window.webkit.messageHandlers.__shell_bridge;
    const out = [];
    for (const message of [
      42,
      'not json',
      '[1,2]',
      JSON.stringify({ secret: 'guess', name: 'test_echo', args: {} }),
      JSON.stringify({ name: 'test_echo', args: {} }),
      '['.repeat(20 * 1024 * 1024),
      'x'.repeat(65 * 1024 * 1024),
    ]) {
      try { const reply = await port.postMessage(message); out.push(reply?.error ?? 'resolved'); }
      catch (e) { out.push('rejected: ' + String(e.message ?? e)); }
    }
    out.push(await shell.invoke('test_echo', { still: 'alive' }));
    return out;
  }`
  );
  const out = r.ok;
  assert.match(out[0], /malformed/);
  for (const i of [1, 2, 3, 4, 5]) assert.equal(out[i], 'The call was refused.', `message ${i}`);
  assert.equal(out[6], 'The call is too large.');
  assert.deepEqual(out[7], { still: 'alive', window: 'main' });
});

// The page's own calls, with the text the page interface posts captured on
// its way out (script in the page can do that; it gains nothing the page
// interface does not already give it).
test('calls are read whole and within bounds: nesting, NUL bytes', async () => {
  const r = await inPage(
    app.driver,
    `async (shell) => {
    const nest = (levels) => { let v = 1; for (let i = 1; i < levels; i++) v = [v]; return { a: v }; };
    const outcome = (p) => p.then((v) => ({ ok: v }), (e) => ({ err: typeof e === 'string' ? e : 'not text: ' + e }));
    const out = {
      atLimit: await outcome(shell.invoke('test_echo', nest(32))),
      pastLimit: await outcome(shell.invoke('test_echo', nest(33))),
      nulName: await outcome(shell.invoke('test_echo\\u0000tail', {})),
    };
    const stringify = JSON.stringify;
    let body;
    JSON.stringify = (...a) => (body = stringify(...a));
    try { await shell.invoke('test_echo', { n: 1 }); } finally { JSON.stringify = stringify; }
    const port = window.webkit.messageHandlers.__shell_bridge;
    // Deeper than the page's own JSON.stringify goes: the text by hand.
    const prefix = body.slice(0, body.indexOf('",') + 2);
    const deep = '['.repeat(87500) + ']'.repeat(87500);
    out.veryDeep = { err: (await port.postMessage(prefix + '"name":"test_echo","args":{"a":' + deep + '}}')).error };
    out.trailing = (await port.postMessage(body + '\\u0000garbage')).error ?? 'answered';
    out.plain = JSON.parse(await port.postMessage(body));
    out.alive = await shell.invoke('test_echo', { still: 'alive' });
    return out;
  }`
  );
  const out = r.ok;
  let depth = 0;
  for (let v = out.atLimit.ok; v && typeof v === 'object'; v = Array.isArray(v) ? v[0] : v.a) depth++;
  assert.equal(depth, 32);
  const tooDeep = "The call's arguments nest more than 32 levels deep.";
  assert.deepEqual([out.pastLimit, out.veryDeep], [{ err: tooDeep }, { err: tooDeep }]);
  assert.deepEqual(out.nulName, { err: 'Command test_echo\u0000tail not found' });
  assert.equal(out.trailing, 'The call is malformed: expected a JSON object.');
  assert.deepEqual(out.plain, { n: 1, window: 'main' });
  assert.deepEqual(out.alive, { still: 'alive', window: 'main' });
});

test('an iframe inside an own page has no page interface and cannot call', async () => {
  const { driver } = app;
  await driver.executeScript(`
    const f = document.createElement('iframe');
    f.id = 'probe';
    f.srcdoc = '<p>inner</p>';
    document.body.appendChild(f);`);
  await waitFor(
    'the probe frame to load',
    async () => driver.executeScript('return document.getElementById("probe").contentDocument?.readyState === "complete"'),
    5000
  );
  await driver.switchTo().frame(await driver.findElement({ id: 'probe' }));
  const r = await driver.executeAsyncScript(`
    const done = arguments[0];
    const port = window.webkit && window.webkit.messageHandlers.__shell_bridge;
    const has = typeof window.__shell;
    if (!port) return done({ has, call: 'no port' });
    port.postMessage(JSON.stringify({ secret: '', name: 'test_echo', args: {} }))
      .then((reply) => done({ has, call: reply?.error ?? 'resolved' }), (e) => done({ has, call: String(e.message) }));`);
  await driver.switchTo().defaultContent();
  await driver.executeScript('document.getElementById("probe").remove()');
  assert.equal(r.has, 'undefined');
  assert.ok(r.call === 'no port' || r.call === 'The call was refused.', r.call);
});

test('the main window stays on its own pages (a dropped file or a link does not navigate it)', async () => {
  const { driver } = app;
  for (const target of ['file:///etc/hostname', 'https://127.0.0.1:9/', 'data:text/html,hi']) {
    await driver.executeScript(`location.href = ${JSON.stringify(target)}`);
    // A refused navigation leaves no trace to wait for; one let through
    // would have moved the page well within this while.
    await sleep(500);
    assert.equal(await driver.executeScript('return location.origin'), 'tarnwick://localhost', target);
  }
});

test('10,000 channel messages arrive in order', async () => {
  const r = await inPage(
    app.driver,
    `async (shell) => new Promise((resolve, reject) => {
    const got = [];
    const channel = new shell.Channel((m) => {
      if (m === 'done') resolve({ count: got.length, ordered: got.every((v, i) => v === i) });
      else got.push(m);
    });
    shell.invoke('test_flood', { count: 10000, onMessage: channel }).catch(reject);
  })`
  );
  assert.deepEqual(r.ok, { count: 10000, ordered: true });
});

test('one event reaches many listeners with one shared payload; a page holds at most 512 listeners', async () => {
  const sent = await inPage(
    app.driver,
    `async (shell) => {
    const payloads = (window.__payloads = []);
    const ids = (window.__ids = []);
    for (let i = 0; i < 300; i++) {
      const channel = new shell.Channel((m) => payloads.push(m.payload));
      ids.push(await shell.invoke('event.listen', { event: 'big', handler: channel }));
    }
    window.__big = { text: 'p'.repeat(2 * 1024 * 1024), list: [1, 2, 3] };
    await shell.invoke('event.emit', { event: 'big', payload: window.__big });
  }`
  );
  assert.ok('ok' in sent, JSON.stringify(sent));
  // Short of 300, the comparison below tells how many came.
  await waitFor('the event at every listener', () => app.driver.executeScript('return window.__payloads.length >= 300'), 10000).catch(
    () => {}
  );
  const r = await inPage(
    app.driver,
    `async (shell) => {
    const { __payloads: payloads, __ids: ids, __big: big } = window;
    delete window.__payloads;
    delete window.__ids;
    delete window.__big;
    const shared = payloads.every((p) => p === payloads[0]);
    const whole = payloads[0]?.text.length === big.text.length && payloads[0].list.length === 3;
    // The page's own listeners count too: add until the refusal.
    let refusal = null;
    while (refusal === null && ids.length < 600) {
      try { ids.push(await shell.invoke('event.listen', { event: 'other', handler: new shell.Channel(() => {}) })); }
      catch (e) { refusal = e; }
    }
    await shell.invoke('event.unlisten', { event: 'big', id: ids[0] });
    const again = await shell.invoke('event.listen', { event: 'other', handler: new shell.Channel(() => {}) });
    for (const id of ids.slice(1)) {
      await shell.invoke('event.unlisten', { event: 'big', id });
      await shell.invoke('event.unlisten', { event: 'other', id });
    }
    await shell.invoke('event.unlisten', { event: 'other', id: again });
    return { received: payloads.length, shared, whole, refusal, again: typeof again, added: ids.length };
  }`
  );
  assert.deepEqual(r.ok, {
    received: 300,
    shared: true,
    whole: true,
    refusal: 'The page already has 512 event listeners, the most it may hold; remove some before adding more.',
    again: 'number',
    added: r.ok.added
  });
  assert.ok(r.ok.added > 500 && r.ok.added <= 512, `${r.ok.added} listeners before the refusal`);
});

test('a hidden window runs its timers as often as a shown one', async (t) => {
  const r = await inPage(
    app.driver,
    `async (shell) => {
    // The ticks of a 50 ms interval while a 2 s time-out runs.
    const ticks = async () => {
      let n = 0;
      const timer = setInterval(() => n++, 50);
      await new Promise((r) => setTimeout(r, 2000));
      clearInterval(timer);
      return n;
    };
    const shown = await ticks();
    await shell.invoke('test_window', { label: 'main', action: 'hide' });
    const hidden = await ticks();
    await shell.invoke('test_window', { label: 'main', action: 'show' });
    return { shown, hidden };
  }`
  );
  // A page whose timers are held back while hidden runs them once a second
  // at most: a tenth as often, or less. A busy machine slows both alike.
  t.diagnostic(`ticks in 2 s: ${r.ok.shown} shown, ${r.ok.hidden} hidden`);
  assert.ok(r.ok.hidden * 2 >= r.ok.shown, `ticks shown and hidden: ${JSON.stringify(r.ok)}`);
});

/**
 * The app-reopen events that `action` brings, `expected` of them awaited;
 * then an event the page sends itself, which comes after any other the
 * program had sent by then. Answers the count and the windows.
 */
async function collectReopens(action, expected) {
  const { driver } = app;
  await inPage(
    driver,
    `async (shell) => {
    window.__reopens = 0;
    window.__settled = false;
    const reopens = new shell.Channel((m) => { if (m.event === 'app-reopen') window.__reopens++; });
    const settled = new shell.Channel(() => { window.__settled = true; });
    window.__reopenListeners = [
      ['app-reopen', await shell.invoke('event.listen', { event: 'app-reopen', handler: reopens })],
      ['test-settled', await shell.invoke('event.listen', { event: 'test-settled', handler: settled })],
    ];
  }`
  );
  await action();
  await waitFor(`${expected} app-reopen`, () => driver.executeScript(`return window.__reopens >= ${expected}`));
  await inPage(driver, `async (shell) => shell.invoke('event.emit', { event: 'test-settled', payload: null })`);
  await waitFor('the event the page sent itself', () => driver.executeScript('return window.__settled'));
  return inPage(
    driver,
    `async (shell) => {
    for (const [event, id] of window.__reopenListeners) await shell.invoke('event.unlisten', { event, id });
    return { reopens: window.__reopens, windows: await shell.invoke('test_windows', {}) };
  }`
  );
}

test('a second launch brings the running window back: one window, one app-reopen', async () => {
  await inPage(app.driver, `(shell) => shell.invoke('test_window', { label: 'main', action: 'hide' })`);
  const r = await collectReopens(async () => {
    const second = spawn(testBinary, [], { stdio: 'ignore' });
    const code = await new Promise((res) => second.once('exit', res));
    assert.equal(code, 0);
  }, 1);
  assert.deepEqual(r.ok, { reopens: 1, windows: ['main'] });
  const visible = await app.driver.executeScript('return document.visibilityState');
  assert.equal(visible, 'visible');
});

test("the system's reopen request reopens only when no window is visible", async () => {
  const activate = (flag) =>
    run('gdbus', [
      'call',
      '--session',
      '--dest',
      'desktop.tarnwick',
      '--object-path',
      '/desktop/tarnwick',
      '--method',
      'org.gtk.Actions.Activate',
      'reopen',
      `[<${flag}>]`,
      '{}'
    ]);
  // The call is answered once the program has acted on it.
  const visibleCase = await collectReopens(() => activate('true'), 0);
  assert.equal(visibleCase.ok.reopens, 0);
  const hiddenCase = await collectReopens(() => activate('false'), 1);
  assert.equal(hiddenCase.ok.reopens, 1);
});
