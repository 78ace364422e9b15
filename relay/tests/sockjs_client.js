// A SockJS client (npm sockjs-client) for the relay tests: it reports
// "open", "msg <JSON string>" per message and "close <code>"; lines on
// standard input are sent as messages. The test authority comes through
// NODE_EXTRA_CA_CERTS.
const readline = require('readline');
const SockJS = require('sockjs-client');

const sock = new SockJS(process.argv[2], null, { transports: ['websocket'] });
const out = (line) => process.stdout.write(line + '\n');
sock.onopen = () => out('open ' + sock.transport);
sock.onmessage = (e) => out('msg ' + JSON.stringify(e.data));
sock.onclose = (e) => { out('close ' + e.code); process.exit(0); };
readline.createInterface({ input: process.stdin }).on('line', (line) => sock.send(line));
