// Holds a file open as another run of pellidor would hold the record's
// temporary file: run by the Windows node.exe under Wine, it opens the file
// for reading and writing (node's sharing: read, write and delete, so a
// writer that shares no writing is refused meanwhile), writes the file named
// second once it holds it, and lets go when the file named third appears.
//
//   node.exe hold-file.js <file> <held marker> <release marker>
'use strict';

const fs = require('fs');

const [file, heldMarker, releaseMarker] = process.argv.slice(2);
const handle = fs.openSync(file, 'r+');
fs.writeFileSync(heldMarker, 'held\n');
const timer = setInterval(() => {
  if (!fs.existsSync(releaseMarker)) return;
  clearInterval(timer);
  fs.closeSync(handle);
}, 20);
