// Independent LZMA reader and writer for the tests (LZMA-JS).
// "decode": stdin holds a frame in base64; prints the decoded UTF-8 text in base64.
// "encode": stdin holds UTF-8 text in base64; prints the frame in base64.
'use strict';
const lzma = require('lzma');

let input = '';
process.stdin.on('data', (d) => { input += d; });
process.stdin.on('end', () => {
  const bytes = Buffer.from(input.trim(), 'base64');
  if (process.argv[2] === 'decode') {
    const out = lzma.decompress(Array.from(bytes));
    const text = typeof out === 'string' ? Buffer.from(out, 'utf8') : Buffer.from(out.map((b) => b & 0xff));
    process.stdout.write(text.toString('base64') + '\n');
  } else {
    // Bytes, not a string: the text is UTF-8 already.
    const frame = lzma.compress(Array.from(bytes), 1);
    process.stdout.write(Buffer.from(frame.map((b) => b & 0xff)).toString('base64') + '\n');
  }
});
