// A learner device or remote controller of a live session, on npm
// sockjs-client and npm lzma. Usage: learner.js URL SESSION TOKEN
// [--controller] [--transport NAME]. Registers its addresses (announcing
// itself with its client token and type), prints "ready", then:
// - prints every message it receives as "msg <json>" with the data unpacked
//   ({"address","from","type","version","sourceSystem","keys","data"});
// - runs the commands of its standard input, one JSON object a line:
//   {"cmd":"publish","address":A,"type":T,"data":D,"form":F} publishes the body
//     {"from":TOKEN,"type":T,"version":"3.0.0","data":...} with D (an object)
//     as JSON, LZMA-compressed in the form F: "base64" (a one-element list,
//     the default), "string" (one base64 string), "bytestring" (the text of
//     a byte list), "bytes" (a list of byte values), "parts" (the JSON split
//     in two separately compressed base64 parts), "raw" (the JSON text
//     itself) or "empty" (an empty list);
//   {"cmd":"envelope","envelope":E} sends E as it is;
//   {"cmd":"unregister"} unregisters its addresses, announcing it;
//   {"cmd":"close"} closes and exits.
'use strict';
const SockJS = require('sockjs-client');
const lzma = require('lzma');
const readline = require('readline');

const [url, session, token] = process.argv.slice(2, 5);
const rest = process.argv.slice(5);
const controller = rest.includes('--controller');
const t = rest.indexOf('--transport');
const options = t >= 0 ? { transports: [rest[t + 1]] } : {};
const client = { token, type: controller ? 'controller' : 'user' };
const addresses = controller ? [session + '.controller']
  : [session, session + '.learner', session + '.user.' + token];

const frame = (text) => lzma.compress(Array.from(Buffer.from(text, 'utf8')), 1).map((b) => b & 0xff);
const base64 = (text) => Buffer.from(frame(text)).toString('base64');
function unpack(bytes) {
  const out = lzma.decompress(bytes);
  return typeof out === 'string' ? out : Buffer.from(out.map((b) => b & 0xff)).toString('utf8');
}

function encode(data, form) {
  const json = JSON.stringify(data);
  switch (form || 'base64') {
    case 'string': return base64(json);
    case 'bytestring': return '[' + frame(json).join(',') + ']';
    case 'bytes': return frame(json);
    case 'parts': {
      const half = Math.floor(json.length / 2);
      return [base64(json.slice(0, half)), base64(json.slice(half))];
    }
    case 'raw': return json;
    case 'empty': return [];
    default: return [base64(json)];
  }
}

const sock = new SockJS(url, null, options);
sock.onopen = () => {
  // The first registration announces the client to the session.
  addresses.forEach((address, i) => sock.send(JSON.stringify(i ? { type: 'register', address } : { type: 'register', address, client })));
  process.stdout.write('ready ' + sock.transport + '\n');
  opened = true;
  pending.splice(0).forEach(run);
};
sock.onmessage = (event) => {
  let message;
  try { message = JSON.parse(event.data); } catch (e) { return; }
  const body = message.body || {};
  let data = body.data;
  try {
    if (Array.isArray(data) && data.length === 1 && typeof data[0] === 'string') {
      const text = unpack(Array.from(Buffer.from(data[0], 'base64')));
      try { data = JSON.parse(text); } catch (e) { data = text; }
    }
  } catch (e) {
    data = { undecodable: String(e) };
  }
  process.stdout.write('msg ' + JSON.stringify({
    address: message.address, from: body.from, type: body.type, version: body.version,
    sourceSystem: body.sourceSystem, keys: Object.keys(body).sort(), data,
  }) + '\n');
};
sock.onclose = () => process.exit(0);

// Commands wait for the session to open.
const pending = [];
let opened = false;
readline.createInterface({ input: process.stdin }).on('line', (line) => {
  if (opened) run(line); else pending.push(line);
});
function run(line) {
  let command;
  try { command = JSON.parse(line); } catch (e) { return; }
  if (command.cmd === 'publish') {
    const body = { from: token, type: command.type, version: '3.0.0', sourceSystem: 'Learner',
                   data: encode(command.data, command.form) };
    sock.send(JSON.stringify({ type: 'publish', address: command.address, body }));
  } else if (command.cmd === 'envelope') {
    sock.send(JSON.stringify(command.envelope));
  } else if (command.cmd === 'unregister') {
    addresses.forEach((address, i) => sock.send(JSON.stringify(i ? { type: 'unregister', address } : { type: 'unregister', address, client })));
  } else if (command.cmd === 'close') {
    sock.close();
  }
}
