// Event-bus router for the live session tests, on npm sockjs: "register" and
// "unregister" envelopes subscribe a connection to an address, "publish"
// hands its body to every other connection on that address as
// {"type":"rec","address":...,"body":...}. A register or unregister that names
// its client ({"token","type"}) is announced to the session address (the part
// before the first ".") as the body {"action":...,"client":...}.
// Every envelope received is printed as one line "env <json>".
// The line "close" on standard input closes every connection (as a router
// that drops its clients), "close presenters" those that never announced a
// client; answered by "closed <count>".
// Options: --cert FILE --key FILE serve over TLS.
'use strict';
const fs = require('fs');
const http = require('http');
const https = require('https');
const sockjs = require('sockjs');

const args = process.argv.slice(2);
const option = (name) => { const i = args.indexOf(name); return i >= 0 ? args[i + 1] : null; };

const subscribers = new Map();   // address -> Set of connections

function deliver(address, body, except) {
  const set = subscribers.get(address);
  if (!set) return;
  const text = JSON.stringify({ type: 'rec', address, body });
  for (const conn of set) if (conn !== except) conn.write(text);
}

const connections = new Set();
const server = sockjs.createServer({ prefix: '/eventbus', log: () => {} });
server.on('connection', (conn) => {
  const own = new Set();
  connections.add(conn);
  conn.announced = false;
  conn.on('data', (message) => {
    process.stdout.write('env ' + message + '\n');
    let envelope;
    try { envelope = JSON.parse(message); } catch (e) { return; }
    const address = String(envelope.address || '');
    if (envelope.type === 'register') {
      if (!subscribers.has(address)) subscribers.set(address, new Set());
      subscribers.get(address).add(conn);
      own.add(address);
    } else if (envelope.type === 'unregister') {
      if (subscribers.has(address)) subscribers.get(address).delete(conn);
      own.delete(address);
    } else if (envelope.type === 'publish') {
      deliver(address, envelope.body, conn);
      return;
    } else {
      return;
    }
    if (envelope.client) {
      conn.announced = true;
      deliver(address.split('.')[0], { action: envelope.type, client: envelope.client }, conn);
    }
  });
  conn.on('close', () => {
    connections.delete(conn);
    for (const address of own) if (subscribers.has(address)) subscribers.get(address).delete(conn);
  });
});
const httpServer = option('--cert')
  ? https.createServer({ cert: fs.readFileSync(option('--cert')), key: fs.readFileSync(option('--key')) })
  : http.createServer();
httpServer.on('connection', (socket) => socket.on('error', () => {}));
server.installHandlers(httpServer);
httpServer.listen(0, '127.0.0.1', () => {
  process.stdout.write('port ' + httpServer.address().port + '\n');
});

let input = '';
process.stdin.on('data', (chunk) => {
  input += chunk;
  let end;
  while ((end = input.indexOf('\n')) >= 0) {
    const command = input.slice(0, end).trim();
    input = input.slice(end + 1);
    if (command !== 'close' && command !== 'close presenters') continue;
    const closing = [...connections].filter((conn) => command === 'close' || !conn.announced);
    for (const conn of closing) conn.close(3000, 'closed by the router');
    process.stdout.write('closed ' + closing.length + '\n');
  }
});
