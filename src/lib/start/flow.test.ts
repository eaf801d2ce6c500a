import { expect, test, vi } from 'vitest';
import { StartFlow, signedOut, type StartDeps } from './flow.svelte';
import { downloadNote, downloadPercent } from './progress';
import type { DownloadEvent, Update } from '../shell/facilities';

const update: Update = { version: '2.1.6', currentVersion: '2.1.5', body: 'Fixes.' };

function deps(over: Partial<StartDeps> = {}) {
  const gone: string[] = [];
  const d: StartDeps = {
    checkUpdate: async () => null,
    install: async () => {},
    relaunch: vi.fn(async () => {}),
    account: signedOut,
    goto: (p) => void gone.push(p),
    log: () => {},
    ...over
  };
  return { d, gone };
}

test.each([
  ['no update', async () => null],
  // eslint-disable-next-line @typescript-eslint/prefer-promise-reject-errors -- the native side rejects with plain text
  ['a failing check', async () => Promise.reject('Command updater.check not allowed by ACL')]
])('%s goes on to sign in, and signed out lands on /login', async (_, checkUpdate) => {
  const { d, gone } = deps({ checkUpdate });
  const flow = new StartFlow(d);
  await flow.start();
  expect([flow.update, flow.message, gone]).toEqual([null, 'Signing you in…', ['/login']]);
});

test('an offered update waits; install follows the progress and relaunches', async () => {
  const seen: Array<[number, number, string]> = [];
  const { d, gone } = deps({
    checkUpdate: async () => update,
    install: async (_u, on) => {
      const events: DownloadEvent[] = [
        { event: 'Started', data: { contentLength: 52428800 } },
        { event: 'Progress', data: { chunkLength: 13107200 } },
        { event: 'Finished' }
      ];
      for (const e of events) {
        on(e);
        seen.push([flow.downloadedBytes, flow.totalBytes, flow.message]);
      }
    }
  });
  const flow = new StartFlow(d);
  await flow.start();
  expect([flow.update, gone]).toEqual([update, []]);
  await flow.install();
  expect(seen).toEqual([
    [0, 52428800, 'Downloading'],
    [13107200, 52428800, 'Downloading'],
    [13107200, 52428800, 'Installing']
  ]);
  expect(d.relaunch).toHaveBeenCalledOnce(); // eslint-disable-line @typescript-eslint/unbound-method -- a mock is read, not called
});

test('a failed install shows its error in the offer; "Not now" signs in', async () => {
  // eslint-disable-next-line @typescript-eslint/prefer-promise-reject-errors -- the native side rejects with plain text
  const { d, gone } = deps({ checkUpdate: async () => update, install: async () => Promise.reject('signature mismatch') });
  const flow = new StartFlow(d);
  await flow.start();
  await flow.install();
  expect([flow.installing, flow.updateError, flow.update]).toEqual([false, 'signature mismatch', update]);
  await flow.skip();
  expect([flow.update, gone]).toEqual([null, ['/login']]);
});

test.each([
  ['a customer goes to /app', { customer: async () => ({ id: 1 }) }, '', ['/app']],
  [
    'a network failure with a session is shown',
    { lastFailure: () => ({ kind: 'network', message: 'Timed out.' }), hasSession: async () => true },
    'Timed out.',
    []
  ],
  [
    'an expired session goes to /login',
    { lastFailure: () => ({ kind: 'session_expired', message: 'x' }), hasSession: async () => true },
    '',
    ['/login']
  ],
  ['a failure without a session goes to /login', { lastFailure: () => ({ kind: 'network', message: 'x' }) }, '', ['/login']]
])('sign-in: %s', async (_, account, authError, expected) => {
  const { d, gone } = deps({ account: { ...signedOut, ...account } });
  const flow = new StartFlow(d);
  await flow.signIn();
  expect([flow.authError, gone]).toEqual([authError, expected]);
});

test.each([
  ['', 13107200, 52428800, 25, '12.5 of 50.0 MB'],
  ['Downloading', 5000, 0, 0, 'Starting the download…'],
  ['Installing', 5000, 0, 0, 'Installing…'],
  ['', 70, 60, 100, '0.0 of 0.0 MB'],
  ['', 1, 200, 1, '0.0 of 0.0 MB']
])('progress %j %i/%i is %i%% and %j', (message, downloaded, total, percent, note) => {
  expect(downloadPercent(downloaded, total)).toBe(percent);
  expect(downloadNote(message, downloaded, total)).toBe(note);
});
