import { describe, expect, test } from 'vitest';
import type { RestoreRunResult } from './backup-restore';
import type { CmsBackup, Schemas, Trees } from './backups';
import {
  BackupCompare,
  backupLead,
  backupTitle,
  compareFailure,
  confirmText,
  unchangedTail,
  type CmsAccess,
  type RestoreAsk
} from './compare.svelte';
import { WebflowApiError, type WebflowItem } from '../webflow/client';

const fields = [
  { slug: 'name', displayName: 'Name', type: 'PlainText' },
  { slug: 'slug', displayName: 'Slug', type: 'PlainText' },
  { slug: 'care', displayName: 'Care', type: 'PlainText' }
];
const schema = (id: string) => ({ id, displayName: id, slug: id, fields });
const schemas: Schemas = { product: schema('P'), collection: schema('C'), vendor: schema('V') };

const item = (id: string, slug: string, care = 'wash cold') => ({ id, locale: 'en', fieldData: { name: slug.toUpperCase(), slug, care } });

/** Three products and a vendor; now only the first product is left, its hand-filled field changed. */
const backup: CmsBackup = {
  version: 1,
  runId: 'r1',
  siteId: 's',
  siteName: 'Linen',
  at: '2025-01-01T10:00:00Z',
  locales: [{ id: 'L', tag: 'en' }],
  collections: {
    product: { id: 'P', name: 'Products', fields, items: [item('p1', 'shirt'), item('p2', 'scarf'), item('p3', 'socks')] },
    collection: { id: 'C', name: 'Collections', fields, items: [] },
    vendor: { id: 'V', name: 'Vendors', fields, items: [item('v1', 'acme')] }
  }
};

const current = (): Trees => ({
  product: new Map<string, WebflowItem>([['en/shirt', { id: 'p1', fieldData: { name: 'SHIRT', slug: 'shirt', care: 'dry clean' } }]]),
  collection: new Map(),
  vendor: new Map()
});

function fakeCms(fail?: unknown): CmsAccess & { asked: RestoreAsk[] } {
  const asked: RestoreAsk[] = [];
  return {
    asked,
    now: async () => {
      // eslint-disable-next-line @typescript-eslint/only-throw-error -- each case fails with its own kind of value
      if (fail) throw fail;
      return { trees: current(), schemas, locales: [{ id: 'L', tag: 'en' }] };
    },
    restore: async (ask) => {
      asked.push(ask);
      for (const c of ask.chosen) ask.onMark({ id: c.id, state: 'done', text: 'Restored' });
      return { ok: true, results: [], report: {} as RestoreRunResult['report'], message: 'Kept.' };
    }
  };
}

describe('BackupCompare', () => {
  test('compares: removed items and changed fields', async () => {
    const view = new BackupCompare(backup, fakeCms());
    await view.compare();
    expect(view.rows('removed').map((r) => [r.kind, r.name])).toEqual([
      ['vendor', 'ACME'],
      ['product', 'SCARF'],
      ['product', 'SOCKS']
    ]);
    expect(view.rows('changed').map((r) => r.fields.map((f) => f.displayName))).toEqual([['Care']]);
  });

  test('without CMS access nothing can be compared', async () => {
    const view = new BackupCompare(backup, null);
    expect(view.canCompare).toBe(false);
    await view.compare();
    expect(view.diff).toBeNull();
  });

  test('restoring one removed item leaves it out of "Restore all"', async () => {
    let reloaded = 0;
    const cms = fakeCms();
    const view = new BackupCompare(backup, cms, () => reloaded++);
    await view.compare();
    const scarf = view.rows('removed')[1];
    await view.restore([scarf]);
    expect(view.states[scarf.id]).toEqual({ state: 'done', text: 'Restored' });
    expect(view.pending('removed').map((r) => r.id)).toEqual(['v1', 'p3']);
    view.askAll('removed');
    expect(view.confirming).toBe('removed');
    await view.confirmAll();
    expect(cms.asked.map((a) => a.chosen.map((c) => c.id))).toEqual([['p2'], ['v1', 'p3']]);
    // The session's map is the same one across restores, and removed ids are marked for creation.
    expect(cms.asked[0].restored).toBe(cms.asked[1].restored);
    expect([...cms.asked[1].removedIds]).toEqual(['v1', 'p2', 'p3']);
    expect(reloaded).toBe(2);
    expect(view.message).toBe('Kept.');
  });

  test('"Restore all" is offered only with more than one row to go', async () => {
    const view = new BackupCompare(backup, fakeCms());
    await view.compare();
    view.askAll('changed');
    expect(view.confirming).toBeNull();
  });

  test('a failed comparison shows the problem, titled unless it is a plain failure', async () => {
    const view = new BackupCompare(
      backup,
      fakeCms(new WebflowApiError('Server error', { status: 503, path: '/x', method: 'GET', body: {} }))
    );
    await view.compare();
    expect(view.compareError).toMatch(/^Webflow is having trouble: /);
    expect(compareFailure(new Error('The collection "Products" is no longer on the site.'))).toBe(
      'The collection "Products" is no longer on the site.'
    );
  });
});

test.each([
  [true, false, 'The CMS before this run', ['Studio takes one before each full sync, from the items it reads, and keeps the last ten.']],
  [true, true, 'The CMS before this restore', ['Studio kept it before writing: restoring from here undoes the restore.']],
  [
    false,
    false,
    'The CMS as it was on 1 Jan, 10:00',
    [
      'Nothing had changed since that backup, so this run kept it.',
      'Studio takes one before each full sync, from the items it reads, and keeps the last ten.'
    ]
  ]
])('backup header own=%j restore=%j', (own, restore, title, lead) => {
  expect(backupTitle(own, restore, 'x', () => '1 Jan, 10:00')).toBe(title);
  expect(backupLead(own, restore)).toEqual(lead);
});

test('counted texts', () => {
  expect([confirmText(1), confirmText(3)]).toEqual(['Restore 1 item on the live site?', 'Restore 3 items on the live site?']);
  expect([unchangedTail(1), unchangedTail(4)]).toEqual(['1 other item as it was.', '4 other items as they were.']);
});
