// A websocket client for the relay tests, driven by lines on standard input
// ("send <text>", "sendraw <json text>", "pause", "resume", "close") and
// reporting on standard output: "open <protocol>", "msg <JSON string>",
// "close <code>", "error <text>", "paused" once a pause is in effect.
// "collect" keeps the messages instead of reporting them, so that the client
// reads as fast as it can ("collecting"); "count" answers "count <kept>",
// "report" reports the kept messages and ends with "reported <kept>".
const fs = require('fs');
const readline = require('readline');
const WebSocket = require('ws');

const [url, protocol, origin, ca] = process.argv.slice(2);
const options = { ca: fs.readFileSync(ca) };
if (origin !== '-') options.origin = origin;
const ws = protocol === '-' ? new WebSocket(url, options) : new WebSocket(url, protocol.split(','), options);

const out = (line) => process.stdout.write(line + '\n');
ws.on('open', () => out('open ' + (ws.protocol || '-')));
let kept = null;
ws.on('message', (data) => {
  if (kept) kept.push(data.toString('utf8'));
  else out('msg ' + JSON.stringify(data.toString('utf8')));
});
ws.on('close', (code) => { out('close ' + code); process.exit(0); });
ws.on('error', (e) => { out('error ' + e.message); process.exit(0); });
ws.on('unexpected-response', (req, res) => { out('error status ' + res.statusCode); process.exit(0); });

readline.createInterface({ input: process.stdin }).on('line', (line) => {
  const space = line.indexOf(' ');
  const verb = space < 0 ? line : line.slice(0, space);
  const arg = space < 0 ? '' : line.slice(space + 1);
  if (verb === 'send') ws.send(arg);
  else if (verb === 'sendjson') ws.send(JSON.parse(arg));
  else if (verb === 'sendrepeat') { const [n, c] = arg.split(' '); ws.send(c.repeat(Number(n))); }
  else if (verb === 'pause') { ws._socket.pause(); out('paused'); }
  else if (verb === 'resume') ws._socket.resume();
  else if (verb === 'close') ws.close();
  else if (verb === 'collect') { kept = []; out('collecting'); }
  else if (verb === 'count') out('count ' + (kept ? kept.length : 0));
  else if (verb === 'report') {
    const all = kept || [];
    for (const m of all) out('msg ' + JSON.stringify(m));
    out('reported ' + all.length);
  }
});
