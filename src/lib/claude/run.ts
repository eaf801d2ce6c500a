/**
 * Headless Claude runs from the page: `startClaudeRun` opens the channel,
 * parses every line it brings into events for the caller, and starts the
 * run; the handle it answers stops the run.
 */
import { Channel } from '../shell/index';
import { claudeCode } from '../shell/native';
import type { ClaudeRunRequest } from '../shell/commands';
import { parseClaudeLine, type ClaudeEvent } from './stream';

export type { ClaudeRunRequest };

export interface ClaudeRunHandle {
  id: number;
  stop(): Promise<void>;
}

/** Starts a run; `onEvent` gets each event of its output in order, from the first line on. Rejects with the command's message. */
export async function startClaudeRun(request: ClaudeRunRequest, onEvent: (event: ClaudeEvent) => void): Promise<ClaudeRunHandle> {
  const channel = new Channel<string>((line) => {
    for (const event of parseClaudeLine(typeof line === 'string' ? line : JSON.stringify(line))) onEvent(event);
  });
  const id = await claudeCode.run(request, channel);
  return { id, stop: () => claudeCode.stop(id) };
}
