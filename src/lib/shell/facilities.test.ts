import { afterEach, expect, test } from 'vitest';
import { fs, http, LARGE_BODY_PIECE } from './facilities';
import { setPageInterface, type BodyPart } from './index';
import { FakeShell } from './testing';

/**
 * A page interface whose one body comes as the native side gives it: the
 * bridge's reads answer pieces of `pieces` sizes (Base64), the own scheme's
 * `readPart` answers parts of up to `part` bytes of what is left. Byte i of
 * the body is i % 251.
 */
function bodyShell(size: number, pieces: number[], part: number, failPart = false) {
  const shell = new FakeShell();
  let at = 0;
  let open = true;
  const bytes = (n: number) => Uint8Array.from({ length: n }, (_, i) => (at + i) % 251);
  const parts: number[] = [];
  shell.handle('http.fetch_read_body', () => {
    if (!open || at >= size) return { done: true };
    const n = Math.min(pieces.shift() ?? part, size - at);
    const piece = bytes(n);
    at += n;
    return { data: Buffer.from(piece).toString('base64') };
  });
  shell.handle('http.fetch_cancel_body', () => {
    open = false;
    return null;
  });
  const withParts = Object.assign(shell, {
    parts,
    async readPart(): Promise<BodyPart> {
      if (failPart) throw new Error('error reading a response body: connection reset');
      const n = Math.min(part, size - at);
      const piece = bytes(n);
      at += n;
      parts.push(n);
      return { bytes: piece, end: at >= size };
    }
  });
  setPageInterface(withParts);
  return withParts;
}

async function readAll(rid: number): Promise<Uint8Array[]> {
  const out: Uint8Array[] = [];
  for (let piece = await http.readBody(rid); piece; piece = await http.readBody(rid)) out.push(piece);
  return out;
}

function whole(pieces: Uint8Array[]): { size: number; wrong: number } {
  let size = 0;
  let wrong = 0;
  for (const p of pieces) for (const b of p) if (b !== size++ % 251) wrong++;
  return { size, wrong };
}

afterEach(() => setPageInterface(null));

test.each([
  { name: 'a small body stays on the bridge', size: 5000, pieces: [5000], part: 1 << 20, bridge: 2, parts: [] },
  {
    name: 'a large body goes on in parts after its first full piece',
    size: 3 * (1 << 20),
    pieces: [LARGE_BODY_PIECE * 2],
    part: 1 << 20,
    bridge: 1,
    parts: [1 << 20, 1 << 20, (1 << 20) - LARGE_BODY_PIECE * 2]
  },
  {
    name: 'a body of short pieces stays on the bridge',
    size: 40000,
    pieces: [16384, 16384],
    part: 1 << 20,
    bridge: 4,
    parts: []
  }
])('$name, its bytes whole and in order', async ({ size, pieces, part, bridge, parts }) => {
  const shell = bodyShell(size, [...pieces], part);
  expect(whole(await readAll(7))).toEqual({ size, wrong: 0 });
  expect(shell.calls.filter((c) => c.name === 'http.fetch_read_body')).toHaveLength(bridge);
  expect(shell.parts).toEqual(parts);
  // The end was answered from the last part: the body is read no further.
  expect(await http.readBody(7)).toBeNull();
});

test('a failed part rejects the read with the shell text; a cancel forgets the body', async () => {
  bodyShell(4 << 20, [LARGE_BODY_PIECE], 1 << 20, true);
  expect((await http.readBody(8))?.length).toBe(LARGE_BODY_PIECE);
  await expect(http.readBody(8)).rejects.toThrow('error reading a response body: connection reset');

  const shell = bodyShell(4 << 20, [LARGE_BODY_PIECE], 1 << 20);
  expect((await http.readBody(9))?.length).toBe(LARGE_BODY_PIECE);
  await http.cancelBody(9);
  // After the cancel the next read asks the bridge, which has ended the body.
  expect(await http.readBody(9)).toBeNull();
  expect(shell.parts).toEqual([]);
});

/** A page interface that prepares requests (ids from 1) and, with `writePart`, takes their bodies as bytes. */
function uploadShell(withParts: boolean, failPart = false) {
  const shell = new FakeShell();
  let next = 1;
  shell.handle('http.fetch', () => next++);
  shell.handle('http.fetch_cancel', () => null);
  shell.handle('http.fetch_send', () => {
    throw new Error('Request cancelled');
  });
  const written: Array<{ rid: number; bytes: Uint8Array }> = [];
  const page = withParts
    ? Object.assign(shell, {
        async writePart(rid: number, bytes: Uint8Array): Promise<void> {
          if (failPart) throw new Error('request body of 70000000 bytes is larger than the limit');
          written.push({ rid, bytes });
        }
      })
    : shell;
  setPageInterface(page);
  return { shell, written };
}

test.each([
  { name: 'a large body goes as bytes where the page has a byte path', size: LARGE_BODY_PIECE, withParts: true, asBytes: true },
  { name: 'a small body goes as Base64 with the call', size: LARGE_BODY_PIECE - 1, withParts: true, asBytes: false },
  { name: 'a large body goes as Base64 where the page has no byte path', size: LARGE_BODY_PIECE * 2, withParts: false, asBytes: false }
])('$name', async ({ size, withParts, asBytes }) => {
  const { shell, written } = uploadShell(withParts);
  const body = Uint8Array.from({ length: size }, (_, i) => i % 251);
  const rid = await http.prepare({ url: 'https://api.example.test/x', method: 'PATCH', body });
  const fetches = shell.calls.filter((c) => c.name === 'http.fetch');
  expect(fetches).toHaveLength(1);
  if (asBytes) {
    expect(fetches[0].args).not.toHaveProperty('bodyBase64');
    expect(written.map((w) => w.rid)).toEqual([rid]);
    expect(Buffer.from(written[0].bytes).equals(Buffer.from(body))).toBe(true);
  } else {
    expect(Buffer.from(String(fetches[0].args?.bodyBase64), 'base64').equals(Buffer.from(body))).toBe(true);
    expect(written).toEqual([]);
  }
});

test('a body the byte path refuses rejects the prepare with its text and lets the request go', async () => {
  const { shell } = uploadShell(true, true);
  await expect(http.prepare({ url: 'https://api.example.test/x', method: 'POST', body: new Uint8Array(LARGE_BODY_PIECE) })).rejects.toThrow(
    'request body of 70000000 bytes is larger than the limit'
  );
  expect(shell.calls.map((c) => [c.name, c.args?.rid])).toEqual([
    ['http.fetch', undefined],
    ['http.fetch_cancel', 1],
    ['http.fetch_send', 1]
  ]);
});

test('a large file write goes as bytes where the page has a byte path, a small one as Base64', async () => {
  const shell = new FakeShell();
  shell.handle('fs.write_file', () => null);
  const files: Array<[string, number, boolean]> = [];
  setPageInterface(
    Object.assign(shell, {
      async writeFile(path: string, bytes: Uint8Array, append: boolean): Promise<void> {
        if (path.endsWith('/full')) throw new Error('No space left on device');
        files.push([path, bytes.length, append]);
      }
    })
  );
  await fs.writeFile('/d/large', new Uint8Array(LARGE_BODY_PIECE), { append: true });
  await fs.writeFile('/d/small', new Uint8Array(10));
  await expect(fs.writeFile('/d/full', new Uint8Array(LARGE_BODY_PIECE))).rejects.toThrow('No space left on device');
  expect(files).toEqual([['/d/large', LARGE_BODY_PIECE, true]]);
  expect(shell.calls.map((c) => [c.name, c.args?.path, c.args?.data])).toEqual([['fs.write_file', '/d/small', 'AAAAAAAAAAAAAA==']]);
});
