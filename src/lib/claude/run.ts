/**
 * Headless Claude runs from the page: `startClaudeRun` opens the channel,
 * hands every line it brings to the caller as it comes (the caller parses
 * them, when it has the time), and starts the run; the handle it answers
 * stops the run.
 */
import { Channel } from '../shell/index';
import { claudeCode } from '../shell/native';
import type { ClaudeRunRequest } from '../shell/commands';

export type { ClaudeRunRequest };

export interface ClaudeRunHandle {
  id: number;
  stop(): Promise<void>;
}

/** Starts a run; `onLine` gets each line of its output in order, from the first on (`parseClaudeLine` reads them). Rejects with the command's message. */
export async function startClaudeRun(request: ClaudeRunRequest, onLine: (line: string) => void): Promise<ClaudeRunHandle> {
  const channel = new Channel<string>((line) => onLine(typeof line === 'string' ? line : JSON.stringify(line)));
  const id = await claudeCode.run(request, channel);
  return { id, stop: () => claudeCode.stop(id) };
}
