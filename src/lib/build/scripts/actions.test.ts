import { describe, expect, it } from 'vitest';
import { buildActions, editorApp, type BuildDeps } from './actions';
import type { ScriptProject } from './project';
import type { ScriptsStore } from './store.svelte';
import type { SeedPlanStore } from '../plan/store.svelte';
import { TYPES_PATH } from './template';
import { SessionsStore } from '../../terminal/sessions.svelte';
import type { PromptFiles } from '../../terminal/commands';
import type { SeedPlan } from '../plan/plan';

const project: ScriptProject = {
  slug: 'checkout-rules',
  title: 'Checkout rules',
  path: 'My shop/checkout-rules',
  origins: [],
  port: 5173,
  built: null
};

function harness(platform: string, overrides: Partial<BuildDeps> = {}, store: Partial<ScriptsStore> = {}) {
  const log: string[] = [];
  const scripts = {
    path: async (p: ScriptProject) => `/home/Tarnwick Studio/${p.path}`,
    folder: async () => '/home/Tarnwick Studio/My shop',
    rememberFigma: async (_id: string, address: string) => void log.push(`remember ${address}`),
    describeSite: async (_site: unknown, text: string) => void log.push(`CLAUDE.md ${text}`),
    update: async () => [TYPES_PATH],
    trash: async () => void log.push('trash'),
    ...store
  } as unknown as ScriptsStore;
  const deps: BuildDeps = {
    selected: () => ({ id: 's1', name: 'My shop', domain: 'my-shop', platform }),
    scripts,
    plan: {} as SeedPlanStore,
    sessions: {
      running: () => [],
      open: (_owner, _cwd, kind, _w, options) => void log.push(`session ${kind}: ${options?.intro ?? ''}`),
      closeScript: (path) => void log.push(`close ${path}`),
      focusOn: () => {},
      show: () => {}
    },
    toast: {
      success: (title, o) => void log.push(`success ${title} | ${o?.description ?? ''}`),
      error: (title, o) => void log.push(`error ${title} | ${o?.description ?? ''}`)
    },
    view: (name) => void log.push(`view ${name}`),
    openPath: async () => {},
    openUrl: async (url) => void log.push(`browser ${url}`),
    copy: async () => {},
    claudeCanRun: () => true,
    claudeSetup: () => void log.push('setup'),
    scriptFacts: async () => ({ context: () => '' }),
    scriptPrompt: () => '',
    designer: async () => 'https://my-shop.design.webflow.com',
    figmaTask: async (kind) => ({ prompt: `${kind} prompt`, claudeMd: '# My shop' }),
    ...overrides
  };
  return { actions: buildActions(deps), log };
}

describe('the Build actions', () => {
  it('opens the Designer before the Webflow build session, and no Designer for an Astro site', async () => {
    const webflow = harness('webflow');
    await webflow.actions.figma('webflow', 'https://figma.com/design/abc');
    expect(webflow.log).toEqual([
      'remember https://figma.com/design/abc',
      'browser https://my-shop.design.webflow.com',
      'CLAUDE.md # My shop',
      'session webflow: webflow prompt'
    ]);
    const astro = harness('astro');
    await astro.actions.figma('astro', 'https://figma.com/design/abc');
    await astro.actions.figma('annotate', 'https://figma.com/design/abc');
    expect(astro.log.filter((l) => l.startsWith('session'))).toEqual(['session astro: astro prompt', 'session annotate: annotate prompt']);
    const ignored = harness('webflow');
    await ignored.actions.figma('astro', 'https://figma.com/design/abc');
    expect(ignored.log).toEqual([]);
  });

  it("stops without a toast of its own when the site can't give its facts", async () => {
    const { actions, log } = harness('webflow', { figmaTask: async () => null });
    await actions.figma('webflow', 'https://figma.com/design/abc');
    expect(log).toEqual([]);
  });

  it('asks for Claude Code first when it cannot run', async () => {
    const { actions, log } = harness('webflow', { claudeCanRun: () => false });
    await actions.figma('annotate', 'https://figma.com/design/abc');
    expect(log).toEqual(['error Claude Code needs setting up first | Finish the steps here, then come back to this site.', 'setup']);
  });

  it('tells what an update and a move to the Trash did, or why they failed', async () => {
    const ok = harness('webflow');
    expect(await ok.actions.scripts.update(project)).toBe(true);
    await ok.actions.scripts.trash(project);
    expect(ok.log).toEqual([
      "success Tarnwick's types are up to date | Checkout rules",
      'close My shop/checkout-rules',
      'trash',
      'view overview',
      'success Checkout rules is in the Trash | Put it back from there to have it again.'
    ]);
    const refused = harness(
      'webflow',
      {},
      {
        update: async () => Promise.reject(new Error("Couldn't reach GitHub. Check the connection, then try again.")),
        trash: async () => Promise.reject(new Error("That isn't a script's folder."))
      }
    );
    expect(await refused.actions.scripts.update(project)).toBe(false);
    await refused.actions.scripts.trash(project);
    expect(refused.log).toEqual([
      "error Couldn't update Tarnwick's files | Couldn't reach GitHub. Check the connection, then try again.",
      'close My shop/checkout-rules',
      "error Couldn't move the script to the Trash | That isn't a script's folder."
    ]);
  });

  it("continues a script's conversation unless a fresh one is asked for, and starts one with the script's prompt", async () => {
    const opened: unknown[] = [];
    const remembered: string[] = [];
    const run = async (has: boolean, act: (a: ReturnType<typeof buildActions>) => Promise<void>) => {
      const { actions } = harness(
        'webflow',
        {
          scriptPrompt: (site, title) => `Write ${title} for ${site}`,
          sessions: { running: () => [], open: (_o, cwd, kind, _w, options) => void opened.push([kind, cwd, options]), focusOn() {}, show() {} }
        },
        { hasConversation: () => has, rememberConversation: async (p: ScriptProject) => void remembered.push(p.path) }
      );
      await act(actions);
    };
    const cwd = '/home/Tarnwick Studio/My shop/checkout-rules';
    await run(false, (a) => a.scripts.claude(project, false));
    await run(true, (a) => a.scripts.claude(project, false));
    await run(true, (a) => a.scripts.terminal(project, 'claude'));
    await run(true, (a) => a.scripts.claude(project, true));
    expect(opened).toEqual([
      ['claude', cwd, { intro: 'Write Checkout rules for My shop' }],
      ['claude', cwd, { resume: true }],
      ['claude', cwd, { resume: true }],
      ['claude', cwd, { intro: 'Write Checkout rules for My shop', restart: true }]
    ]);
    expect(remembered).toEqual(Array(4).fill(project.path));
  });

  it('opens a script in the code editor of the system, and its folder when that fails', async () => {
    expect([editorApp('Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15'), editorApp('Mozilla/5.0 (X11; Linux x86_64)')]).toEqual([
      'Visual Studio Code',
      'code'
    ]);
    const opened: string[] = [];
    const openPath = async (path: string, app?: string) => {
      opened.push(`${path} with ${app ?? 'the file manager'}`);
      if (app) throw new Error('No such application');
    };
    const { actions, log } = harness('webflow', { openPath });
    await actions.scripts.editor(project);
    expect(opened).toEqual([
      '/home/Tarnwick Studio/My shop/checkout-rules with code',
      '/home/Tarnwick Studio/My shop/checkout-rules with the file manager'
    ]);
    expect(log).toEqual(["error Couldn't open VS Code | Is it installed? The folder opens instead."]);
  });

  it('puts a text on the clipboard with its label, or says to copy it by hand', async () => {
    const ok = harness('webflow');
    await ok.actions.scripts.copy('<script>', 'The snippet');
    const refused = harness('webflow', { copy: async () => Promise.reject(new Error('denied')) });
    await refused.actions.scripts.copy('<script>', 'The snippet');
    expect([...ok.log, ...refused.log]).toEqual([
      'success The snippet is on the clipboard | ',
      "error Couldn't copy | Select the text and copy it by hand."
    ]);
  });
});

describe("the products plan's Claude", () => {
  it('brings the Products session forward for "Show Claude" and for a send, while another session of the folder is current', async () => {
    const files: PromptFiles = { mkdir: async () => {}, writeText: async () => {}, list: async () => [], remove: async () => {} };
    let n = 0;
    const sessions = new SessionsStore({ files, uuid: () => `12345678-1234-4234-8234-12345678900${n++}` });
    const owner = { path: 'My shop', title: 'My shop' };
    sessions.open(owner, '/studio/My shop', 'seed', false, { intro: 'Plan the products' });
    sessions.open(owner, '/studio/My shop', 'site', false);
    await sessions.settled();
    const said: string[] = [];
    for (const s of sessions.sessions) sessions.register(s.id, { say: (t: string) => void said.push(t), type: () => {} } as never);
    const plan = { products: [] } as unknown as SeedPlan;
    const { actions } = harness('webflow', { sessions, plan: { plan } as unknown as SeedPlanStore });
    for (const act of [() => actions.seed.claude(), () => actions.seed.send('changes')]) {
      sessions.activate(sessions.sessions.find((s) => s.kind === 'site')!.id);
      sessions.hide();
      act();
      expect(sessions.current?.kind).toBe('seed');
      expect(sessions.visible).toBe(true);
    }
    expect(said).toHaveLength(1);
  });
});
