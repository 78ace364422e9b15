// N websocket clients of one server (relay-protocol, TLS), counting the pen
// packets they receive and the latency of each from the time stamp it
// carries (microseconds since the epoch, the field after the pen number).
// Commands on standard input: "report" prints a JSON line, "reset" starts a
// new count, "quit". Prints "ready" once every client is open.
const fs = require('fs');
const readline = require('readline');
const WebSocket = require('ws');

const [url, count, ca] = process.argv.slice(2);
const n = Number(count);
const nowUs = () => (performance.timeOrigin + performance.now()) * 1000;
let opened = 0;
let perClient = new Array(n).fill(0);
let first = 0, last = 0, latencies = [];

for (let i = 0; i < n; ++i) {
  const ws = new WebSocket(url, 'relay-protocol', { ca: fs.readFileSync(ca), perMessageDeflate: false });
  ws.on('open', () => { if (++opened === n) process.stdout.write('ready\n'); });
  ws.on('message', (data) => {
    const now = nowUs();
    const fields = data.toString().split(',');
    const at = fields.indexOf('pen');
    if (at < 0) return;
    if (!first) first = now;
    last = now;
    ++perClient[i];
    latencies.push(now - Number(fields[at + 2]));
  });
  ws.on('error', (e) => process.stdout.write('error ' + e.message + '\n'));
}

readline.createInterface({ input: process.stdin }).on('line', (line) => {
  if (line === 'quit') process.exit(0);
  if (line === 'reset') {
    perClient = new Array(n).fill(0);
    first = last = 0;
    latencies = [];
    return;
  }
  if (line !== 'report') return;
  latencies.sort((a, b) => a - b);
  const pick = (q) => (latencies.length ? latencies[Math.min(latencies.length - 1, Math.floor(latencies.length * q))] : 0);
  process.stdout.write(JSON.stringify({
    total: perClient.reduce((a, b) => a + b, 0), minPerClient: Math.min(...perClient),
    seconds: (last - first) / 1e6, median: pick(0.5), p99: pick(0.99),
  }) + '\n');
});
