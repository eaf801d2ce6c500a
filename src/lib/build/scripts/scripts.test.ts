import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { mkdir, readFile, readdir, writeFile } from 'node:fs/promises';
import nodePath from 'node:path';
import { runInNewContext } from 'node:vm';
import { startTemplateRepo, type TemplateRepoPeer } from '../../../../tests/peers/templates/server.mjs';
import type { NodeShell } from '../../shell/node';
import { useNodeShell } from '../../stores/testing';
import { ScriptsWorkspace } from '../../stores/studio';
import {
  BAD_ADDRESS,
  INDEX_NOT_JSON,
  INDEX_UNREADABLE,
  isRelativePath,
  ScriptTemplateError,
  type ScriptTemplateIndex,
  SKILL_PATH,
  TemplateRepo,
  templateBase,
  TYPES_PATH,
  UNREACHABLE
} from './template';
import { delivery, devLine, devLoader, fileState, hostedTag, scriptOrigins, sha256Hex } from './project';
import { createScript, fileStates, listScripts, updateFiles } from './folders';

const index: ScriptTemplateIndex = { version: 1, template: ['package.json', 'src/main.ts', TYPES_PATH], skill: 'skill/SKILL.md' };
const templateFiles = {
  'index.json': JSON.stringify(index),
  'template/package.json': JSON.stringify({ name: 'template', private: true }),
  'template/src/main.ts': 'Tarnwick.push(() => {});\n',
  [`template/${TYPES_PATH}`]: 'declare const Tarnwick: { push(f: () => void): void };\n',
  'skill/SKILL.md': '# Custom script skill\n'
};

describe('the template repository', () => {
  let peer: TemplateRepoPeer;
  beforeEach(async () => (peer = await startTemplateRepo(templateFiles)));
  afterEach(() => peer.close());
  const repo = () => new TemplateRepo({ base: peer.base, testBuild: true });

  it.each([
    ['https anywhere', 'https://raw.example.com/a/b/main/', false, 'https://raw.example.com/a/b/main'],
    ['loopback http in a test build', 'http://127.0.0.1:9/x', true, 'http://127.0.0.1:9/x'],
    ['loopback http in a released build', 'http://127.0.0.1:9/x', false, null],
    ['plain http elsewhere, even in a test build', 'http://raw.example.com/x', true, null],
    ['another scheme', 'file:///etc', true, null],
    ['not an address', 'raw host', true, null]
  ])('the base address: %s', (_name, address, testBuild, expected) => {
    if (expected === null) expect(() => templateBase(address, { testBuild })).toThrow(BAD_ADDRESS);
    else expect(templateBase(address, { testBuild })).toBe(expected);
  });

  it('reads the index, every template file and the skill', async () => {
    const read = await repo().readTemplateIndex();
    expect(read).toEqual(index);
    const files = await repo().readTemplateFiles(read);
    expect([...files.keys()]).toEqual(index.template);
    expect(files.get('src/main.ts')).toBe('Tarnwick.push(() => {});\n');
    expect(await repo().readSkill(read)).toBe('# Custom script skill\n');
  });

  it.each([
    ['not JSON', '{"version": 1,', INDEX_NOT_JSON],
    ['another version', JSON.stringify({ ...index, version: 2 }), INDEX_UNREADABLE],
    ['a ".." template path', JSON.stringify({ ...index, template: ['src/../../x'] }), INDEX_UNREADABLE],
    ['an absolute skill path', JSON.stringify({ ...index, skill: '/etc/passwd' }), INDEX_UNREADABLE],
    ['a backslash', JSON.stringify({ ...index, template: ['src\\x'] }), INDEX_UNREADABLE],
    ['no template list', JSON.stringify({ version: 1, skill: 'a' }), INDEX_UNREADABLE]
  ])('refuses an index that is %s', async (_name, text, message) => {
    peer.files.set('index.json', text);
    await expect(repo().readTemplateIndex()).rejects.toThrow(message);
  });

  it.each([
    ['a.md', true],
    ['src/x.ts', true],
    ['.claude/skills/SKILL.md', true],
    ['', false],
    ['./a', false],
    ['a//b', false],
    ['C:x', false],
    ['a/\nb', false]
  ])('the relative path %j is valid: %s', (path, valid) => expect(isRelativePath(path)).toBe(valid));

  it('names the status and the path of a file that is not there', async () => {
    peer.files.delete('template/src/main.ts');
    await expect(repo().readTemplateFiles(index)).rejects.toThrow('GitHub answered 404 for template/src/main.ts.');
  });

  it('says GitHub cannot be reached when the server is down, and marks it offline', async () => {
    const base = peer.base;
    await peer.close();
    peer = await startTemplateRepo();
    const error = await new TemplateRepo({ base, testBuild: true }).readTemplateIndex().catch((e) => e);
    expect(error).toBeInstanceOf(ScriptTemplateError);
    expect(error).toMatchObject({ message: UNREACHABLE, offline: true });
  });
});

describe('script folders', () => {
  let shell: NodeShell;
  useNodeShell((created) => (shell = created));
  let peer: TemplateRepoPeer;
  beforeEach(async () => (peer = await startTemplateRepo(templateFiles)));
  afterEach(() => peer.close());

  let workspace: ScriptsWorkspace;
  beforeEach(() => void (workspace = new ScriptsWorkspace()));
  const site = { id: 'site-1', name: 'My shop', origins: ['https://my-shop.webflow.io'] };
  async function create(title: string) {
    const repo = new TemplateRepo({ base: peer.base, testBuild: true });
    const read = await repo.readTemplateIndex();
    const [files, skill] = await Promise.all([repo.readTemplateFiles(read), repo.readSkill(read)]);
    return createScript(workspace, 'My shop', { site, title, files, skill, context: ({ slug, port }) => `# ${slug} on ${port}\n` });
  }

  it('creates a script twice in two folders, on two ports, listed by title', async () => {
    const first = await create('Checkout rules');
    const second = await create('Checkout rules');
    expect([first.slug, first.port, second.slug, second.port]).toEqual(['checkout-rules', 5173, 'checkout-rules-2', 5174]);
    const folder = nodePath.join(shell.studio, 'My shop', 'checkout-rules');
    expect(JSON.parse(await readFile(nodePath.join(folder, 'package.json'), 'utf8'))).toEqual({ name: 'checkout-rules', private: true });
    expect(JSON.parse(await readFile(nodePath.join(folder, 'tarnwick.json'), 'utf8'))).toEqual({
      title: 'Checkout rules',
      site,
      port: 5173
    });
    expect(await readFile(nodePath.join(folder, 'CLAUDE.md'), 'utf8')).toBe('# checkout-rules on 5173\n');
    expect(await readFile(nodePath.join(folder, SKILL_PATH), 'utf8')).toBe('# Custom script skill\n');
    const listed = await listScripts(workspace, 'My shop', 'site-1');
    expect(listed.map((s) => s.path)).toEqual(['My shop/checkout-rules', 'My shop/checkout-rules-2']);
    expect(await listScripts(workspace, 'My shop', 'another-site')).toEqual([]);
  });

  it('reuses an empty folder of the name, skips a non-empty one, and a script without a port blocks the first', async () => {
    await mkdir(nodePath.join(shell.studio, 'My shop', 'checkout-rules'), { recursive: true });
    await mkdir(nodePath.join(shell.studio, 'Other', 'old'), { recursive: true });
    await writeFile(nodePath.join(shell.studio, 'Other', 'old', 'tarnwick.json'), JSON.stringify({ title: 'Old', site: { id: 'x' } }));
    const made = await create('Checkout rules');
    expect([made.slug, made.port]).toEqual(['checkout-rules', 5174]);
    await writeFile(nodePath.join(shell.studio, 'My shop', 'notes.txt'), 'mine');
    await mkdir(nodePath.join(shell.studio, 'My shop', 'size-guide'), { recursive: true });
    await writeFile(nodePath.join(shell.studio, 'My shop', 'size-guide', 'keep.txt'), 'mine');
    expect((await create('Size guide')).slug).toBe('size-guide-2');
    expect(await readdir(nodePath.join(shell.studio, 'My shop', 'size-guide'))).toEqual(['keep.txt']);
  });

  it('follows the served types file and the local copy through every state', async () => {
    const project = await create('Checkout rules');
    const local = nodePath.join(shell.studio, project.path, TYPES_PATH);
    const v1 = templateFiles[`template/${TYPES_PATH}`];
    const written: Record<string, string> = { [TYPES_PATH]: sha256Hex(v1) };
    const state = async (template: string) => (await fileStates(workspace, project, new Map([[TYPES_PATH, template]]), written))[0].state;

    expect(await state(v1)).toBe('current');
    const v2 = v1 + '// v2\n';
    expect(await state(v2)).toBe('old');
    await writeFile(local, v1 + '// mine\n');
    expect(await state(v2)).toBe('edited');
    const done = await updateFiles(
      workspace,
      project,
      await fileStates(workspace, project, new Map([[TYPES_PATH, v2]]), written),
      new Map([[TYPES_PATH, v2]])
    );
    expect(done).toEqual([{ path: TYPES_PATH, hash: sha256Hex(v2) }]);
    expect(await readFile(local, 'utf8')).toBe(v2);
    written[TYPES_PATH] = sha256Hex(v2);
    await writeFile(local, v2 + '// mine again\n');
    expect(await state(v2)).toBe('kept');
  });
});

describe('file states', () => {
  const h = sha256Hex;
  it.each([
    ['missing', null, 'T', undefined, 'missing'],
    ['equal to the template', 'T', 'T', h('old'), 'current'],
    ['changed after the last update', 'mine', 'T', h('T'), 'kept'],
    ['never recorded', 'old', 'T', undefined, 'old'],
    ['what was last written, an older template', 'old', 'T', h('old'), 'old'],
    ['changed on an older template', 'mine', 'T', h('old'), 'edited']
  ] as const)('a file %s', (_name, file, template, written, expected) => {
    expect(fileState(file, template, written)).toBe(expected);
  });
});

describe('delivery', () => {
  it('embeds up to the limit and hosts one character over', () => {
    expect(delivery('x'.repeat(10000), [])).toMatchObject({ kind: 'embed', size: 10000 });
    const hosted = delivery('x'.repeat(10001), ['https://a.webflow.io', 'https://shop.example']);
    expect(hosted).toMatchObject({ kind: 'host', size: 10001 });
    expect(hosted.kind === 'host' && JSON.parse(hosted.cors)).toEqual([
      {
        AllowedOrigins: ['https://a.webflow.io', 'https://shop.example'],
        AllowedMethods: ['GET', 'HEAD'],
        AllowedHeaders: ['*'],
        MaxAgeSeconds: 86400
      }
    ]);
  });

  it('writes every closing script tag, in any case, so that it cannot end the element', () => {
    const d = delivery('a("</SCRIPT>");b("</script >")  \n\n', []);
    expect(d.kind === 'embed' && d.snippet).toBe('<script type="module">\na("<\\/SCRIPT>");b("<\\/script >")\n</script>');
  });

  it.each([
    ['https://cdn.example.com/checkout-rules.js', '<script type="module" src="https://cdn.example.com/checkout-rules.js"></script>'],
    [
      'https://cdn.example.com/a.js?x="><img src=x>',
      '<script type="module" src="https://cdn.example.com/a.js?x=%22%3E%3Cimg%20src=x%3E"></script>'
    ],
    ['https://cdn.example.com/a.js#a&b"c', '<script type="module" src="https://cdn.example.com/a.js#a&amp;b%22c"></script>'],
    ['http://cdn.example.com/a.js', null],
    ['javascript:alert(1)', null],
    ['cdn.example.com/a.js', null]
  ])('the hosted tag of %j', (address, tag) => expect(hostedTag(address)).toBe(tag));
});

describe('origins and the dev loader', () => {
  it('puts the staging address first, adds https to bare domains, drops slashes and repeats', () => {
    expect(scriptOrigins('my-shop', ['shop.example/', 'https://shop.example', 'http://old.example//'])).toEqual([
      'https://my-shop.webflow.io',
      'https://shop.example',
      'http://old.example'
    ]);
    expect(scriptOrigins(null, [])).toEqual([]);
  });

  it.each([
    ['https://localhost:5173/src/main.ts', true],
    ['https://localhost:5999/src/main.ts', true],
    ['https://localhost:@evil.example/x.js', false],
    ['https://localhost.evil.example/x.js', false],
    ['http://localhost:5173/src/main.ts', false],
    ['data:text/javascript,alert(1)', false]
  ])('the loader imports %j: %s', (stored, imports) => {
    const body = devLoader('checkout-rules').split('\n').slice(1, -1).join('\n').replace('import(address)', 'loaded.push(address)');
    const loaded: string[] = [];
    const localStorage = { getItem: (key: string) => (key === 'cs:checkout_rules' ? stored : null) };
    runInNewContext(body, { localStorage, loaded });
    expect(loaded).toEqual(imports ? [stored] : []);
  });

  it('stores the dev module under the script key', () => {
    expect(devLine('checkout-rules', 5174)).toBe('localStorage.setItem("cs:checkout_rules", "https://localhost:5174/src/main.ts")');
  });
});
