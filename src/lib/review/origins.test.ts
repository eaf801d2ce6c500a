import { describe, expect, it } from 'vitest';
import { rememberedFirst, reviewOrigins, webflowOrigins, type ReviewOrigin } from './origins';
import type { SiteData } from '../webflow/client';

const urls = (list: ReviewOrigin[]) => list.map((o) => `${o.kind} ${o.url} ${o.label}`);

describe('the origins of an Astro project', () => {
  it.each<[string, Parameters<typeof reviewOrigins>[0], string | null, string[]]>([
    [
      'never deployed, no address, no dev server running',
      { domain: '', deploy: null, dev: 'http://localhost:4321' },
      null,
      ['dev http://localhost:4321 localhost:4321 · dev server']
    ],
    [
      'a deploy address equal to the domain is listed once, as the domain',
      { domain: 'https://shop.example/', deploy: 'https://shop.example/some/page', dev: 'http://localhost:4321' },
      null,
      ['domain https://shop.example shop.example', 'dev http://localhost:4321 localhost:4321 · dev server']
    ],
    [
      'the remembered kind moves first',
      { domain: 'https://shop.example', deploy: 'https://shop.workers.dev', dev: 'http://127.0.0.1:5000/x' },
      'dev',
      [
        'dev http://127.0.0.1:5000 127.0.0.1:5000 · dev server',
        'domain https://shop.example shop.example',
        'deploy https://shop.workers.dev shop.workers.dev'
      ]
    ],
    [
      'a remembered kind not in the list changes nothing; other schemes are skipped',
      { domain: 'ftp://shop.example', deploy: 'https://shop.workers.dev', dev: 'not an address' },
      'domain',
      ['deploy https://shop.workers.dev shop.workers.dev']
    ]
  ])('%s', (_, addresses, remembered, expected) => {
    expect(urls(rememberedFirst(reviewOrigins(addresses), remembered))).toEqual(expected);
  });
});

describe('the origins of a Webflow site', () => {
  const site = (fields: Partial<SiteData>): SiteData => ({ lastPublished: null, subdomainPublished: null, shortName: 'shop', ...fields });
  it.each<[string, SiteData, string[]]>([
    ['never published', site({ customDomains: [{ id: 'd', url: 'shop.example' }] as SiteData['customDomains'] }), []],
    [
      'the staging address first, then published custom domains with a scheme, once each',
      site({
        subdomainPublished: '2026-10-01T00:00:00Z',
        customDomains: [
          { id: 'a', url: 'www.shop.example/', lastPublished: '2026-10-01T00:00:00Z' },
          { id: 'b', url: 'https://www.shop.example', lastPublished: '2026-10-01T00:00:00Z' },
          { id: 'c', url: 'old.shop.example' }
        ] as SiteData['customDomains']
      }),
      ['https://shop.webflow.io', 'https://www.shop.example']
    ]
  ])('%s', (_, data, expected) => {
    expect(webflowOrigins(data)).toEqual(expected);
  });
});
