// Stands in for quillon's launcher script in scripts/try-share: started by
// pellidor.exe under node.exe, it writes what it received (its arguments,
// its working folder and, with --handoff, the hand-off record and the files
// it lists) to the file named by PELLIDOR_TRY_REPORT. Under Wine node.exe
// cannot write to a pipe, so the report goes to a file.
'use strict';

const fs = require('fs');
const path = require('path');

function describeRecord(lines) {
  const recordPath = path.join(process.cwd(), 'pending-share.json');
  let text;
  try {
    text = fs.readFileSync(recordPath, 'utf8');
  } catch (error) {
    lines.push(`pending-share.json: cannot be read (${error.code || error.message})`);
    return;
  }
  lines.push('pending-share.json:', `  ${text}`);
  let record;
  try {
    record = JSON.parse(text);
  } catch (error) {
    lines.push(`  not valid JSON: ${error.message}`);
    return;
  }
  lines.push(
    `  title: ${JSON.stringify(record.title)}`,
    `  text:  ${JSON.stringify(record.text)}`,
    `  url:   ${JSON.stringify(record.url)}`,
    `  writtenAt: ${new Date(record.writtenAt).toISOString()}`,
    `  files: ${record.files.length}`);
  for (const file of record.files) {
    let found;
    try {
      const size = fs.statSync(file.path).size;
      found = size === file.size ? 'present, size matches' : `present, but ${size} bytes`;
    } catch (error) {
      found = `missing (${error.code || error.message})`;
    }
    lines.push(`    ${JSON.stringify(file.name)} -> ${file.path} (${file.size} bytes; ${found})`);
  }
}

function main() {
  const lines = ['argv:'];
  process.argv.forEach((arg, i) => lines.push(`  [${i}] ${arg}`));
  lines.push(`cwd: ${process.cwd()}`);
  if (process.argv.includes('--handoff')) describeRecord(lines);
  const reportPath = process.env.PELLIDOR_TRY_REPORT;
  if (!reportPath) return 2;
  fs.writeFileSync(`${reportPath}.partial`, lines.join('\n') + '\n');
  fs.renameSync(`${reportPath}.partial`, reportPath);
  return 0;
}

process.exitCode = main();
