import { readFileSync } from 'node:fs';
import { describe, expect, it } from 'vitest';
import { figmaTaskOf, scriptFactsOf } from './build';
import { astroBrief, webflowBrief } from '../claude/testing';

const golden = (file: string) => readFileSync(new URL(`../claude/fixtures/${file}`, import.meta.url), 'utf8');
const DESIGN = 'https://www.figma.com/design/AbC123/Shop';

describe("the Build section's texts from the site's facts", () => {
  it.each([
    ['annotate', webflowBrief(), 'annotate-webflow.txt'],
    ['webflow', webflowBrief(), 'build-webflow.txt'],
    ['annotate', astroBrief(), 'annotate-astro.txt'],
    ['astro', astroBrief(), 'build-astro.txt']
  ] as const)('a %s session of a %s site starts with its prompt and the site CLAUDE.md', (kind, brief, file) => {
    const task = figmaTaskOf(kind, brief, DESIGN);
    expect(task.prompt).toBe(golden(`prompts/${file}`));
    expect(task.claudeMd).toBe(golden(brief.platform === 'astro' ? 'claudemd/astro-site.md' : 'claudemd/webflow-site.md'));
  });

  it("gives a new script the script CLAUDE.md of the site's Webflow facts", () => {
    const {
      platform: _p,
      siteName: _n,
      webflowId: _w,
      shopifyDomain: _d,
      plan: _l,
      ...facts
    } = webflowBrief({
      shortName: null,
      customDomains: [],
      languages: ['fr'],
      imageMode: 'image',
      collections: {
        product: { name: 'Products', slug: 'products' },
        collection: { name: 'Collections', slug: 'collections' },
        vendor: { name: 'Brands', slug: 'vendors' }
      }
    });
    const site = { id: '64a1b2c3d4e5f60718293a4b', name: 'Acme Goods', domain: 'acme-goods', platform: 'webflow', plan: 'server' };
    const made = scriptFactsOf(site, facts);
    expect([made.shortName, made.customDomains]).toEqual([null, []]);
    expect(made.context({ title: 'Größe wählen', slug: 'grosse-wahlen', port: 5174 })).toBe(golden('claudemd/script.md'));
  });
});
