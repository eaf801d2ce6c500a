/**
 * The shapes of terminal sessions: their kinds, owners and options, the
 * handle a mounted terminal offers for typing, and a remembered Claude
 * conversation. The workbench's store interfaces (../workbench/types.ts)
 * name them.
 */

export type SessionKind =
  'site' | 'claude' | 'dev' | 'build' | 'audit' | 'annotate' | 'webflow' | 'astro' | 'update' | 'seed' | 'deploy' | 'shell';

export interface SessionOwner {
  path: string;
  title: string;
}

export interface TerminalSession {
  id: string;
  kind: SessionKind;
  owner: SessionOwner;
  cwd: string;
  /** The command line typed into the shell (may be empty). */
  run?: string;
  /** The Claude Code session id it started with or resumed. */
  conversation?: string;
}

export interface SessionOpenOptions {
  /** The Claude session id to start with. */
  id?: string;
  intro?: string;
  /** A prompt file already written (its absolute path). */
  introFile?: string;
  /** A script's Claude: continue its last conversation. */
  resume?: boolean;
  /** A remembered Claude session id to resume. */
  resumeId?: string;
  restart?: boolean;
  /** The package manager of a dev server or a build ("npm" or "pnpm"). */
  manager?: string;
}

/** What a mounted terminal offers for typing into its shell. */
export interface TerminalHandle {
  /** Types the text and Enter. */
  send(text: string): void;
  /** Types the text without Enter (kept until the pane opens). */
  type(text: string): void;
  /** Types the text and, 250 ms after, Enter. */
  say(text: string): void;
}

/** A remembered Claude conversation of a site folder. */
export interface Conversation {
  /** The Claude Code session id. */
  id: string;
  kind: SessionKind;
  owner: SessionOwner;
  cwd: string;
  /** When it started, ISO time text. */
  at: string;
  /** The first 600 characters of its first prompt. */
  intro?: string;
}
