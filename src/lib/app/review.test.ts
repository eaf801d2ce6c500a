import { describe, expect, it, vi } from 'vitest';
import { parseNoteFile } from '../review/notes';
import type { ReviewStore } from '../review/store.svelte';
import { AppReview, type ReviewBench } from './review.svelte';

const file = (id: string, fields: Record<string, unknown> = {}) =>
  parseNoteFile(
    `notes/2026-10-08/${id}.json`,
    JSON.stringify({ id, note: 'Wrong', url: 'https://shop.test/a', createdAt: '2026-10-08T08:00:00.000Z', ...fields })
  );

function rig() {
  const siteA = { id: 'a', name: 'Shop A', platform: 'webflow', domain: 'a.example' };
  const siteB = { id: 'b', name: 'Shop B', platform: 'webflow', domain: 'b.example' };
  // `studio.json` of the sites store: it outlives the page.
  const studio = new Map<string, string>();
  const sites = {
    selected: siteA as (typeof siteA & { siteUrl?: string }) | null,
    section: 'iterate',
    reviewKind: async (id: string) => studio.get(`review:${id}`) ?? null,
    rememberReview: async (id: string, kind: string) => void studio.set(`review:${id}`, kind)
  };
  const store = {
    site: { id: 'a', name: 'Shop A', platform: 'webflow' } as { id: string } | null,
    files: [file('n1'), file('n2', { sentAt: 'x' }), file('n3')],
    reviewing: null,
    onAnswered() {},
    onSend() {},
    onDeliver() {},
    published() {},
    load: async () => {},
    checkPublished: async () => void (store.checks += 1),
    checks: 0,
    tellWaiting: async () => {},
    dev(flag: boolean) {
      store.devFlag = flag;
    },
    devFlag: false
  };
  const sync = { wfSite: null as unknown };
  const bench = {
    sites,
    sync,
    sessions: { running: () => [], focusOn() {}, show() {}, open() {} },
    claude: { readiness: null, open: false },
    scripts: {},
    workspace: { read: async () => '{}', absolute: async (p = '') => `/studio/${p}`, ensure: async () => {} },
    hub: {
      env: { toast: Object.assign(() => {}, { error: () => {} }) },
      actions: { astro: {} },
      switchSection() {},
      notifyAway: async () => false
    }
  } as unknown as ReviewBench;
  const review = new AppReview(bench, () => 'prompt', store as unknown as ReviewStore);
  const anotherPage = () => new AppReview(bench, () => 'prompt', store as unknown as ReviewStore);
  return { review, anotherPage, sites, sync, store, studio, siteA, siteB };
}

describe('the review in the app', () => {
  it('offers the palette entries only when they can run, counting the notes never sent', () => {
    const { review } = rig();
    review.wiring.origins = ['https://a.example'];
    expect(review.commands('ready').map((c) => c.label)).toEqual(['Open the site for review', 'Send 2 new notes to Claude']);
    expect(review.commands('setup').map((c) => c.label)).toEqual(['Open the site for review']);
    review.wiring.origins = [];
    expect(review.commands('skills').map((c) => c.label)).toEqual(['Send 2 new notes to Claude']);
  });

  it('gives the Iterate view its data only while the store holds the selected site', () => {
    const { review, sites, siteB } = rig();
    expect(review.iterateData('ready', true)?.files).toHaveLength(3);
    expect(review.mark).toBe('sq-setup');
    sites.selected = siteB;
    expect(review.iterateData('ready', true)).toBe(null);
    expect(review.mark).toBe(null);
  });

  it('drops a loader result that arrives after another site was selected', async () => {
    const { review, sites, siteB } = rig();
    review.wiring.origins = ['https://a.example'];
    const check = review.checkLoader();
    sites.selected = siteB;
    await check;
    // The page could not be read here; that answer came for the site left and is not shown.
    expect(review.loader?.state).toBe('checking');
    review.wiring.origins = [];
    await review.checkLoader();
    expect(review.loader).toEqual({ state: 'unpublished', version: null, scripts: [] });
  });

  it("remembers the address an Astro site was reviewed on in the site's settings, for the next page life", async () => {
    const { review, anotherPage, sites, store, studio } = rig();
    sites.selected = { id: 'k', name: 'Kiln Works', platform: 'astro', domain: 'kiln', siteUrl: 'https://kiln.example.com' };
    await review.wiring.refreshOrigins();
    expect(review.wiring.origins).toEqual(['https://kiln.example.com', 'http://localhost:4321']);
    expect(store.devFlag).toBe(false);

    review.wiring.chooseOrigin('http://localhost:4321');
    await Promise.resolve();
    expect(studio.get('review:k')).toBe('dev');

    const next = anotherPage();
    await next.wiring.refreshOrigins();
    expect(next.wiring.origins).toEqual(['http://localhost:4321', 'https://kiln.example.com']);
    expect(next.wiring.labels['http://localhost:4321']).toBe('localhost:4321 · dev server');
    expect(store.devFlag).toBe(true);
  });

  it("works a Webflow site's addresses and last publish out once its Webflow client is ready", async () => {
    const { review, sync, store } = rig();
    review.follow();
    await Promise.resolve();
    expect(review.wiring.origins).toBe(null);
    const checks = store.checks;
    sync.wfSite = {
      siteId: 'a',
      siteData: async () => ({ shortName: 'a-shop', subdomainPublished: '2026-10-01T00:00:00.000Z', customDomains: [] })
    };
    review.follow();
    await vi.waitFor(() => expect(review.wiring.origins).toEqual(['https://a-shop.webflow.io']));
    // ...and its last publish is asked for again at once.
    expect(store.checks).toBe(checks + 1);
    review.stop();
  });
});
