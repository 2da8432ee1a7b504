#!/usr/bin/env node
// Parses every *.json file of a folder with JSON.parse, as the mail program
// does, and writes what it found to an output file, one fact a line:
//
//   <file> TAB <field> TAB <value>
//
// Strings are given as their UTF-16 code units in decimal, comma-separated,
// so that a NUL, a lone surrogate or U+FFFD cannot be mistaken for another.
// Keys are listed in the order the parser saw them; numbers as JSON text. A
// file that does not parse gives one "error" line with the parser's message.
//
//   node parse-records.js <folder> <output file>
'use strict';

const fs = require('fs');
const path = require('path');

const [folder, outputFile] = process.argv.slice(2);
if (!folder || !outputFile) {
  console.error('usage: node parse-records.js <folder> <output file>');
  process.exit(2);
}

function units(value) {
  if (typeof value !== 'string') return `not a string: ${typeof value}`;
  const codes = [];
  for (let i = 0; i < value.length; i++) codes.push(value.charCodeAt(i));
  return codes.join(',');
}

function number(value) {
  return typeof value === 'number' && Number.isInteger(value) ? JSON.stringify(value)
                                                              : `not an integer: ${JSON.stringify(value)}`;
}

function describe(record) {
  const facts = [['keys', Object.keys(record).join(',')]];
  for (const key of ['title', 'text', 'url']) facts.push([key, units(record[key])]);
  const files = record.files;
  if (!Array.isArray(files)) {
    facts.push(['files', `not an array: ${JSON.stringify(files)}`]);
  } else {
    facts.push(['files.length', String(files.length)]);
    files.forEach((file, i) => {
      facts.push([`files.${i}.keys`, Object.keys(file).join(',')]);
      facts.push([`files.${i}.name`, units(file.name)]);
      facts.push([`files.${i}.path`, units(file.path)]);
      facts.push([`files.${i}.size`, number(file.size)]);
    });
  }
  facts.push(['writtenAt', number(record.writtenAt)]);
  return facts;
}

const lines = [];
for (const name of fs.readdirSync(folder).filter((n) => n.endsWith('.json')).sort()) {
  const bytes = fs.readFileSync(path.join(folder, name));
  let facts;
  try {
    // fatal: a byte sequence that is not UTF-8 is an error, not a silent U+FFFD.
    const text = new TextDecoder('utf-8', { fatal: true, ignoreBOM: true }).decode(bytes);
    facts = describe(JSON.parse(text));
  } catch (error) {
    facts = [['error', String(error.message).replace(/[\t\r\n]/g, ' ')]];
  }
  for (const [field, value] of facts) lines.push(`${name}\t${field}\t${value}`);
}
fs.writeFileSync(outputFile, lines.join('\n') + '\n');
