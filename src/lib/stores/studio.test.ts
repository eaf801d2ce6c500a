import { beforeEach, expect, test } from 'vitest';
import { readFile } from 'node:fs/promises';
import nodePath from 'node:path';
import type { NodeShell } from '../shell/node';
import { safeFolderName, ScriptsWorkspace, siteFolderName } from './studio';
import { useNodeShell } from './testing';

test.each([
  ['Shop: "Best" <Deals>?', 'Shop- -Best- -Deals--'],
  ['a\\b/c*d|e', 'a-b-c-d-e'],
  ['  Café   Crème\t\nNord  ', 'Café Crème Nord'],
  ['', 'Site'],
  ['   ', 'Site'],
  ['..', 'Site'],
  ['.', 'Site'],
  ['/:*', '---'],
  ['...', '...']
])('safeFolderName(%j) is %j', (name, expected) => {
  expect(safeFolderName(name)).toBe(expected);
});

test('sites whose names differ only in forbidden characters share a folder', () => {
  expect(siteFolderName({ name: 'A/B' })).toBe(siteFolderName({ name: 'A:B' }));
});

let shell: NodeShell;
let ws: ScriptsWorkspace;
useNodeShell((created) => (shell = created));
beforeEach(() => {
  ws = new ScriptsWorkspace();
});

test('absolute paths, and the Studio folder itself without a trailing separator', async () => {
  expect(await ws.absolute('')).toBe(shell.studio);
  expect(await ws.absolute()).toBe(shell.studio);
  expect(await ws.absolute('My Site/notes/a.json')).toBe(nodePath.join(shell.studio, 'My Site', 'notes', 'a.json'));
});

test.each(['../outside.txt', 'Site/../../x', '/etc/passwd', 'Site/./x'])('refuses %j', async (rel) => {
  await expect(ws.absolute(rel)).rejects.toThrow(/Studio folder/);
  await expect(ws.write(rel, 'x')).rejects.toThrow(/Studio folder/);
});

test('write creates the Studio folder and parents; read, folders and entries', async () => {
  await ws.write('top.txt', 'one');
  expect(await readFile(nodePath.join(shell.studio, 'top.txt'), 'utf8')).toBe('one');
  await ws.write('Site/.tarnwick/prompts/p.md', 'two');
  await ws.ensure('Site/notes');
  await ws.ensure('Site/notes');
  expect(await ws.read('Site/.tarnwick/prompts/p.md')).toBe('two');
  expect((await ws.folders('Site')).sort()).toEqual(['.tarnwick', 'notes']);
  expect((await ws.entries('')).sort()).toEqual(['Site', 'top.txt']);
  expect(await ws.folders('Nowhere')).toEqual([]);
  expect(await ws.entries('Nowhere')).toEqual([]);
  expect(await ws.exists('Site/notes')).toBe(true);
  await expect(ws.read('Site/missing.txt')).rejects.toThrow(/ENOENT|no such file/i);
});
