// The release server of the update tests: the manifest at /updater.json and
// the archives it names, over HTTPS on 127.0.0.1 (the test programs' update
// address), with a leaf of the test certificate authority.
//
//   const server = await startUpdateServer({ cert, key, port });
//   server.release({ version, archive: Buffer, signature, notes });
//   server.requests  -> every path asked for
//   await server.close();
import { createServer } from 'node:https';
import { platform, arch } from 'node:os';

const platformKey = () => `${platform()}-${arch() === 'x64' ? 'x86_64' : arch() === 'arm64' ? 'aarch64' : arch()}`;

export async function startUpdateServer({ cert, key, port = 18443 }) {
  let current = null;
  const requests = [];
  const server = createServer({ cert, key }, (req, res) => {
    requests.push(req.url);
    const origin = `https://127.0.0.1:${server.address().port}`;
    if (req.url === '/updater.json') {
      if (!current) return res.writeHead(404).end();
      const manifest = {
        version: current.version,
        notes: current.notes ?? '',
        pub_date: '2026-12-01T10:00:00Z',
        platforms: { [platformKey()]: { url: `${origin}/archive.tar.gz`, signature: current.signature } }
      };
      res.writeHead(200, { 'content-type': 'application/json' });
      return res.end(JSON.stringify(manifest));
    }
    if (req.url === '/archive.tar.gz' && current) {
      res.writeHead(200, { 'content-type': 'application/gzip', 'content-length': current.archive.length });
      return res.end(current.archive);
    }
    res.writeHead(404).end();
  });
  await new Promise((resolve, reject) => server.once('error', reject).listen(port, '127.0.0.1', resolve));
  return {
    requests,
    release(r) {
      current = r;
    },
    close: () => new Promise((r) => server.close(r))
  };
}
