// A static file server on 127.0.0.1 for the browser tests: serves the page's
// folder at / and the tests' own files (the simulated charger) at /test/.
// It listens on a port the system picks and answers GET and HEAD only; a
// path that leaves its folder is refused. Every request is counted, so a
// test can tell what the page asked for.
'use strict';

const http = require('http');
const fs = require('fs');
const path = require('path');

const TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.wasm': 'application/wasm',
  '.png': 'image/png',
  '.ico': 'image/x-icon',
  '.json': 'application/json',
  '.prg': 'application/octet-stream',
  '.txt': 'text/plain; charset=utf-8',
};

// roots: { '/': folder, '/test/': folder }; headers: sent with every file.
// Resolves to { port, url, requests, close() }.
function startServer(roots, headers = {}) {
  const mounts = Object.entries(roots).sort((a, b) => b[0].length - a[0].length);
  const requests = [];
  const server = http.createServer((request, response) => {
    const url = new URL(request.url, 'http://127.0.0.1');
    requests.push(url.pathname);
    if (request.method !== 'GET' && request.method !== 'HEAD') {
      response.writeHead(405).end();
      return;
    }
    const mount = mounts.find(([prefix]) => url.pathname.startsWith(prefix));
    if (!mount) {
      response.writeHead(404).end();
      return;
    }
    const folder = path.resolve(mount[1]);
    let relative;
    try {
      relative = decodeURIComponent(url.pathname.slice(mount[0].length)) || 'index.html';
    } catch (error) {
      response.writeHead(400).end();
      return;
    }
    const file = path.resolve(folder, relative);
    if (file !== folder && !file.startsWith(folder + path.sep)) {
      response.writeHead(403).end();
      return;
    }
    fs.readFile(file, (error, data) => {
      if (error) {
        response.writeHead(404).end();
        return;
      }
      response.writeHead(200, {
        'Content-Type': TYPES[path.extname(file)] || 'application/octet-stream',
        'Cache-Control': 'no-store',
        ...headers,
      });
      response.end(request.method === 'HEAD' ? undefined : data);
    });
  });
  // Connections left open by the browser must not keep close() waiting.
  const sockets = new Set();
  server.on('connection', (socket) => {
    sockets.add(socket);
    socket.on('close', () => sockets.delete(socket));
  });
  return new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const port = server.address().port;
      resolve({
        port,
        url: `http://127.0.0.1:${port}/`,
        requests,
        close() {
          for (const socket of sockets) socket.destroy();
          return new Promise((done) => server.close(() => done()));
        },
      });
    });
  });
}

module.exports = { startServer };
