// Websocket server for the tests (ws). The request path picks the behaviour:
// /echo echoes, /fragment sends one message in two fragments, /close closes
// after the handshake, /nul sends a text with a NUL byte, /refuse refuses the
// handshake. Options: --cert FILE --key FILE serve over TLS.
'use strict';
const fs = require('fs');
const http = require('http');
const https = require('https');
const { WebSocketServer } = require('ws');

const args = process.argv.slice(2);
const option = (name) => { const i = args.indexOf(name); return i >= 0 ? args[i + 1] : null; };
const server = option('--cert')
  ? https.createServer({ cert: fs.readFileSync(option('--cert')), key: fs.readFileSync(option('--key')) })
  : http.createServer();
const wss = new WebSocketServer({
  server,
  verifyClient: (info) => !info.req.url.startsWith('/refuse'),
});
wss.on('connection', (ws, req) => {
  const path = req.url;
  if (path.startsWith('/fragment')) {
    ws.send('hello ', { fin: false });
    ws.send('wörld ✓', { fin: true });
  } else if (path.startsWith('/close')) {
    ws.close(1000, 'bye');
  } else if (path.startsWith('/nul')) {
    ws.send('ab\u0000cd');
  }
  ws.on('message', (data, isBinary) => {
    ws.send(isBinary ? data : data.toString('utf8'));
  });
});
server.listen(0, '127.0.0.1', () => {
  process.stdout.write('port ' + server.address().port + '\n');
});
