/**
 * The program's own native commands as typed functions (their names and
 * argument shapes come from the table in ./commands.ts): the support chat
 * window, the sign-in window, Claude Code, the review browser and review
 * notes, the terminal panes, the tool lookup and the version history's git
 * and gh commands. Failures reject with a `ShellError` of the command's text.
 */
import type { ArgsOf, ChannelLike, ClaudeRunRequest } from './commands';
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

export const workspaceCommands = {
  /** Moves a script folder of the Studio folder to the Trash. */
  trashScript: (path: string) => invoke('script_trash', { path }).then(() => {}),
  /** Renames the old workspace folder to the Studio folder once; true when it did just now. */
  migrate: () => invoke('workspace_migrate')
};

export const claudeCode = {
  /** Claude Code's state as `claude_status` reports it. */
  status: () => invoke('claude_status'),
  /** Starts a headless run whose output lines reach `onEvent`; answers the run's id. */
  run: (request: ClaudeRunRequest, onEvent: Channel<string>) => invoke('claude_run', { request, onEvent }),
  stop: (id: number) => invoke('claude_stop', { id }).then(() => {}),
  /** The ids of those conversations that Claude Code kept, so that they can be continued. */
  kept: (conversations: { id: string; cwd: string }[]) => invoke('claude_kept', { conversations })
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
  ack: (id: number, bytes: number) => invoke('pty_ack', { id, bytes }).then(() => {}),
  close: (id: number) => invoke('pty_close', { id }).then(() => {})
};
/** Where a program is on the user's login PATH, or null. */
export const tools = {
  path: (name: string) => invoke('tool_path', { name })
};

const GIT_COMMANDS = [
  'git_status_dirty',
  'git_init_commit',
  'git_commit_all',
  'git_log',
  'git_revert',
  'git_push',
  'gh_status',
  'gh_repo_create'
] as const;
type GitCommand = (typeof GIT_COMMANDS)[number];

/**
 * The git and gh commands by name, for the history client (which reads their
 * answers itself); any other name is refused.
 */
export function gitCommand(name: string, args?: Record<string, unknown>): Promise<unknown> {
  if (!(GIT_COMMANDS as readonly string[]).includes(name)) return Promise.reject(new Error(`${name} is not a history command.`));
  const command = name as GitCommand;
  if (command === 'gh_status') return invoke(command);
  return invoke(command, (args ?? {}) as ArgsOf<Exclude<GitCommand, 'gh_status'>>);
}
