// The chat window on a screen of two monitors: it opens on the monitor that
// shows the main window, inside that monitor's work area. Needs two monitors
// (tests/rig/run-two-monitors.sh); on one monitor it is skipped.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startApp, waitFor, waitReady, inPage } from './app.mjs';

let app, monitors;
before(async () => {
  app = await startApp();
  await waitReady(app.driver);
  monitors = (await inPage(app.driver, `async (shell) => shell.invoke('window.available_monitors', {})`)).ok;
});
after(async () => app && (await app.stop()));

const frameOf = async (label) =>
  (await inPage(app.driver, `async (shell, label) => shell.invoke('test_window', { label, action: 'frame' })`, label)).ok;

function inside(frame, area) {
  return (
    frame.x >= area.x && frame.y >= area.y && frame.x + frame.width <= area.x + area.width && frame.y + frame.height <= area.y + area.height
  );
}

test("open_chat places the chat window inside the work area of the main window's monitor", async (t) => {
  if (monitors.length < 2) return t.skip(`one monitor here (${monitors.length}); run under tests/rig/run-two-monitors.sh`);
  const second = monitors.find((m) => m.position.x > 0) ?? monitors[1];
  const area = { x: second.workArea.position.x, y: second.workArea.position.y, ...second.workArea.size };
  const move = await inPage(
    app.driver,
    `async (shell, x, y) => shell.invoke('test_window', { label: 'main', action: 'move', x, y })`,
    area.x + 40,
    area.y + 40
  );
  assert.deepEqual(move, { ok: null });
  await waitFor('the main window on the second monitor', async () => (await frameOf('main')).monitor.geometry.x === second.position.x);

  assert.deepEqual(await inPage(app.driver, `async (shell) => shell.invoke('open_chat', {})`), { ok: null });
  // The window manager maps the window and then settles its frame.
  const chat = await waitFor('the chat window inside the work area', async () => {
    const now = await frameOf('chat');
    if (!inside(now.frame, area)) throw new Error(`chat ${JSON.stringify(now.frame)} outside ${JSON.stringify(area)}`);
    return now;
  });
  assert.equal(chat.monitor.name, second.name);
  // Centred there. The window is placed while hidden, before the window
  // manager has framed it, so its frame is taken as 16 x 48: the centre may be
  // off by up to half of that against the real frame.
  const centre = (f) => [f.x + f.width / 2, f.y + f.height / 2];
  const [cx, cy] = centre(chat.frame);
  const [ax, ay] = centre(area);
  assert.ok(Math.abs(cx - ax) <= 8 && Math.abs(cy - ay) <= 24, `centre ${cx},${cy} against ${ax},${ay}`);
});
