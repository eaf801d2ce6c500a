/**
 * A page interface for tests in Node that does real work: the file and path
 * facilities on real folders, and the HTTP facility through Node's fetch.
 *
 *   const shell = await NodeShell.create();        // temporary folders
 *   setPageInterface(shell);
 *   ...
 *   await shell.dispose();                         // removes them
 *
 * It keeps the native side's rules where the UI can tell: files only inside
 * the app data folder and the Studio folder (`<home>/Tarnwick Studio`),
 * hidden files included; HTTP only to https addresses; bytes as Base64 text.
 * It is a `FakeShell`, so tests may add handlers for other names with
 * `handle` and read the call log.
 */
import { createHash } from 'node:crypto';
import { createReadStream } from 'node:fs';
import { mkdtemp, rm } from 'node:fs/promises';
import * as nodeFs from 'node:fs/promises';
import nodePath from 'node:path';
import { tmpdir } from 'node:os';
import { FakeShell } from './testing';

export interface NodeShellOptions {
  /** The app data folder (default: a new temporary folder). */
  appData?: string;
  /** The home folder; the Studio folder lies inside it (default: a new temporary folder). */
  home?: string;
  /**
   * Carries a request once the https rule has admitted it (default: Node's
   * fetch). Tests point it at loopback peers.
   */
  transport?: (url: string, init: RequestInit) => Promise<Response>;
}

type Args = Record<string, unknown>;

const STUDIO_FOLDER = 'Tarnwick Studio';

/** The most bytes one read of a part gives, as the native file facility has it. */
const MAX_FILE_BYTES = 48 * 2 ** 20;

function text(args: Args, key: string, name: string): string {
  const value = args[key];
  if (typeof value !== 'string') throw new Error(`${name}: "${key}" must be a string`);
  return value;
}

function flag(args: Args, key: string): boolean {
  const value = args[key];
  if (value === undefined || value === null) return false;
  if (typeof value !== 'boolean') throw new Error(`"${key}" must be a boolean`);
  return value;
}

function id(args: Args, key: string, name: string): number {
  const value = args[key];
  if (typeof value !== 'number' || !Number.isInteger(value) || value < 0) {
    throw new Error(`${name}: "${key}" must be a whole number`);
  }
  return value;
}

/** Runs a file operation; a failure rejects with its text under the operation's name ("fs.write_file: …"). */
async function fileOperation<T>(name: string, run: () => Promise<T>): Promise<T> {
  try {
    return await run();
  } catch (error) {
    const message = (error as Error).message ?? String(error);
    throw new Error(message.startsWith('fs.') ? message : `fs.${name}: ${message}`, { cause: error });
  }
}

function base64ToBytes(data: string): Uint8Array {
  return new Uint8Array(Buffer.from(data, 'base64'));
}

function bytesToBase64(bytes: Uint8Array): string {
  return Buffer.from(bytes).toString('base64');
}

interface PreparedRequest {
  url: string;
  method: string;
  headers: Array<[string, string]>;
  body?: Uint8Array;
  abort: AbortController;
}

export class NodeShell extends FakeShell {
  readonly appData: string;
  readonly home: string;
  readonly #temporary: string[];
  readonly #transport: (url: string, init: RequestInit) => Promise<Response>;
  #nextId = 1;
  #requests = new Map<number, PreparedRequest>();
  #bodies = new Map<number, { reader: ReadableStreamDefaultReader<Uint8Array>; abort: AbortController }>();

  private constructor(appData: string, home: string, temporary: string[], options: NodeShellOptions) {
    super();
    this.appData = appData;
    this.home = home;
    this.#temporary = temporary;
    this.#transport = options.transport ?? ((url, init) => fetch(url, init));
    this.#installFiles();
    this.#installPaths();
    this.#installHttp();
  }

  /** Makes a shell on the given folders, or on new temporary ones. */
  static async create(options: NodeShellOptions = {}): Promise<NodeShell> {
    const temporary: string[] = [];
    const folder = async (given: string | undefined, prefix: string) => {
      if (given) return nodePath.resolve(given);
      const made = await mkdtemp(nodePath.join(tmpdir(), prefix));
      temporary.push(made);
      return made;
    };
    const appData = await folder(options.appData, 'tarnwick-appdata-');
    const home = await folder(options.home, 'tarnwick-home-');
    return new NodeShell(appData, home, temporary, options);
  }

  /** The Studio folder inside the home folder. */
  get studio(): string {
    return nodePath.join(this.home, STUDIO_FOLDER);
  }

  /** Cancels open requests and removes the temporary folders this shell made. */
  async dispose(): Promise<void> {
    for (const request of this.#requests.values()) request.abort.abort();
    for (const body of this.#bodies.values()) body.abort.abort();
    this.#requests.clear();
    this.#bodies.clear();
    await Promise.all(this.#temporary.map((dir) => rm(dir, { recursive: true, force: true })));
  }

  /**
   * Writes (or appends) bytes as `fs.write_file` does, with its checks and
   * errors: the byte path the app's page interface gives large writes, so
   * they cross without Base64 here too.
   */
  async writeFile(path: string, bytes: Uint8Array, append: boolean): Promise<void> {
    await fileOperation('write_file', () => this.#writeBytes({ path, append }, bytes));
  }

  async #writeBytes(args: Args, data: Uint8Array): Promise<null> {
    const target = this.#scoped(args, 'path', 'fs.write_file');
    await (flag(args, 'append') ? nodeFs.appendFile(target, data) : nodeFs.writeFile(target, data));
    return null;
  }

  /** The path, checked against the file scopes. */
  #scoped(args: Args, key: string, name: string): string {
    const given = text(args, key, name);
    if (!nodePath.isAbsolute(given)) throw new Error(`${name}: the path ${given} is not absolute.`);
    const resolved = nodePath.resolve(given);
    const inside = (root: string) => resolved === root || resolved.startsWith(root + nodePath.sep);
    if (!inside(this.appData) && !inside(this.studio)) {
      throw new Error(`${name}: the path ${given} is outside the allowed folders.`);
    }
    return resolved;
  }

  #installFiles(): void {
    const op = (name: string, run: (args: Args) => Promise<unknown>) =>
      this.handle(`fs.${name}`, (args) => fileOperation(name, () => run(args)));
    const p = (args: Args, name: string, key = 'path') => this.#scoped(args, key, `fs.${name}`);

    op('read_text_file', async (a) => {
      const target = p(a, 'read_text_file');
      // As the native facility: a file that is not UTF-8 is refused, not decoded with replacements.
      try {
        return new TextDecoder('utf-8', { fatal: true }).decode(await nodeFs.readFile(target));
      } catch (error) {
        if (error instanceof TypeError) throw new Error(`cannot read ${target} as text: it is not UTF-8`, { cause: error });
        throw error;
      }
    });
    op('write_text_file', async (a) => {
      const target = p(a, 'write_text_file');
      const data = text(a, 'data', 'fs.write_text_file');
      await (flag(a, 'append') ? nodeFs.appendFile(target, data, 'utf8') : nodeFs.writeFile(target, data, 'utf8'));
      return null;
    });
    op('read_file', async (a) => {
      const target = p(a, 'read_file');
      if (a.offset === undefined && a.length === undefined) return bytesToBase64(await nodeFs.readFile(target));
      const offset = a.offset ?? 0;
      const length = a.length ?? MAX_FILE_BYTES;
      if (!Number.isInteger(offset) || (offset as number) < 0) throw new Error('"offset" must be an offset of 0 or more');
      if (!Number.isInteger(length) || (length as number) < 0 || (length as number) > MAX_FILE_BYTES)
        throw new Error(`"length" must be from 0 to ${MAX_FILE_BYTES}`);
      const file = await nodeFs.open(target, 'r');
      try {
        const size = (await file.stat()).size;
        const buffer = Buffer.alloc(Math.max(0, Math.min(length as number, size - (offset as number))));
        const { bytesRead } = await file.read(buffer, 0, buffer.length, offset as number);
        return bytesToBase64(buffer.subarray(0, bytesRead));
      } finally {
        await file.close();
      }
    });
    op('write_file', async (a) => this.#writeBytes(a, base64ToBytes(text(a, 'data', 'fs.write_file'))));
    op('exists', async (a) => {
      const target = p(a, 'exists');
      return nodeFs.lstat(target).then(
        () => true,
        () => false
      );
    });
    op('mkdir', async (a) => {
      await nodeFs.mkdir(p(a, 'mkdir'), { recursive: flag(a, 'recursive') });
      return null;
    });
    op('read_dir', async (a) => {
      const entries = await nodeFs.readdir(p(a, 'read_dir'), { withFileTypes: true });
      return entries.map((e) => ({
        name: e.name,
        isDirectory: e.isDirectory(),
        isFile: e.isFile(),
        isSymlink: e.isSymbolicLink()
      }));
    });
    op('remove', async (a) => {
      const target = p(a, 'remove');
      const info = await nodeFs.lstat(target);
      if (info.isDirectory()) {
        await (flag(a, 'recursive') ? nodeFs.rm(target, { recursive: true }) : nodeFs.rmdir(target));
      } else {
        await nodeFs.unlink(target);
      }
      return null;
    });
    op('sha256', async (a) => {
      const target = p(a, 'sha256');
      const offset = a.offset ?? 0;
      if (!Number.isInteger(offset) || (offset as number) < 0) throw new Error('"offset" must be an offset of 0 or more');
      if (a.length !== undefined && (!Number.isInteger(a.length) || (a.length as number) < 0))
        throw new Error('"length" must be a length of 0 or more');
      if (!(await nodeFs.stat(target)).isFile()) throw new Error(`cannot hash ${target}: it is not a file`);
      const length = a.length as number | undefined;
      if (length === 0) return createHash('sha256').digest('hex');
      const hash = createHash('sha256');
      const end = length === undefined ? undefined : (offset as number) + length - 1;
      for await (const part of createReadStream(target, { start: offset as number, end })) hash.update(part as Buffer);
      return hash.digest('hex');
    });
    op('stat', async (a) => {
      const info = await nodeFs.stat(p(a, 'stat'));
      return { size: info.size, isFile: info.isFile(), isDirectory: info.isDirectory(), mtime: Math.trunc(info.mtimeMs) };
    });
    op('rename', async (a) => {
      await nodeFs.rename(p(a, 'rename', 'oldPath'), p(a, 'rename', 'newPath'));
      return null;
    });
  }

  #installPaths(): void {
    this.handle('path.resolve_directory', (a) => {
      const directory = text(a, 'directory', 'path.resolve_directory');
      if (directory === 'AppData') return this.appData;
      if (directory === 'Home') return this.home;
      throw new Error(`path.resolve_directory: unknown directory ${directory}`);
    });
    this.handle('path.join', (a) => {
      const paths = a.paths;
      if (!Array.isArray(paths) || !paths.every((s) => typeof s === 'string')) {
        throw new Error('path.join: "paths" must be a list of strings');
      }
      return nodePath.join(...paths);
    });
    this.handle('path.dirname', (a) => nodePath.dirname(text(a, 'path', 'path.dirname')));
  }

  #installHttp(): void {
    this.handle('http.fetch', (a) => {
      const url = text(a, 'url', 'http.fetch');
      let parsed: URL;
      try {
        parsed = new URL(url);
      } catch {
        throw new Error(`http.fetch: ${url} is not a valid address.`);
      }
      if (parsed.protocol !== 'https:') throw new Error(`http.fetch: the address ${url} is not allowed.`);
      const headers = a.headers ?? [];
      if (!Array.isArray(headers) || !headers.every((h) => Array.isArray(h) && h.length === 2 && h.every((s) => typeof s === 'string'))) {
        throw new Error('http.fetch: "headers" must be a list of [name, value] pairs');
      }
      const method = a.method === undefined ? 'GET' : text(a, 'method', 'http.fetch');
      const body = a.bodyBase64 === undefined ? undefined : base64ToBytes(text(a, 'bodyBase64', 'http.fetch'));
      const rid = this.#nextId++;
      this.#requests.set(rid, { url, method, headers: headers as Array<[string, string]>, body, abort: new AbortController() });
      return rid;
    });
    this.handle('http.fetch_cancel', (a) => {
      const rid = id(a, 'rid', 'http.fetch_cancel');
      this.#requests.get(rid)?.abort.abort();
      return null;
    });
    this.handle('http.fetch_send', async (a) => {
      const rid = id(a, 'rid', 'http.fetch_send');
      const request = this.#requests.get(rid);
      if (!request) throw new Error(`http.fetch_send: no request with id ${rid}`);
      this.#requests.delete(rid);
      const response = await this.#transport(request.url, {
        method: request.method,
        headers: request.headers,
        body: request.body as BodyInit | undefined,
        signal: request.abort.signal,
        redirect: 'follow'
      }).catch((error: unknown) => {
        const cause = (error as { cause?: { message?: string } }).cause?.message;
        throw new Error(request.abort.signal.aborted ? 'Request cancelled' : `error sending request: ${cause ?? (error as Error).message}`);
      });
      const bodyId = this.#nextId++;
      if (response.body) this.#bodies.set(bodyId, { reader: response.body.getReader(), abort: request.abort });
      return {
        status: response.status,
        statusText: response.statusText,
        headers: [...response.headers.entries()],
        url: response.url || request.url,
        rid: bodyId
      };
    });
    this.handle('http.fetch_read_body', async (a) => {
      const rid = id(a, 'rid', 'http.fetch_read_body');
      const body = this.#bodies.get(rid);
      if (!body) return { done: true };
      const { value, done } = await body.reader.read();
      if (done || !value) {
        this.#bodies.delete(rid);
        return { done: true };
      }
      return { data: bytesToBase64(value) };
    });
    this.handle('http.fetch_cancel_body', async (a) => {
      const rid = id(a, 'rid', 'http.fetch_cancel_body');
      const body = this.#bodies.get(rid);
      this.#bodies.delete(rid);
      // The body is dropped either way; a reader that fails to cancel has nothing more to give.
      if (body) await body.reader.cancel().catch(() => {});
      return null;
    });
  }
}
