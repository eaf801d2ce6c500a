import { readFileSync } from 'node:fs';
import { describe, expect, it } from 'vitest';
import { commands } from './commands';
import { invoke } from './index';

const source = (file: string) => readFileSync(new URL(`../../../${file}`, import.meta.url), 'utf8');

describe('the command table', () => {
  it('names only what the native side has: its commands and the facility operations its access rules grant', () => {
    const own = new Set([...source('app/main/commands.cc').matchAll(/\{"([a-z_]+)", Kind::/g)].map((m) => m[1]));
    const granted = new Set([...source('app/config/access.cc').matchAll(/op\("([a-z_]+\.[a-z0-9_]+)"/g)].map((m) => m[1]));
    expect(own.size).toBeGreaterThan(30);
    expect(granted.size).toBeGreaterThan(100);
    const unknown = Object.keys(commands).filter((name) => !(name.includes('.') ? granted : own).has(name));
    expect(unknown).toEqual([]);
  });

  it('is what the type check holds every call to', () => {
    // Never run: each line is a call the type check refuses, and it fails
    // on any that it would let through.
    const refused = () => [
      // @ts-expect-error a misspelt name
      invoke('fs.read_txt_file', { path: 'a' }),
      // @ts-expect-error an argument of the wrong type
      invoke('secret.set', { key: 'k', value: 1 }),
      // @ts-expect-error an argument missing
      invoke('sign_in_window', { url: 'https://example.com' }),
      // @ts-expect-error arguments to a command that takes none
      invoke('open_chat', { now: true }),
      // @ts-expect-error no arguments to one that needs them
      invoke('fs.exists')
    ];
    const answer: Promise<boolean> = invoke('fs.exists', { path: 'a' }).catch(() => false);
    expect([typeof refused, typeof answer.then]).toEqual(['function', 'function']);
  });
});
