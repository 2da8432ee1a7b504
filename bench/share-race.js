// Runs pellidor.exe shares at once under Wine, all into one data folder, and
// counts what two or more runs meeting at the record do: shares that fail at
// the record's temporary file or at its move, and torn records seen by a
// reader that keeps reading pending-share.json meanwhile. Started by
// bench/run-share-race, which prepares Wine; see there.
//
//   node bench/share-race.js <rounds> <runs at once>...
'use strict';

const fs = require('fs');
const os = require('os');
const path = require('path');
const { spawn } = require('child_process');
const { parseLog, pellidorExe, wineBaseEnvironment, windowsPath } = require('../tests/e2e/harness');

const wineRun = path.join(__dirname, '..', 'scripts', 'wine-run');

// Each run's share differs in title, text length and content, so a record
// mixed from two shares, or cut short, shows.
function shareOf(round, run) {
  const title = `round ${round} run ${run}`;
  const text = `${title} ${'é😀"\\'.repeat(500 + 97 * run + 13 * round)} end`;
  return { title, text, fileName: `run ${run}.txt` };
}

function runPellidor(root, env, label) {
  const out = fs.openSync(path.join(root, `${label}.out`), 'w');
  const child = spawn(wineRun, [pellidorExe], { env, stdio: ['ignore', out, out] });
  fs.closeSync(out);
  return new Promise((resolve, reject) => {
    child.on('error', reject);
    child.on('exit', (code) => resolve(code));
  });
}

// Reads the record until `done` is set; a record that is not one whole share
// of this round counts as torn.
async function readWhile(recordPath, expected, done) {
  const counts = { reads: 0, missing: 0, torn: 0, tornSamples: [] };
  while (!done.value) {
    let text;
    try {
      text = fs.readFileSync(recordPath, 'utf8');
    } catch {
      counts.missing += 1;
      await new Promise((resolve) => setImmediate(resolve));
      continue;
    }
    counts.reads += 1;
    let whole = false;
    try {
      const record = JSON.parse(text);
      const share = expected.get(record.title);
      whole = share !== undefined && record.text === share.text && record.files.length === 1 &&
        record.files[0].name === share.fileName && Number.isInteger(record.writtenAt);
    } catch {
      whole = false;
    }
    if (!whole) {
      counts.torn += 1;
      if (counts.tornSamples.length < 3) counts.tornSamples.push(text.slice(0, 120));
    }
    await new Promise((resolve) => setImmediate(resolve));
  }
  return counts;
}

async function raceRound(sandbox, round, runsAtOnce) {
  const expected = new Map();
  const runs = [];
  for (let run = 0; run < runsAtOnce; run += 1) {
    const share = shareOf(round, run);
    expected.set(share.title, share);
    const shared = path.join(sandbox.root, 'shared', `${runsAtOnce}-${round}-${run}.txt`);
    fs.writeFileSync(shared, `bytes of ${share.title}\n`);
    const reportFile = path.join(sandbox.root, 'reports', `${runsAtOnce}-${round}-${run}.txt`);
    const description = path.join(sandbox.root, 'descriptions', `${runsAtOnce}-${round}-${run}.json`);
    fs.writeFileSync(description, JSON.stringify({
      kind: 2,
      title: share.title,
      text: share.text,
      items: [{ name: share.fileName, file: windowsPath(shared) }],
      reportFile: windowsPath(reportFile),
    }));
    runs.push({ reportFile, description });
  }
  // Records of earlier rounds count as whole too: the reader may see one
  // before this round's first move.
  for (const [title, share] of sandbox.earlier) if (!expected.has(title)) expected.set(title, share);

  const done = { value: false };
  const reading = readWhile(sandbox.record, expected, done);
  await Promise.all(runs.map((run, i) => runPellidor(sandbox.root, {
    ...wineBaseEnvironment(),
    PELLIDOR_PROFILE: windowsPath(sandbox.profile),
    PELLIDOR_STANDIN_ACTIVATION: windowsPath(run.description),
    // No launcher script: the launch stops at its box, which returns at once
    // without a display, so no node.exe is started.
    QUILLON_JS: windowsPath(path.join(sandbox.root, 'no quillon.js')),
  }, `run-${i}`)));
  done.value = true;
  const reads = await reading;
  sandbox.earlier = expected;

  const completed = runs.filter((run) =>
    fs.existsSync(run.reportFile) && fs.readFileSync(run.reportFile, 'utf8').includes('ReportCompleted')).length;
  return { completed, failed: runsAtOnce - completed, reads };
}

async function main() {
  const [rounds, ...sizes] = process.argv.slice(2).map(Number);
  if (!rounds || sizes.length === 0) throw new Error('usage: share-race.js <rounds> <runs at once>...');
  const report = [];
  for (const runsAtOnce of sizes) {
    const root = fs.mkdtempSync(path.join(os.tmpdir(), 'pellidor-race-'));
    const sandbox = { root, profile: path.join(root, 'profile'), earlier: new Map() };
    for (const folder of ['profile', 'shared', 'reports', 'descriptions']) fs.mkdirSync(path.join(root, folder));
    const dataFolder = path.join(sandbox.profile, '.quillon');
    sandbox.record = path.join(dataFolder, 'pending-share.json');

    const totals = { runs: 0, completed: 0, failed: 0, reads: 0, missing: 0, torn: 0, tornSamples: [] };
    for (let round = 0; round < rounds; round += 1) {
      const result = await raceRound(sandbox, round, runsAtOnce);
      totals.runs += runsAtOnce;
      totals.completed += result.completed;
      totals.failed += result.failed;
      totals.reads += result.reads.reads;
      totals.missing += result.reads.missing;
      totals.torn += result.reads.torn;
      totals.tornSamples.push(...result.reads.tornSamples);
    }
    // Why shares failed, as far as the log tells: the runs share one log, and
    // a line that meets another run's line is lost, so some causes may be
    // missing.
    const log = fs.existsSync(path.join(dataFolder, 'logs', 'pellidor.log'))
      ? parseLog(fs.readFileSync(path.join(dataFolder, 'logs', 'pellidor.log'), 'utf8')).map((e) => e.message)
      : [];
    const failures = log.filter((m) => m.startsWith('share handling FAILED: '));
    const atTemporary = failures.filter((m) => /CreateFileW\([^)]*pending-share\.json\.tmp\)/.test(m)).length;
    const atMove = failures.filter((m) => m.includes('MoveFileExW(')).length;
    const other = failures.length - atTemporary - atMove;
    report.push({ runsAtOnce, rounds, ...totals, atTemporary, atMove, other, unlogged: totals.failed - failures.length });
    fs.rmSync(root, { recursive: true, force: true });
  }
  for (const r of report) {
    console.log(`${r.runsAtOnce} runs at once, ${r.rounds} rounds: ${r.runs} shares, ${r.completed} completed, ` +
      `${r.failed} failed (temporary file: ${r.atTemporary}, move: ${r.atMove}, other: ${r.other}, ` +
      `cause lost with its log line: ${r.unlogged}); reader: ${r.reads} reads, ${r.torn} torn, ` +
      `${r.missing} found no record`);
    for (const sample of r.tornSamples) console.log(`  torn: ${JSON.stringify(sample)}`);
  }
}

main().catch((error) => {
  console.error(error);
  process.exitCode = 1;
});
