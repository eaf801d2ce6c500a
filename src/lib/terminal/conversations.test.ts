import { mkdir, readdir, readFile, writeFile } from 'node:fs/promises';
import nodePath from 'node:path';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { NodeShell } from '../shell/node';
import { resetOpenStores } from '../stores/kv';
import { useNodeShell } from '../stores/testing';
import { conversationLabel, ConversationsStore, firstLine, promptGist, siteFolderOf } from './conversations.svelte';
import type { Conversation } from './types';

let shell: NodeShell;
useNodeShell((created) => (shell = created));
beforeEach(() => {
  vi.spyOn(console, 'error').mockImplementation(() => {});
  vi.spyOn(console, 'info').mockImplementation(() => {});
});
afterEach(() => vi.restoreAllMocks());

const file = () => nodePath.join(shell.appData, 'stores', 'conversations.json');
const talk = (id: string, path = 'Fern', kind: Conversation['kind'] = 'site'): Conversation => ({
  id,
  kind,
  owner: { path, title: path },
  cwd: `/s/${path}`,
  at: '2026-01-01T00:00:00.000Z'
});

async function stored(value: unknown) {
  await mkdir(nodePath.dirname(file()), { recursive: true });
  await writeFile(file(), typeof value === 'string' ? value : JSON.stringify(value));
}

describe('ConversationsStore', () => {
  it('keeps the newest first, at most 40 a site folder, script folders under their site, across runs', async () => {
    const store = new ConversationsStore();
    expect(store.of('Fern')).toEqual([]);
    for (let i = 1; i <= 41; i++) await store.record(talk(`${i}`));
    await store.record(talk('7'));
    await store.record({ ...talk('s1', 'Fern/banner', 'claude'), intro: 'y'.repeat(700) });
    const ids = store.of('Fern').map((c) => c.id);
    expect([ids.length, ids.slice(0, 3), ids.includes('1'), ids.includes('2')]).toEqual([40, ['s1', '7', '41'], false, false]);
    expect(store.of('Fern')[0].intro).toHaveLength(600);

    resetOpenStores();
    const again = new ConversationsStore();
    await again.loaded;
    await again.forget('Fern', '7');
    expect(
      again
        .of('Fern')
        .map((c) => c.id)
        .slice(0, 2)
    ).toEqual(['s1', '41']);
    expect(JSON.parse(await readFile(file(), 'utf8')).bySite.Fern).toHaveLength(39);
  });

  it('waits for the file before recording, so nothing on disk is lost', async () => {
    await stored({ bySite: { Oak: [talk('old', 'Oak')] } });
    const store = new ConversationsStore();
    await store.record(talk('new', 'Fern'));
    expect(Object.keys(store.bySite).sort()).toEqual(['Fern', 'Oak']);
  });

  it.each([
    ['unreadable JSON is kept aside', '{ not json', true],
    ['a list in place of the object starts empty', { bySite: ['x'] }, false]
  ])('%s and the store starts empty', async (_name, content, asideKept) => {
    await stored(content);
    const store = new ConversationsStore();
    await store.loaded;
    expect(store.bySite).toEqual({});
    const names = await readdir(nodePath.dirname(file()));
    expect(names.some((n) => n.startsWith('conversations.json.unreadable-'))).toBe(asideKept);
  });

  it('lists only entries of a conversation\u2019s shape from a tampered file', async () => {
    await stored({ bySite: { Fern: [talk('ok'), { id: 5 }, 'x', { ...talk('k'), kind: 'rm' }], Oak: 'nope' } });
    const store = new ConversationsStore();
    await store.loaded;
    expect([store.of('Fern').map((c) => c.id), store.of('Oak'), store.of('__proto__')]).toEqual([['ok'], [], []]);
  });
});

describe('labels and lines', () => {
  it.each([
    ['claude', 'Script · Fern · banner'],
    ['site', 'Claude'],
    ['seed', 'Products plan'],
    ['annotate', 'Figma annotations'],
    ['update', 'Claude']
  ] as const)('%s is labelled %s', (kind, label) => {
    expect(conversationLabel({ kind, owner: { path: 'Fern/banner', title: 'Fern · banner' } })).toBe(label);
  });

  it.each([
    ['blank lines first', '\n  \n  Fix the header  \nmore', 'Fix the header'],
    ['a long line', `${'a'.repeat(130)}         ${'b'.repeat(61)}`, `${'a'.repeat(130)}…`],
    ['nothing', undefined, '']
  ])('firstLine of %s', (_name, text, line) => {
    expect(firstLine(text)).toBe(line);
  });

  it.each([
    [
      'an audit',
      'Audit my Webflow site, Fern & Fig, with the tarnwick-site-audit skill. Webflow site id 64f1; Shopify store fern.myshopify.com.',
      'Audit my Webflow site, Fern & Fig'
    ],
    [
      'review notes',
      'Fix these 2 review notes on my Webflow site, Fern: notes/a.md, notes/b.md. Use the tarnwick-iterate skill if you have it.',
      'Fix these 2 review notes on my Webflow site, Fern'
    ],
    ['an address with dots', 'Check https://fern.example.com/shop for me', 'Check https://fern.example.com/shop for me'],
    ['nothing', undefined, '']
  ])("the gist of %s is its first sentence, without Studio's directions", (_name, text, gist) => {
    expect(promptGist(text)).toBe(gist);
  });

  it('cuts a 200-character line to 139 characters and "…"', () => {
    expect(firstLine('x'.repeat(200))).toBe(`${'x'.repeat(139)}…`);
  });

  it('finds the site folder of an owner path', () => {
    expect(['Fern', 'Fern/banner', 'a/b/c'].map(siteFolderOf)).toEqual(['Fern', 'Fern', 'a']);
  });
});
