/**
 * The table of every native command and facility operation the UI calls:
 * each name once, with the arguments it takes and the answer it gives.
 * `invoke` (./index.ts) takes only these names and checks the arguments and
 * the answer against them, so a misspelt name or a wrong argument fails the
 * type check. A test holds the names to the native side's tables (the
 * program's command table and the access rules of the facility operations).
 *
 * Callers outside src/lib/shell use the typed functions of ./facilities.ts
 * and ./native.ts, never a name.
 */

/** A channel as it crosses the bridge: it serialises as `{"__channel__": id}`. */
export interface ChannelLike {
  toJSON(): { __channel__: number };
}

// ---------------------------------------------------------------------------
// Answer shapes

export interface DirEntry {
  name: string;
  isDirectory: boolean;
  isFile: boolean;
  isSymlink: boolean;
}

export interface FileInfo {
  size: number;
  isFile: boolean;
  isDirectory: boolean;
  /** Modification time in milliseconds since the epoch, null when unknown. */
  mtime: number | null;
}

/** Any value JSON can carry. */
export type JsonValue = string | number | boolean | null | JsonValue[] | { [key: string]: JsonValue };

export type BaseDirectory = 'AppData' | 'Home';

export interface HttpHead {
  status: number;
  statusText: string;
  headers: Array<[string, string]>;
  url: string;
  /** The body's id, for `readBody` and `cancelBody`. */
  rid: number;
}

/** An available update as the self-updater reports it. */
export interface Update {
  version: string;
  currentVersion: string;
  body?: string | null;
  date?: string | null;
  /** The updater's handle of this update, passed back to install it. */
  rid?: number;
}

/** The result object of a git or gh command: `ran`, `ok`, `output` and the command's own keys. */
export type GitAnswer = Record<string, unknown>;
/** A headless Claude run: every key may be left out. */
export interface ClaudeRunRequest {
  prompt?: string;
  cwd?: string | null;
  allowedTools?: string[];
  chrome?: boolean;
  resume?: string | null;
  permissionMode?: 'default' | 'dontAsk' | 'acceptEdits' | 'plan' | null;
  appendSystemPrompt?: string | null;
  mcpConfig?: string | null;
  model?: string | null;
}

// ---------------------------------------------------------------------------
// The table

/** What a wrangler command answers: `ran` false when it did not finish in time or could not start. */
export interface WranglerResult {
  ran: boolean;
  code?: number | null;
  output?: string;
}

/**
 * One entry: its arguments (`void`: it takes none) and its answer. Types
 * only: at run time an entry is an empty object.
 */
export interface Command<Args, Answer> {
  readonly args: Args;
  readonly answer: Answer;
}

const command = <Args = void, Answer = null>() => ({}) as Command<Args, Answer>;

type WithPath = { path: string };
type WithRid = { rid: number };
type WithId = { id: string };

export const commands = {
  // The program's own commands
  open_chat: command(),
  sign_in_window: command<{ url: string; scheme: string }>(),
  sign_in_window_close: command(),
  /** Claude Code's state on this computer (never fails). */
  claude_status: command<void, Record<string, unknown>>(),
  /** Starts a headless Claude run; answers its id. */
  claude_run: command<{ request: ClaudeRunRequest; onEvent: ChannelLike }, number>(),
  claude_stop: command<{ id: number }>(),
  /** The ids of those conversations that Claude Code kept (their transcript is there). */
  claude_kept: command<{ conversations: { id: string; cwd: string }[] }, string[]>(),
  /** A tool's path on the login shell's PATH, or null. */
  tool_path: command<{ name: string }, string | null>(),
  /** A login shell in a terminal pane; answers the pane id. */
  pty_open: command<{ cwd: string | null; cols: number; rows: number; run: string | null; onOutput: ChannelLike }, number>(),
  pty_write: command<{ id: number; data: string }>(),
  pty_resize: command<{ id: number; cols: number; rows: number }>(),
  /** The page has drawn `bytes` more of the pane's output. */
  pty_ack: command<{ id: number; bytes: number }>(),
  pty_close: command<{ id: number }>(),
  // The version history: each answers a result object, never an error (the history client reads it).
  git_status_dirty: command<{ dir: string }, GitAnswer>(),
  git_init_commit: command<{ dir: string; message: string }, GitAnswer>(),
  git_commit_all: command<{ dir: string; message: string }, GitAnswer>(),
  git_log: command<{ dir: string; limit: number }, GitAnswer>(),
  git_revert: command<{ dir: string; sha: string }, GitAnswer>(),
  git_push: command<{ dir: string }, GitAnswer>(),
  gh_status: command<void, GitAnswer>(),
  gh_repo_create: command<{ dir: string; name: string }, GitAnswer>(),

  // Script folders and the workspace
  script_trash: command<WithPath>(),
  /** Whether the old workspace folder was renamed just now. */
  workspace_migrate: command<void, boolean>(),

  // The review browser and review notes
  browser_status: command<void, { name: string | null }>(),
  note_trash: command<WithPath>(),
  iterate_start: command<{ site: string; url: string; overlay: string; events: ChannelLike }>(),
  /** The expression's value as JSON (null for undefined). */
  iterate_eval: command<{ expression: string; context: number | null }, JsonValue>(),
  iterate_navigate: command<{ url: string }>(),
  /** A PNG as Base64 text; the clip is in CSS pixels of the document. */
  iterate_screenshot: command<{ clip: { x: number; y: number; width: number; height: number } | null }, string>(),
  iterate_viewport: command<{ width: number; mobile: boolean }>(),
  iterate_front: command(),
  iterate_stop: command(),

  // Files
  'fs.read_text_file': command<WithPath, string>(),
  'fs.write_text_file': command<WithPath & { data: string; append: boolean }>(),
  /** Base64 text of the file, or of `length` bytes from `offset`. */
  'fs.read_file': command<WithPath & { offset?: number; length?: number }, string>(),
  'fs.write_file': command<WithPath & { data: string; append: boolean }>(),
  /** The SHA-256 (hex) of the file's bytes on disk, or of `length` of them from `offset`, hashed natively. */
  'fs.sha256': command<WithPath & { offset?: number; length?: number }, string>(),
  'fs.exists': command<WithPath, boolean>(),
  'fs.mkdir': command<WithPath & { recursive: boolean }>(),
  'fs.read_dir': command<WithPath, DirEntry[]>(),
  'fs.remove': command<WithPath & { recursive: boolean }>(),
  'fs.stat': command<WithPath, FileInfo>(),
  'fs.rename': command<{ oldPath: string; newPath: string }>(),

  // Paths
  'path.resolve_directory': command<{ directory: BaseDirectory }, string>(),
  'path.join': command<{ paths: string[] }, string>(),
  'path.dirname': command<WithPath, string>(),

  // HTTP
  'http.fetch': command<{ url: string; method: string; headers: Array<[string, string]>; bodyBase64?: string }, number>(),
  'http.fetch_cancel': command<WithRid>(),
  'http.fetch_send': command<WithRid, HttpHead>(),
  'http.fetch_read_body': command<WithRid, { data?: string; done?: boolean }>(),
  'http.fetch_cancel_body': command<WithRid>(),

  // The application and the current window
  'app.name': command<void, string>(),
  'app.version': command<void, string>(),
  'app.identifier': command<void, string>(),
  'app.set_dock_visibility': command<{ visible: boolean }>(),
  'window.show': command(),
  'window.hide': command(),
  'window.set_focus': command(),
  'window.is_focused': command<void, boolean>(),
  'window.is_visible': command<void, boolean>(),
  'window.close': command(),
  'window.start_dragging': command(),

  // Notifications and the opener
  'notification.is_permission_granted': command<void, boolean>(),
  'notification.request_permission': command<void, string>(),
  'notification.notify': command<{ title: string; body?: string }>(),
  'opener.open_url': command<{ url: string; with?: string }>(),
  'opener.open_path': command<WithPath & { with?: string }>(),
  'opener.reveal_item_in_dir': command<{ paths: string[] }>(),

  // The menu-bar icon
  'tray.new': command<
    WithId & {
      icon: number[];
      iconAsTemplate: boolean;
      tooltip?: string;
      title?: string;
      menuOnLeftClick: boolean;
      action?: ChannelLike;
    },
    string
  >(),
  'tray.get_by_id': command<WithId, string | null>(),
  'tray.remove_by_id': command<WithId>(),
  'tray.set_tooltip': command<WithId & { tooltip: string }>(),
  'tray.set_icon': command<WithId & { icon: number[] }>(),
  'tray.is_hosted': command<WithId, boolean>(),

  // Self-update and the process
  'updater.check': command<void, Update | null>(),
  'updater.download_and_install': command<{ rid?: number; onEvent: ChannelLike }>(),
  'process.exit': command<{ code: number }>(),
  'process.restart': command(),

  // Global events
  'event.listen': command<{ event: string; handler: ChannelLike }, number>(),
  'event.unlisten': command<{ event: string; id: number }>(),

  // Secrets in the system keyring
  'secret.get': command<{ key: string }, string | null>(),
  'secret.set': command<{ key: string; value: string }>(),
  'secret.delete': command<{ key: string }>(),
  'secret.list': command<{ prefix: string }, string[] | null>(),

  // Deep links
  /** The addresses the program was started with, or null. */
  'deep_link.get_current': command<void, string[] | null>(),

  // Wrangler, as the project's own package (never downloaded)
  wrangler_whoami: command<{ dir: string; manager: string }, WranglerResult>(),
  wrangler_deployments: command<{ dir: string; manager: string; name: string; json: boolean }, WranglerResult>(),
  wrangler_secret_put: command<{ dir: string; manager: string; name: string; value: string }, WranglerResult & { ok: boolean }>()
} as const;

export type Commands = typeof commands;
export type CommandName = keyof Commands;
export type ArgsOf<N extends CommandName> = Commands[N]['args'];
export type AnswerOf<N extends CommandName> = Commands[N]['answer'];
/** The rest parameters of a call: none for a command without arguments. */
export type ArgsParam<N extends CommandName> = [ArgsOf<N>] extends [void] ? [] : [args: ArgsOf<N>];
