// N learners of one live session on the event bus in one process (npm
// sockjs-client over websocket, npm lzma), announced and joined as learner.js
// announces and joins one, but registered only on the learners' address and
// their own: the router then hands their publishes to the session's
// presenter alone, not to each other. Tokens "SwarmLearner0000" on, names
// "Learner 0" on. Usage: swarm.js URL SESSION COUNT. Prints "ready" once every
// learner is open and has joined. Commands on standard input:
//   "go" - every learner publishes a multiple-choice answer (the first and
//          third options) to the session at once; prints "sent T0 T1", the
//          wall-clock microseconds before the first and after the last send
//          (the answers are packed beforehand, so the burst is the sends alone);
//   {"type":T,"data":D} (one JSON line) - every learner publishes that
//          message to the session; prints "sent";
//   "quit".
// Messages to the learners are not read.
'use strict';
const SockJS = require('sockjs-client');
const lzma = require('lzma');
const readline = require('readline');

const [url, session, count] = process.argv.slice(2, 5);
const n = Number(count);
const nowUs = () => (performance.timeOrigin + performance.now()) * 1000;
const pack = (data) =>
  [Buffer.from(lzma.compress(Array.from(Buffer.from(JSON.stringify(data), 'utf8')), 1).map((b) => b & 0xff)).toString('base64')];

const learners = [];
let joined = 0;
for (let i = 0; i < n; ++i) {
  const token = 'SwarmLearner' + String(i).padStart(4, '0');
  const client = { token, type: 'user' };
  const addresses = [session + '.learner', session + '.user.' + token];
  const body = (type, data) => JSON.stringify({
    type: 'publish', address: session,
    body: { from: token, type, version: '3.0.0', sourceSystem: 'Learner', data: pack(data) },
  });
  const answer = body('pollResponse', { pollId: 'bench', responseTime: 1000, blob: { pick: ['0', '2'] } });
  const sock = new SockJS(url, null, { transports: ['websocket'] });
  sock.onopen = () => {
    addresses.forEach((address, k) => sock.send(JSON.stringify(k ? { type: 'register', address } : { type: 'register', address, client })));
    sock.send(body('join', { userName: 'Learner ' + i, deviceType: 'tablet' }));
    if (++joined === n) process.stdout.write('ready\n');
  };
  sock.onclose = () => process.stdout.write('closed ' + token + '\n');
  learners.push({ sock, answer, body });
}

readline.createInterface({ input: process.stdin }).on('line', (line) => {
  if (line === 'quit') process.exit(0);
  if (line.startsWith('{')) {
    let message;
    try { message = JSON.parse(line); } catch (e) { return; }
    for (const learner of learners) learner.sock.send(learner.body(message.type, message.data));
    process.stdout.write('sent\n');
    return;
  }
  if (line !== 'go') return;
  const t0 = nowUs();
  for (const learner of learners) learner.sock.send(learner.answer);
  process.stdout.write('sent ' + Math.round(t0) + ' ' + Math.round(nowUs()) + '\n');
});
