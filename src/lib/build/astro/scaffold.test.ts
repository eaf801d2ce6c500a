import { execFile } from 'node:child_process';
import { mkdtemp, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { promisify } from 'node:util';
import { describe, expect, it } from 'vitest';
import {
  IGNORE_LIST,
  parseScaffoldVersion,
  ProjectScaffold,
  scaffoldOutdated,
  scaffoldVersionLine,
  siteOrigin,
  upgradeStepsSince,
  workerTsLines,
  type ScaffoldOptions
} from './scaffold';

const options = (over: Partial<ScaffoldOptions> = {}): ScaffoldOptions => ({
  siteId: 'site-1',
  siteUrl: 'https://shop.example.com',
  hosting: 'cloudflare-ssg',
  packageSpec: '^0.1.0',
  ...over
});

describe('the scaffold version', () => {
  it.each([
    ['export const scaffoldVersion = 5; // from the first release', 5],
    ['  export const scaffoldVersion=12', 12],
    ['const a = 1;\nexport const scaffoldVersion = 8;\n', 8],
    ['export const scaffoldVersion = 0;', 1],
    ['export const scaffoldVersion = 99999999999999999999;', 1],
    ['export const scaffoldVersion = 3 + 1;', 1],
    ['// export const scaffoldVersion = 4;', 1],
    ['export const siteId = "x";', 1],
    ['', 1],
    [null, 1]
  ])('%j reads %i', (text, version) => {
    expect(parseScaffoldVersion(text)).toBe(version);
  });

  it('reads back the line it writes, and only versions below the current one are outdated', () => {
    expect(parseScaffoldVersion(scaffoldVersionLine())).toBe(8);
    expect(scaffoldVersionLine(3)).toBe('export const scaffoldVersion = 3;');
    expect([scaffoldOutdated(7), scaffoldOutdated(8), scaffoldOutdated(9)]).toEqual([true, false, false]);
  });
});

describe('the upgrade steps', () => {
  it('lists the entries newer than the version, dropping on-demand steps for a static project', () => {
    const fromOne = upgradeStepsSince(1, false);
    expect(fromOne.map((e) => e.to)).toEqual([2, 3, 4, 5, 6, 7, 8]);
    expect(fromOne[0].steps).toHaveLength(4);
    expect(upgradeStepsSince(1, true)[0].steps).toHaveLength(5);
    expect(upgradeStepsSince(4, true).map((e) => e.to)).toEqual([5, 6, 7, 8]);
    expect(upgradeStepsSince(8, true)).toEqual([]);
  });

  it('quotes the files it prescribes exactly: the live pages, and the Worker entry', () => {
    const live = upgradeStepsSince(1, true)[0].steps.find((s) => s.onDemandOnly)!.text;
    const isr = ProjectScaffold(options({ hosting: 'cloudflare-isr' }));
    for (const file of ['src/live.config.ts', 'src/pages/products/[slug].astro']) {
      expect(live).toContain(`${file}:\n\`\`\`\n${isr.get(file)!.trimEnd()}\n\`\`\``);
    }
    const worker = upgradeStepsSince(4, false)[0].steps[0].text;
    expect(worker).toContain(`src/worker.ts:\n\`\`\`\n${workerTsLines.join('\n')}\n\`\`\``);
    expect(workerTsLines).toHaveLength(4);
  });
});

describe('the scaffold files', () => {
  it('writes the static templates, then the generated files, then the placeholders', () => {
    const paths = [...ProjectScaffold(options()).keys()];
    expect(paths.slice(-8)).toEqual([
      '.gitignore',
      'README.md',
      'astro.config.mjs',
      'tarnwick.config.mjs',
      'package.json',
      'src/components/.gitkeep',
      'src/assets/.gitkeep',
      'src/icons/.gitkeep'
    ]);
    expect(paths).not.toContain('src/live.config.ts');
  });

  it('has the live config, the cache and pages rendered on request only on demand', () => {
    const ssg = ProjectScaffold(options());
    const isr = ProjectScaffold(options({ hosting: 'cloudflare-isr' }));
    expect(ssg.get('astro.config.mjs')).not.toMatch(/cache/);
    expect(isr.get('astro.config.mjs')).toContain('cache: { provider: cacheCloudflare() },');
    expect(isr.has('src/live.config.ts')).toBe(true);
    for (const page of ['products', 'collections', 'vendors']) {
      expect(isr.get(`src/pages/${page}/[slug].astro`)).toContain('export const prerender = false;');
      expect(ssg.get(`src/pages/${page}/[slug].astro`)).toContain('getStaticPaths');
    }
    expect(isr.get('README.md')).toContain('## On demand (ISR)');
    expect(ssg.get('README.md')).not.toContain('On demand');
  });

  it('ignores what the history leaves out, and pins the packages', () => {
    const files = ProjectScaffold(options({ packageSpec: 'file:../pkg' }));
    expect(files.get('.gitignore')).toBe('node_modules\ndist\n.astro\n.wrangler\n.dev.vars\n.env*\n.tarnwick/\n');
    expect(IGNORE_LIST).toHaveLength(7);
    const pkg = JSON.parse(files.get('package.json')!);
    expect(pkg.dependencies).toEqual({ '@astrojs/cloudflare': '^14.4.1', '@tarnwick/astro': 'file:../pkg', astro: '^7.4.0' });
    expect(files.get('package.json')!.endsWith('}\n')).toBe(true);
  });
});

describe('the site address', () => {
  it.each([
    ['https://shop.example.com/some/page?x=1', 'https://shop.example.com'],
    ['shop.example.com', 'https://shop.example.com'],
    ['http://localhost:8080/', 'http://localhost:8080'],
    ['  ', 'http://localhost:4321'],
    [null, 'http://localhost:4321'],
    ['ftp://files.example.com', 'http://localhost:4321'],
    ['javascript:alert(1)', 'http://localhost:4321'],
    ['file:///etc/passwd', 'http://localhost:4321'],
    ['not an address', 'http://localhost:4321']
  ])('%j gives site %j', (url, origin) => {
    expect(siteOrigin(url)).toBe(origin);
    expect(ProjectScaffold(options({ siteUrl: url })).get('astro.config.mjs')).toContain(`site: ${JSON.stringify(origin)},`);
  });
});

describe('the generated config', { timeout: 30_000 }, () => {
  const run = promisify(execFile);

  async function exportsOf(config: string, env: Record<string, string> = {}) {
    const dir = await mkdtemp(path.join(tmpdir(), 'tarnwick-config-'));
    try {
      await writeFile(path.join(dir, 'tarnwick.config.mjs'), config);
      const script = `import('./tarnwick.config.mjs').then((m) => process.stdout.write(JSON.stringify(m)))`;
      const { stdout } = await run(process.execPath, ['--input-type=module', '-e', script], {
        cwd: dir,
        env: { PATH: process.env.PATH ?? '', ...env }
      });
      return JSON.parse(stdout);
    } finally {
      await rm(dir, { recursive: true, force: true });
    }
  }

  it('keeps a site id with quotes, a line break and code in it as exactly that text', async () => {
    const siteId = 'a"b\'c\nd`${process.exit(3)}`\u2028e';
    const config = ProjectScaffold(options({ siteId, country: 'DE' })).get('tarnwick.config.mjs')!;
    const m = await exportsOf(config);
    expect(m).toEqual({
      siteId,
      country: 'DE',
      metafields: [],
      scaffoldVersion: 8,
      routes: { products: 'products', collections: 'collections', vendors: 'vendors' }
    });
    expect((await exportsOf(config, { TARNWICK_SITE_ID: 'from-env', TARNWICK_LANGUAGE: 'fr' })).siteId).toBe('from-env');
  });

  it('reads the environment without `process`, as inside the Worker', async () => {
    const config = ProjectScaffold(options()).get('tarnwick.config.mjs')!;
    const dir = await mkdtemp(path.join(tmpdir(), 'tarnwick-config-'));
    try {
      await writeFile(path.join(dir, 'tarnwick.config.mjs'), config);
      const script = `delete globalThis.process; const m = await import('./tarnwick.config.mjs'); console.log(m.siteId, m.country);`;
      const { stdout } = await run(process.execPath, ['--input-type=module', '-e', script], { cwd: dir });
      expect(stdout.trim()).toBe('site-1 undefined');
    } finally {
      await rm(dir, { recursive: true, force: true });
    }
  });
});
