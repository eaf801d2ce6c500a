import { render } from 'svelte/server';
import { describe, expect, test } from 'vitest';
import type { DeployActions } from '$lib/deploy/actions';
import { notBuiltGroup } from '$lib/workbench/actions';
import { deploySteps, tokenStageLine, updatesStageOf, type DeployFacts } from '$lib/deploy/facts';
import { effectiveChoice, sectionModel, type DeployGitView } from '$lib/deploy/section';
import { emptyContent } from '$lib/deploy/scan';
import { sampleFacts } from '$lib/deploy/testing';
import type { DeployView } from '$lib/deploy/store.svelte';
import DeploySection from './DeploySection.svelte';

// The info popovers let go of their window listeners when the server render ends.
(globalThis as { window?: unknown }).window ??= { addEventListener() {}, removeEventListener() {} };

const facts: DeployFacts = { ...sampleFacts, webhook: true, setup: true };

function viewOf(change: Partial<DeployFacts>, extra: Partial<DeployView> = {}): DeployView {
  const f = { ...facts, ...change };
  return {
    facts: f,
    steps: deploySteps(f),
    manager: 'npm',
    wranglerConfig: 'wrangler.jsonc',
    address: null,
    webhookRoute: f.webhook,
    stage: updatesStageOf(f),
    token: tokenStageLine({ registered: f.registered, tokenSet: f.tokenSet, tokenPending: false, putError: '' }),
    content: emptyContent(),
    contentLine: 'products and collections',
    registration: null,
    skipped: [],
    updated: '',
    progress: '',
    busy: false,
    error: '',
    loaded: true,
    adminUrl: null,
    build: { state: 'none', buildsUrl: '' },
    ...extra
  };
}

const act = notBuiltGroup<DeployActions>('test', ['login', 'recheck', 'turnOnUpdates', 'claudeSetup', 'open', 'mark']);
act.deploy = () => {};
act.turnOnUpdates = () => {};
const github: DeployGitView = {
  loaded: true,
  repo: true,
  deployMode: 'github',
  github: { slug: 'ada/hats', url: 'https://github.com/ada/hats' },
  busy: '',
  notice: '',
  error: ''
};

/** The buttons as "label" or "label (disabled)", and the text, from the rendered markup. */
function page(view: DeployView, props: { running?: string[]; git?: DeployGitView | null; claude?: 'ready' | 'skills' | 'setup' } = {}) {
  const { body } = render(DeploySection, { props: { view, act, ...props } });
  const clean = (html: string) =>
    html
      .replace(/<!--.*?-->/g, '')
      .replace(/<[^>]*>/g, '')
      .replace(/\s+/g, ' ')
      .trim();
  const buttons = [...body.matchAll(/<button([^>]*)>(.*?)<\/button>/gs)]
    .map(([, attrs, inner]) => `${clean(inner)}${/\sdisabled/.test(attrs) ? ' (disabled)' : ''}`)
    .filter((b) => b !== '');
  return { buttons, text: clean(body), html: body };
}

describe('DeploySection', () => {
  test('without a project both account buttons are disabled and the step says to create the site', () => {
    const p = page(viewOf({ project: false, login: { state: 'unknown', who: null } }));
    expect(p.buttons).toEqual(expect.arrayContaining(['Sign in to Cloudflare (disabled)', 'Check again (disabled)']));
    expect(p.text).toContain('Create the site in Build first.');
  });

  test('signed out: no "Check again" until a shell runs; while it runs, signing in is disabled', () => {
    const out = viewOf({ login: { state: 'out', who: null } });
    expect(page(out).buttons).toContain('Sign in to Cloudflare');
    expect(page(out).buttons.some((b) => b.startsWith('Check again'))).toBe(false);
    const shell = page(out, { running: ['shell'] });
    expect(shell.buttons).toEqual(expect.arrayContaining(['Sign in to Cloudflare (disabled)', 'Check again']));
    expect(page(viewOf({ login: 'checking' })).buttons).toContain('Checking… (disabled)');
  });

  test('a static site built here without a registration has no updates row; built on GitHub it has', () => {
    const online = viewOf({ deployedUrl: 'https://hats.ada.workers.dev' });
    expect(page(online).text).not.toContain('Automatic updates');
    expect(page(online, { git: github }).text).toContain('Automatic updates');
  });

  test('GitHub mode: the create-from-repository hint and the address form until the address is known', () => {
    const before = page(viewOf({}), { git: github });
    expect(before.text).toContain('Import a repository, then choose ada/hats');
    expect(before.html).toContain('id="deploy-address"');
    expect(before.buttons).toEqual(expect.arrayContaining(['Put it online', 'Save (disabled)']));
    const after = page(viewOf({ deployedUrl: 'https://hats.ada.workers.dev' }), { git: github });
    expect(after.html).not.toContain('id="deploy-address"');
    expect(after.buttons).toContain('Open the site');
    expect(after.text).toContain("If the site's Worker isn't connected to the repository yet");
    const notOnGitHub = page(viewOf({}), { git: { ...github, github: null } });
    expect(notOnGitHub.text).toContain('Save the project to GitHub first, in Build.');
    expect(notOnGitHub.buttons).toContain('Put it online with Claude');
  });

  test('at "on" with a domain and a free address the choice shows both, the registered one chosen', () => {
    const view = viewOf(
      {
        deployedUrl: 'https://hats.ada.workers.dev',
        siteUrl: 'https://hats.example',
        updatesOn: true,
        hookSet: true,
        registered: true,
        tokenSet: true
      },
      {
        registration: {
          url: 'https://hats.ada.workers.dev',
          content: { articles: false, blogs: false, pages: false, metaobjects: [] },
          topics: ['PRODUCTS_UPDATE']
        }
      }
    );
    const p = page(view);
    expect(p.html).toContain('aria-label="Where Shopify sends the updates"');
    expect(p.text).toContain('Updates go to https://hats.ada.workers.dev');
    expect(p.buttons).toContain('Update address (disabled)');
    const m = sectionModel(view, [], null);
    expect(m.addresses.options.map((o) => o.id)).toEqual(['domain', 'workers']);
    expect(effectiveChoice(m.addresses, null)).toEqual({
      choice: 'https://hats.ada.workers.dev',
      note: 'Shopify will call the free address; your domain stays as it is.'
    });
    expect(effectiveChoice(m.addresses, 'https://hats.example').note).toBeNull();
  });

  test('when Claude is not ready every Claude button opens the setup', () => {
    const view = viewOf({ deployedUrl: 'https://hats.ada.workers.dev', mode: 'on-demand' });
    expect(page(view, { claude: 'setup' }).buttons.filter((b) => b === 'Set up Claude Code')).toHaveLength(2);
    expect(page(view, { claude: 'skills' }).buttons.filter((b) => b === 'Install the skills')).toHaveLength(2);
    expect(page(view).buttons).toEqual(expect.arrayContaining(['Put it online again with Claude', 'Turn on automatic updates']));
  });

  test('a failed token write shows its line and the retry button; the hook form shows at needs-link', () => {
    const f = { deployedUrl: 'https://hats.ada.workers.dev', mode: 'on-demand' as const, updatesOn: true, registered: true };
    const failed = page(
      viewOf(f, {
        token: tokenStageLine({ registered: true, tokenSet: false, tokenPending: true, putError: "Cloudflare didn't take it. Try again." })
      })
    );
    expect(failed.text).toContain(
      "Updates are registered, but the site doesn't have the new code yet: Cloudflare didn't take it. Try again."
    );
    expect(failed.buttons).toContain('Try again');
    const link = page(viewOf({ ...f, mode: 'static', registered: false }), { git: github });
    expect(link.text).toContain('Create one, copy its link and paste it here.');
    expect(link.buttons).toEqual(expect.arrayContaining(['Save (disabled)', 'Open Cloudflare']));
  });
});
