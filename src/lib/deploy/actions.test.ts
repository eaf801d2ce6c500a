import { describe, expect, test } from 'vitest';
import { deployActions, DeployTaskKinds, type DeployActionsEnv } from './actions';
import type { DeployStore } from './store.svelte';

function setup(store: Partial<DeployStore>, history: DeployActionsEnv['history'] = null, gate = true) {
  const log: string[] = [];
  const kinds = new DeployTaskKinds();
  const view = { manager: 'pnpm', facts: { mode: null }, wranglerConfig: null };
  const env: DeployActionsEnv = {
    store: { view, ...store } as unknown as DeployStore,
    history,
    kinds,
    site: () => ({ folder: 'Hats', name: 'Hats' }),
    absolute: async (relative) => `/home/ada/Tarnwick Studio/${relative}`,
    typedShell: (folder, line) => void log.push(`shell ${folder}: ${line}`),
    claudeGate: () => gate,
    claudeSession: async (kind, inputs) => void log.push(`claude ${kind} ${JSON.stringify(inputs)}`),
    failed: (title, error) => void log.push(`toast ${title}: ${(error as Error).message}`),
    openUrl: async (address) => {
      if (address.startsWith('bad')) throw new Error('The browser refused.');
    },
    toBuild: () => void log.push('build'),
    reloadSites: () => void log.push('reload'),
    claudeSetup: () => void log.push('setup')
  };
  return { act: deployActions(env), log, kinds };
}

const settle = () => new Promise((r) => setTimeout(r, 0));

describe('deploy actions', () => {
  test('signing in types the manager’s login in a shell of the project, not run', async () => {
    const { act, log } = setup({});
    act.login();
    await settle();
    expect(log).toEqual(['shell /home/ada/Tarnwick Studio/Hats/astro: pnpm exec wrangler login']);
  });

  test('turning on updates starts Claude only when the site needs setting up, with the static default', async () => {
    const needsSetup = setup({ turnOn: async () => 'needs-setup' });
    needsSetup.act.turnOnUpdates();
    await settle();
    expect(needsSetup.log).toEqual([
      'claude updates {"manager":"pnpm","mode":"static","wranglerConfig":null,"deployFile":".tarnwick/deploy.json"}'
    ]);
    const gated = setup({ turnOn: async () => 'needs-setup' }, null, false);
    gated.act.turnOnUpdates();
    await settle();
    expect(gated.log).toEqual([]);
  });

  test('the version saved after a deploy session says which one it was', async () => {
    const { act, kinds } = setup({ turnOn: async () => 'needs-setup' });
    const ended = { kind: 'deploy', owner: { path: 'Hats' } };
    expect(kinds.optionsFor(ended)).toEqual({});
    act.deploy();
    await settle();
    expect([kinds.optionsFor(ended), kinds.optionsFor({ ...ended, kind: 'dev' })]).toEqual([{ deploy: 'deploy' }, {}]);
    act.turnOnUpdates();
    await settle();
    expect(kinds.optionsFor(ended)).toEqual({ deploy: 'updates' });
  });

  test('a push that went marks the push; one that did not, or a rejection, does not', async () => {
    let pushes = 0;
    const push = async (message: string) => message === 'Put the site online';
    const { act, log } = setup(
      { pushed: async () => void pushes++, advance: () => Promise.reject(new Error('boom')) },
      { push, setDeployMode: async () => {} }
    );
    act.putOnlineGitHub();
    await settle();
    expect(pushes).toBe(1);
    act.updateNow();
    act.open('bad address');
    await settle();
    expect(log).toEqual(["toast Couldn't update: boom", "toast Couldn't open the browser: The browser refused."]);
  });
});
