import { describe, expect, it } from 'vitest';
import { parseNoteFile, type NoteFile } from './notes';
import type { ReviewStore } from './store.svelte';
import { revealable, ReviewWiring, type ReviewWiringEnv, type WiredSite } from './wiring.svelte';

const file = (id: string, fields: Record<string, unknown> = {}): NoteFile =>
  parseNoteFile(
    `notes/2026-10-08/${id}.json`,
    JSON.stringify({ id, note: 'Wrong', title: `Page ${id}`, url: 'https://shop.test/a', createdAt: '2026-10-08T08:00:00.000Z', ...fields })
  );
const fixed = (id: string) =>
  file(id, { status: 'resolved', resolution: { at: '2026-10-08T10:00:00.000Z', text: 'Fixed', cause: 'site' } });

function rig(
  over: Partial<ReviewWiringEnv> = {},
  site: WiredSite = { id: 's1', name: 'Shop', platform: 'webflow', domain: 'shop.example' }
) {
  const log: string[] = [];
  const hooks: Record<string, (...args: never[]) => unknown> = {};
  const store = {
    hooks,
    files: [] as NoteFile[],
    lastPublished: '2026-10-08T09:00:00.000Z' as string | null,
    reach: 'webflow',
    onAnswered: (hook: never) => void (hooks.answered = hook),
    onSend: (hook: never) => void (hooks.send = hook),
    onDeliver: (hook: never) => void (hooks.deliver = hook),
    show: async () => false,
    reopen: async () => {
      throw new Error('read-only folder');
    },
    trash: async () => {},
    dev: (flag: boolean) => log.push(`dev ${flag}`),
    describe: async () => void log.push('readme'),
    markSent: async (files: NoteFile[]) => void log.push(`sent ${files.map((f) => f.note!.id).join(',')}`),
    checkPublished: async () => void log.push('checkPublished'),
    verifyAll: async (files: NoteFile[], progress: (d: number, t: number) => void) => {
      files.forEach((_, i) => progress(i + 1, files.length));
      log.push(`verified ${files.length}`);
    },
    absolute: async (path: string) => `/home/u/Tarnwick Studio/shop/${path}`
  };
  const toast = Object.assign((title: string) => void log.push(`toast ${title}`), {
    error: (title: string) => void log.push(`error ${title}`),
    success: (title: string) => void log.push(`toast ${title}`)
  });
  const env: ReviewWiringEnv = {
    toast,
    selected: () => site,
    claudeGate: () => true,
    claudePanel: () => log.push('panel'),
    describeSite: async () => void log.push('CLAUDE.md'),
    siteFolder: async () => '/home/u/Tarnwick Studio/shop',
    prompt: (name, paths) => `prompt ${name}: ${paths.join(' ')}`,
    siteSession: () => ({ running: false, waiting: false }),
    say: (_, text) => (log.push(`say ${text}`), true),
    openSession: (_, folder, text) => log.push(`open ${folder} ${text}`),
    afterTask: (_, titles) => log.push(`titles ${titles.join(',')}`),
    webflow: () => null,
    webflowMessage: (e) => String((e as Error).message),
    deployUrl: async () => null,
    devUrl: () => null,
    startDev: () => log.push('startDev'),
    rememberedKind: () => null,
    rememberKind: () => {},
    section: (id) => log.push(`section ${id}`),
    showSite: () => {},
    openPath: async (p) => void log.push(`openPath ${p}`),
    openChat: async () => {},
    copy: async () => {},
    version: () => '2.1.5',
    showMainWindow: () => log.push('front'),
    notifyAway: async () => false,
    clock: { sleep: async () => {} },
    ...over
  };
  return { log, store, wiring: new ReviewWiring(store as unknown as ReviewStore, env) };
}

describe('sending notes to Claude', () => {
  it('writes the instructions, names the files in the prompt, opens a session when none runs and marks them sent', async () => {
    const { log, wiring } = rig();
    expect(await wiring.sendNotesToClaude([file('a'), file('b')])).toBe(true);
    expect(log).toEqual([
      'CLAUDE.md',
      'readme',
      'titles Page a,Page b',
      'open /home/u/Tarnwick Studio/shop prompt Shop: notes/2026-10-08/a.json notes/2026-10-08/b.json',
      'sent a,b'
    ]);
  });

  it('types into the running session; goes nowhere without files or with Claude not set up', async () => {
    const running = rig({ siteSession: () => ({ running: true, waiting: false }) });
    await running.wiring.sendNotesToClaude([file('a')]);
    expect(running.log).toContain('say prompt Shop: notes/2026-10-08/a.json');
    expect(running.log.some((l) => l.startsWith('open '))).toBe(false);

    const gated = rig({ claudeGate: () => false });
    expect(await gated.wiring.sendNotesToClaude([file('a')])).toBe(false);
    expect(await gated.wiring.sendNotesToClaude([])).toBe(false);
    expect(gated.log).toEqual([]);
  });

  it('a README that cannot be written is said and the notes still go', async () => {
    const { log, store, wiring } = rig();
    store.describe = async () => {
      throw new Error('disk full');
    };
    expect(await wiring.sendNotesToClaude([file('a')])).toBe(true);
    expect(log).toContain("error Couldn't write notes/README.md");
    expect(log.at(-1)).toBe('sent a');
  });
});

describe('publish and look', () => {
  const data = {
    shortName: 'shop',
    lastPublished: null,
    subdomainPublished: 'x',
    customDomains: [{ id: 'd1', url: 'www.shop.example', lastPublished: 'x' }]
  };

  it('publishes to the matching domain, gives up waiting after 30 rounds, then still looks at the fixes', async () => {
    const published: unknown[] = [];
    const waits: number[] = [];
    const { log, store, wiring } = rig({
      webflow: () => ({ data: async () => data, publish: async (t) => void published.push(t) }),
      clock: { sleep: async (ms) => void waits.push(ms) }
    });
    store.lastPublished = '2026-10-08T11:00:00.000Z';
    store.files = [fixed('a'), fixed('b'), file('c')];
    await wiring.publishAndLook('https://www.shop.example');
    expect(published).toEqual([{ subdomain: false, customDomains: ['d1'] }]);
    expect(waits).toEqual([...Array(30).fill(3000), 4000]);
    expect(log.filter((l) => l === 'checkPublished')).toHaveLength(30);
    expect(log.slice(-3)).toEqual(['toast Published to www.shop.example', 'verified 2', 'toast Looked at 2 fixes again']);
    expect(wiring.live).toEqual({ state: 'idle', done: 0, total: 0, error: '' });
  });

  it("an address that is not the site's fails with the reason and publishes nothing", async () => {
    const published: unknown[] = [];
    const { wiring } = rig({ webflow: () => ({ data: async () => data, publish: async (t) => void published.push(t) }) });
    await wiring.publishAndLook('https://elsewhere.example');
    expect(published).toEqual([]);
    expect(wiring.live.error).toBe("Couldn't publish: elsewhere.example isn't one of the site's addresses in Webflow.");
  });
});

describe('opening a file beside a note', () => {
  const f = file('a');
  it.each<[string, string | null]>([
    ['a-window.png', 'notes/2026-10-08/a-window.png'],
    ['a.json', 'notes/2026-10-08/a.json'],
    ['../../secrets.png', null],
    ['/etc/passwd', null],
    ['notes.txt', null]
  ])('%s', (name, path) => {
    expect(revealable(f, name)).toBe(path);
  });
});

describe('the Astro origins', () => {
  it('a never-deployed site without an address gets the dev server and sets the dev flag', async () => {
    const { log, wiring } = rig({}, { id: 'a1', name: 'Astro', platform: 'astro', domain: '' });
    await wiring.refreshOrigins();
    expect(wiring.origins).toEqual(['http://localhost:4321']);
    expect(wiring.labels).toEqual({ 'http://localhost:4321': 'localhost:4321 · dev server' });
    expect(log).toContain('dev true');
  });
});

describe('the actions and hooks', () => {
  it('say what happened: an element not on the page, a failed reopen, a note in the Trash', async () => {
    const { log, wiring } = rig();
    const act = wiring.actions();
    await act.show(file('a'));
    expect(await act.reopen(fixed('b'), 'Still wrong')).toBe(false);
    await act.trash(file('c'));
    expect(log).toEqual(["toast The element isn't on the page now", "error Couldn't reopen the note", 'toast The note is in the Trash']);
  });

  it("announces Claude's answers, refuses the overlay's send for another site, and delivers only to a session that does not wait", async () => {
    const notified: string[] = [];
    const { log, store } = rig({
      notifyAway: async (title, body) => (notified.push(`${title}: ${body}`), true),
      siteSession: () => ({ running: true, waiting: true })
    });
    await (store.hooks.answered as (s: unknown, n: unknown[]) => Promise<void>)({ id: 's1', name: 'Shop' }, [
      file('a').note,
      file('b').note
    ]);
    expect(log).toContain('toast Claude answered 2 notes');
    expect(notified).toEqual(["Claude answered 2 notes: Shop: they're under Iterate, To review."]);
    const send = store.hooks.send as (s: unknown, f: NoteFile[]) => Promise<void>;
    await expect(send({ id: 'other', name: 'Other shop' }, [file('a')])).rejects.toThrow('Open Other shop in Studio to send its notes.');
    const deliver = store.hooks.deliver as (s: unknown, f: NoteFile[]) => Promise<boolean>;
    expect(await deliver({ id: 's1', name: 'Shop' }, [file('a')])).toBe(false);
  });
});
