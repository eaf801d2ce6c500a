import { mkdir, readdir, writeFile } from 'node:fs/promises';
import nodePath from 'node:path';
import { beforeEach, describe, expect, it } from 'vitest';
import type { NodeShell } from '../../shell/node';
import { ScriptsWorkspace } from '../../stores/studio';
import { useNodeShell } from '../../stores/testing';
import { ALREADY_CREATED, astroProjectInfo, createAstroProject, hasAstroProject, hostingMode, packageManagerOf } from './project';
import { ProjectScaffold } from './scaffold';

let shell: NodeShell;
let ws: ScriptsWorkspace;
useNodeShell((created) => (shell = created));
beforeEach(() => {
  ws = new ScriptsWorkspace();
});

const options = { siteId: 's1', siteUrl: null, hosting: 'cloudflare-isr', packageSpec: '^0.1.0' };
const project = () => nodePath.join(shell.studio, 'Shop', 'astro');

async function put(relative: string, text = '') {
  const file = nodePath.join(project(), relative);
  await mkdir(nodePath.dirname(file), { recursive: true });
  await writeFile(file, text);
}

describe('creating the project', () => {
  it('writes every file of the scaffold into an empty or missing folder, and reads back its version and mode', async () => {
    await mkdir(project(), { recursive: true });
    expect(await hasAstroProject(ws, 'Shop')).toBe(false);
    expect(await astroProjectInfo(ws, 'Shop')).toBeNull();
    await createAstroProject(ws, 'Shop', options);
    const written = (await readdir(project(), { recursive: true, withFileTypes: true })).filter((e) => e.isFile()).length;
    expect(written).toBe(ProjectScaffold(options).size);
    expect(await astroProjectInfo(ws, 'Shop')).toEqual({ version: 8, onDemand: true });
  });

  it('refuses a folder with anything in it and writes nothing', async () => {
    await put('notes.txt', 'mine');
    await expect(createAstroProject(ws, 'Shop', options)).rejects.toThrow(ALREADY_CREATED);
    expect(await readdir(project())).toEqual(['notes.txt']);
  });

  it('fails with the error of a project folder it cannot read, writing nothing', async () => {
    // A file where the folder should be cannot be listed (as root, permissions would not stop the read).
    await mkdir(nodePath.dirname(project()), { recursive: true });
    await writeFile(project(), 'not a folder');
    await expect(createAstroProject(ws, 'Shop', options)).rejects.toThrow();
    expect(await readdir(nodePath.dirname(project()))).toEqual(['astro']);
  });
});

describe('reading a project', () => {
  it.each([
    ['only an Astro config: version 1', { 'astro.config.mjs': 'export default {}' }, { version: 1, onDemand: false }],
    ['a config without its version line', { 'tarnwick.config.mjs': 'export const siteId = "x";' }, { version: 1, onDemand: false }],
    [
      'an old on-demand project',
      { 'tarnwick.config.mjs': 'export const scaffoldVersion = 4;', 'astro.config.mjs': 'cache :\n {provider: x}' },
      { version: 4, onDemand: true }
    ],
    [
      'a package.json that is not JSON',
      { 'package.json': '{ nope', 'tarnwick.config.mjs': 'export const scaffoldVersion = 8;' },
      { version: 8, onDemand: false }
    ]
  ])('%s', async (_name, files, info) => {
    for (const [path, text] of Object.entries(files)) await put(path, text);
    expect(await astroProjectInfo(ws, 'Shop')).toEqual(info);
  });

  it.each([
    [null, null],
    ['export default { output: "static" }', 'static'],
    ['// no cache here', 'static'],
    ['cache: { provider: cacheCloudflare() }', 'on-demand']
  ])('hosting mode of %j is %j', (text, mode) => {
    expect(hostingMode(text)).toBe(mode);
  });

  it.each([
    [['pnpm-lock.yaml', 'package-lock.json'], false, 'pnpm'],
    [['package-lock.json'], true, 'npm'],
    [[], true, 'pnpm'],
    [[], false, 'npm']
  ])('lock files %j with pnpm installed %s: %s', async (locks, pnpm, manager) => {
    await put('package.json', '{}');
    for (const lock of locks) await put(lock);
    let asked = 0;
    const found = await packageManagerOf(ws, 'Shop', async () => (asked++, pnpm));
    expect(found).toBe(manager);
    expect(asked).toBe(locks.length === 0 ? 1 : 0);
  });
});
