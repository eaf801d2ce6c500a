import { describe, expect, test } from 'vitest';
import { readFile } from 'node:fs/promises';
import nodePath from 'node:path';
import type { NodeShell } from './node';
import { decodeBytes, encodeBytes } from '../base64';
import { fs, http, LARGE_BODY_PIECE, path } from './facilities';
import { useNodeShell } from '../stores/testing';

let shell: NodeShell;
useNodeShell((created) => (shell = created));

describe('file scopes', () => {
  test('admits the app data folder and the Studio folder, hidden files included', async () => {
    const hidden = nodePath.join(shell.studio, 'Site', '.tarnwick', 'prompt.md');
    await fs.mkdir(nodePath.dirname(hidden), { recursive: true });
    await fs.writeTextFile(hidden, 'a');
    await fs.writeTextFile(hidden, 'b', { append: true });
    expect(await fs.readTextFile(hidden)).toBe('ab');
    const data = nodePath.join(shell.appData, 'x.json');
    await fs.writeTextFile(data, '{}');
    expect(await fs.exists(data)).toBe(true);
  });

  test.each([
    ['the home folder itself', () => nodePath.join(shell.home, 'notes.txt')],
    ['a sibling of the Studio folder', () => nodePath.join(shell.home, 'Tarnwick Studio 2', 'x')],
    ['a way out through ..', () => nodePath.join(shell.studio, '..', 'escaped.txt')],
    ['a relative path', () => 'Tarnwick Studio/x']
  ])('refuses %s', async (_, target) => {
    await expect(fs.writeTextFile(target(), 'x')).rejects.toThrow(/fs\.write_text_file: .*(outside|not absolute)/);
  });
});

test('bytes cross as Base64 and come back whole', async () => {
  const bytes = new Uint8Array(70000).map((_, i) => (i * 7) % 256);
  const same = (a: Uint8Array) => Buffer.from(a).equals(Buffer.from(bytes));
  expect(same(decodeBytes(encodeBytes(bytes)))).toBe(true);
  const file = nodePath.join(shell.appData, 'blob.bin');
  await fs.writeFile(file, bytes);
  expect(same(await readFile(file))).toBe(true);
  expect(same(await fs.readFile(file))).toBe(true);
  expect(shell.calls.find((c) => c.name === 'fs.write_file')?.args.data).toBe(Buffer.from(bytes).toString('base64'));
});

test('a large write goes as bytes, with the file checks of fs.write_file', async () => {
  const bytes = new Uint8Array(LARGE_BODY_PIECE + 3).map((_, i) => (i * 13) % 256);
  const file = nodePath.join(shell.appData, 'large.bin');
  await fs.writeFile(file, bytes);
  await fs.writeFile(file, bytes.subarray(0, 5), { append: true });
  const back = await readFile(file);
  expect(back.length).toBe(bytes.length + 5);
  expect(Buffer.from(back.subarray(0, bytes.length)).equals(Buffer.from(bytes))).toBe(true);
  // Only the small append crossed as a call with Base64.
  expect(shell.calls.filter((c) => c.name === 'fs.write_file').map((c) => c.args.data)).toEqual([
    Buffer.from(bytes.subarray(0, 5)).toString('base64')
  ]);
  await expect(fs.writeFile(nodePath.join(shell.home, 'out.bin'), bytes)).rejects.toThrow(/fs\.write_file: .*outside/);
});

test('a file written in parts is checked against its hash on disk, as the native facility does', async () => {
  const { Sha256 } = await import('../hashes');
  const file = nodePath.join(shell.appData, 'backup.json.gz.part');
  const parts = [new Uint8Array(LARGE_BODY_PIECE + 5).map((_, i) => (i * 31) % 256), new TextEncoder().encode('tail')];
  const handed = new Sha256();
  for (const [i, part] of parts.entries()) {
    await fs.writeFile(file, part, { append: i > 0 });
    handed.update(part);
  }
  expect(await fs.sha256(file)).toBe(handed.hex());
  expect(await fs.sha256(file, { offset: LARGE_BODY_PIECE + 5 })).toBe(new Sha256().update(parts[1]).hex());
  expect(await fs.sha256(file, { offset: 1, length: 0 })).toBe(new Sha256().hex());
  // A byte on disk that is not the byte handed over: the file does not match.
  const handle = await (await import('node:fs/promises')).open(file, 'r+');
  await handle.write(Uint8Array.of(parts[0][7] ^ 1), 0, 1, 7);
  await handle.close();
  expect(await fs.sha256(file)).not.toBe(handed.hex());
  await expect(fs.sha256(shell.appData)).rejects.toThrow(/it is not a file/);
  await expect(fs.sha256(nodePath.join(shell.home, 'x'))).rejects.toThrow(/fs\.sha256: .*outside/);
});

test('read_dir, stat, rename and remove', async () => {
  const dir = nodePath.join(shell.appData, 'd');
  await fs.mkdir(nodePath.join(dir, 'sub'), { recursive: true });
  await fs.writeTextFile(nodePath.join(dir, 'a.txt'), 'hello');
  await fs.rename(nodePath.join(dir, 'a.txt'), nodePath.join(dir, 'b.txt'));
  const entries = (await fs.readDir(dir)).sort((x, y) => x.name.localeCompare(y.name));
  expect(entries).toEqual([
    { name: 'b.txt', isDirectory: false, isFile: true, isSymlink: false },
    { name: 'sub', isDirectory: true, isFile: false, isSymlink: false }
  ]);
  const info = await fs.stat(nodePath.join(dir, 'b.txt'));
  expect(info).toMatchObject({ size: 5, isFile: true, isDirectory: false });
  expect(typeof info.mtime).toBe('number');
  await expect(fs.remove(dir)).rejects.toThrow(/fs\.remove/);
  await fs.remove(dir, { recursive: true });
  expect(await fs.exists(dir)).toBe(false);
});

test('paths: the two folders, join and dirname', async () => {
  expect(await path.appDataDir()).toBe(shell.appData);
  expect(await path.homeDir()).toBe(shell.home);
  expect(await path.join('/a', 'b', 'c.txt')).toBe('/a/b/c.txt');
  expect(await path.dirname('/a/b/c.txt')).toBe('/a/b');
});

test('HTTP admits https addresses only', async () => {
  for (const url of ['http://127.0.0.1:9/', 'file:///etc/passwd', 'not an address']) {
    await expect(http.prepare({ url })).rejects.toThrow(/http\.fetch: /);
  }
  expect(typeof (await http.prepare({ url: 'https://example.invalid/' }))).toBe('number');
});
