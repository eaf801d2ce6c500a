/**
 * The program's own native commands as typed functions (their names and
 * argument shapes come from the table in ./commands.ts): the support chat
 * window, the sign-in window, Claude Code, the review browser and review
 * notes, and the terminal panes. Failures reject with a `ShellError` of the
 * command's text.
 */
import type { ChannelLike, ClaudeRunRequest } from './commands';
import { invoke, type Channel } from './index';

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

export interface Clip {
  x: number;
  y: number;
  width: number;
  height: number;
}

/** The review browser's commands, one call each (the review store's client wraps them). */
export const reviewCommands = {
  status: () => invoke('browser_status'),
  /** Opens the site in a fresh review browser with the overlay; the page's events go to `events`. */
  start: (site: string, url: string, overlay: string, events: ChannelLike) =>
    invoke('iterate_start', { site, url, overlay, events }).then(() => {}),
  eval: (expression: string, context: number | null) => invoke('iterate_eval', { expression, context }),
  navigate: (url: string) => invoke('iterate_navigate', { url }).then(() => {}),
  screenshot: (clip: Clip | null) => invoke('iterate_screenshot', { clip }),
  viewport: (width: number, mobile: boolean) => invoke('iterate_viewport', { width, mobile }).then(() => {}),
  front: () => invoke('iterate_front').then(() => {}),
  stop: () => invoke('iterate_stop').then(() => {}),
  /** Moves a note file and its screenshots to the Trash. */
  trashNote: (path: string) => invoke('note_trash', { path }).then(() => {})
};

/**
 * Terminal panes: a login shell in a pseudo-terminal. The output channel
 * gets the Base64 text of each read, then "__EXIT__" once, last.
 */
export const pty = {
  open: (options: { cwd: string | null; cols: number; rows: number; run: string | null; onOutput: Channel<string> }) =>
    invoke('pty_open', options),
  write: (id: number, data: string) => invoke('pty_write', { id, data }).then(() => {}),
  resize: (id: number, cols: number, rows: number) => invoke('pty_resize', { id, cols, rows }).then(() => {}),
  close: (id: number) => invoke('pty_close', { id }).then(() => {})
};
