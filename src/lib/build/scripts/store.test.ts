import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { readFile, writeFile } from 'node:fs/promises';
import nodePath from 'node:path';
import { startTemplateRepo, type TemplateRepoPeer } from '../../../../tests/peers/templates/server.mjs';
import type { NodeShell } from '../../shell/node';
import { FileKVStore } from '../../stores/kv';
import { useNodeShell } from '../../stores/testing';
import { ScriptsStore } from './store.svelte';
import { SKILL_PATH, TemplateRepo, TYPES_PATH } from './template';

const files = {
  'index.json': JSON.stringify({ version: 1, template: ['package.json', TYPES_PATH], skill: 'skill/SKILL.md' }),
  'template/package.json': '{"name": "template"}',
  [`template/${TYPES_PATH}`]: 'types v1\n',
  'skill/SKILL.md': 'skill v1\n'
};

describe('the scripts store', () => {
  let shell: NodeShell;
  useNodeShell((created) => (shell = created));
  let peer: TemplateRepoPeer;
  let now: number;
  let renamed: boolean;
  let trashed: string[];
  const site = { id: 'site-1', name: 'My shop' };
  const brief = { ...site, shortName: 'my-shop', customDomains: ['shop.example'], context: () => '# Script\n' };
  const make = () =>
    new ScriptsStore({
      repo: () => new TemplateRepo({ base: peer.base, testBuild: true }),
      migrate: async () => renamed,
      trash: async (path) => void trashed.push(path),
      clock: { now: () => now }
    });
  beforeEach(async () => {
    peer = await startTemplateRepo(files);
    now = 0;
    renamed = false;
    trashed = [];
  });
  afterEach(() => peer.close());

  it('creates a script, lists it, and offers an update only for what the user did not change since', async () => {
    const store = make();
    await store.load(site);
    const project = await store.create(brief, 'Checkout rules');
    expect(store.scripts.map((s) => s.slug)).toEqual(['checkout-rules']);
    expect(project.origins).toEqual(['https://my-shop.webflow.io', 'https://shop.example']);
    expect(await store.behind(project)).toBeNull();

    peer.files.set(`template/${TYPES_PATH}`, 'types v2\n');
    expect(await store.behind(project)).toBeNull(); // the fetched templates are reused for five minutes
    now += 300000;
    expect(await store.behind(project)).toEqual({ files: [TYPES_PATH], edited: [] });

    const local = nodePath.join(shell.studio, project.path, TYPES_PATH);
    await writeFile(local, 'types v1, mine\n');
    peer.files.set('skill/SKILL.md', 'skill v2\n');
    now += 300000;
    expect(await store.behind(project)).toEqual({ files: [TYPES_PATH, SKILL_PATH], edited: [TYPES_PATH] });
    expect(await store.update(project)).toEqual([TYPES_PATH, SKILL_PATH]);
    expect(await readFile(local, 'utf8')).toBe('types v2\n');
    await writeFile(local, 'types v2, mine\n');
    expect(await store.behind(project)).toBeNull();
    expect(await store.update(project)).toEqual([]);
    expect(await readFile(local, 'utf8')).toBe('types v2, mine\n');

    const fresh = make();
    await fresh.load(site);
    expect(await fresh.behind(fresh.scripts[0])).toBeNull();
  });

  it('answers no update when the repository is down, and asks again next time', async () => {
    const store = make();
    const project = await store.create(brief, 'Size guide');
    now += 300000;
    const base = peer.base;
    await peer.close();
    expect(await store.behind(project)).toBeNull();
    peer = await startTemplateRepo({ ...files, [`template/${TYPES_PATH}`]: 'types v2\n' });
    const again = new ScriptsStore({
      repo: () => new TemplateRepo({ base: peer.base, testBuild: true }),
      clock: { now: () => now },
      migrate: async () => false,
      trash: async (path) => void trashed.push(path)
    });
    expect(base).not.toBe(peer.base);
    expect(await again.behind(project)).toEqual({ files: [TYPES_PATH], edited: [] });
  });

  it('moves a script to the Trash and forgets what it kept of it', async () => {
    const store = make();
    await store.load(site);
    const project = await store.create(brief, 'Checkout rules');
    store.open = project;
    await store.rememberConversation(project);
    expect(store.hasConversation(project)).toBe(true);
    await store.trash(project);
    expect(trashed).toEqual([nodePath.join(shell.studio, 'My shop', 'checkout-rules')]);
    expect([store.scripts, store.open, store.hasConversation(project)]).toEqual([[], null, false]);
    const kept = await new FileKVStore('scripts.json').get<Record<string, object>>('written');
    expect(kept).toEqual({});
  });

  it('forgets every conversation when the old workspace folder was renamed just now', async () => {
    await new FileKVStore('scripts.json').set('conversations', { 'My shop/a': '2026-01-01T00:00:00.000Z' });
    renamed = true;
    const store = make();
    await store.load(site);
    expect(store.conversations).toEqual({});
    expect(await new FileKVStore('scripts.json').get('conversations')).toEqual({});
  });

  it('shows a listing failure, and skips a folder whose project file is not readable', async () => {
    const store = make();
    await store.create(brief, 'Checkout rules');
    await store.create(brief, 'Size guide');
    await writeFile(nodePath.join(shell.studio, 'My shop', 'checkout-rules', 'tarnwick.json'), '{ not json');
    await store.load(site);
    expect([store.scripts.map((s) => s.slug), store.error]).toEqual([['size-guide'], '']);
    await writeFile(nodePath.join(shell.studio, 'Plain'), 'a file where the site folder would be');
    await store.load({ id: 'site-2', name: 'Plain' });
    expect(store.scripts).toEqual([]);
    expect(store.error).not.toBe('');
    expect(store.loading).toBe(false);
  });
});
