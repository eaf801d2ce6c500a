import { describe, expect, it } from 'vitest';
import { auditRow, collectionsRow, loaderRow } from './check';
import type { LoaderCheck } from './loader';

describe('the Check section', () => {
  it.each<[string, Parameters<typeof collectionsRow>[0], string, string]>([
    [
      'not mapped',
      { mapped: false, error: '', checked: false, fixes: 0, checking: false },
      'Open Setup',
      'No collections chosen yet: Setup does it first.'
    ],
    [
      'reading',
      { mapped: true, error: '', checked: false, fixes: 0, checking: true },
      'Checking…',
      'Reading the fields back from Webflow…'
    ],
    [
      'one fix left',
      { mapped: true, error: '', checked: true, fixes: 1, checking: false },
      'Open Setup',
      '1 field setting still to finish in the Designer.'
    ],
    [
      'all right',
      { mapped: true, error: '', checked: true, fixes: 0, checking: false },
      'Check again',
      'The fields and their settings read back right.'
    ]
  ])('collections: %s', (_, input, label, text) => {
    const row = collectionsRow(input);
    expect([row.label, row.line.text]).toEqual([label, text]);
  });

  const done = (version: LoaderCheck['version']): LoaderCheck => ({ state: 'done', version, scripts: [], url: 'https://a/' });
  it.each<[string, LoaderCheck | null, 'ready' | 'setup', boolean, boolean, string]>([
    ['never checked', null, 'ready', false, false, 'Reading the published home page…'],
    [
      'unpublished: no check again',
      { state: 'unpublished', version: null, scripts: [] },
      'ready',
      false,
      false,
      "The site isn't published yet: nothing to read."
    ],
    ['1.x with Claude ready', done('1.x'), 'ready', true, true, 'Tarnwick 1.x.'],
    ['1.x with Claude not ready', done('1.x'), 'setup', false, true, 'Tarnwick 1.x.'],
    ['2.0', done('2.0'), 'ready', false, true, 'Tarnwick 2.0, the version Studio and its skills build for.'],
    [
      'failed',
      { state: 'failed', version: null, scripts: [], url: 'https://a/', error: 'refused' },
      'ready',
      false,
      true,
      "Couldn't read https://a/: refused"
    ]
  ])('loader: %s', (_, loader, claude, ask, again, text) => {
    const row = loaderRow(loader, claude);
    expect([row.askClaude, row.checkAgain]).toEqual([ask, again]);
    expect(row.line.text.startsWith(text)).toBe(true);
  });

  it('audit: the button and line follow Claude and the running audit', () => {
    expect(auditRow('ready', true, 'webflow')).toMatchObject({
      label: 'Show the audit',
      line: 'Claude is auditing the site, in the terminal.'
    });
    expect(auditRow('skills', false, 'astro').label).toBe('Install the skills');
    expect(auditRow('setup', false, 'astro').text.startsWith("Claude reads the site's code")).toBe(true);
  });
});
