/**
 * A terminal pane on the native side: a login shell in a pseudo-terminal,
 * opened at the emulator's size, typed into, resized, told how much of its
 * output the emulator has parsed, and closed; and the user's browser for the
 * web addresses in its output. Used by the TerminalView component. And the
 * prompt files' access through the shell's file facility (the Studio folder
 * is in its scope), which the terminal sessions are given.
 */
import { Channel } from '../shell/index';
import { decodeBytes, fs, opener } from '../shell/facilities';
import { pty } from '../shell/native';
import type { PromptFiles } from '../terminal/commands';

/** What the output channel says once, last, when the shell has ended. */
const EXIT = '__EXIT__';

/** Where a pane's output goes: each read's bytes in order, then the end once. */
export interface PaneOutput {
  output(bytes: Uint8Array): void;
  exit(): void;
}

export interface PaneOptions {
  cwd: string | null;
  cols: number;
  rows: number;
  /** A command line typed into the shell once it starts. */
  run: string | null;
}

export const pane = {
  /** Opens a pane whose output goes to `to`; answers its id. */
  open: (options: PaneOptions, to: PaneOutput) =>
    pty.open({
      ...options,
      onOutput: new Channel<string>((message) => (message === EXIT ? to.exit() : to.output(decodeBytes(message))))
    }),
  write: pty.write,
  resize: pty.resize,
  /** Tells the pane that `bytes` of its output were parsed, so it reads on. */
  ack: pty.ack,
  close: pty.close
};

/** Opens a web address in the user's browser. */
export function openInBrowser(url: string): Promise<void> {
  return opener.openUrl(url);
}

export const shellPromptFiles: PromptFiles = {
  mkdir: (path) => fs.mkdir(path, { recursive: true }),
  writeText: (path, text) => fs.writeTextFile(path, text),
  list: async (path) => (await fs.readDir(path)).map((e) => e.name),
  remove: (path) => fs.remove(path)
};
