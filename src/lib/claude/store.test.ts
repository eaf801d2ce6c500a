import { createServer } from 'node:http';
import type { AddressInfo } from 'node:net';
import { afterAll, beforeAll, describe, expect, it, vi } from 'vitest';
import { ClaudeStore, latestSkillsVersion, type ClaudeStoreDeps } from './store.svelte';
import type { ClaudeStatus } from './readiness';

const status = (skills: string | null): ClaudeStatus => ({
  installed: true,
  version: '2.1.220',
  loggedIn: true,
  authMethod: 'claude.ai',
  subscriptionType: 'pro',
  chrome: { host: true, extension: true, foundIn: [], browsers: [], unreadable: [] },
  skills: skills ? { installed: true, version: skills, enabled: true } : { installed: false },
  toolkit: null
});

function harness(over: Partial<ClaudeStoreDeps> = {}) {
  const memory = new Map<string, unknown>();
  const toasts: Array<[string, string, unknown]> = [];
  const focus = new Set<() => void>();
  let clock = 1000;
  let answer: ClaudeStatus | Error = status('2.1.0');
  let latest: string | null = null;
  let calls = 0;
  const deps: ClaudeStoreDeps = {
    status: async () => {
      calls++;
      if (answer instanceof Error) throw answer;
      return answer;
    },
    latest: async () => latest,
    memory: { get: async (k) => memory.get(k), set: async (k, v) => memory.set(k, v) },
    toast: {
      success: (t, o) => toasts.push(['success', t, o]),
      info: (t, o) => toasts.push(['info', t, o])
    },
    onFocus: (l) => {
      focus.add(l);
      return () => focus.delete(l);
    },
    clock: { now: () => clock },
    ...over
  };
  const store = new ClaudeStore(deps);
  return {
    store,
    memory,
    toasts,
    focus: () => [...focus].forEach((l) => l()),
    listeners: () => focus.size,
    tick: (ms: number) => (clock += ms),
    answer: (a: ClaudeStatus | Error) => (answer = a),
    publish: (v: string | null) => (latest = v),
    calls: () => calls
  };
}

describe('ClaudeStore', () => {
  it('checks at once on start, again on focus only after a minute, and stops watching', async () => {
    const h = harness();
    const stop = h.store.start();
    await vi.waitFor(() => expect(h.store.checking).toBe(false));
    expect(h.calls()).toBe(1);
    h.tick(30_000);
    h.focus();
    expect(h.calls()).toBe(1);
    h.tick(31_000);
    h.focus();
    expect(h.calls()).toBe(2);
    stop();
    expect(h.listeners()).toBe(0);
  });

  it('keeps the last good status when a check fails; checks asked for while one runs make one more after it', async () => {
    const h = harness();
    await h.store.check();
    h.answer(new Error('bridge gone'));
    const one = h.store.check();
    const two = h.store.check();
    const three = h.store.check();
    await Promise.all([one, two, three]);
    expect(h.calls()).toBe(3);
    expect(h.store.error).toBe('bridge gone');
    expect(h.store.readiness?.canRun).toBe(true);
    expect(h.store.checking).toBe(false);
  });

  it('opening the page checks when nothing is known; closing forgets the command', async () => {
    const h = harness();
    h.store.openWith('claude plugin enable tarnwick@tarnwick');
    expect([h.store.open, h.store.command, h.calls()]).toEqual([true, 'claude plugin enable tarnwick@tarnwick', 1]);
    await vi.waitFor(() => expect(h.store.status).not.toBeNull());
    h.store.open = false;
    h.store.open = true;
    expect(h.calls()).toBe(1);
    h.store.open = false;
    expect(h.store.command).toBeNull();
  });

  it('records the first skills version quietly, then tells of an update and of each published version once', async () => {
    const h = harness();
    await h.store.check();
    expect(h.toasts).toEqual([]);
    expect(h.memory.get('skillsSeen')).toBe('2.1.0');

    h.answer(status('2.2.0'));
    await h.store.check();
    expect(h.toasts).toEqual([
      ['success', 'Tarnwick skills updated to 2.2.0', { description: 'The Claude sessions opened from now on use it.' }]
    ]);

    h.publish('2.3.0');
    await h.store.check();
    await h.store.check();
    expect(h.toasts.slice(1)).toEqual([
      [
        'info',
        'Tarnwick skills 2.3.0 are out',
        expect.objectContaining({ description: 'Your Claude Code has 2.2.0: Update is on the Claude Code page.', duration: 12000 })
      ]
    ]);
    expect(h.memory.get('skillsAnnounced')).toBe('2.3.0');
    expect(h.store.readiness?.skillsUpdate).toBe('2.3.0');
    // A failed manifest read keeps the version known before.
    h.publish(null);
    await h.store.check();
    expect(h.store.latest).toBe('2.3.0');
  });
});

describe('latestSkillsVersion', () => {
  const bodies: Record<string, [number, string]> = {
    '/ok': [200, JSON.stringify({ name: 'tarnwick', version: '2.4.0' })],
    '/empty': [200, JSON.stringify({ version: '' })],
    '/number': [200, JSON.stringify({ version: 3 })],
    '/html': [200, '<html>'],
    '/gone': [404, JSON.stringify({ version: '9.9.9' })]
  };
  const server = createServer((req, res) => {
    const [code, body] = bodies[req.url ?? ''] ?? [500, ''];
    res.writeHead(code, { 'content-type': 'application/json' }).end(body);
  });
  let base = '';
  beforeAll(async () => {
    await new Promise<void>((resolve) => server.listen(0, '127.0.0.1', resolve));
    base = `http://127.0.0.1:${(server.address() as AddressInfo).port}`;
  });
  afterAll(() => new Promise<void>((resolve) => server.close(() => resolve())));

  it.each([
    ['/ok', '2.4.0'],
    ['/empty', null],
    ['/number', null],
    ['/html', null],
    ['/gone', null]
  ])('%s', async (path, version) => {
    expect(await latestSkillsVersion(base + path)).toBe(version);
  });

  it('a closed port gives null', async () => {
    expect(await latestSkillsVersion('http://127.0.0.1:1/x')).toBeNull();
  });
});
