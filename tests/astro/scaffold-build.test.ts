/**
 * The scaffold for real: both hosting modes written into a temporary folder,
 * installed from the registry, checked and built with Astro, and the built
 * pages read back. The Tarnwick integration is not published, so the stand-in
 * of tests/peers/tarnwick-astro goes in through the scaffold's package spec
 * as a `file:` path. Astro needs a newer Node than the system's: the test
 * takes one from the npm package of the Node binary, for its own runs only.
 *
 * It takes a few minutes and needs the registry, so it runs only when asked:
 * TARNWICK_SCAFFOLD_BUILD=1 (scripts/test.sh does, once).
 */
import { execFile } from 'node:child_process';
import { existsSync } from 'node:fs';
import { mkdir, mkdtemp, readFile, readdir, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { promisify } from 'node:util';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { ProjectScaffold, type HostingId } from '../../src/lib/build/astro/scaffold';

const run = promisify(execFile);
const STUB = path.resolve(__dirname, '../peers/tarnwick-astro');
const NODE_PACKAGE = 'node@24';
const MINUTES = 60_000;

let root = '';
let nodeBin = '';

async function sh(cwd: string, command: string, args: string[]) {
  const env = { ...process.env, PATH: `${nodeBin}${path.delimiter}${process.env.PATH}`, CI: '1', ASTRO_TELEMETRY_DISABLED: '1' };
  try {
    return await run(command, args, { cwd, env, maxBuffer: 64 * 2 ** 20 });
  } catch (error) {
    const e = error as { stdout?: string; stderr?: string; message: string };
    throw new Error(`${command} ${args.join(' ')} failed in ${cwd}:\n${e.stdout ?? ''}\n${e.stderr ?? ''}\n${e.message}`, { cause: error });
  }
}

/** Where a pinned range has no published version yet, the newest published one stands in (and the test says so). */
async function publishedRanges(dir: string) {
  const file = path.join(dir, 'package.json');
  const pkg = JSON.parse(await readFile(file, 'utf8'));
  for (const name of ['astro', '@astrojs/cloudflare']) {
    const range = pkg.dependencies[name];
    const { stdout } = await sh(dir, 'npm', ['view', `${name}@${range}`, 'version', '--json']);
    if (stdout.trim() !== '') continue;
    const latest = JSON.parse((await sh(dir, 'npm', ['view', name, 'version', '--json'])).stdout);
    console.warn(`${name}@${range} has no published version yet: the test uses ^${latest}`);
    pkg.dependencies[name] = `^${latest}`;
  }
  await writeFile(file, `${JSON.stringify(pkg, null, 2)}\n`);
}

async function writeProject(hosting: HostingId): Promise<string> {
  const dir = path.join(root, hosting, 'astro');
  const files = ProjectScaffold({
    siteId: 'site-"quoted"\nid',
    siteUrl: 'shop.example.com/ignored/path',
    hosting,
    packageSpec: `file:${STUB}`
  });
  for (const [relative, text] of files) {
    await mkdir(path.dirname(path.join(dir, relative)), { recursive: true });
    await writeFile(path.join(dir, relative), text);
  }
  await publishedRanges(dir);
  return dir;
}

async function installAndCheck(dir: string) {
  // The stand-in is copied in as a published package would be, not linked.
  await sh(dir, 'npm', ['install', '--install-links', '--no-audit', '--fund=false', '--loglevel=error']);
  await sh(dir, 'npm', ['run', 'check']);
}

/** Every file under the folder, relative to it. */
async function listing(dir: string): Promise<string[]> {
  const entries = await readdir(dir, { recursive: true, withFileTypes: true });
  return entries.filter((e) => e.isFile()).map((e) => path.relative(dir, path.join(e.parentPath, e.name)));
}

/** The folder of the built pages (the adapter puts the static ones under `client/`). */
function pagesOf(dir: string): string {
  const client = path.join(dir, 'dist', 'client');
  return existsSync(client) ? client : path.join(dir, 'dist');
}

describe.runIf(process.env.TARNWICK_SCAFFOLD_BUILD === '1')('the scaffold, installed and built with Astro', () => {
  const dirs: Partial<Record<HostingId, string>> = {};

  beforeAll(async () => {
    root = await mkdtemp(path.join(tmpdir(), 'tarnwick-scaffold-'));
    const nodeDir = path.join(root, 'node');
    await mkdir(nodeDir);
    await writeFile(path.join(nodeDir, 'package.json'), '{"private":true}\n');
    await run('npm', ['install', '--no-audit', '--fund=false', '--loglevel=error', NODE_PACKAGE], { cwd: nodeDir });
    nodeBin = path.join(nodeDir, 'node_modules', '.bin');
    const modes: HostingId[] = ['cloudflare-ssg', 'cloudflare-isr'];
    for (const mode of modes) dirs[mode] = await writeProject(mode);
    // The two installs and checks run side by side; npm's cache serves the
    // second. The builds run one after the other: the adapter's prerender
    // listens on a fixed local port (127.0.0.1:9229), and two at once can
    // collide there ("EADDRINUSE"), as they did on a two-core run.
    const installed = await Promise.allSettled(modes.map((mode) => installAndCheck(dirs[mode]!)));
    for (const outcome of installed) if (outcome.status === 'rejected') throw outcome.reason;
    for (const mode of modes) await sh(dirs[mode]!, 'npm', ['run', 'build']);
  }, 12 * MINUTES);

  afterAll(async () => {
    if (root) await rm(root, { recursive: true, force: true });
  }, 2 * MINUTES);

  it('builds the static site: home, 404 with its marker, every product, collection and vendor page in its own folder', async () => {
    const pages = pagesOf(dirs['cloudflare-ssg']!);
    const files = await listing(pages);
    expect(files).toEqual(
      expect.arrayContaining([
        'index.html',
        '404.html',
        'products/linen-shirt/index.html',
        'products/wool-scarf/index.html',
        'collections/summer/index.html',
        'vendors/tarnwick-goods/index.html'
      ])
    );
    const home = await readFile(path.join(pages, 'index.html'), 'utf8');
    expect(home).toContain('Tarnwick Figma starter');
    expect(home).not.toContain('data-tarnwick-404');
    const notFound = await readFile(path.join(pages, '404.html'), 'utf8');
    expect(notFound).toMatch(/<html[^>]*data-tarnwick-404/);
    const collection = await readFile(path.join(pages, 'collections/summer/index.html'), 'utf8');
    // The collection's missing product is dropped; the others link with the slash, on the site's origin.
    expect(collection).toContain('https://shop.example.com/products/linen-shirt/');
    expect(collection).toContain('data-tarnwick-products="gid://shopify/Product/101 gid://shopify/Product/102"');
    const product = await readFile(path.join(pages, 'products/linen-shirt/index.html'), 'utf8');
    expect(product).toMatch(/<html[^>]*data-tarnwick-item-slug="linen-shirt"/);
  });

  it('builds the on-demand site with its detail pages left to the Worker', async () => {
    const dir = dirs['cloudflare-isr']!;
    const files = await listing(pagesOf(dir));
    expect(files).toEqual(expect.arrayContaining(['index.html', '404.html']));
    expect(files.filter((f) => /^(products|collections|vendors)\//.test(f) && f.endsWith('.html'))).toEqual([]);
    const server = await listing(path.join(dir, 'dist'));
    expect(server.some((f) => !f.startsWith('client') && f.endsWith('.mjs'))).toBe(true);
  });
});
