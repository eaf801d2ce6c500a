/**
 * The program's own native commands as typed functions (their names and
 * argument shapes come from the table in ./commands.ts): the support chat
 * window, the sign-in window and Claude Code. Failures reject with a `ShellError` of the
 * command's text.
 */
import { invoke, type Channel } from './index';
import type { ClaudeRunRequest } from './commands';

export const chatWindow = {
  /** Shows the support chat window, making it first when there is none. */
  open: () => invoke('open_chat').then(() => {})
};

export const signInWindow = {
  /** Opens the sign-in window on `url`; its callback address has the scheme `scheme`. */
  open: (url: string, scheme: string) => invoke('sign_in_window', { url, scheme }).then(() => {}),
  close: () => invoke('sign_in_window_close').then(() => {})
};

export const claudeCode = {
  /** Claude Code's state as `claude_status` reports it. */
  status: () => invoke('claude_status'),
  /** Starts a headless run whose output lines reach `onEvent`; answers the run's id. */
  run: (request: ClaudeRunRequest, onEvent: Channel<string>) => invoke('claude_run', { request, onEvent }),
  stop: (id: number) => invoke('claude_stop', { id }).then(() => {}),
  /** Where a tool is on the login shell's PATH, or null. */
  toolPath: (name: string) => invoke('tool_path', { name })
};
