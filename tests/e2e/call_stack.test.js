// What ships carries no debug information, and a call stack in its log must
// still lead to functions and lines: pellidor.debug beside pellidor.exe,
// found through the debug link, read by addr2line as the README says.
'use strict';

const assert = require('assert/strict');
const { spawnSync } = require('child_process');
const { afterEach, beforeEach, test } = require('node:test');
const { Sandbox, pellidorExe, windowsPath } = require('./harness');

const addr2line = process.env.PELLIDOR_ADDR2LINE || 'x86_64-w64-mingw32-addr2line';
const objdump = process.env.PELLIDOR_OBJDUMP || 'x86_64-w64-mingw32-objdump';
// The image base the README's recipe adds to a logged offset.
const readmeImageBase = 0x140000000n;

let sandbox;
beforeEach(() => {
  sandbox = new Sandbox();
});
afterEach(() => sandbox.remove());

function run(program, args) {
  const result = spawnSync(program, args, { encoding: 'utf8' });
  if (result.error) throw result.error;
  assert.equal(result.status, 0, result.stderr);
  return result.stdout;
}

test('pellidor.exe holds no debug sections, only the link to pellidor.debug, and the image base of the README', () => {
  const sections = run(objdump, ['-h', pellidorExe]);
  assert.doesNotMatch(sections, /\.debug_/);
  assert.match(sections, /\.gnu_debuglink/);
  const imageBase = /^ImageBase\s+([0-9a-fA-F]+)$/m.exec(run(objdump, ['-p', pellidorExe]));
  assert.ok(imageBase, 'no ImageBase in the PE header');
  assert.equal(BigInt('0x' + imageBase[1]), readmeImageBase);
});

test('the frames of a logged failure resolve to the functions and lines that raised it', () => {
  // A "node.exe" that is no program: the start fails, and the outer guard
  // logs the failure with its call stack.
  const script = windowsPath(sandbox.placeScript('quillon/dravo.js'));
  const notAProgram = windowsPath(sandbox.file('node/node.exe', 'not a program\n'));
  const result = sandbox.runPellidor({ QUILLON_JS: script, NODE_EXE: notAProgram });
  assert.equal(result.status, 1, result.stderr);
  const failure = sandbox.logMessages().find((message) => message.startsWith('FAILED: '));
  assert.ok(failure, JSON.stringify(sandbox.logMessages()));

  const offsets = [...failure.matchAll(/^ {2}at pellidor\.exe\+0x([0-9a-f]+)$/gm)].map((m) => BigInt('0x' + m[1]));
  assert.ok(offsets.length >= 3, failure);
  // Each offset is a return address: one less lands in the call itself.
  const addresses = offsets.map((offset) => '0x' + (readmeImageBase + offset - 1n).toString(16));
  const resolved = run(addr2line, ['-f', '-C', '-i', '-e', pellidorExe, ...addresses]);

  assert.doesNotMatch(resolved, /\?\?/, resolved);
  for (const [fn, file] of [
    ['Win32Platform::StartProcess', 'platform_win32.cc'],
    ['Program::LaunchDaemon', 'launch.cc'],
    ['Program::Main', 'program.cc'],
  ]) {
    assert.match(resolved, new RegExp(`${fn}[^\\n]*\\n[^\\n]*/share_handoff/${file}:\\d+`), resolved);
  }
});
