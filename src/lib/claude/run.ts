/**
 * Headless Claude runs from the page: what a run is asked and the handle
 * that stops it. The app's `startClaudeRun` (`../app/claude.ts`) starts one.
 */
import type { ClaudeRunRequest } from '../shell/commands';

export type { ClaudeRunRequest };

export interface ClaudeRunHandle {
  id: number;
  stop(): Promise<void>;
}
