// The sessions store in the workbench: the section lock and its toast, the
// typed shell command, and the Claude task in the site folder.
import { describe, expect, test } from 'vitest';
import { siteRecord } from '../sites/fixture';
import type { FileKVStore } from '../stores/kv';
import { ClaudeStandIn, IdleSyncStore, LocalSitesStore, NoFixFieldsStore } from '../app/standins.svelte';
import { Workbench, type WorkbenchEnv } from '../workbench/workbench.svelte';
import type { PromptFiles } from './commands';
import { SessionsStore } from './sessions.svelte';
import type { TerminalHandle } from './types';

const astro = siteRecord({ id: 'a1', name: 'Stoneware', platform: 'astro', status: 'code', domain: 'stone' });

async function setup() {
  const written = new Map<string, string>();
  const files: PromptFiles = {
    mkdir: async () => {},
    writeText: async (p, t) => void written.set(p, t),
    list: async () => [],
    remove: async () => {}
  };
  const sessions = new SessionsStore({ files, uuid: () => '12345678-1234-4234-8234-123456789abc' });
  const sites = new LocalSitesStore({ studio: { get: async () => undefined, set: async () => undefined } as unknown as FileKVStore });
  sites.sites = [astro];
  const toasts: [string, unknown][] = [];
  const briefs: unknown[] = [];
  const env: WorkbenchEnv = {
    toast: Object.assign((t: string, o?: unknown) => toasts.push([t, o]), { error: (t: string, o?: unknown) => toasts.push([t, o]) }),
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
      sync: new IdleSyncStore(),
      sessions,
      claude: new ClaudeStandIn(),
      fixFields: new NoFixFieldsStore(),
      scripts: {
        open: null,
        workspace: async (site) => `/home/u/Tarnwick Studio/${site.name}`,
        describeSite: async (_site, brief) => void briefs.push(brief)
      },
      conversations: { count: () => 0 },
      changelog: { open: false },
      workspace: {
        absolute: async (r = '') => `/home/u/Tarnwick Studio/${r}`,
        ensure: async () => {},
        write: async (r, text) => void written.set(`/home/u/Tarnwick Studio/${r}`, text)
      }
    },
    env
  );
  await sites.select('a1');
  return { hub, sessions, sites, toasts, written, briefs };
}

describe('terminals in the workbench', () => {
  test('a section locked by running terminals stays shut with the toast that names the first locking section', async () => {
    const { hub, sessions, sites, toasts } = await setup();
    sessions.open({ path: 'Stoneware', title: 'Stoneware' }, '/s', 'dev', false);
    hub.actions.section('deploy');
    expect([sites.section, toasts]).toEqual(['deploy', []]);
    sessions.open({ path: 'Other', title: 'Other' }, '/o', 'deploy', false);
    sessions.open({ path: 'Stoneware', title: 'Stoneware' }, '/s', 'build', false);
    hub.actions.section('check');
    expect(sites.section).toBe('deploy');
    expect(toasts).toEqual([
      ['Stop the terminals first', { description: "Deploy has terminals open: the other sections wait for them, Sync doesn't." }]
    ]);
    hub.actions.section('build');
    expect(sites.section).toBe('build');
  });

  test('the typed shell command restarts the shell and types the line without Enter once its terminal is there', async () => {
    const { hub, sessions } = await setup();
    hub.typedShell('/s/astro', 'npx wrangler login');
    const first = sessions.sessions[0];
    hub.typedShell('/s/astro', 'npx wrangler login');
    const [shell] = sessions.sessions;
    expect([sessions.sessions.length, shell.id === first.id, shell.owner, shell.cwd, shell.run]).toEqual([
      1,
      false,
      { path: 'Stoneware', title: 'Stoneware · Cloudflare' },
      '/s/astro',
      ''
    ]);
    const typed: string[] = [];
    const handle: TerminalHandle = {
      send: (t) => typed.push(`send ${t}`),
      type: (t) => typed.push(`type ${t}`),
      say: (t) => typed.push(`say ${t}`)
    };
    sessions.register(shell.id, handle);
    expect(typed).toEqual(['type npx wrangler login']);
  });

  test('a Claude task writes the brief, then opens the kind in the site folder with the prompt in its file', async () => {
    const { hub, sessions, written } = await setup();
    const brief = {
      platform: 'astro' as const,
      siteName: 'Stoneware',
      siteId: 'a1',
      shopifyDomain: 'stone.myshopify.com',
      plan: null,
      siteUrl: null,
      projectDir: '/home/u/Tarnwick Studio/Stoneware/astro',
      devUrl: ''
    };
    await hub.claudeTask('audit', 'Check every page.', brief);
    await sessions.settled();
    const folder = '/home/u/Tarnwick Studio/Stoneware';
    expect(written.get(`${folder}/CLAUDE.md`)).toContain('Stoneware');
    expect(written.get(`${folder}/.tarnwick/prompts/audit-12345678.md`)).toBe('Check every page.');
    expect(sessions.sessions.map((s) => [s.kind, s.owner, s.cwd, s.run])).toEqual([
      [
        'audit',
        { path: 'Stoneware', title: 'Stoneware' },
        folder,
        `exec claude --session-id '12345678-1234-4234-8234-123456789abc' "$(cat '${folder}/.tarnwick/prompts/audit-12345678.md')"`
      ]
    ]);
    expect([sessions.visible, sessions.current?.kind]).toEqual([true, 'audit']);
  });
});
