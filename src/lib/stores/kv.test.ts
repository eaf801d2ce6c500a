import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { mkdir, readdir, readFile, writeFile, utimes } from 'node:fs/promises';
import nodePath from 'node:path';
import type { NodeShell } from '../shell/node';
import { FileKVStore } from './kv';
import { appDataPath, listByMtime, normalizePath, readJsonOrCreate, writeJson } from './appdata';
import { useNodeShell } from './testing';

let shell: NodeShell;
useNodeShell((created) => (shell = created));
const storeFile = (name: string) => nodePath.join(shell.appData, 'stores', name);
const onDisk = (name: string) => readFile(storeFile(name), 'utf8');

beforeEach(async () => {
  vi.spyOn(console, 'error').mockImplementation(() => {});
  vi.spyOn(console, 'info').mockImplementation(() => {});
});
afterEach(async () => {
  vi.restoreAllMocks();
});

describe('FileKVStore', () => {
  test('a first open creates "{}"; values round-trip as deep copies; undefined deletes', async () => {
    const store = new FileKVStore('studio.json');
    expect(await store.get('absent')).toBeUndefined();
    expect(await onDisk('studio.json')).toBe('{}');

    const value = { list: [1, { a: 2 }], when: new Date(0), gone: undefined, bad: NaN };
    expect(await store.set('k', value)).toBe(value);
    value.list.push(3);
    const read = await store.get<{ list: unknown[] }>('k');
    expect(read).toEqual({ list: [1, { a: 2 }], when: '1970-01-01T00:00:00.000Z', bad: null });
    read!.list.push('changed');
    expect(await store.get('k')).toEqual({ list: [1, { a: 2 }], when: '1970-01-01T00:00:00.000Z', bad: null });
    expect(JSON.parse(await onDisk('studio.json'))).toEqual({ k: { list: [1, { a: 2 }], when: '1970-01-01T00:00:00.000Z', bad: null } });

    await store.set('k', undefined);
    expect(await onDisk('studio.json')).toBe('{}');
    await store.set('a', 1);
    await store.del('a');
    await store.set('b', 2);
    await store.clear();
    expect(await onDisk('studio.json')).toBe('{}');
  });

  test('two objects of one name share one record and one load', async () => {
    const one = new FileKVStore('sites');
    const two = new FileKVStore('sites');
    const [a, b] = await Promise.all([one.open(), two.open()]);
    expect(a).toBe(b);
    await one.set('x', 1);
    expect(await two.get('x')).toBe(1);
    expect(shell.calls.filter((c) => c.name === 'fs.read_text_file')).toHaveLength(0);
  });

  test('three unawaited sets write in order and the file ends with all three', async () => {
    const store = new FileKVStore('changelog.json');
    await store.open();
    const written: string[] = [];
    const realWrite = shell['invoke'].bind(shell);
    vi.spyOn(shell, 'invoke').mockImplementation(async (name, args) => {
      if (name === 'fs.write_text_file') written.push(String(args?.data));
      return realWrite(name, args);
    });
    const done = [store.set('a', 1), store.set('b', 2), store.set('c', 3)];
    expect(await store.get('c')).toBe(3);
    await Promise.all(done);
    expect(written).toHaveLength(3);
    expect(JSON.parse(written[2])).toEqual({ a: 1, b: 2, c: 3 });
    expect(JSON.parse(await onDisk('changelog.json'))).toEqual({ a: 1, b: 2, c: 3 });
  });

  test('a write interrupted before its rename leaves the old file whole', async () => {
    const store = new FileKVStore('deploy.json');
    await store.set('kept', true);
    shell.handle('fs.rename', () => {
      throw new Error('fs.rename: the disk went away');
    });
    await store.set('lost', true);
    expect(JSON.parse(await onDisk('deploy.json'))).toEqual({ kept: true });
    expect(await store.get('lost')).toBe(true);
    expect(await readdir(nodePath.join(shell.appData, 'stores'))).toEqual(['deploy.json']);
  });

  test('an unreadable file is kept aside, and the store starts empty', async () => {
    await mkdir(nodePath.join(shell.appData, 'stores'), { recursive: true });
    await writeFile(storeFile('claude.json'), '{"half": ');
    const store = new FileKVStore('claude.json');
    expect(await store.get('half')).toBeUndefined();
    expect(await onDisk('claude.json')).toBe('{}');
    const files = await readdir(nodePath.join(shell.appData, 'stores'));
    const aside = files.find((f) => f.startsWith('claude.json.unreadable-'));
    expect(aside).toBeDefined();
    expect(await readFile(nodePath.join(shell.appData, 'stores', aside!), 'utf8')).toBe('{"half": ');
  });

  test('JSON that is not an object opens empty and stays until the first change', async () => {
    await mkdir(nodePath.join(shell.appData, 'stores'), { recursive: true });
    await writeFile(storeFile('scripts.json'), '[]');
    const store = new FileKVStore('scripts.json');
    expect(await store.get('x')).toBeUndefined();
    expect(await onDisk('scripts.json')).toBe('[]');
    await store.set('x', 1);
    expect(JSON.parse(await onDisk('scripts.json'))).toEqual({ x: 1 });
  });

  test('a name with a folder creates it inside stores/', async () => {
    await new FileKVStore('webflow/site-1.json').open();
    expect(await onDisk('webflow/site-1.json')).toBe('{}');
  });

  test('a load that fails is forgotten, so the next open starts afresh', async () => {
    shell.handle('path.resolve_directory', () => {
      throw new Error('no data folder');
    });
    const store = new FileKVStore('sites');
    await expect(store.open()).rejects.toThrow(/no data folder/);
    shell.handle('path.resolve_directory', (a) => (a.directory === 'AppData' ? shell.appData : shell.home));
    await store.set('ok', 1);
    expect(JSON.parse(await onDisk('sites'))).toEqual({ ok: 1 });
  });
});

describe('app data helpers', () => {
  test.each([
    ['reports//site/index.json', 'reports/site/index.json'],
    ['/logs/site/', 'logs/site'],
    ['backups\\site\\1.json', 'backups/site/1.json'],
    ['', '']
  ])('normalizePath(%j) is %j', (given, expected) => {
    expect(normalizePath(given)).toBe(expected);
  });

  test('refuses a relative path that would climb out', async () => {
    await expect(appDataPath('reports', '../../etc')).rejects.toThrow(/may not hold/);
  });

  test('writeJson writes pretty or compact, and text as it is', async () => {
    await writeJson('reports/s/a.json', { a: [1] });
    await writeJson('reports/s/b.json', { a: [1] }, false);
    await writeJson('reports/s/c.txt', 'plain');
    const dir = nodePath.join(shell.appData, 'reports', 's');
    expect(await readFile(nodePath.join(dir, 'a.json'), 'utf8')).toBe('{\n  "a": [\n    1\n  ]\n}');
    expect(await readFile(nodePath.join(dir, 'b.json'), 'utf8')).toBe('{"a":[1]}');
    expect(await readFile(nodePath.join(dir, 'c.txt'), 'utf8')).toBe('plain');
  });

  test('readJsonOrCreate with a text default answers the text', async () => {
    expect(await readJsonOrCreate('logs/x.txt', 'start')).toBe('start');
    expect(await readJsonOrCreate('logs/x.txt', 'other')).toBe('start');
  });

  test('listByMtime lists newest first, and [] for a missing folder', async () => {
    const dir = nodePath.join(shell.appData, 'logs', 's');
    await mkdir(dir, { recursive: true });
    for (const [name, seconds] of [
      ['old.jsonl', 1000],
      ['new.jsonl', 3000],
      ['mid.jsonl', 2000]
    ] as const) {
      await writeFile(nodePath.join(dir, name), '');
      await utimes(nodePath.join(dir, name), seconds, seconds);
    }
    expect(await listByMtime('logs/s')).toEqual(['logs/s/new.jsonl', 'logs/s/mid.jsonl', 'logs/s/old.jsonl']);
    expect(await listByMtime('logs/none')).toEqual([]);
  });
});
