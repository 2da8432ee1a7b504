// Plays quillon's launcher script in the end-to-end tests. Run by the Windows
// node.exe under Wine, it writes what it was given to the file named by
// PELLIDOR_TEST_REPORT (node.exe cannot write to a pipe under Wine):
//   argv, cwd, env: its arguments, working folder and environment;
//   logAtStart: the log file as it stood when this script started;
//   handoff (with --handoff): the record pending-share.json in the working
//     folder, as text and parsed, and for each listed file whether it exists,
//     its size and its sha256.
// The report is written to a temporary name and renamed, so a reader that
// sees the file sees all of it.
'use strict';

const crypto = require('crypto');
const fs = require('fs');
const path = require('path');

function readOrError(file) {
  try {
    return { text: fs.readFileSync(file, 'utf8') };
  } catch (error) {
    return { error: String(error) };
  }
}

function describeFile(file) {
  try {
    const bytes = fs.readFileSync(file);
    return {
      exists: true,
      size: bytes.length,
      sha256: crypto.createHash('sha256').update(bytes).digest('hex'),
    };
  } catch (error) {
    return { exists: false, error: String(error) };
  }
}

function readHandoff() {
  const record = readOrError(path.join(process.cwd(), 'pending-share.json'));
  if (record.error !== undefined) return record;
  try {
    record.parsed = JSON.parse(record.text);
  } catch (error) {
    record.parseError = String(error);
    return record;
  }
  const files = Array.isArray(record.parsed.files) ? record.parsed.files : [];
  record.files = files.map((entry) => describeFile(String(entry.path)));
  return record;
}

function main() {
  const reportPath = process.env.PELLIDOR_TEST_REPORT;
  if (!reportPath) return 2;
  const report = {
    argv: process.argv,
    cwd: process.cwd(),
    env: { ...process.env },
    logAtStart: readOrError(path.join(process.cwd(), 'logs', 'pellidor.log')),
  };
  if (process.argv.includes('--handoff')) report.handoff = readHandoff();
  const partial = `${reportPath}.partial`;
  fs.writeFileSync(partial, JSON.stringify(report, null, 2));
  fs.renameSync(partial, reportPath);
  return 0;
}

process.exitCode = main();
