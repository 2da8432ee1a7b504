// Runs the real pellidor.exe under Wine for the end-to-end tests, each run in
// a sandbox of its own: a temporary folder that Wine is told to use as the
// profile folder (through PELLIDOR_PROFILE, see scripts/wine-run), so the
// data folder, its log and everything pellidor writes stay inside it.
'use strict';

const assert = require('assert/strict');
const fs = require('fs');
const os = require('os');
const path = require('path');
const { spawn, spawnSync } = require('child_process');

const repo = path.resolve(__dirname, '..', '..');
const pellidorExe = process.env.PELLIDOR_EXE || path.join(repo, 'build', 'windows', 'pellidor.exe');
const windowsNode =
  process.env.PELLIDOR_WINDOWS_NODE || path.join(repo, 'build', 'windows-node', 'node.exe');
const wineRun = path.join(repo, 'scripts', 'wine-run');
const fakeQuillon = path.join(__dirname, 'fake-quillon.js');

// The child is not waited for by pellidor, so its report can come well after
// pellidor has exited; node.exe's first start under a busy Wine can be slow.
const reportTimeoutMs = 60000;
const wineTimeoutMs = 120000;

// Wine maps drive Z: to the Unix root.
function windowsPath(unixPath) {
  return 'Z:' + path.resolve(unixPath).split('/').join('\\');
}

function unixPath(windowsPathText) {
  assert.match(windowsPathText, /^[zZ]:\\/, `not a path on drive Z: ${windowsPathText}`);
  return windowsPathText.slice(2).split('\\').join('/');
}

// What Wine itself needs from the Unix environment; everything else a run
// sees is given explicitly. No DISPLAY: an error box then returns at once.
// A UTF-8 locale, so that Wine passes non-ASCII arguments and variables on
// unchanged.
function wineBaseEnvironment() {
  const env = { PATH: process.env.PATH, HOME: process.env.HOME || os.homedir(), LC_ALL: 'C.UTF-8' };
  for (const name of ['PELLIDOR_WINEPREFIX', 'USER', 'LOGNAME']) {
    if (process.env[name] !== undefined) env[name] = process.env[name];
  }
  return env;
}

// Runs a Windows program with scripts/wine-run, in the Unix folder `cwd`
// (Wine's current folder is the same folder on drive Z:). Wine's output goes
// to files, never pipes: the helper processes Wine starts would inherit a pipe
// and keep it open.
function runUnderWine(args, env, outputDir, label = 'wine', cwd = undefined) {
  const stdoutPath = path.join(outputDir, `${label}-stdout.txt`);
  const stderrPath = path.join(outputDir, `${label}-stderr.txt`);
  const stdout = fs.openSync(stdoutPath, 'w');
  const stderr = fs.openSync(stderrPath, 'w');
  let result;
  try {
    result = spawnSync(wineRun, args, {
      cwd,
      env,
      stdio: ['ignore', stdout, stderr],
      timeout: wineTimeoutMs,
    });
  } finally {
    fs.closeSync(stdout);
    fs.closeSync(stderr);
  }
  if (result.error) throw result.error;
  return {
    status: result.status,
    signal: result.signal,
    stdout: fs.readFileSync(stdoutPath, 'utf8'),
    stderr: fs.readFileSync(stderrPath, 'utf8'),
  };
}

// Starts a Windows program with scripts/wine-run, as runUnderWine does, without
// waiting for it; `exited` resolves with its exit status.
function startUnderWine(args, env, outputDir, label, cwd = undefined) {
  const stdout = fs.openSync(path.join(outputDir, `${label}-stdout.txt`), 'w');
  const stderr = fs.openSync(path.join(outputDir, `${label}-stderr.txt`), 'w');
  let child;
  try {
    child = spawn(wineRun, args, { cwd, env, stdio: ['ignore', stdout, stderr] });
  } finally {
    fs.closeSync(stdout);
    fs.closeSync(stderr);
  }
  const exited = new Promise((resolve, reject) => {
    const timer = setTimeout(() => child.kill(), wineTimeoutMs);
    child.on('error', reject);
    child.on('exit', (status) => {
      clearTimeout(timer);
      resolve(status);
    });
  });
  return { exited };
}

const logStamp = /^\d{4}-(0[1-9]|1[0-2])-(0[1-9]|[12]\d|3[01]) ([01]\d|2[0-3]):[0-5]\d:[0-5]\d\.\d{3} /;

// Splits the log into its entries. An entry starts with a time stamp and ends
// with CR LF; a message holding line breaks carries on over the lines that
// follow without a time stamp.
function parseLog(text) {
  if (text === '') return [];
  assert.ok(text.endsWith('\r\n'), `log does not end with CR LF: ${JSON.stringify(text.slice(-40))}`);
  const entries = [];
  for (const line of text.slice(0, -2).split('\r\n')) {
    const stamp = logStamp.exec(line);
    if (stamp) {
      entries.push({ stamp: stamp[0].trimEnd(), message: line.slice(stamp[0].length) });
    } else {
      assert.ok(entries.length > 0, `log starts without a time stamp: ${JSON.stringify(line)}`);
      entries[entries.length - 1].message += '\r\n' + line;
    }
  }
  return entries;
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

class Sandbox {
  /// A fresh temporary folder with a profile folder whose name holds several
  /// spaces in a row and non-ASCII characters.
  constructor() {
    this.root = fs.mkdtempSync(path.join(os.tmpdir(), 'pellidor-e2e-'));
    this.profile = path.join(this.root, 'profile  of   Zoë Ångström');
    fs.mkdirSync(this.profile);
    this.reportPath = path.join(this.root, 'report.json');
    this.runs = 0;
  }

  get dataFolder() {
    return path.join(this.profile, '.quillon');
  }

  get logFile() {
    return path.join(this.dataFolder, 'logs', 'pellidor.log');
  }

  /// Makes a folder (and its parents) under the sandbox; returns its path.
  folder(...parts) {
    const folder = path.join(this.root, ...parts);
    fs.mkdirSync(folder, { recursive: true });
    return folder;
  }

  /// Writes a file under the sandbox; returns its path.
  file(relativePath, content) {
    const file = path.join(this.root, relativePath);
    fs.mkdirSync(path.dirname(file), { recursive: true });
    fs.writeFileSync(file, content);
    return file;
  }

  /// Puts a copy of the tests' launcher script at the relative path.
  placeScript(relativePath) {
    return this.file(relativePath, fs.readFileSync(fakeQuillon));
  }

  /// Makes `<folder>/node.exe` the real Windows node.exe (a link to it).
  placeNode(...folderParts) {
    const node = path.join(this.folder(...folderParts), 'node.exe');
    fs.symlinkSync(windowsNode, node);
    return node;
  }

  /// Writes the activation description that the fake Windows Runtime
  /// component answers from; returns its path.
  describeActivation(description) {
    return this.file('activation.json', JSON.stringify(description));
  }

  /// The environment a run gets: Wine's needs, the sandbox's profile folder,
  /// where the launcher script writes its report, and `env` on top.
  environment(env = {}) {
    return {
      ...wineBaseEnvironment(),
      PELLIDOR_PROFILE: windowsPath(this.profile),
      PELLIDOR_TEST_REPORT: windowsPath(this.reportPath),
      ...env,
    };
  }

  /// The roaming application-data folder of the sandbox's profile folder
  /// (scripts/lib.sh sets the prefix up so).
  get roamingFolder() {
    return path.join(this.profile, 'AppData', 'Roaming');
  }

  /// Runs pellidor.exe once, with the sandbox as its current folder (relative
  /// paths are taken against it); returns its exit status and Wine's output.
  runPellidor(env = {}) {
    this.runs += 1;
    return runUnderWine([pellidorExe], this.environment(env), this.root, `pellidor-${this.runs}`, this.root);
  }

  /// Starts pellidor.exe as runPellidor does, without waiting for it.
  startPellidor(env = {}) {
    this.runs += 1;
    return startUnderWine([pellidorExe], this.environment(env), this.root, `pellidor-${this.runs}`, this.root);
  }

  /// Runs the tests' launcher script directly under the Windows node.exe,
  /// with the same environment as a pellidor run.
  runScriptDirectly(scriptPath, env = {}) {
    return runUnderWine(
      [windowsNode, windowsPath(scriptPath)], this.environment(env), this.root, 'direct');
  }

  logText() {
    return fs.existsSync(this.logFile) ? fs.readFileSync(this.logFile, 'utf8') : '';
  }

  /// The log's messages, without time stamps and line ends.
  logMessages() {
    return parseLog(this.logText()).map((entry) => entry.message);
  }

  /// Waits for the launcher script's report and removes it, so that the
  /// next run of the same sandbox is waited for afresh.
  async waitForReport() {
    const deadline = Date.now() + reportTimeoutMs;
    while (!fs.existsSync(this.reportPath)) {
      if (Date.now() > deadline) {
        assert.fail(
          `the launcher script wrote no report within ${reportTimeoutMs / 1000} s; ` +
            `log so far: ${JSON.stringify(this.logText())}`);
      }
      await sleep(100);
    }
    const report = JSON.parse(fs.readFileSync(this.reportPath, 'utf8'));
    fs.rmSync(this.reportPath);
    return report;
  }

  remove() {
    fs.rmSync(this.root, { recursive: true, force: true });
  }
}

module.exports = {
  Sandbox,
  fakeQuillon,
  parseLog,
  pellidorExe,
  repo,
  runUnderWine,
  sleep,
  startUnderWine,
  unixPath,
  wineBaseEnvironment,
  windowsNode,
  windowsPath,
};
