// GitHub's git over HTTP, on the loopback: bare repositories under `root`
// (<owner>/<name>.git, as the fake gh creates them) served through
// `git http-backend`, for the user of a token only (Basic authentication,
// any user name, the token as the password), as github.com asks. Point git at
// it with url.<address>/.insteadOf https://github.com/ and pushes to the
// remote the fake gh leaves with FAKE_GH_REMOTE=https go through git's
// credential helper as they do to GitHub.
//
//   const hub = await startGitHub({ root, token });  // hub.url, hub.close()
import { spawn } from 'node:child_process';
import http from 'node:http';

export async function startGitHub({ root, token }) {
  const server = http.createServer((req, res) => {
    const auth = req.headers.authorization ?? '';
    const [, basic] = auth.match(/^Basic (.+)$/) ?? [];
    const password = basic ? Buffer.from(basic, 'base64').toString('utf8').split(':').slice(1).join(':') : null;
    if (password !== token) {
      res.writeHead(401, { 'WWW-Authenticate': 'Basic realm="GitHub"' });
      res.end();
      return;
    }
    const address = new URL(req.url ?? '/', 'http://localhost');
    const cgi = spawn('git', ['http-backend'], {
      env: {
        PATH: process.env.PATH,
        GIT_PROJECT_ROOT: root,
        GIT_HTTP_EXPORT_ALL: '1',
        PATH_INFO: address.pathname,
        QUERY_STRING: address.search.slice(1),
        REQUEST_METHOD: req.method ?? 'GET',
        CONTENT_TYPE: req.headers['content-type'] ?? '',
        REMOTE_USER: 'git',
        REMOTE_ADDR: '127.0.0.1'
      }
    });
    req.pipe(cgi.stdin);
    let head = Buffer.alloc(0);
    let started = false;
    cgi.stdout.on('data', (chunk) => {
      if (started) return void res.write(chunk);
      head = Buffer.concat([head, chunk]);
      const end = head.indexOf('\r\n\r\n');
      if (end < 0) return;
      started = true;
      let status = 200;
      const headers = {};
      for (const line of head.subarray(0, end).toString('latin1').split('\r\n')) {
        const at = line.indexOf(':');
        const [name, value] = [line.slice(0, at).trim(), line.slice(at + 1).trim()];
        if (name.toLowerCase() === 'status') status = Number.parseInt(value, 10);
        else headers[name] = value;
      }
      res.writeHead(status, headers);
      res.write(head.subarray(end + 4));
    });
    cgi.on('close', () => res.end());
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address();
  return { url: `http://127.0.0.1:${port}`, close: () => new Promise((resolve) => server.close(resolve)) };
}
