#!/usr/bin/env node
// A stand-in for the cloud services, for tests and the local demo: the account API
// ("studio/me"), the login pages, the newsletter ("subscribe"), the software-update feed
// ("appcast.json") and a recorder of tracking calls.
// Listens on 127.0.0.1 only, on the port given as the first argument (0 or none: any free port),
// and prints {"port": N} once it listens. Plain Node.js, no packages.
//
// Control routes for tests, under /_standin/:
//   POST   /_standin/users          {"token": "...", "user": {...}}  adds a known token
//   POST   /_standin/switches       merges switches: {"studioMe": "ok" | "error500" | "badJSON",
//                                   "delayMs": N, "tokenDelays": {"<token>": N},
//                                   "subscribe": "ok" | "error500", "holdPages": true | false,
//                                   "appcast": "ok" | "error500" | "badJSON",
//                                   "appcastVersion": "<build version offered>",
//                                   "appcastShortVersion": "<version shown>"}
//   GET    /_standin/track          the recorded tracking calls; DELETE forgets them
//   GET    /_standin/subscriptions  the recorded newsletter sign-ups; DELETE forgets them
//   GET    /_standin/counts         how many "studio/me", "subscribe" and "appcast.json" requests arrived,
//                                   how many page requests "holdPages" holds ("heldPages") and how
//                                   often the login page was up ("loginShown")
//   POST   /_standin/shown          the login page tells that it is up
// With "holdPages" on, pages are answered only once it is switched off again, so that a test
// decides when a page arrives instead of guessing how long a load takes.
'use strict';

const http = require('http');
const fs = require('fs');
const path = require('path');

const pagesDir = path.join(__dirname, 'pages');
const offlinePage = path.join(__dirname, '..', '..', 'resources', 'KorvelLogin', 'offline.html');
// The newsletter's fixed Basic credential, as the application sends it.
const newsletterAuthorization = 'Basic Tq8vLm2XcR4nWz7bKd1sHy5pQe9aUf3jGo6iNx0tVk2ErB8wYc4mZl7hSg==';

const users = new Map(Object.entries(JSON.parse(fs.readFileSync(path.join(__dirname, 'users.json'), 'utf8'))));
const switches = { studioMe: 'ok', delayMs: 0, tokenDelays: {}, subscribe: 'ok', holdPages: false,
  appcast: 'ok', appcastVersion: '1', appcastShortVersion: '1.0' };
const tracked = [];
const subscriptions = [];
const counts = { studioMe: 0, subscribe: 0, appcast: 0, loginShown: 0 };
const heldPages = [];

const types = { '.html': 'text/html; charset=utf-8', '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8', '.json': 'application/json', '.svg': 'image/svg+xml', '.png': 'image/png' };

function send(res, status, body, type) {
  const bytes = Buffer.isBuffer(body) ? body : Buffer.from(typeof body === 'string' ? body : JSON.stringify(body));
  res.writeHead(status, { 'Content-Type': type || 'application/json', 'Content-Length': bytes.length,
    'Cache-Control': 'no-store' });
  res.end(bytes);
}

function readBody(req) {
  return new Promise((resolve) => {
    const chunks = [];
    req.on('data', (c) => chunks.push(c));
    req.on('end', () => resolve(Buffer.concat(chunks).toString('utf8')));
  });
}

function parseJSON(text) {
  try { return JSON.parse(text); } catch (e) { return undefined; }
}

function studioMe(req, res) {
  counts.studioMe += 1;
  const header = req.headers.authorization || '';
  const token = header.startsWith('Token ') ? header.slice(6) : '';
  const delay = (switches.tokenDelays && switches.tokenDelays[token]) || switches.delayMs || 0;
  setTimeout(() => {
    if (switches.studioMe === 'error500') return send(res, 500, { error: 'internal' });
    if (!users.has(token)) return send(res, 401, { error: 'unauthorized' });
    if (switches.studioMe === 'badJSON') return send(res, 200, '{"id": "broken', 'application/json');
    send(res, 200, users.get(token));
  }, delay);
}

function serveFile(res, file) {
  fs.readFile(file, (err, bytes) => {
    if (err) return send(res, 404, { error: 'not found' });
    send(res, 200, bytes, types[path.extname(file)] || 'application/octet-stream');
  });
}

function serveStatic(res, pathname) {
  if (pathname === '/offline.html') return serveFile(res, offlinePage);
  let relative = decodeURIComponent(pathname);
  if (relative.endsWith('/')) relative += 'index.html';
  const file = path.normalize(path.join(pagesDir, relative));
  if (!file.startsWith(pagesDir + path.sep)) return send(res, 404, { error: 'not found' });
  serveFile(res, file);
}

async function control(req, res, pathname) {
  const body = await readBody(req);
  if (pathname === '/_standin/users' && req.method === 'POST') {
    const value = parseJSON(body);
    if (!value || typeof value.token !== 'string' || typeof value.user !== 'object') return send(res, 400, { error: 'token and user' });
    users.set(value.token, value.user);
    return send(res, 200, { ok: true });
  }
  if (pathname === '/_standin/switches' && req.method === 'POST') {
    const value = parseJSON(body);
    if (!value || typeof value !== 'object') return send(res, 400, { error: 'an object' });
    Object.assign(switches, value);
    if (!switches.holdPages) heldPages.splice(0).forEach((release) => release());
    return send(res, 200, switches);
  }
  const lists = { '/_standin/track': tracked, '/_standin/subscriptions': subscriptions };
  if (lists[pathname]) {
    if (req.method === 'DELETE') lists[pathname].length = 0;
    return send(res, 200, lists[pathname]);
  }
  if (pathname === '/_standin/counts') return send(res, 200, { ...counts, heldPages: heldPages.length });
  if (pathname === '/_standin/shown' && req.method === 'POST') {
    counts.loginShown += 1;
    return send(res, 200, { ok: true });
  }
  send(res, 404, { error: 'no such control' });
}

async function subscribe(req, res) {
  const body = await readBody(req);
  counts.subscribe += 1;
  const value = parseJSON(body);
  if (req.method !== 'POST') return send(res, 405, { error: 'POST only' });
  if (req.headers.authorization !== newsletterAuthorization) return send(res, 401, { error: 'unauthorized' });
  if (switches.subscribe === 'error500') return send(res, 500, { error: 'internal' });
  if (!value || typeof value.email !== 'string') return send(res, 400, { error: 'email' });
  subscriptions.push({ name: value.name, email: value.email, source: value.source,
    contentType: req.headers['content-type'] || '' });
  send(res, 201, { ok: true });
}

// The update feed offers one version, as the switches say.
function appcast(req, res) {
  counts.appcast += 1;
  if (switches.appcast === 'error500') return send(res, 500, { error: 'internal' });
  if (switches.appcast === 'badJSON') return send(res, 200, '{"items": [', 'application/json');
  send(res, 200, { items: [{ version: String(switches.appcastVersion),
    shortVersionString: String(switches.appcastShortVersion),
    downloadURL: 'http://127.0.0.1:' + server.address().port + '/downloads/korvel-' + switches.appcastVersion }] });
}

async function track(req, res, url) {
  const body = await readBody(req);
  tracked.push({ method: req.method, path: url.pathname, query: url.search, body,
    contentType: req.headers['content-type'] || '', userAgent: req.headers['user-agent'] || '' });
  send(res, 200, { ok: true });
}

const server = http.createServer((req, res) => {
  const url = new URL(req.url, 'http://127.0.0.1');
  const pathname = url.pathname;
  if (pathname === '/studio/me') return studioMe(req, res);
  if (pathname.startsWith('/_standin/')) return control(req, res, pathname);
  if (pathname === '/subscribe') return subscribe(req, res);
  if (pathname === '/appcast.json') return appcast(req, res);
  if (pathname === '/track' || pathname.startsWith('/track/')) return track(req, res, url);
  if (req.method !== 'GET' && req.method !== 'HEAD') return send(res, 405, { error: 'GET only' });
  if (switches.holdPages) return heldPages.push(() => serveStatic(res, pathname));
  serveStatic(res, pathname);
});

const port = Number(process.argv[2] || 0);
if (!Number.isInteger(port) || port < 0 || port > 65535) {
  console.error('cloud-standin: the port must be a number from 0 to 65535');
  process.exit(2);
}
server.on('error', (err) => {
  console.error('cloud-standin: ' + err.message);
  process.exit(1);
});
server.listen(port, '127.0.0.1', () => {
  console.log(JSON.stringify({ port: server.address().port }));
});
for (const signal of ['SIGTERM', 'SIGINT']) process.on(signal, () => process.exit(0));
