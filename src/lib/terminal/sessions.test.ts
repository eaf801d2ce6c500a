import { describe, expect, it } from 'vitest';
import type { PromptFiles } from './commands';
import { SessionsStore } from './sessions.svelte';
import type { Conversation, SessionKind, TerminalHandle } from './types';

/** Prompt files in memory; each write can be held back until `release`. */
function memoryFiles() {
  const files = new Map<string, string>();
  let hold: Promise<void> | null = null;
  let release = () => {};
  const api: PromptFiles = {
    mkdir: async () => {},
    writeText: async (path, text) => {
      if (hold && !path.endsWith('.gitignore')) await hold;
      files.set(path, text);
    },
    list: async (folder) => [...files.keys()].filter((p) => p.startsWith(`${folder}/`)).map((p) => p.slice(folder.length + 1)),
    remove: async (path) => void files.delete(path)
  };
  return {
    api,
    files,
    holdWrites() {
      hold = new Promise((r) => (release = r));
    },
    release: () => {
      hold = null;
      release();
    }
  };
}

function setup() {
  const mem = memoryFiles();
  const recorded: Conversation[] = [];
  let n = 0;
  const store = new SessionsStore({
    files: mem.api,
    conversations: { record: async (c) => void recorded.push(c) },
    uuid: () => `0000000${++n}-aaaa-4bbb-8ccc-dddddddddddd`,
    clock: { now: () => Date.parse('2026-01-02T03:04:05Z') }
  });
  return { store, mem, recorded };
}

function handle() {
  const typed: string[] = [];
  const h: TerminalHandle = {
    send: (t) => typed.push(`send:${t}`),
    type: (t) => typed.push(`type:${t}`),
    say: (t) => typed.push(`say:${t}`)
  };
  return { h, typed };
}

const fern = { path: 'Fern', title: 'Fern' };
const script = { path: 'Fern/banner', title: 'Fern · banner' };
const oak = { path: 'Oak', title: 'Oak · Astro' };

describe('opening sessions', () => {
  it('a second open of a kind focuses the first; build types its line again; restart replaces; ids count across owners', async () => {
    const { store } = setup();
    store.open(fern, '/s/Fern', 'site', false, { intro: 'Hello' });
    await store.settled();
    const first = store.sessions[0];
    expect(first).toMatchObject({ id: 'Fern#site#1', conversation: '00000001-aaaa-4bbb-8ccc-dddddddddddd' });
    expect(first.run).toContain(`"$(cat '/s/Fern/.tarnwick/prompts/site-00000001.md')"`);

    const fernSite = handle();
    store.register(first.id, fernSite.h);
    store.open(fern, '/s/Fern', 'site', false, { intro: 'Again' });
    store.open(fern, '/s/Fern', 'build', false, { manager: 'pnpm' });
    const build = handle();
    store.register('Fern#build#2', build.h);
    store.open(fern, '/s/Fern', 'build', false);
    await store.settled();
    expect(store.sessions.map((s) => s.id)).toEqual(['Fern#site#1', 'Fern#build#2']);
    expect([fernSite.typed, build.typed]).toEqual([[], ['send:pnpm install && pnpm run build']]);

    store.open(oak, '/s/Oak', 'dev', false);
    store.close('Fern#site#1');
    store.open(fern, '/s/Fern', 'site', false);
    store.open(fern, '/s/Fern', 'build', false, { restart: true });
    expect(store.sessions.map((s) => s.id)).toEqual(['Oak#dev#3', 'Fern#site#4', 'Fern#build#5']);
    expect(store.current?.id).toBe('Fern#build#5');
    // The replaced build's handle is forgotten: Enter goes nowhere.
    store.open(fern, '/s/Fern', 'build', false);
    expect(build.typed).toEqual(['send:pnpm install && pnpm run build']);
  });

  it('records a conversation for each new Claude session, none for a resume or a continue', async () => {
    const { store, recorded } = setup();
    store.open(script, '/s/Fern/banner', 'claude', false, { resume: true });
    store.open(fern, '/s/Fern', 'audit', false, { resumeId: 'abc-123' });
    store.open(oak, '/s/Oak', 'astro', false, { id: 'beef', intro: 'x'.repeat(700) });
    store.open(oak, '/s/Oak', 'shell', false);
    await store.settled();
    expect(store.sessions.map((s) => [s.id, s.run?.split(' ').slice(0, 4).join(' '), s.conversation])).toEqual([
      ['Fern/banner#claude#1', 'exec claude --continue', undefined],
      ['Fern#audit#2', "exec claude --resume 'abc-123'", 'abc-123'],
      // The astro session appears once its prompt file is written.
      ['Oak#shell#3', '', undefined],
      ['Oak#astro#4', "exec claude --session-id 'beef'", 'beef']
    ]);
    expect(recorded).toEqual([
      { id: 'beef', kind: 'astro', owner: oak, cwd: '/s/Oak', at: '2026-01-02T03:04:05.000Z', intro: 'x'.repeat(600) }
    ]);
  });

  it('two quick opens of a kind in one folder keep the first prompt file: the second waits and only focuses', async () => {
    const { store, mem } = setup();
    mem.holdWrites();
    store.open(fern, '/s/Fern', 'site', false, { intro: 'first' });
    store.open(fern, '/s/Fern', 'site', false, { intro: 'second' });
    expect(store.sessions).toEqual([]);
    mem.release();
    await store.settled();
    expect(store.sessions.map((s) => s.id)).toEqual(['Fern#site#1']);
    expect([...mem.files.entries()].filter(([p]) => p.endsWith('.md'))).toEqual([['/s/Fern/.tarnwick/prompts/site-00000001.md', 'first']]);
  });

  it('a restart while the first prompt is written replaces the first session once it is there', async () => {
    const { store, mem } = setup();
    mem.holdWrites();
    store.open(fern, '/s/Fern', 'seed', false, { intro: 'plan' });
    store.open(fern, '/s/Fern', 'seed', false, { intro: 'plan again', restart: true });
    mem.release();
    await store.settled();
    expect(store.sessions.map((s) => [s.id, s.conversation])).toEqual([['Fern#seed#2', '00000002-aaaa-4bbb-8ccc-dddddddddddd']]);
    expect([...mem.files.keys()].filter((p) => p.endsWith('.md'))).toEqual(['/s/Fern/.tarnwick/prompts/seed-00000002.md']);
  });
});

describe('say, draft and register', () => {
  it('types into a registered terminal at once, keeps texts for one to come (draft first), refuses an absent session', () => {
    const { store } = setup();
    expect([store.say('Fern', 'site', 'hi'), store.draft('Fern', 'shell', 'x')]).toEqual([false, false]);
    store.open(fern, '/s/Fern', 'shell', false);
    expect(store.say('Fern', 'shell', 'hello')).toBe(true);
    expect(store.draft('Fern', 'shell', 'wrangler login')).toBe(true);
    const t = handle();
    store.register('Fern#shell#1', t.h);
    store.register('Fern#shell#1', t.h);
    store.say('Fern', 'shell', 'now');
    expect(t.typed).toEqual(['type:wrangler login', 'say:hello', 'say:now']);
  });
});

describe('focus, drawer and waiting', () => {
  it('shows the focused owner\u2019s sessions in tab order; toggle, hide on the last close', () => {
    const { store } = setup();
    store.toggle();
    expect(store.visible).toBe(false);
    store.open(fern, '/s/Fern', 'shell', false);
    store.open(fern, '/s/Fern', 'dev', false);
    store.open(oak, '/s/Oak', 'build', false);
    expect([store.focus, store.visible, store.running('Fern')]).toEqual(['Oak', true, ['dev', 'shell']]);
    store.focusOn('Fern');
    expect(store.focused.map((s) => s.kind)).toEqual(['dev', 'shell']);
    expect(store.current?.kind).toBe('dev');
    store.activate('Fern#shell#1');
    expect(store.current?.kind).toBe('shell');
    store.toggle();
    expect(store.visible).toBe(false);
    store.focusOn('Nobody');
    store.toggle();
    expect([store.focus, store.visible]).toEqual(['Oak', true]);
    const ended: string[] = [];
    const stop = store.onEnded((session) => ended.push(session.id));
    store.closeScript('Fern');
    stop();
    store.close('Oak#build#3');
    expect([store.sessions, store.visible]).toEqual([[], false]);
    // Listeners hear each session that ends, until they stop listening.
    expect(ended.sort()).toEqual(['Fern#dev#2', 'Fern#shell#1']);
  });

  it('keeps waiting questions by session and hears a dev address until the dev session closes', () => {
    const { store } = setup();
    store.open(fern, '/s/Fern', 'dev', false);
    store.open(fern, '/s/Fern', 'site', false);
    store.setWaiting('Fern#site#2', 'Do you want to go?');
    expect(store.waitingIn('Fern', 'site')).toBe('Do you want to go?');
    store.setWaiting('Fern#site#2', null);
    expect([store.waitingIn('Fern', 'site'), store.waiting]).toEqual([null, {}]);

    store.heard('Fern#site#2', 'Local   http://localhost:9999/');
    expect(store.devUrl('Fern')).toBeNull();
    store.heard('Fern#dev#1', '  Local   http://local');
    store.heard('Fern#dev#1', 'host:4321/\n');
    expect(store.devUrl('Fern')).toBe('http://localhost:4321');
    store.close('Fern#dev#1');
    expect(store.devUrl('Fern')).toBeNull();
  });
});

describe('locked sections', () => {
  const cases: [string, [SessionKind, typeof fern][], string[]][] = [
    ['nothing runs', [], []],
    [
      'a dev server and a shell belong to no section',
      [
        ['dev', fern],
        ['shell', oak],
        ['site', fern]
      ],
      []
    ],
    [
      'an audit anywhere leaves only Check',
      [
        ['dev', fern],
        ['audit', oak]
      ],
      ['setup', 'build', 'deploy', 'iterate']
    ],
    [
      'a build and a deploy leave Build and Deploy',
      [
        ['build', fern],
        ['deploy', oak]
      ],
      ['setup', 'iterate', 'check']
    ],
    ['a script\u2019s Claude is Build', [['claude', script]], ['setup', 'deploy', 'iterate', 'check']]
  ];
  it.each(cases)('%s', (_name, opens, locked) => {
    const { store } = setup();
    for (const [kind, owner] of opens) store.open(owner, `/s/${owner.path}`, kind, false);
    expect(store.locked).toEqual(locked);
  });
});
