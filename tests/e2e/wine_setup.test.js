// What every other end-to-end test takes for granted: the Wine prefix
// reports Windows 10 (node.exe 20 refuses older versions), it gives each run
// the profile folder named by PELLIDOR_PROFILE, and the Windows node.exe
// fetched by scripts/test runs.
'use strict';

const assert = require('assert/strict');
const fs = require('fs');
const os = require('os');
const path = require('path');
const { after, test } = require('node:test');
const { runUnderWine, wineBaseEnvironment, windowsNode } = require('./harness');

const scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'pellidor-e2e-setup-'));
after(() => fs.rmSync(scratch, { recursive: true, force: true }));

const prepareHint = 'scripts/test prepares the prefix and fetches node.exe';

test('Wine reports Windows 10', () => {
  const run = runUnderWine(['cmd', '/c', 'ver'], wineBaseEnvironment(), scratch, 'ver');
  assert.equal(run.status, 0, run.stderr);
  assert.match(run.stdout, /Windows 10\./, `${run.stdout} (${prepareHint})`);
});

test('the prefix takes the profile folder from PELLIDOR_PROFILE', () => {
  const run = runUnderWine(
    ['reg', 'query', 'HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders',
      '/v', '{5E6C858F-0E22-4760-9AFE-EA3317B67173}'],
    wineBaseEnvironment(), scratch, 'reg');
  assert.equal(run.status, 0, `${run.stdout}${run.stderr} (${prepareHint})`);
  assert.match(run.stdout, /REG_EXPAND_SZ\s+%PELLIDOR_PROFILE%/);
});

test('the prefix keeps the roaming folder inside that profile folder', () => {
  const run = runUnderWine(
    ['reg', 'query', 'HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders',
      '/v', 'AppData'],
    wineBaseEnvironment(), scratch, 'reg-roaming');
  assert.equal(run.status, 0, `${run.stdout}${run.stderr} (${prepareHint})`);
  assert.match(run.stdout, /REG_EXPAND_SZ\s+%PELLIDOR_PROFILE%\\AppData\\Roaming/);
});

test('the Windows node.exe answers --version under Wine', () => {
  assert.ok(fs.existsSync(windowsNode), `${windowsNode} is missing (${prepareHint})`);
  const run = runUnderWine([windowsNode, '--version'], wineBaseEnvironment(), scratch, 'node');
  assert.equal(run.status, 0, run.stderr);
  assert.equal(run.stdout.trim(), 'v20.20.2');
});
