// The workbench's Claude members: the field-settings task's gate and input,
// "Show me how" back to the task's site, and the drawer kept hidden while a
// task is in the aside.
import { describe, expect, it, vi } from 'vitest';
import { Workbench, type WorkbenchEnv, type WorkbenchStores } from '../workbench/workbench.svelte';
import { ClaudeStandIn, IdleSyncStore, LocalSitesStore, NoScriptsStore } from '../app/standins.svelte';
import type { SessionsStore } from '../workbench/types';
import { siteRecord } from '../sites/fixture';
import type { FileKVStore } from '../stores/kv';
import type { FieldSettingsCheck } from '../webflow/fields';
import { readinessOf, type ClaudeReadiness } from './readiness';
import type { FixFieldsInput, FixFieldsTask } from './fixfields.svelte';
import type { ScriptProject } from '../build/scripts/project';

/** A drawer with no sessions, that opens none. */
const noSessions: SessionsStore = {
  sessions: [],
  focused: [],
  current: null,
  visible: false,
  locked: [],
  shows: () => false,
  running: () => [],
  sectionOf: () => null,
  focusOn: () => {},
  show: () => {},
  hide: () => {},
  toggle: () => {},
  close: () => {},
  open: () => {},
  draft: () => false
};

const CHROME = readinessOf(
  {
    installed: true,
    loggedIn: true,
    authMethod: 'claude.ai',
    subscriptionType: 'max',
    version: '2.1.220',
    chrome: { host: true, extension: true, foundIn: ['Google Chrome · Default'], browsers: ['Google Chrome'], unreadable: [] }
  },
  null,
  'claude.ai'
);
const API_KEY = readinessOf({ installed: true, loggedIn: true, authMethod: 'api_key', version: '2.1.220' }, null, 'claude.ai');
const CHECK: FieldSettingsCheck = {
  product: {
    name: 'Products',
    settings: [{ field: 'Price', slug: 'price', id: 'f', setting: 'format', want: 'Decimal, 0.00', now: 'Integer' }]
  },
  collection: { name: 'Collections', settings: [] }
};

function setup(readiness: ClaudeReadiness, more: { build?: WorkbenchStores['build']; sessions?: SessionsStore } = {}) {
  const sites = new LocalSitesStore({ studio: { get: async () => undefined, set: async () => undefined } as unknown as FileKVStore });
  sites.sites = [siteRecord({ id: 'w1', name: 'Fern', status: 'ready' }), siteRecord({ id: 'w2', name: 'Moss', status: 'ready' })];
  const useFieldSettings = vi.fn();
  const sync = Object.assign(new IdleSyncStore() as unknown as Record<string, unknown>, {
    siteId: 'w1',
    wfSite: { client: true },
    settings: { product: { id: 'p' }, collection: { id: 'c' }, vendor: { id: 'v' } },
    fieldSettings: CHECK,
    viveza: { bound: true, complete: true, processing: false, problem: null, collections: [] },
    designerUrl: async () => 'https://fern.design.webflow.com/',
    useFieldSettings
  }) as unknown as IdleSyncStore;
  const claude = Object.assign(new ClaudeStandIn() as object, { readiness, open: false, checking: false, start: () => () => {} });
  const started: FixFieldsInput[] = [];
  const fixFields = {
    task: null as FixFieldsTask | null,
    running: false,
    guide: true,
    fixFields: async (input: FixFieldsInput) => void started.push(input)
  };
  const toasts: string[] = [];
  const env: WorkbenchEnv = {
    toast: Object.assign((t: string) => void toasts.push(t), { error: (t: string) => void toasts.push(t) }),
    openUrl: async () => {},
    openPath: async () => {},
    openChat: async () => {},
    isFocused: async () => true,
    notificationsPermitted: async () => false,
    notify: async () => {}
  };
  const hub = new Workbench(
    {
      sites,
      sync: sync,
      sessions: more.sessions ?? noSessions,
      claude,
      fixFields,
      scripts: new NoScriptsStore(),
      conversations: { count: () => 0 },
      changelog: { open: false },
      workspace: { absolute: async (r = '') => `/studio/${r}`, ensure: async () => {} },
      build: more.build
    },
    env
  );
  return { hub, sites, claude, fixFields, started, toasts, useFieldSettings };
}

describe('the field-settings task in the workbench', () => {
  it('needs Claude in Chrome: an API key gets the toast and the Claude Code page', async () => {
    const { hub, sites, claude, started, toasts } = setup(API_KEY);
    await sites.select('w1');
    hub.actions.fixFields();
    await Promise.resolve();
    expect(started).toEqual([]);
    expect(toasts).toEqual(['Claude needs setting up first']);
    expect(claude.open).toBe(true);
  });

  it('hands the task the bound site, its check, its mapped collections and the read-back to the sync store', async () => {
    const { hub, sites, fixFields, started, useFieldSettings } = setup(CHROME);
    await sites.select('w1');
    await hub.fixFieldsNow();
    expect(fixFields.guide).toBe(false);
    expect(started).toHaveLength(1);
    const input = started[0];
    expect([input.siteId, input.siteName, input.check, input.ids]).toEqual(['w1', 'Fern', CHECK, { product: 'p', collection: 'c' }]);
    expect(await input.designerUrl).toBe('https://fern.design.webflow.com/');
    input.onverified(CHECK);
    expect(useFieldSettings).toHaveBeenCalledWith('w1', CHECK);
    // Another site than the bound one, or a task at work: nothing starts.
    await sites.select('w2');
    await hub.fixFieldsNow();
    fixFields.running = true;
    await sites.select('w1');
    await hub.fixFieldsNow();
    expect(started).toHaveLength(1);
  });

  it('"Show me how" goes back to the task\'s site with the guide, and the drawer stays hidden while the task shows', async () => {
    const { hub, sites, fixFields } = setup(CHROME);
    await sites.select('w2');
    fixFields.task = { siteId: 'w1' } as FixFieldsTask;
    fixFields.guide = false;
    await hub.showFieldGuide();
    expect([sites.selected?.id, fixFields.guide]).toEqual(['w1', true]);
    expect(hub.fixTaskRunning).toBe(true);
    expect(hub.terminals.open).toBe(false);
  });
});

describe("a script's conversation continued from the site's list", () => {
  it("reads the site's scripts, opens the script's page in Build and resumes there; a script gone gets the toast", async () => {
    const picker: ScriptProject = {
      slug: 'size-picker',
      title: 'Size picker',
      path: 'Fern/size-picker',
      origins: [],
      port: 5173,
      built: null
    };
    const scripts = {
      siteId: null as string | null,
      scripts: [] as ScriptProject[],
      error: '',
      open: null as ScriptProject | null,
      loads: 0,
      async load(site: { id: string }) {
        this.loads++;
        this.siteId = site.id;
        this.scripts = [picker];
      }
    };
    const open = vi.fn();
    const build = { scripts, plan: {} } as unknown as WorkbenchStores['build'];
    const { hub, sites, toasts } = setup(CHROME, { build, sessions: { ...noSessions, open } });
    await sites.select('w1');
    const conversation = {
      id: '2f1c9a7e-0000-4000-8000-000000000001',
      kind: 'claude' as const,
      owner: { path: 'Fern/size-picker', title: 'Size picker' },
      cwd: '/studio/Fern/size-picker',
      at: '2026-03-07T09:05:00.000Z'
    };
    hub.continueConversation(conversation);
    await vi.waitFor(() => expect(open).toHaveBeenCalled());
    expect(open).toHaveBeenCalledWith(conversation.owner, conversation.cwd, 'claude', false, { resumeId: conversation.id, restart: true });
    expect([scripts.loads, scripts.open, sites.section, sites.view]).toEqual([1, picker, 'build', 'script']);

    hub.continueConversation({ ...conversation, owner: { path: 'Fern/old-banner', title: 'Old banner' } });
    await vi.waitFor(() => expect(toasts).toEqual(["That script isn't in the site's folder any more"]));
    expect([scripts.loads, open.mock.calls.length]).toEqual([1, 1]);
  });
});
