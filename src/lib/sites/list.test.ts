import { describe, expect, test } from 'vitest';
import { siteRecord } from './fixture';
import type { SiteRecord } from '../sync/site';
import { footerLinks, footerName, platformMark, rowDisabled, siteSquare, siteStatusText, versionLabel } from './list';

const NOW = Date.parse('2026-03-10T12:00:00Z');
const ago = (minutes: number) => new Date(NOW - minutes * 60_000).toISOString();
const ready = (over: Partial<SiteRecord> = {}) => siteRecord({ id: 's', status: 'ready', autoSync: false, ...over });
const run = (outcome: string, minutes = 3) => ({ outcome, startedAt: ago(minutes) });

describe('a site row', () => {
  test.each<[string, SiteRecord, string | null, string, string]>([
    ['auto-sync, synced 3 minutes ago', ready({ autoSync: true, last: run('success') }), null, 'Auto · Synced 3 min ago', 'sq-on'],
    ['syncing wins over setup', siteRecord({ id: 's', status: 'setup' }), 's', 'Syncing…', 'sq-on'],
    ['syncing wins over a problem', siteRecord({ id: 's', status: 'problem', problemTag: 'Tarnwick' }), 's', 'Syncing…', 'sq-on'],
    ['another site syncing changes nothing', ready({ last: run('success', 60 * 26) }), 'other', 'Synced yesterday', ''],
    [
      'no token, though the last run succeeded',
      siteRecord({ id: 's', status: 'no-token', last: run('success') }),
      null,
      'Reconnect Webflow',
      'sq-bad'
    ],
    ['an Astro site', siteRecord({ id: 's', platform: 'astro', status: 'code' }), null, 'Ready', ''],
    [
      'an unsupported platform',
      siteRecord({ id: 's', platform: 'unsupported', status: 'problem', problemTag: 'Tarnwick' }),
      null,
      'Update Studio',
      'sq-bad'
    ],
    ['checking', siteRecord({ id: 's', status: 'checking' }), null, 'Checking Webflow…', ''],
    ['setup', siteRecord({ id: 's', status: 'setup' }), null, 'Choose collections', 'sq-setup'],
    ['no Shopify store', siteRecord({ id: 's', status: 'no-shopify' }), null, 'No Shopify store', 'sq-bad'],
    ['the account service failed', siteRecord({ id: 's', status: 'problem', problemTag: 'Tarnwick' }), null, 'Token unavailable', 'sq-bad'],
    ['Webflow failed', siteRecord({ id: 's', status: 'problem', problemTag: 'Webflow' }), null, "Can't reach Webflow", 'sq-bad'],
    ['never synced, no auto-sync', ready(), null, 'Never synced', ''],
    ['never synced, with auto-sync', ready({ autoSync: true }), null, 'Auto · Never synced', 'sq-on'],
    ['the last run failed', ready({ autoSync: true, last: run('failed') }), null, 'Auto · Last sync failed', 'sq-bad'],
    ['the last run had errors', ready({ last: run('completed_with_errors') }), null, 'Synced with errors', 'sq-bad'],
    ['synced just now', ready({ last: run('success', 0) }), null, 'Synced just now', ''],
    ['a run without a readable start', ready({ last: { outcome: 'success', startedAt: 'later' } }), null, 'Synced', '']
  ])('%s', (_, site, syncingId, text, square) => {
    expect(siteStatusText(site, syncingId, NOW)).toBe(text);
    expect(siteSquare(site, syncingId)).toBe(square);
  });

  test('the platform mark', () => {
    expect(platformMark('webflow')).toEqual({ icon: 'webflow', title: 'Webflow site' });
    expect(platformMark('astro')).toEqual({ icon: 'astro', title: 'Astro site' });
    expect(platformMark('unsupported')).toBeNull();
  });

  test('while a sync runs only the syncing site can be chosen', () => {
    expect(['a', 'b', 'c'].map((id) => rowDisabled(id, true, 'b'))).toEqual([true, false, true]);
    expect(['a', 'b'].map((id) => rowDisabled(id, false, null))).toEqual([false, false]);
  });
});

describe('the account footer', () => {
  test.each([
    ['Ada Lovelace', 'Ada Lovelace'],
    ['  Ada  ', 'Ada'],
    ['', 'Signed in'],
    ['   ', 'Signed in']
  ])('name %j shows %j', (name, shown) => expect(footerName(name)).toBe(shown));

  test.each([
    ['1.4.2', 'v1.4.2'],
    ['', ''],
    [undefined, '']
  ])('version %j shows %j', (version, shown) => expect(versionLabel(version)).toBe(shown));

  test('links go to the dashboard and the documentation, from the settings', () => {
    expect(footerLinks({ dashboardUrl: 'https://d.example/dash', docsUrl: 'https://d.example/docs' })).toEqual([
      { label: 'Dashboard', href: 'https://d.example/dash' },
      { label: 'Docs', href: 'https://d.example/docs' }
    ]);
  });
});
