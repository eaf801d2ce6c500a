import { describe, expect, it } from 'vitest';
import { GitClient, UNDO_CONFLICT } from './client';

/** A client over fixed answers per command; a thrown answer stands for a bridge error. */
const clientOf = (answer: unknown) =>
  new GitClient(async () => {
    if (answer instanceof Error) throw answer;
    return answer;
  });

describe('the outcomes of the native answers', () => {
  it.each([
    [{ ran: true, ok: true, committed: true }, { state: 'saved' }],
    [{ ran: true, ok: true, committed: false }, { state: 'nothing' }],
    [
      { ran: true, ok: false },
      { state: 'failed', note: "Studio couldn't save a version of the project." }
    ],
    [new Error('bridge'), { state: 'failed', note: "Studio couldn't run Git. Is it installed?" }]
  ])('save %j', async (answer, outcome) => {
    expect(await clientOf(answer).commitAll('/d', 'm')).toEqual(outcome);
  });

  it.each([
    [{ ran: true, ok: true }, { state: 'ok' }],
    [
      { ran: true, ok: false, conflict: true },
      { state: 'conflict', note: UNDO_CONFLICT }
    ],
    [
      { ran: true, ok: false, output: "The first version can't be undone." },
      { state: 'failed', note: "The first version can't be undone." }
    ],
    [
      { ran: true, ok: false, output: 'fatal: bad' },
      { state: 'failed', note: "Couldn't undo it. Nothing was changed." }
    ],
    [{ ran: false }, { state: 'failed', note: "Studio couldn't run Git. Is it installed?" }]
  ])('undo %j', async (answer, outcome) => {
    expect(await clientOf(answer).revert('/d', 'abcdef0')).toEqual(outcome);
  });

  const behind = "GitHub has changes this project doesn't have. Open the repository on GitHub to see them.";
  const refused = "GitHub didn't accept it. Check that you're signed in to GitHub on this computer.";
  it.each([
    [{ ran: true, ok: true }, null],
    [{ ran: true, ok: false, output: ' ! [rejected] HEAD -> main (fetch first)' }, behind],
    [{ ran: true, ok: false, output: 'error: failed to push some refs; Permission denied' }, refused],
    [{ ran: true, ok: false, output: 'The requested URL returned error: 403' }, refused],
    [{ ran: true, ok: false }, "Couldn't send it to GitHub."],
    [{ ran: false }, "Studio couldn't reach GitHub."]
  ])('push %j', async (answer, note) => {
    expect(await clientOf(answer).push('/d')).toEqual(note === null ? { state: 'ok' } : { state: 'failed', note });
  });

  it.each([
    [{ ran: true, installed: false }, 'missing'],
    [{}, 'missing'],
    [{ ran: true, installed: true, loggedIn: true }, 'ready'],
    [{ ran: true, installed: true, loggedIn: false }, 'signed-out'],
    [{ ran: true, installed: true, loggedIn: false, reachable: true }, 'signed-out'],
    [{ ran: true, installed: true, loggedIn: false, reachable: false }, 'unreachable']
  ])('gh %j is %s', async (answer, state) => {
    expect(await clientOf(answer).gh()).toBe(state);
  });

  it.each([
    [
      { ran: true, ok: true, url: 'https://github.com/o/n' },
      { state: 'ok', url: 'https://github.com/o/n' }
    ],
    [
      { ran: true, ok: true, url: null },
      { state: 'ok', url: null }
    ],
    [{ ran: true, ok: false, nameTaken: true }, { state: 'taken' }],
    [
      { ran: true, ok: false },
      { state: 'failed', note: "GitHub didn't create the repository." }
    ],
    [
      { ran: false, ok: false },
      { state: 'failed', note: "Studio couldn't reach GitHub." }
    ]
  ])('create %j', async (answer, outcome) => {
    expect(await clientOf(answer).createRepo('/d', 'n')).toEqual(outcome);
  });

  it('reads a missing status as nothing, and keeps only whole log entries', async () => {
    expect(await clientOf(new Error('x')).status('/d')).toEqual({ available: false, repo: false, dirty: false, remote: null, commits: 0 });
    expect(await clientOf({ ran: true, repo: true, dirty: true, remote: '', commits: 3 }).status('/d')).toEqual({
      available: true,
      repo: true,
      dirty: true,
      remote: null,
      commits: 3
    });
    const log = { ran: true, ok: true, commits: [{ sha: 'a', date: 'd', message: 'm' }, { sha: 'b', date: 1, message: 'm' }, null] };
    expect(await clientOf(log).log('/d')).toEqual([{ sha: 'a', date: 'd', message: 'm' }]);
  });
});
