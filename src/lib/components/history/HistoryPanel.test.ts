import { render } from 'svelte/server';
import { describe, expect, it } from 'vitest';
import type { GitView } from '$lib/history/store.svelte';
import type { GitActions } from '$lib/workbench/actions';
import HistoryPanel from './HistoryPanel.svelte';

const act = new Proxy({}, { get: () => () => {} }) as GitActions;

const base: GitView = {
  loaded: true,
  available: true,
  repo: true,
  dirty: false,
  versions: 3,
  saveAfterTask: true,
  deployMode: 'local',
  history: null,
  undoing: null,
  github: null,
  otherRemote: false,
  gh: null,
  naming: null,
  busy: '',
  notice: '',
  error: ''
};

/** The panel's buttons as "label" or "label (disabled)", sorted, and its text. */
function panel(view: Partial<GitView>, busyTask = false) {
  const { body } = render(HistoryPanel, { props: { view: { ...base, ...view }, act, busyTask } });
  const clean = (html: string) =>
    html
      .replace(/<!--.*?-->/gs, '')
      .replace(/<[^>]*>/g, '')
      .replace(/\s+/g, ' ')
      .trim();
  const buttons = [...body.matchAll(/<button([^>]*)>(.*?)<\/button>/gs)]
    .map(([, attrs, inner]) => `${clean(inner)}${/\sdisabled/.test(attrs) ? ' (disabled)' : ''}`)
    .filter((label) => !/^( \(disabled\))?$/.test(label) && !label.startsWith('Details'))
    .sort();
  return { buttons, text: clean(body) };
}

const entries = [
  { sha: 'a1', message: 'Add hero', when: 'Today, 10:00', undoable: true },
  { sha: 'b2', message: 'History turned on by Tarnwick Studio', when: 'Today, 09:00', undoable: false }
];

describe('the history panel', () => {
  it('renders nothing before the first status', () => {
    expect(panel({ loaded: false }).text).toBe('');
  });

  it.each([
    ['without git', { available: false, repo: false }, ['Get Git'], "History needs Git, which isn't on this computer."],
    ['with history off', { repo: false }, ['Turn on history'], 'History is off for this project.'],
    ['saving after each task', {}, ['Show history', 'Save to GitHub'], '3 versions saved, everything is in them.'],
    [
      'saving by hand, clean',
      { saveAfterTask: false, versions: 1 },
      ['Save a version (disabled)', 'Show history', 'Save to GitHub'],
      '1 version saved'
    ],
    [
      'with changes',
      { saveAfterTask: false, dirty: true },
      ['Save a version', 'Show history', 'Save to GitHub'],
      "There are changes that aren't saved"
    ],
    [
      'saving after each task, with changes made by hand',
      { dirty: true },
      ['Save them now', 'Show history', 'Save to GitHub'],
      "There are changes that aren't saved"
    ],
    ['busy', { busy: 'Saving a version…' }, ['Show history', 'Save to GitHub (disabled)'], 'Saving a version…'],
    ['with no versions', { versions: 0 }, ['Show history (disabled)', 'Save to GitHub'], '0 versions saved']
  ])('%s', (_name, view, buttons, status) => {
    const shown = panel(view);
    expect(shown.buttons).toEqual([...buttons].sort());
    expect(shown.text).toContain(status);
  });

  it('lists the versions, with Undo on all but the first, and asks before undoing', () => {
    const shown = panel({ history: entries, undoing: 'a1' });
    expect(shown.buttons).toEqual(['Cancel', 'Hide history', 'Save to GitHub', 'Undo', 'Undo it']);
    expect(shown.text).toContain(
      'Undo “Add hero”? Studio adds a new version that takes this change out. Nothing is deleted: both stay in the list.'
    );
    expect(panel({ history: [] }).text).toContain('No versions yet.');
  });

  it('disables saving, every Undo and Save to GitHub while a Claude task that saves runs', () => {
    expect(panel({ saveAfterTask: false, dirty: true, history: entries }, true).buttons).toEqual([
      'Hide history',
      'Save a version (disabled)',
      'Save to GitHub (disabled)',
      'Undo (disabled)'
    ]);
    expect(panel({ github: { slug: 'o/n', url: 'https://github.com/o/n' } }, true).buttons).toEqual([
      'Open on GitHub',
      'Save to GitHub (disabled)',
      'Show history'
    ]);
  });

  it.each([
    [
      'on GitHub',
      { github: { slug: 'octo/shop', url: 'https://github.com/octo/shop' } },
      ['Save to GitHub', 'Open on GitHub'],
      'Saved to octo/shop on GitHub.'
    ],
    ['another copy', { otherRemote: true }, [], "This project is already connected to a copy that isn't on GitHub."],
    [
      'tool missing',
      { gh: 'missing' as const },
      ["Get GitHub's tool", 'Save to GitHub'],
      "GitHub's tool isn't installed on this computer."
    ],
    ['signed out', { gh: 'signed-out' as const }, ['Sign in to GitHub', 'Save to GitHub'], "You aren't signed in to GitHub."],
    ['no network, a token saved', { gh: 'unreachable' as const }, ['Save to GitHub'], "Studio can't reach GitHub."],
    ['checking', { gh: 'checking' as const }, ['Save to GitHub (disabled)'], "Checking GitHub's tool…"],
    ['naming', { gh: 'ready' as const, naming: 'shop' }, ['Create and save', 'Cancel'], "The repository's name on GitHub"],
    ['naming, empty', { gh: 'ready' as const, naming: '  ' }, ['Create and save (disabled)', 'Cancel'], "It's created private"]
  ])('GitHub: %s', (_name, view, buttons, text) => {
    const shown = panel(view);
    expect(shown.buttons).toEqual([...buttons, 'Show history'].sort());
    expect(shown.text).toContain(text);
  });
});
