/**
 * Claude Code in the app: its status and headless runs through the native
 * commands, the Claude store's file `claude.json`, the window's focus and
 * the clock. `startClaudeRun` opens the channel, hands every line it brings
 * to the caller as it comes (the caller parses them, when it has the time),
 * and starts the run; the handle it answers stops the run.
 */
import { systemClock } from '../clock';
import { Channel } from '../shell/index';
import { claudeCode } from '../shell/native';
import { FileKVStore } from '../stores/kv';
import type { ClaudeRunHandle, ClaudeRunRequest } from '../claude/run';
import type { ClaudeStatus } from '../claude/readiness';
import { latestSkillsVersion, type ClaudeStoreDeps } from '../claude/store.svelte';

/** Starts a run; `onLine` gets each line of its output in order, from the first on (`parseClaudeLine` reads them). Rejects with the command's message. */
export async function startClaudeRun(request: ClaudeRunRequest, onLine: (line: string) => void): Promise<ClaudeRunHandle> {
  const channel = new Channel<string>((line) => onLine(typeof line === 'string' ? line : JSON.stringify(line)));
  const id = await claudeCode.run(request, channel);
  return { id, stop: () => claudeCode.stop(id) };
}

export function appClaudeDeps(toast: ClaudeStoreDeps['toast']): ClaudeStoreDeps {
  const file = new FileKVStore('claude.json');
  return {
    status: async () => (await claudeCode.status()) as unknown as ClaudeStatus,
    latest: () => latestSkillsVersion(),
    memory: { get: (key) => file.get(key), set: (key, value) => file.set(key, value) },
    toast,
    onFocus: (listener) => {
      globalThis.addEventListener?.('focus', listener);
      return () => globalThis.removeEventListener?.('focus', listener);
    },
    clock: systemClock
  };
}
