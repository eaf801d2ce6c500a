import { expect, test } from 'vitest';
import { rankCommands, scoreCommand, type Command } from './score';

test.each([
  ['sync', 'Sync now', 14.92],
  ['sn', 'Sync now', 3.92],
  ['sync now', 'Sync now', 25.92],
  ['syncnow', 'Sync now', 25.92],
  ['  SYNC ', 'Sync now', 14.92],
  ['', 'Sync now', 0],
  ['ycs', 'Sync now', null],
  ['w', 'Tarnwick/work', 0.87]
])('scoreCommand(%j, %j) is %j', (query, text, expected) => {
  const score = scoreCommand(query, text);
  if (expected === null) expect(score).toBeNull();
  else expect(score).toBeCloseTo(expected, 10);
});

const cmd = (id: string, label: string, group: string, keywords?: string): Command => ({ id, label, group, keywords, run: () => {} });
const commands = [
  cmd('sync', 'Sync now', 'Shop A', 'shopify webflow cms import'),
  cmd('site-a', 'Shop A', 'Sites'),
  cmd('site-b', 'Shop B', 'Sites'),
  cmd('new', "What's new in Studio", 'Studio'),
  cmd('chat', 'Chat with Tarnwick', 'Studio', 'help support')
];

test.each([
  ['   ', ['sync', 'site-a', 'site-b', 'new', 'chat']],
  ['shop', ['site-a', 'site-b', 'sync']],
  ['cms', ['sync']],
  ['help', ['chat', 'sync']],
  ['new', ['new']],
  ['zzz', []]
])('rankCommands for %j', (query, ids) => {
  expect(rankCommands(commands, query).map((c) => c.id)).toEqual(ids);
});

test('a keyword match ranks 2 below the same match on a label, and drops below 0', () => {
  const byLabel = cmd('l', 'abc', 'x');
  const byKeyword = cmd('k', 'zzz', 'abc');
  expect(rankCommands([byKeyword, byLabel], 'abc').map((c) => c.id)).toEqual(['l', 'k']);
  // "q" scores 1 - 0.04 = 0.96 against "g qa"'s q... minus 2 leaves it below 0.
  expect(rankCommands([cmd('d', 'zzz', 'g', 'aq')], 'q')).toEqual([]);
});
