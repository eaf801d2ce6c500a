// The support chat window: made on demand, closing it only hides it, the
// next open shows the same window.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startApp, waitReady, inPage } from './app.mjs';

let app;
before(async () => {
  app = await startApp();
  await waitReady(app.driver);
});
after(async () => app && (await app.stop()));

test('open_chat builds one chat window; a close request hides it; open_chat brings it back', async () => {
  const r = await inPage(app.driver, `async (shell) => {
    const wait = (ms) => new Promise((r) => setTimeout(r, ms));
    const out = {};
    out.first = await shell.invoke('open_chat', {});
    out.windows = await shell.invoke('test_windows', {});
    out.visible = await shell.invoke('test_window', { label: 'chat', action: 'visible' });
    await shell.invoke('test_window', { label: 'chat', action: 'close' });
    await wait(300);
    out.afterClose = await shell.invoke('test_windows', {});
    out.visibleAfterClose = await shell.invoke('test_window', { label: 'chat', action: 'visible' });
    out.again = await shell.invoke('open_chat', {});
    out.visibleAgain = await shell.invoke('test_window', { label: 'chat', action: 'visible' });
    out.windowsAgain = await shell.invoke('test_windows', {});
    return out;
  }`);
  assert.deepEqual(r.ok, {
    first: null, windows: ['main', 'chat'], visible: true,
    afterClose: ['main', 'chat'], visibleAfterClose: false,
    again: null, visibleAgain: true, windowsAgain: ['main', 'chat'],
  });
});
