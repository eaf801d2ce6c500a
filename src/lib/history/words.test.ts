import { describe, expect, it } from 'vitest';
import {
  githubRemote,
  isRepoName,
  manualSaveMessage,
  mergeGitignore,
  nextRepoName,
  repoSlug,
  taskCommitMessage,
  trimTo,
  versionDate,
  versionsList,
  versionTitle
} from './words';

describe('messages', () => {
  it.each([
    ['  two\n\tlines  ', 10, 'two lines'],
    ['abcdefghij', 10, 'abcdefghij'],
    ['abcd efghijk', 6, 'abcd…'],
    ['', 5, '']
  ])('trimTo(%j, %i) is %j', (text, n, out) => {
    expect(trimTo(text, n)).toBe(out);
  });

  it('names a save by hand', () => {
    expect(manualSaveMessage('   ')).toBe('Saved by hand');
    expect(manualSaveMessage('x'.repeat(200))).toHaveLength(120);
  });

  it.each([
    ['astro', {}, 'Built from Figma'],
    ['update', {}, 'Updated the project'],
    ['deploy', { deploy: 'deploy' as const }, 'Got the site ready to put online'],
    ['deploy', { deploy: 'updates' as const }, 'Prepared automatic updates'],
    ['site', { notes: [] }, 'Changes made with Claude'],
    ['site', { notes: ['Hero ', 'Hero', '  '] }, 'Fixed notes: Hero'],
    ['site', { notes: ['A', 'B', 'C', 'D'] }, 'Fixed notes: A, B, C and 1 more'],
    ['site', { notes: ['x'.repeat(50)] }, `Fixed notes: ${'x'.repeat(39)}…`]
  ])('after a %s task %j: %j', (kind, options, message) => {
    expect(taskCommitMessage(kind, options)).toBe(message);
  });
});

describe('the list', () => {
  it.each([
    ['Add hero', 'Add hero'],
    ['   ', 'Saved version'],
    ['Revert "Add hero"', 'Undid: Add hero'],
    ['Revert "Revert "Add hero""', 'Put back: Add hero'],
    ['Revert "two\nlines"', 'Undid: two\nlines'],
    ['Revert Add hero', 'Revert Add hero']
  ])('%j is titled %j', (message, title) => {
    expect(versionTitle(message)).toBe(title);
  });

  const now = new Date(2026, 11, 16, 10, 0);
  it.each([
    [new Date(2026, 11, 16, 0, 5), 'Today, 00:05'],
    [new Date(2026, 11, 15, 23, 59), 'Yesterday, 23:59'],
    [new Date(2026, 2, 3, 18, 0), '3 Mar, 18:00'],
    [new Date(2025, 11, 16, 9, 7), '16 Dec 2025, 09:07'],
    [new Date(2026, 11, 17, 9, 0), '17 Dec, 09:00'],
    ['not a date', '']
  ])('%s reads %j', (date, text) => {
    expect(versionDate(date instanceof Date ? date.toISOString() : date, now)).toBe(text);
  });

  it('offers no undo for the first version, which ends a short list', () => {
    const entries = (n: number) => Array.from({ length: n }, (_, i) => ({ sha: `s${i}`, date: now.toISOString(), message: `m${i}` }));
    expect(versionsList(entries(3), now).map((e) => e.undoable)).toEqual([true, true, false]);
    expect(versionsList(entries(20), now).every((e) => e.undoable)).toBe(true);
  });
});

describe('.gitignore', () => {
  it('appends only the missing entries, after one line feed', () => {
    expect(mergeGitignore('node_modules/\n/dist\n\n\n')).toBe('node_modules/\n/dist\n.astro\n.wrangler\n.dev.vars\n.env*\n.tarnwick/\n');
  });

  it('leaves a complete file as it is, and fills an empty one', () => {
    const full = 'dist\r\nnode_modules\r\n.astro\r\n.wrangler\r\n.dev.vars\r\n.env*\r\n.tarnwick\r\n# mine\r\n';
    expect(mergeGitignore(full)).toBe(full);
    expect(mergeGitignore(null)).toBe(mergeGitignore('  \n'));
    expect(mergeGitignore(null).split('\n')).toHaveLength(8);
  });
});

describe('GitHub names and addresses', () => {
  it.each([
    ['Café Déjà', 'cafe-deja'],
    ['!!!', 'astro-site'],
    ['  My Shop -- 2 ', 'my-shop-2'],
    [`${'a'.repeat(59)} b`, 'a'.repeat(59)]
  ])('the site %j proposes %j', (name, slug) => {
    expect(repoSlug(name)).toBe(slug);
  });

  it.each([
    ['site', 'site-2'],
    ['site-9', 'site-10'],
    ['site-99999999999999999999', 'site-100000000000000000000'],
    ['a-b', 'a-b-2']
  ])('after %j comes %j', (taken, next) => {
    expect(nextRepoName(taken)).toBe(next);
  });

  it.each([
    ['my_site.v2-3', true],
    ['a'.repeat(100), true],
    ['a'.repeat(101), false],
    ['my site', false],
    ['a/b', false],
    ['..', false],
    ['', false],
    ['-help', false],
    ['--source=/etc', false]
  ])('%j is a repository name: %s', (name, ok) => {
    expect(isRepoName(name)).toBe(ok);
  });

  it.each([
    ['https://github.com/octo/shop.git', { slug: 'octo/shop', url: 'https://github.com/octo/shop' }],
    ['  HTTP://www.GitHub.com/octo/shop/ ', { slug: 'octo/shop', url: 'https://github.com/octo/shop' }],
    ['git@github.com:octo/my.site.git', { slug: 'octo/my.site', url: 'https://github.com/octo/my.site' }],
    ['ssh://git@github.com/octo/shop', { slug: 'octo/shop', url: 'https://github.com/octo/shop' }],
    ['https://gitlab.com/octo/shop.git', null],
    ['https://github.com.evil.test/octo/shop', null],
    ['https://github.com/octo/shop/tree', null],
    [null, null]
  ])('%j is %j', (remote, repo) => {
    expect(githubRemote(remote)).toEqual(repo);
  });
});
