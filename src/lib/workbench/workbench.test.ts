import { describe, expect, test, vi } from 'vitest';
import { isBuilt } from './actions';
import { SiteScope } from '../latest';
import { siteBody, tabMarks, type RouteInput } from './route';
import { sectionsFor, type SectionId } from '../sites/sections';
import { readinessOf } from '../claude/readiness';
import { ClaudeStandIn, IdleSyncStore, LocalSitesStore, NoFixFieldsStore, NoScriptsStore } from '../app/standins.svelte';
import { siteRecord } from '../sites/fixture';
import type { ClaudeReadiness, SessionKind, SyncStore, TerminalSession } from './types';
import { Workbench, type WorkbenchEnv } from './workbench.svelte';
import { ShellError } from '../shell/index';
import type { FileKVStore } from '../stores/kv';

const webflow = siteRecord({ id: 'w1', name: 'Fern & Fig', platform: 'webflow', status: 'ready', domain: 'fern' });
const astro = siteRecord({ id: 'a1', name: 'Stoneware', platform: 'astro', status: 'code', domain: 'stone' });
const bound = { bound: true, complete: true, processing: false, problem: null, collections: [] as unknown[] };

describe('sections per platform', () => {
  test.each([
    ['webflow', ['setup', 'build', 'sync', 'iterate', 'check']],
    ['astro', ['build', 'iterate', 'check', 'deploy']],
    ['unsupported', []],
    ['toString', []]
  ])('%s', (platform, ids) => {
    expect(sectionsFor(platform).map((s) => s.id)).toEqual(ids);
  });
});

describe('site view routing', () => {
  const route = (over: Partial<RouteInput>) =>
    siteBody({ site: webflow, section: 'sync', view: 'overview', syncing: false, viveza: bound, ...over });
  const checking = { ...webflow, status: 'checking' as const };
  const problem = { ...webflow, status: 'problem' as const, problem: { title: 'T', message: 'M', retryable: true } };

  test.each<[string, Partial<RouteInput>, string]>([
    ['sync history wins over a checking site', { site: checking, view: 'history' }, 'history'],
    ['build is shown while checking', { site: checking, section: 'build' }, 'build'],
    ['checking in setup', { site: checking, section: 'setup' }, 'checking'],
    ['checking in sync', { site: checking }, 'checking'],
    ['checking in iterate', { site: checking, section: 'iterate', iterate: {} }, 'checking'],
    ['checking in check', { site: checking, section: 'check' }, 'checking'],
    ['a site problem', { site: problem }, 'problem'],
    ['no token', { site: { ...webflow, status: 'no-token' } }, 'reconnect'],
    ['no Shopify store', { site: { ...webflow, status: 'no-shopify' } }, 'reconnect'],
    ['sync store not bound yet', { viveza: { ...bound, bound: false } }, 'reading'],
    ['sync store processing, no run', { viveza: { ...bound, processing: true } }, 'reading'],
    ['sync store processing during a run', { viveza: { ...bound, processing: true }, syncing: true }, 'live'],
    ['sync store problem', { viveza: { ...bound, problem: { title: 'x', message: 'y', retryable: false } } }, 'sync-problem'],
    ['setup with an incomplete mapping', { section: 'setup', viveza: { ...bound, complete: false } }, 'mapping'],
    ['setup asked for the mapping', { section: 'setup', view: 'mapping' }, 'mapping'],
    ['setup summary', { section: 'setup' }, 'setup-summary'],
    ['sync overview', {}, 'overview'],
    ['sync without collections', { viveza: { ...bound, complete: false } }, 'choose-collections'],
    ['seed view needs the seed store', { section: 'build', view: 'seed' }, 'build'],
    ['seed view', { section: 'build', view: 'seed', seed: {} }, 'seed'],
    ['script page', { section: 'build', view: 'script', scriptOpen: true }, 'script'],
    ['astro build', { site: astro, section: 'build' }, 'build'],
    ['astro deploy with its store, while checking', { site: { ...astro, status: 'checking' }, section: 'deploy', deploy: {} }, 'deploy'],
    ['astro deploy without its store, while checking', { site: { ...astro, status: 'checking' }, section: 'deploy' }, 'checking'],
    ['astro never reads the sync settings', { site: astro, section: 'check', viveza: { ...bound, bound: false } }, 'check'],
    ['astro deploy without its store never asks for collections', { site: astro, section: 'deploy' }, 'blank']
  ])('%s', (_, over, body) => {
    expect(route(over)).toBe(body);
  });

  test('tab marks', () => {
    const failed = { ...webflow, last: { outcome: 'failed' } };
    expect(tabMarks({ site: failed, syncing: false, viveza: bound, fieldsNeedWork: false })).toEqual({ sync: 'sq-bad' });
    expect(
      tabMarks({ site: failed, syncing: true, viveza: { ...bound, complete: false }, fieldsNeedWork: false, reviewMark: 'sq-on' })
    ).toEqual({
      setup: 'sq-setup',
      sync: 'sq-on working',
      iterate: 'sq-on'
    });
  });
});

/** A selection memory whose reads answer when the test says. */
function slowStudio() {
  const waiting = new Map<string, (value: unknown) => void>();
  const store = {
    get: (key: string) => new Promise((resolve) => waiting.set(key, resolve)),
    set: async (_key: string, value: unknown) => value
  };
  return { store: store as unknown as FileKVStore, answer: (key: string, value: unknown) => waiting.get(key)!(value) };
}

describe('late answers', () => {
  test('a remembered section that arrives after the user left the site is dropped', async () => {
    const studio = slowStudio();
    const other = siteRecord({ id: 'w2', name: 'Other', platform: 'webflow', status: 'ready' });
    const sites = new LocalSitesStore({ studio: studio.store });
    sites.sites = [webflow, other];
    const first = sites.select('w1');
    const second = sites.select('w2');
    studio.answer('section:w1', 'check');
    await first;
    expect(sites.selected?.id).toBe('w2');
    expect(sites.section).toBe('sync');
    studio.answer('section:w2', 'iterate');
    await second;
    expect(sites.section).toBe('iterate');
  });

  test('a late failure is dropped, a current one reaches the caller', async () => {
    let current = 'a';
    const scope = new SiteScope(() => current);
    let reject!: (e: unknown) => void;
    const late = scope.apply('a', new Promise((_, r) => (reject = r)), () => {});
    current = 'b';
    reject(new Error('boom'));
    await expect(late).resolves.toBe(false);
    const bad = new Error('bad');
    await expect(scope.apply('b', Promise.reject(bad), () => {})).rejects.toBe(bad);
  });
});

class TestSessions {
  sessions = [] as TerminalSession[];
  visible = false;
  locked = [] as SectionId[];
  focusedOn = null as string | null;
  get focused() {
    return this.sessions.filter((s) => s.owner.path === this.focusedOn);
  }
  get current() {
    return this.focused.at(-1) ?? null;
  }
  shows(owner: string) {
    return this.sessions.some((s) => s.owner.path === owner);
  }
  running(owner: string) {
    return this.sessions.filter((s) => s.owner.path === owner).map((s) => s.kind);
  }
  sectionOf(kind: SessionKind): SectionId | null {
    return ({ dev: 'build', build: 'build', audit: 'check', deploy: 'deploy' } as Record<string, SectionId>)[kind] ?? null;
  }
  focusOn(owner: string) {
    this.focusedOn = owner;
  }
  show() {
    this.visible = true;
  }
  hide() {
    this.visible = false;
  }
  toggle() {
    this.visible = !this.visible;
  }
  close() {}
  open() {}
  draft() {
    return true;
  }
  add(kind: SessionKind, owner: string) {
    this.sessions = [...this.sessions, { id: `${kind}-${owner}`, kind, owner: { path: owner, title: owner }, cwd: '/' }];
  }
}

function setup(options: { readiness?: ClaudeReadiness | null } = {}) {
  const sessions = new TestSessions();
  const sync = new IdleSyncStore();
  const claude = new ClaudeStandIn() as ClaudeStandIn & { readiness: ClaudeReadiness | null };
  (claude as { readiness: ClaudeReadiness | null }).readiness = options.readiness ?? null;
  const sites = new LocalSitesStore({ studio: { get: async () => undefined, set: async () => undefined } as unknown as FileKVStore });
  sites.sites = [webflow, astro, siteRecord({ id: 'a2', name: 'Clayworks', platform: 'astro', status: 'code' })];
  const toasts: Array<[string, unknown]> = [];
  const errors: Array<[string, unknown]> = [];
  const sent: unknown[] = [];
  const env: WorkbenchEnv = {
    toast: Object.assign((t: string, o?: unknown) => toasts.push([t, o]), { error: (t: string, o?: unknown) => errors.push([t, o]) }),
    openUrl: vi.fn(async () => {}),
    openPath: vi.fn(async () => {}),
    openChat: async () => {
      throw new ShellError('The chat window is not available.');
    },
    isFocused: async () => true,
    notificationsPermitted: async () => true,
    notify: async (m) => void sent.push(m)
  };
  const changelog = { open: false };
  const hub = new Workbench(
    {
      sites,
      sync,
      sessions,
      claude,
      fixFields: new NoFixFieldsStore(),
      scripts: new NoScriptsStore(),
      conversations: { count: () => 0 },
      changelog,
      workspace: { absolute: async (r = '') => `/studio/${r}`, ensure: async () => {} }
    },
    env
  );
  return { hub, sites, sessions, sync, claude, changelog, env, toasts, errors, sent };
}

const key = (k: string, mods: Partial<KeyboardEvent> = {}) =>
  ({
    key: k,
    metaKey: false,
    ctrlKey: false,
    shiftKey: false,
    altKey: false,
    preventDefault() {},
    stopPropagation() {},
    ...mods
  }) as KeyboardEvent;

describe('workbench page', () => {
  test('Command-K and Control-K toggle the palette; with Shift or Alt nothing happens', () => {
    const { hub } = setup();
    expect(hub.paletteKey(key('k', { metaKey: true }))).toBe(true);
    expect(hub.paletteOpen).toBe(true);
    hub.paletteKey(key('K', { ctrlKey: true }));
    expect(hub.paletteOpen).toBe(false);
    expect(hub.paletteKey(key('k', { metaKey: true, shiftKey: true }))).toBe(false);
    expect(hub.paletteKey(key('k', { ctrlKey: true, altKey: true }))).toBe(false);
    expect(hub.paletteKey(key('k'))).toBe(false);
    expect(hub.paletteOpen).toBe(false);
  });

  test('a section locked by Build terminals stays shut, with the toast', async () => {
    const { hub, sites, sessions, toasts } = setup();
    await sites.select('w1');
    sessions.add('dev', 'Fern & Fig');
    sessions.locked = ['setup', 'iterate', 'check'];
    hub.actions.section('check');
    expect(sites.section).toBe('sync');
    expect(toasts).toEqual([
      ['Stop the terminals first', { description: "Build has terminals open: the other sections wait for them, Sync doesn't." }]
    ]);
    sessions.sessions = [];
    sessions.add('audit', 'Fern & Fig');
    hub.actions.section('iterate');
    expect(toasts[1][1]).toEqual({ description: "Check has terminals open: the other sections wait for them, Sync doesn't." });
  });

  test('a free section closes the Claude page and goes back to the overview', async () => {
    const { hub, sites, claude } = setup();
    await sites.select('w1');
    sites.view = 'history';
    claude.open = true;
    hub.actions.section('check');
    expect([sites.section, sites.view, claude.open]).toEqual(['check', 'overview', false]);
  });

  test('a site in setup is shown the mapping whatever view the store holds, outside the Build section', async () => {
    const { hub, sites } = setup();
    sites.sites = [siteRecord({ id: 's', name: 'S', status: 'setup' })];
    await sites.select('s');
    sites.view = 'history';
    expect(hub.view).toBe('mapping');
    // The Build section's own pages open for it.
    sites.section = 'build';
    sites.view = 'seed';
    expect(hub.view).toBe('seed');
  });

  test('the palette: sections, other sites unless a sync runs, the Studio entries', async () => {
    const { hub, sites, sync, claude } = setup();
    await sites.select('a1');
    const ids = hub.commands.map((c) => c.id);
    expect(ids).toEqual([
      'section-build',
      'section-iterate',
      'section-check',
      'section-deploy',
      'claude',
      'folder',
      'site-w1',
      'site-a2',
      'changelog',
      'terminals',
      'chat'
    ]);
    claude.open = true;
    hub.commands.find((c) => c.id === 'site-w1')!.run();
    await Promise.resolve();
    expect([claude.open, sites.selected?.id]).toEqual([false, 'w1']);
    (sync as { syncing: boolean }).syncing = true;
    expect(hub.commands.some((c) => c.group === 'Sites')).toBe(false);
  });

  test('members whose work is not built say so and are not offered', () => {
    const { hub } = setup();
    expect(isBuilt(hub.actions.sync)).toBe(false);
    expect(() => hub.actions.sync()).toThrow(/not built yet/);
    expect(() => hub.actions.iterate.publish()).toThrow('The review is not built yet.');
    expect(isBuilt(hub.actions.section)).toBe(true);
    // The stand-ins are listed by their dotted names, in the groups too.
    expect(hub.unbuiltActions).toEqual(expect.arrayContaining(['sync', 'iterate.publish', 'deploy.setMode']));
    expect(hub.unbuiltActions).not.toContain('section');
    expect(hub.commands.some((c) => c.id === 'claude' || c.id === 'audit')).toBe(false);
  });

  test('the Claude gate', () => {
    const ready = setup({ readiness: readinessOf({ installed: true, loggedIn: true, authMethod: 'api_key', version: '2.1.220' }) });
    expect(ready.hub.claudeGate('run')).toBe(true);
    expect(ready.hub.claudeGate('extension')).toBe(false);
    expect(ready.toasts).toEqual([
      ['Claude needs setting up first', { description: 'It works through Chrome: finish the steps here, then come back to this site.' }]
    ]);
    const none = setup();
    expect(none.hub.claudeGate('run')).toBe(false);
    expect(none.toasts).toEqual([
      ['Claude Code needs setting up first', { description: 'Finish the steps here, then come back to this site.' }]
    ]);
    expect(none.claude.open).toBe(true);
    const quiet = setup();
    quiet.hub.claudeGate('quiet');
    expect([quiet.toasts.length, quiet.claude.open]).toEqual([0, true]);
  });

  test('a failed chat shows its error toast; the plain open hands failures back', async () => {
    const { hub, env, errors } = setup();
    hub.openChat();
    await new Promise((r) => setTimeout(r));
    expect(errors).toEqual([["Couldn't open the chat", { description: 'The chat window is not available.' }]]);
    env.openUrl = async () => {
      throw new ShellError('No browser.');
    };
    await expect(hub.actions.open('https://example.com')).rejects.toThrow(new ShellError('No browser.'));
    expect(errors).toHaveLength(1);
  });

  test.each<[string, Partial<WorkbenchEnv>, boolean]>([
    ['focused', {}, false],
    ['away and permitted', { isFocused: async () => false }, true],
    ['away, not permitted', { isFocused: async () => false, notificationsPermitted: async () => false }, false],
    ['focus unreadable counts as focused', { isFocused: async () => Promise.reject(new Error('x')) }, false],
    [
      'permission unreadable counts as refused',
      { isFocused: async () => false, notificationsPermitted: async () => Promise.reject(new Error('x')) },
      false
    ]
  ])('notification while %s', async (_, over, sent) => {
    const t = setup();
    Object.assign(t.env, over);
    expect(await t.hub.notifyAway('Claude answered', '2 notes')).toBe(sent);
    expect(t.sent).toEqual(sent ? [{ title: 'Claude answered', body: '2 notes' }] : []);
  });
});

describe('workbench layout', () => {
  test('the drawer follows the site in focus; a drawer the user hid stays hidden', async () => {
    const { hub, sites, sessions } = setup();
    await sites.select('w1');
    sessions.add('dev', 'Fern & Fig');
    sessions.show();
    hub.followFocus(hub.focusOwner);
    await hub.chooseSite('a1');
    hub.followFocus(hub.focusOwner);
    expect(sessions.visible).toBe(false);
    await hub.chooseSite('w1');
    hub.followFocus(hub.focusOwner);
    expect([sessions.visible, sessions.focusedOn]).toEqual([true, 'Fern & Fig']);
    sessions.hide();
    await hub.chooseSite('a1');
    hub.followFocus(hub.focusOwner);
    await hub.chooseSite('w1');
    hub.followFocus(hub.focusOwner);
    expect(sessions.visible).toBe(false);
  });

  test('no owner while the changelog is open', async () => {
    const { hub, sites, changelog } = setup();
    await sites.select('w1');
    changelog.open = true;
    expect(hub.focusOwner).toBe(null);
  });

  test('choosing an Astro site whose section is locked lands on the first free Astro section', async () => {
    const { hub, sites, sessions } = setup();
    await sites.select('a1');
    sessions.locked = ['build', 'iterate'];
    await hub.chooseSite('a2');
    expect(sites.section).toBe('check');
    sessions.locked = ['build', 'iterate', 'check', 'deploy'];
    await hub.chooseSite('a1');
    expect(sites.section).toBe('build');
    sessions.locked = ['check'];
    sites.section = 'check';
    await hub.chooseSite('w1');
    expect(sites.section).toBe('sync');
  });
});

describe('the sync members and palette entries', () => {
  const fix = (field: string) => ({ field, slug: field, id: field, setting: 'format' as const, want: '2', now: '0' });
  const check = (n: number) => ({
    product: { name: 'Products', settings: Array.from({ length: n }, (_, i) => fix(`f${i}`)) },
    collection: { name: 'Collections', settings: [] }
  });

  class FakeSync implements SyncStore {
    syncing = false;
    viveza: SyncStore['viveza'] = { ...bound };
    fieldsNeedWork = false;
    fieldSettings: ReturnType<typeof check> | null = null;
    problems: Partial<Record<'product' | 'collection' | 'vendor', string[]>> | null = null;
    listFails = false;
    sync = vi.fn(async () => null);
    syncOne = vi.fn(async () => null);
    retryInit = vi.fn(async () => {});
    loadCollections = vi.fn(async () => {
      if (this.listFails) throw new Error('Webflow is down');
      return [];
    });
    saveMapping = vi.fn(async () => this.problems);
    createCollections = vi.fn(async () => ({}) as never);
    checkFieldSettings = vi.fn(async () => null);
    setImageMode = vi.fn(async () => {});
  }

  function syncSetup() {
    const sync = new FakeSync();
    const sites = new LocalSitesStore({ studio: { get: async () => undefined, set: async () => undefined } as unknown as FileKVStore });
    sites.sites = [webflow, astro];
    const refreshStatus = vi.fn(async () => {});
    Object.assign(sites, { refreshStatus });
    const toasts: Array<[string, unknown]> = [];
    const errors: Array<[string, unknown]> = [];
    const claude = new ClaudeStandIn();
    const hub = new Workbench(
      {
        sites,
        sync,
        sessions: new TestSessions(),
        claude,
        fixFields: new NoFixFieldsStore(),
        scripts: new NoScriptsStore(),
        conversations: { count: () => 0 },
        changelog: { open: false },
        workspace: { absolute: async (r = '') => `/studio/${r}`, ensure: async () => {} }
      },
      {
        toast: Object.assign((t: string, o?: unknown) => toasts.push([t, o]), { error: (t: string, o?: unknown) => errors.push([t, o]) }),
        openUrl: async () => {},
        openPath: async () => {},
        openChat: async () => {},
        isFocused: async () => true,
        notificationsPermitted: async () => false,
        notify: async () => {}
      }
    );
    return { hub, sync, sites, claude, toasts, errors, refreshStatus };
  }

  const syncIds = (hub: Workbench) =>
    hub.commands.map((c) => c.id).filter((id) => ['sync', 'sync-one', 'history'].includes(id) || id.startsWith('site-'));

  test.each<[string, string, Partial<{ bound: boolean; complete: boolean; syncing: boolean }>, string[]]>([
    ['bound, mapped, idle', 'w1', {}, ['sync', 'sync-one', 'history', 'site-a1']],
    ['mapping incomplete', 'w1', { complete: false }, ['sync', 'history', 'site-a1']],
    ['store bound to another site', 'w1', { bound: false }, ['history', 'site-a1']],
    ['while a sync runs: no sync, no other site', 'w1', { syncing: true }, ['history']],
    ['an Astro site has none of them', 'a1', { bound: false }, ['site-w1']]
  ])('palette: %s', async (_, siteId, state, ids) => {
    const { hub, sync, sites } = syncSetup();
    await sites.select(siteId);
    sync.viveza = {
      ...bound,
      ...('bound' in state ? { bound: state.bound! } : {}),
      ...('complete' in state ? { complete: state.complete! } : {})
    };
    sync.syncing = state.syncing ?? false;
    expect(syncIds(hub)).toEqual(ids);
  });

  test('"Show the sync history" goes to the Sync section\'s history; "Sync now" runs a full sync from the overview', async () => {
    const { hub, sync, sites, claude } = syncSetup();
    await sites.select('w1');
    sites.section = 'setup';
    hub.commands.find((c) => c.id === 'history')!.run();
    expect([sites.section, sites.view]).toEqual(['sync', 'history']);
    claude.open = true;
    hub.commands.find((c) => c.id === 'sync')!.run();
    expect([sites.section, sites.view, claude.open]).toEqual(['sync', 'overview', false]);
    expect(sync.sync).toHaveBeenCalledWith('full');
  });

  test.each<[string, unknown]>([
    ['  12345 ', { id: 'gid://shopify/Product/12345' }],
    ['linen-shirt', { handle: 'linen-shirt' }],
    ['two words', null]
  ])('syncOne(%j) parses the text before it runs', async (text, ref) => {
    const { hub, sync } = syncSetup();
    await hub.actions.syncOne(text);
    if (ref) expect(sync.syncOne).toHaveBeenCalledWith(ref);
    else expect(sync.syncOne).not.toHaveBeenCalled();
  });

  test('saveMapping with problems hands them back and saves nothing else', async () => {
    const { hub, sync, sites, toasts, refreshStatus } = syncSetup();
    await sites.select('w1');
    sites.view = 'mapping';
    sync.problems = { product: ['Price is missing'] };
    expect(await hub.actions.saveMapping({ product: 'p', collection: 'c', vendor: 'v' })).toEqual({ product: ['Price is missing'] });
    expect([sites.view, toasts.length, refreshStatus.mock.calls.length]).toEqual(['mapping', 0, 0]);
  });

  test.each([
    [0, 'The next sync writes every item again, to match them.'],
    [1, '1 field setting is still to finish in Webflow: the site page shows how.'],
    [3, '3 field settings are still to finish in Webflow: the site page shows how.']
  ])('a saved mapping with %i fixes: status read again, the overview, and the toast', async (n, description) => {
    const { hub, sync, sites, toasts, refreshStatus } = syncSetup();
    await sites.select('w1');
    sites.view = 'mapping';
    sync.fieldSettings = check(n);
    expect(await hub.actions.saveMapping({ product: 'p', collection: 'c', vendor: 'v' })).toBe(null);
    expect(refreshStatus).toHaveBeenCalledOnce();
    expect(sites.view).toBe('overview');
    expect(toasts).toEqual([['Collections saved', { description }]]);
  });

  test.each<[string, Partial<SyncStore['viveza']>, 'mapping' | 'setup' | 'overview', number]>([
    ['the mapping view of a bound, settled site', {}, 'mapping', 1],
    ['the setup section of an incomplete mapping', { complete: false }, 'setup', 1],
    ['the overview', {}, 'overview', 0],
    ['a store still reading the settings', { processing: true }, 'mapping', 0],
    ['a store with a problem', { problem: { title: 'Webflow', message: 'down', retryable: true } }, 'mapping', 0],
    ['collections already listed', { collections: [{}] }, 'mapping', 0],
    ['a store bound to another site', { bound: false }, 'mapping', 0]
  ])('the site view asked for its view lists the collections once per site: %s', async (_, state, shows, lists) => {
    const { hub, sync, sites } = syncSetup();
    const open = async (siteId: string) => {
      await sites.select(siteId);
      if (shows === 'setup') sites.section = 'setup';
      else sites.view = shows;
      for (let i = 0; i < 3; i++) void hub.view;
    };
    sync.viveza = { ...bound, ...state };
    await open('w1');
    sync.viveza = { ...sync.viveza, bound: false };
    await open('a1');
    sync.viveza = { ...bound, ...state };
    await open('w1');
    expect(sync.loadCollections).toHaveBeenCalledTimes(lists);
  });

  test('"Show me how" opens the guide and has the sync store read the Designer address; closing it stops', () => {
    const { hub, sync } = syncSetup();
    const showDesigner = vi.fn();
    Object.assign(sync, { showDesigner });
    hub.actions.showHow(true);
    expect(hub.stores.fixFields.guide).toBe(true);
    hub.actions.showHow(false);
    expect(showDesigner.mock.calls).toEqual([[true], [false]]);
  });

  test('changeMapping lists the collections, then shows the mapping; a failed listing is a toast and no view change', async () => {
    const { hub, sync, sites, errors } = syncSetup();
    await sites.select('w1');
    hub.actions.changeMapping();
    await vi.waitFor(() => expect(sites.view).toBe('mapping'));
    sites.view = 'overview';
    sync.listFails = true;
    void hub.actions.reloadCollections();
    hub.actions.changeMapping();
    await vi.waitFor(() => expect(errors).toHaveLength(2));
    expect(errors[0]).toEqual(["Couldn't list the Webflow collections", { description: 'Webflow is down' }]);
    expect(sites.view).toBe('overview');
  });
});
