/**
 * The shell's facilities as typed functions: files (`fs`), paths (`path`),
 * HTTP (`http`), the application (`app`), the current window (`window`),
 * notifications, the opener, the menu-bar icon (`tray`), the self-updater
 * and the process.
 *
 * The names and argument shapes come from the table in ./commands.ts; the
 * rest of the UI calls these functions, never a name. Callers get plain
 * values; failures reject with a `ShellError` of the shell's text.
 */
import { decodeBytes, encodeBytes } from '../base64';
import { Channel, bytePath, invoke, readBodyPart, throughBytePath } from './index';
import type { BaseDirectory, DirEntry, FileInfo, HttpHead, Update } from './commands';

export type { BaseDirectory, DirEntry, FileInfo, HttpHead, Update };

// ---------------------------------------------------------------------------
// Bytes across the bridge: Base64 text, made and read by ../base64.

export { decodeBytes, encodeBytes };

// ---------------------------------------------------------------------------
// Files

export const fs = {
  readTextFile: (path: string) => invoke('fs.read_text_file', { path }),
  writeTextFile: (path: string, data: string, options: { append?: boolean } = {}) =>
    invoke('fs.write_text_file', { path, data, append: options.append ?? false }).then(() => {}),
  readFile: async (path: string) => decodeBytes(await invoke('fs.read_file', { path })),
  /** At most `length` bytes from `offset` (fewer at the file's end): a large file read in parts. */
  readFilePart: async (path: string, offset: number, length: number) => decodeBytes(await invoke('fs.read_file', { path, offset, length })),
  /** A large write (`LARGE_BODY_PIECE` or more) goes as bytes through the page interface's `writeFile` where it has one. */
  writeFile: (path: string, bytes: Uint8Array, options: { append?: boolean } = {}) => {
    const append = options.append ?? false;
    const write = bytes.length >= LARGE_BODY_PIECE ? bytePath('writeFile') : null;
    if (write) return throughBytePath(() => write(path, bytes, append));
    return invoke('fs.write_file', { path, data: encodeBytes(bytes), append }).then(() => {});
  },
  /**
   * The SHA-256 (hex) of the file's bytes as they are on disk, or of at most
   * `length` of them from `offset`: hashed natively, off the page, a file of
   * any size without reading it over the bridge.
   */
  sha256: (path: string, part: { offset?: number; length?: number } = {}) => invoke('fs.sha256', { path, ...part }),
  exists: (path: string) => invoke('fs.exists', { path }),
  mkdir: (path: string, options: { recursive?: boolean } = {}) =>
    invoke('fs.mkdir', { path, recursive: options.recursive ?? false }).then(() => {}),
  readDir: (path: string) => invoke('fs.read_dir', { path }),
  remove: (path: string, options: { recursive?: boolean } = {}) =>
    invoke('fs.remove', { path, recursive: options.recursive ?? false }).then(() => {}),
  stat: (path: string) => invoke('fs.stat', { path }),
  rename: (oldPath: string, newPath: string) => invoke('fs.rename', { oldPath, newPath }).then(() => {})
};

// ---------------------------------------------------------------------------
// Paths

export const path = {
  /** The path separator of this platform (the shell runs on POSIX systems). */
  sep: '/',
  resolveDirectory: (directory: BaseDirectory) => invoke('path.resolve_directory', { directory }),
  appDataDir: () => path.resolveDirectory('AppData'),
  homeDir: () => path.resolveDirectory('Home'),
  join: (...paths: string[]) => invoke('path.join', { paths }),
  dirname: (p: string) => invoke('path.dirname', { path: p })
};

// ---------------------------------------------------------------------------
// HTTP

export interface HttpRequest {
  url: string;
  method?: string;
  headers?: Array<[string, string]>;
  body?: Uint8Array;
}

/**
 * A piece of at least this many bytes says the body is a large one: its
 * further pieces come as bytes through the page interface's `readPart`
 * (parts of a few MB, no Base64, no JSON), where it has one. Small bodies,
 * most of those the clients read, stay on the bridge, which answers a small
 * read sooner.
 */
export const LARGE_BODY_PIECE = 256 * 1024;

/** Bodies read as bytes: `true` once the last part came (the next read answers the end). */
const largeBodies = new Map<number, boolean>();

async function readBody(rid: number): Promise<Uint8Array | null> {
  const ended = largeBodies.get(rid);
  if (ended) {
    largeBodies.delete(rid);
    return null;
  }
  if (ended === false) {
    const part = await readBodyPart(rid).catch((error: unknown) => {
      largeBodies.delete(rid);
      throw error;
    });
    if (part) {
      if (part.end) largeBodies.set(rid, true);
      if (part.end && part.bytes.length === 0) {
        largeBodies.delete(rid);
        return null;
      }
      return part.bytes;
    }
  }
  const piece = await invoke('http.fetch_read_body', { rid });
  if (piece.done || typeof piece.data !== 'string') return null;
  const bytes = decodeBytes(piece.data);
  if (bytes.length >= LARGE_BODY_PIECE) largeBodies.set(rid, false);
  return bytes;
}

/**
 * Prepares a request; answers its id. A large body (`LARGE_BODY_PIECE` or
 * more) goes to the prepared request as bytes through the page interface's
 * `writePart` where it has one (no Base64, no JSON); else, and for a small
 * body, it goes with the call as Base64. When the bytes cannot be handed
 * over, the request is cancelled and let go, and the call rejects.
 */
async function prepare(request: HttpRequest): Promise<number> {
  const call = { url: request.url, method: request.method ?? 'GET', headers: request.headers ?? [] };
  const body = request.body;
  if (!body) return invoke('http.fetch', call);
  const writePart = body.length >= LARGE_BODY_PIECE ? bytePath('writePart') : null;
  if (!writePart) return invoke('http.fetch', { ...call, bodyBase64: encodeBytes(body) });
  const rid = await invoke('http.fetch', call);
  try {
    await throughBytePath(() => writePart(rid, body));
    return rid;
  } catch (error) {
    // A cancelled request that was never sent goes once its send reports the cancel.
    // The write's failure is the one to report: these only let the request go.
    await invoke('http.fetch_cancel', { rid }).catch(() => {});
    await invoke('http.fetch_send', { rid }).catch(() => {});
    throw error;
  }
}

export const http = {
  prepare,
  cancel: (rid: number) => invoke('http.fetch_cancel', { rid }).then(() => {}),
  send: (rid: number) => invoke('http.fetch_send', { rid }),
  /** The next piece of a body, or null at its end. */
  readBody,
  cancelBody: (rid: number) => {
    largeBodies.delete(rid);
    return invoke('http.fetch_cancel_body', { rid }).then(() => {});
  }
};

// ---------------------------------------------------------------------------
// The application, the current window, notifications, the opener

export const app = {
  name: () => invoke('app.name'),
  version: () => invoke('app.version'),
  identifier: () => invoke('app.identifier'),
  setDockVisibility: (visible: boolean) => invoke('app.set_dock_visibility', { visible }).then(() => {})
};

export const window = {
  show: () => invoke('window.show').then(() => {}),
  hide: () => invoke('window.hide').then(() => {}),
  setFocus: () => invoke('window.set_focus').then(() => {}),
  isFocused: () => invoke('window.is_focused'),
  isVisible: () => invoke('window.is_visible'),
  close: () => invoke('window.close').then(() => {}),
  startDragging: () => invoke('window.start_dragging').then(() => {})
};

export const notification = {
  isPermissionGranted: () => invoke('notification.is_permission_granted'),
  requestPermission: () => invoke('notification.request_permission'),
  notify: (options: { title: string; body?: string }) => invoke('notification.notify', options).then(() => {})
};

export const opener = {
  openUrl: (url: string, openWith?: string) => invoke('opener.open_url', { url, ...(openWith ? { with: openWith } : {}) }).then(() => {}),
  openPath: (p: string, openWith?: string) =>
    invoke('opener.open_path', { path: p, ...(openWith ? { with: openWith } : {}) }).then(() => {}),
  revealItemInDir: (paths: string[]) => invoke('opener.reveal_item_in_dir', { paths }).then(() => {})
};

// ---------------------------------------------------------------------------
// The menu-bar (tray) icon

/** A tray icon's action message: a click as the shell reports it. */
export interface TrayEvent {
  type?: string;
  button?: string;
  buttonState?: string;
}

export interface TrayIconOptions {
  id: string;
  /** The image's bytes (PNG). */
  icon: Uint8Array;
  /** A template image (macOS tints it; elsewhere the flag is kept and changes nothing). */
  iconAsTemplate?: boolean;
  tooltip?: string;
  title?: string;
  /** Whether a left click opens the icon's menu (rather than reaching `action`). */
  menuOnLeftClick?: boolean;
  /** Called with each click on the icon. */
  action?: (event: TrayEvent) => void;
}

export const tray = {
  /** Puts up a tray icon; answers its id. Fails when an icon with that id exists. */
  create: (options: TrayIconOptions) =>
    invoke('tray.new', {
      id: options.id,
      icon: [...options.icon],
      iconAsTemplate: options.iconAsTemplate ?? false,
      ...(options.tooltip !== undefined ? { tooltip: options.tooltip } : {}),
      ...(options.title !== undefined ? { title: options.title } : {}),
      menuOnLeftClick: options.menuOnLeftClick ?? true,
      ...(options.action ? { action: new Channel<TrayEvent>(options.action) } : {})
    }),
  /** Whether a tray icon with this id exists. */
  exists: async (id: string) => (await invoke('tray.get_by_id', { id })) !== null,
  removeById: (id: string) => invoke('tray.remove_by_id', { id }).then(() => {}),
  setTooltip: (id: string, tooltip: string) => invoke('tray.set_tooltip', { id, tooltip }).then(() => {}),
  setIcon: (id: string, icon: Uint8Array) => invoke('tray.set_icon', { id, icon: [...icon] }).then(() => {}),
  /** Whether a tray host shows the icon: a watcher took it and says a host is registered. */
  isHosted: (id: string) => invoke('tray.is_hosted', { id }).then((v) => v === true)
};

// ---------------------------------------------------------------------------
// Self-update and the process

export type DownloadEvent =
  | { event: 'Started'; data: { contentLength?: number | null } }
  | { event: 'Progress'; data: { chunkLength: number } }
  | { event: 'Finished' };

export const updater = {
  /** The available update, or null when there is none. */
  check: async (): Promise<Update | null> => (await invoke('updater.check')) ?? null,
  downloadAndInstall: (update: Update, onEvent: (event: DownloadEvent) => void) =>
    invoke('updater.download_and_install', {
      ...(update.rid !== undefined ? { rid: update.rid } : {}),
      onEvent: new Channel<DownloadEvent>(onEvent)
    }).then(() => {})
};

export const processes = {
  exit: (code = 0) => invoke('process.exit', { code }).then(() => {}),
  restart: () => invoke('process.restart').then(() => {})
};

// ---------------------------------------------------------------------------
// Secrets in the system keyring and the launch's deep links

export const secret = {
  get: (key: string) => invoke('secret.get', { key }),
  set: (key: string, value: string) => invoke('secret.set', { key, value }).then(() => {}),
  delete: (key: string) => invoke('secret.delete', { key }).then(() => {}),
  list: (prefix: string) => invoke('secret.list', { prefix })
};

export const deepLink = {
  /** The addresses the program was started with, or null. */
  getCurrent: () => invoke('deep_link.get_current')
};
