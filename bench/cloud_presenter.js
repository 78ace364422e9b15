// The baseline presenter of the cloud poll benchmark: one npm sockjs-client
// connection (websocket) registered on the session address, unpacking every
// learner's "pollResponse" (base64, LZMA, JSON) as the cloud hub does.
// Usage: cloud_presenter.js URL SESSION. Prints "ready" once registered.
// Commands on standard input: "expect N" starts a new count and prints
// "done T COUNT" once N answers arrived, T the wall-clock microseconds of the
// last; "quit".
'use strict';
const SockJS = require('sockjs-client');
const lzma = require('lzma');
const readline = require('readline');

const [url, session] = process.argv.slice(2, 4);
const nowUs = () => (performance.timeOrigin + performance.now()) * 1000;
let expected = 0;
let answers = 0;

const sock = new SockJS(url, null, { transports: ['websocket'] });
sock.onopen = () => {
  sock.send(JSON.stringify({ type: 'register', address: session }));
  process.stdout.write('ready\n');
};
sock.onmessage = (event) => {
  let body;
  try { body = JSON.parse(event.data).body || {}; } catch (e) { return; }
  if (body.type !== 'pollResponse' || !Array.isArray(body.data)) return;
  const out = lzma.decompress(Array.from(Buffer.from(body.data[0], 'base64')));
  const text = typeof out === 'string' ? out : Buffer.from(out.map((b) => b & 0xff)).toString('utf8');
  const data = JSON.parse(text);
  if (!data.blob || !Array.isArray(data.blob.pick)) return;
  if (++answers === expected) process.stdout.write('done ' + Math.round(nowUs()) + ' ' + answers + '\n');
};
sock.onclose = () => process.exit(0);

readline.createInterface({ input: process.stdin }).on('line', (line) => {
  if (line === 'quit') process.exit(0);
  const m = /^expect (\d+)$/.exec(line);
  if (!m) return;
  expected = Number(m[1]);
  answers = 0;
});
