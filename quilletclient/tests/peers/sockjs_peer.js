// SockJS event-bus server for the tests: echoes every message back.
// Options: --no-websocket, --cookies (two Set-Cookie headers on every XHR
// response), --response-limit N (bytes before a streaming response ends).
// The message "cookies?" is answered with the Cookie header of the last
// receive request; "close" closes the session. --bind ADDR (127.0.0.1 by
// default); --cert FILE --key FILE serve over TLS.
'use strict';
const fs = require('fs');
const http = require('http');
const https = require('https');
const sockjs = require('sockjs');

const args = process.argv.slice(2);
const option = (name) => { const i = args.indexOf(name); return i >= 0 ? args[i + 1] : null; };
const options = { prefix: '/eventbus', log: () => {} };
if (args.includes('--no-websocket')) options.websocket = false;
const limit = args.indexOf('--response-limit');
if (limit >= 0) options.response_limit = Number(args[limit + 1]);
let lastCookie = '';
const receivePaths = [];
if (args.includes('--cookies')) {
  options.jsessionid = (req, res) => {
    if (/\/xhr(_streaming)?$/.test(req.url)) {
      lastCookie = req.headers.cookie || '';
      receivePaths.push(req.url.replace(/.*\//, ''));
    }
    res.setHeader('Set-Cookie', ['a=1; path=/', 'b=2; path=/']);
  };
}

const server = sockjs.createServer(options);
server.on('connection', (conn) => {
  conn.on('data', (message) => {
    if (message === 'cookies?') conn.write('cookie:' + lastCookie);
    else if (message === 'receives?') conn.write('receives:' + receivePaths.join(','));
    else if (message === 'close') conn.close();
    else conn.write(message);
  });
});
const httpServer = option('--cert')
  ? https.createServer({ cert: fs.readFileSync(option('--cert')), key: fs.readFileSync(option('--key')) })
  : http.createServer();
// A client that resets a refused upgrade must not take the server down.
httpServer.on('connection', (socket) => socket.on('error', () => {}));
server.installHandlers(httpServer);
httpServer.listen(0, option('--bind') || '127.0.0.1', () => {
  process.stdout.write('port ' + httpServer.address().port + '\n');
});
