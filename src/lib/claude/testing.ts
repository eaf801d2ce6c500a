/** Briefs of two sites for the tests of the CLAUDE.md texts, the prompts and the site session. */
import type { AstroBrief, WebflowBrief } from './claudemd';

export const webflowBrief = (over: Partial<WebflowBrief> = {}): WebflowBrief => ({
  platform: 'webflow',
  siteName: 'Acme Goods',
  webflowId: '64a1b2c3d4e5f60718293a4b',
  shopifyDomain: 'acme-goods',
  plan: 'server',
  shortName: 'acme-goods',
  customDomains: ['www.acme.com', 'shop.acme.com'],
  languages: ['en', 'de'],
  collections: { product: { name: 'Products', slug: 'shop' }, collection: { name: 'Collections', slug: 'collections' } },
  imageMode: 'url',
  ...over
});

export const astroBrief = (over: Partial<AstroBrief> = {}): AstroBrief => ({
  platform: 'astro',
  siteName: 'Harbour Tea',
  siteId: 'site_7f3e',
  shopifyDomain: 'harbour-tea',
  plan: 'standard',
  siteUrl: null,
  projectDir: '/home/me/Tarnwick Studio/Harbour Tea/astro',
  devUrl: '',
  ...over
});
