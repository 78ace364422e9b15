// The baseline: an npm ws server over TLS pushing the relay's pen packets to
// every client. Commands on standard input: "burst M" sends M packets to each
// client at once, "rate R S" R packets a second for S seconds; each prints
// "done" when its packets are handed to the sockets. Prints "listening".
const fs = require('fs');
const https = require('https');
const readline = require('readline');
const WebSocket = require('ws');

const [port, cert, key] = process.argv.slice(2);
const server = https.createServer({ cert: fs.readFileSync(cert), key: fs.readFileSync(key) });
const wss = new WebSocket.Server({ server, perMessageDeflate: false, handleProtocols: (p) => 'relay-protocol' });
const nowUs = () => Math.round((performance.timeOrigin + performance.now()) * 1000);
const packet = () => '127.0.0.1,pen,1,' + nowUs() + ',100,200,1,0';
const sendAll = (text) => { for (const c of wss.clients) c.send(text); };
server.listen(Number(port), '127.0.0.1', () => process.stdout.write('listening\n'));

readline.createInterface({ input: process.stdin }).on('line', (line) => {
  const [verb, a, b] = line.split(' ');
  if (verb === 'burst') {
    for (let i = 0; i < Number(a); ++i) sendAll(packet());
    process.stdout.write('done\n');
  } else if (verb === 'rate') {
    const total = Number(a) * Number(b);
    const start = performance.now();
    let sent = 0;
    const tick = () => {
      const due = Math.min(total, Math.floor((performance.now() - start) * Number(a) / 1000));
      while (sent < due) { sendAll(packet()); ++sent; }
      if (sent < total) setTimeout(tick, 1); else process.stdout.write('done\n');
    };
    tick();
  } else if (verb === 'quit') {
    process.exit(0);
  }
});
