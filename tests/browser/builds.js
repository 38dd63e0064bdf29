// A second build of the client without a second binary: a loopback proxy in front of the
// server that passes everything through (build 1) until second() is called; from then on it
// serves build 2, made from build 1 as a new build would differ: another version in "/" and
// /sw.js, its assets under that version (app.js changed), and build 1's assets gone (404).
import http from 'node:http';

const get = (base, path) => new Promise((resolve, reject) => {
  http.get(base + path, { headers: { 'Accept-Encoding': 'identity' } }, (res) => {
    const chunks = [];
    res.on('data', (c) => chunks.push(c));
    res.on('end', () => resolve({ status: res.statusCode, headers: res.headers, body: Buffer.concat(chunks) }));
  }).on('error', reject);
});

export async function startBuilds(server) {
  const sw = (await get(server.base, '/sw.js')).body.toString();
  const first = /const VERSION = '([0-9a-f]{16})'/.exec(sw)[1];
  const next = [...first].reverse().join('') === first ? first.replace(/^./, (c) => (c === '0' ? '1' : '0')) : [...first].reverse().join('');
  let build = 1;

  const proxy = http.createServer(async (req, res) => {
    const path = req.url;
    const rewritten = build === 2 && (path === '/' || path === '/sw.js' || path.startsWith(`/assets/${next}/`) || path.startsWith(`/assets/${first}/`));
    if (!rewritten) {
      const up = http.request(server.base + path, { method: req.method, headers: req.headers }, (answer) => {
        res.writeHead(answer.statusCode, answer.headers);
        answer.pipe(res);
      });
      up.on('error', () => { res.destroy(); });
      req.pipe(up);
      return;
    }
    if (path.startsWith(`/assets/${first}/`)) {
      res.writeHead(404, { 'Content-Type': 'text/plain' });
      res.end('404 page not found');
      return;
    }
    const from = path.replace(`/assets/${next}/`, `/assets/${first}/`);
    const answer = await get(server.base, from);
    let body = answer.body;
    if (path === '/' || path === '/sw.js') body = Buffer.from(body.toString().replaceAll(first, next));
    if (path.endsWith('/app.js')) body = Buffer.concat([body, Buffer.from('\n// the second build\n')]);
    const headers = { ...answer.headers };
    delete headers.etag;
    delete headers['content-length'];
    delete headers['content-encoding'];
    res.writeHead(answer.status, headers);
    res.end(body);
  });
  await new Promise((resolve) => proxy.listen(0, '127.0.0.1', resolve));
  return {
    base: `http://127.0.0.1:${proxy.address().port}`,
    versions: [first, next],
    second() { build = 2; },
    close() { proxy.closeAllConnections(); proxy.close(); },
  };
}
