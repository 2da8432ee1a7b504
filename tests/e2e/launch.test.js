// Starting the mail program: pellidor.exe under Wine starts the tests'
// launcher script (fake-quillon.js) under the real Windows node.exe, which
// reports what it was given.
'use strict';

const assert = require('assert/strict');
const fs = require('fs');
const path = require('path');
const { afterEach, beforeEach, test } = require('node:test');
const { Sandbox, fakeQuillon, repo, windowsPath } = require('./harness');

// Paths with several spaces in a row and characters outside ASCII, inside
// and outside the Basic Multilingual Plane.
const scriptFolder = 'quillon   home  Ærø';
const scriptName = 'dravo  “fake” 😀.js';
const nodeFolder = 'Node  JS  ñandú';
// A variable the child must see exactly as pellidor saw it.
const marker = { PELLIDOR_TEST_MARKER: '  two  spaces, çédille, 中文, 🎉  ' };

let sandbox;
beforeEach(() => {
  sandbox = new Sandbox();
});
afterEach(() => sandbox.remove());

function placeMailProgram() {
  const script = sandbox.placeScript(`${scriptFolder}/${scriptName}`);
  const node = sandbox.placeNode(nodeFolder);
  return { script: windowsPath(script), node: windowsPath(node) };
}

test('a plain start logs its activation, then starts the script under node.exe', async () => {
  const { script, node } = placeMailProgram();
  const run = sandbox.runPellidor({ QUILLON_JS: script, NODE_EXE: node, ...marker });
  assert.equal(run.status, 0, run.stderr);
  assert.deepEqual(sandbox.logMessages(), ['activated: kind=Launch', `launching: ${node} ${script}`]);

  const child = await sandbox.waitForReport();
  assert.deepEqual(child.argv, [node, script]);
  assert.equal(child.cwd, windowsPath(sandbox.dataFolder));
  assert.equal(child.env.PELLIDOR_TEST_MARKER, marker.PELLIDOR_TEST_MARKER);
  // The launching line is in the log before the child runs.
  assert.equal(child.logAtStart.error, undefined);
  assert.ok(
    child.logAtStart.text.endsWith(` launching: ${node} ${script}\r\n`),
    JSON.stringify(child.logAtStart.text));
});

test('the child inherits the environment unchanged', async () => {
  const { script, node } = placeMailProgram();
  const env = { QUILLON_JS: script, NODE_EXE: node, ...marker };
  assert.equal(sandbox.runPellidor(env).status, 0);
  const child = await sandbox.waitForReport();

  // The same script started straight from Wine with the same Unix
  // environment sees the environment that pellidor itself was given.
  const direct = sandbox.runScriptDirectly(sandbox.placeScript('direct.js'), env);
  assert.equal(direct.status, 0, direct.stderr);
  const reference = await sandbox.waitForReport();

  assert.deepEqual(child.env, reference.env);
});

test('node.exe is found along PATH (WINEPATH under Wine)', async () => {
  const { script } = placeMailProgram();
  const empty = windowsPath(sandbox.folder('no node here'));
  const nodeDir = windowsPath(sandbox.folder(nodeFolder));
  const run = sandbox.runPellidor({ QUILLON_JS: script, WINEPATH: `${empty};${nodeDir}` });
  assert.equal(run.status, 0, run.stderr);
  const node = `${nodeDir}\\node.exe`;
  assert.deepEqual(sandbox.logMessages(), ['activated: kind=Launch', `launching: ${node} ${script}`]);
  const child = await sandbox.waitForReport();
  assert.deepEqual(child.argv, [node, script]);
});

// Under Wine without a display the error box returns at once, so these runs
// end on their own; what they must not do is start anything.
const nothingStarted = [
  {
    name: 'the launcher script is missing',
    env: (paths) => ({ QUILLON_JS: windowsPath(`${sandbox.root}/missing.js`), NODE_EXE: paths.node }),
  },
  {
    name: 'QUILLON_JS names a folder',
    env: (paths) => ({ QUILLON_JS: windowsPath(sandbox.folder('a folder.js')), NODE_EXE: paths.node }),
  },
  {
    name: 'node.exe is neither in NODE_EXE nor on PATH',
    env: (paths) => ({ QUILLON_JS: paths.script, WINEPATH: windowsPath(sandbox.folder('no node here')) }),
  },
  {
    name: 'NODE_EXE names a missing file and PATH has none',
    env: (paths) => ({
      QUILLON_JS: paths.script,
      NODE_EXE: windowsPath(`${sandbox.root}/missing/node.exe`),
      WINEPATH: windowsPath(sandbox.folder('no node here')),
    }),
  },
];

for (const { name, env } of nothingStarted) {
  test(`${name}: nothing is started and the exit code is 0`, () => {
    const run = sandbox.runPellidor(env(placeMailProgram()));
    assert.equal(run.status, 0, run.stderr);
    assert.deepEqual(sandbox.logMessages(), ['activated: kind=Launch']);
  });
}

test('a start that fails is logged as FAILED and ends with exit code 1', () => {
  const { script } = placeMailProgram();
  const notAProgram = windowsPath(sandbox.file('not a program.exe', 'plain text, not a program\n'));
  const run = sandbox.runPellidor({ QUILLON_JS: script, NODE_EXE: notAProgram });
  assert.equal(run.status, 1, run.stderr);
  const messages = sandbox.logMessages();
  assert.deepEqual(messages.slice(0, 2), [
    'activated: kind=Launch',
    `launching: ${notAProgram} ${script}`,
  ]);
  assert.equal(messages.length, 3, JSON.stringify(messages));
  assert.match(messages[2], /^FAILED: /);
  assert.ok(messages[2].includes('CreateProcessW'), messages[2]);
});

test('after a share the script gets --handoff', async () => {
  const { script, node } = placeMailProgram();
  const shared = windowsPath(sandbox.file('shared/note.txt', 'shared bytes\n'));
  const description = sandbox.describeActivation({
    kind: 2,
    title: 'A title',
    text: 'Some text',
    webLink: 'https://example.com/page',
    items: [{ name: 'note.txt', file: shared }],
  });
  const run = sandbox.runPellidor({
    QUILLON_JS: script,
    NODE_EXE: node,
    PELLIDOR_STANDIN_ACTIVATION: windowsPath(description),
  });
  assert.equal(run.status, 0, run.stderr);
  const messages = sandbox.logMessages();
  assert.equal(messages[0], 'activated: kind=ShareTarget');
  assert.equal(messages[messages.length - 1], `launching: ${node} ${script} --handoff`);
  const child = await sandbox.waitForReport();
  assert.deepEqual(child.argv, [node, script, '--handoff']);
  assert.equal(child.cwd, windowsPath(sandbox.dataFolder));
});

test('a failed share still launches with --handoff', async () => {
  const { script, node } = placeMailProgram();
  const description = sandbox.describeActivation({
    kind: 2,
    title: 'A title',
    items: [{ name: 'gone.txt', file: windowsPath(`${sandbox.root}/no such file.txt`) }],
  });
  const run = sandbox.runPellidor({
    QUILLON_JS: script,
    NODE_EXE: node,
    PELLIDOR_STANDIN_ACTIVATION: windowsPath(description),
  });
  assert.equal(run.status, 0, run.stderr);
  const messages = sandbox.logMessages();
  assert.equal(messages[0], 'activated: kind=ShareTarget');
  assert.match(messages[1], /^share handling FAILED: /);
  assert.equal(messages[messages.length - 1], `launching: ${node} ${script} --handoff`);
  const child = await sandbox.waitForReport();
  assert.deepEqual(child.argv, [node, script, '--handoff']);
  assert.ok(!fs.existsSync(`${sandbox.dataFolder}/pending-share.json`));
});

// The activation line names the kind; the launch then goes on as for a
// plain start (here into a missing script, so nothing is started).
const activationLines = [
  { description: { kind: 0 }, line: 'activated: kind=Launch' },
  { description: { kind: 3 }, line: 'activated: kind=File' },
  { description: { kind: 1022 }, line: 'activated: kind=BarcodeScannerProvider' },
  { description: { kind: 1008 }, line: 'activated: kind=1008' },
  { description: { kind: -7 }, line: 'activated: kind=-7' },
  { description: { kind: 2147483647 }, line: 'activated: kind=2147483647' },
];

for (const { description, line } of activationLines) {
  test(`activation ${JSON.stringify(description)} logs "${line}"`, () => {
    const run = sandbox.runPellidor({
      PELLIDOR_STANDIN_ACTIVATION: windowsPath(sandbox.describeActivation(description)),
      QUILLON_JS: windowsPath(`${sandbox.root}/missing.js`),
    });
    assert.equal(run.status, 0, run.stderr);
    assert.deepEqual(sandbox.logMessages(), [line]);
  });
}

test('a failed activation query is logged and the run goes on as a plain start', async () => {
  const { script, node } = placeMailProgram();
  const description = sandbox.describeActivation({ queryError: 'the query broke' });
  const run = sandbox.runPellidor({
    PELLIDOR_STANDIN_ACTIVATION: windowsPath(description),
    QUILLON_JS: script,
    NODE_EXE: node,
  });
  assert.equal(run.status, 0, run.stderr);
  const messages = sandbox.logMessages();
  assert.match(messages[0], /^activated: kind=null \(.*the query broke.*\)$/s);
  assert.deepEqual(messages.slice(1), [`launching: ${node} ${script}`]);
  const child = await sandbox.waitForReport();
  assert.deepEqual(child.argv, [node, script]);
});

test('where Windows has no share target classes, the query fails as not registered and the run launches', async () => {
  // The build's second prefix: prepared like the first, without the fake
  // Windows Runtime component, so RoGetActivationFactory finds no class.
  const barePrefix = path.join(repo, 'build', 'wineprefix-bare');
  assert.ok(fs.existsSync(path.join(barePrefix, 'drive_c')), `${barePrefix} is missing (scripts/test prepares it)`);
  const { script, node } = placeMailProgram();
  const report = path.join(sandbox.root, 'component-report.txt');
  const description = sandbox.describeActivation({ kind: 2, text: 'never read', reportFile: windowsPath(report) });
  const run = sandbox.runPellidor({
    PELLIDOR_WINEPREFIX: barePrefix,
    PELLIDOR_STANDIN_ACTIVATION: windowsPath(description),
    QUILLON_JS: script,
    NODE_EXE: node,
  });
  assert.equal(run.status, 0, run.stderr);
  const messages = sandbox.logMessages();
  // 0x80040154: class not registered. Wine and Windows word it differently.
  assert.match(messages[0],
    /^activated: kind=null \(RoGetActivationFactory\(Windows\.ApplicationModel\.AppInstance\): .+ \(2147746132\)\)$/);
  assert.deepEqual(messages.slice(1), [`launching: ${node} ${script}`]);
  const child = await sandbox.waitForReport();
  assert.deepEqual(child.argv, [node, script]);
  assert.ok(!fs.existsSync(report), 'the component was loaded after all');
});

// node takes a relative script path against its working folder, the data
// folder; pellidor tests it against its own current folder. The child gets
// the full path that was tested, and a file of the same relative name in the
// data folder is not what runs.
test('a relative QUILLON_JS reaches the child as the full path that was tested', async () => {
  const tested = windowsPath(sandbox.placeScript('rel/dravo.js'));
  fs.mkdirSync(path.join(sandbox.dataFolder, 'rel'), { recursive: true });
  fs.copyFileSync(fakeQuillon, path.join(sandbox.dataFolder, 'rel', 'dravo.js'));
  const node = windowsPath(sandbox.placeNode(nodeFolder));
  const run = sandbox.runPellidor({ QUILLON_JS: 'rel\\dravo.js', NODE_EXE: node });
  assert.equal(run.status, 0, run.stderr);
  assert.deepEqual(sandbox.logMessages(), ['activated: kind=Launch', `launching: ${node} ${tested}`]);
  const child = await sandbox.waitForReport();
  assert.deepEqual(child.argv, [node, tested]);
  assert.equal(child.cwd, windowsPath(sandbox.dataFolder));
});

// Finding node.exe and the launcher script on a real Windows file system, as
// the platform resolves paths. Each case lays out the sandbox (its root is
// pellidor's current folder, so relative paths are taken against it) and
// gives the environment; `node` and `script` are the paths the launching line
// must name, and the child must run with that script.
const lookups = [
  {
    name: 'NODE_EXE naming a folder is passed over and PATH decides',
    arrange: (s) => {
      s.placeNode('node as folder');
      s.placeNode('on path');
      return {
        env: { NODE_EXE: windowsPath(s.folder('node as folder')), WINEPATH: windowsPath(s.folder('on path')) },
        node: `${windowsPath(s.folder('on path'))}\\node.exe`,
      };
    },
  },
  {
    name: 'a relative NODE_EXE is taken against the current folder and used as written',
    arrange: (s) => {
      s.placeNode('rel', 'bin');
      s.placeNode('on path');
      return { env: { NODE_EXE: 'rel\\bin\\node.exe', WINEPATH: windowsPath(s.folder('on path')) }, node: 'rel\\bin\\node.exe' };
    },
  },
  {
    name: 'a quoted PATH piece names no folder and a later piece wins',
    arrange: (s) => {
      s.placeNode('quoted dir');
      s.placeNode('later dir');
      const quoted = `"${windowsPath(s.folder('quoted dir'))}"`;
      return {
        env: { WINEPATH: `${quoted};${windowsPath(s.folder('later dir'))}` },
        node: `${windowsPath(s.folder('later dir'))}\\node.exe`,
      };
    },
  },
  {
    name: 'white space around a PATH piece is trimmed, inner spaces stay',
    arrange: (s) => {
      s.placeNode('node  with spaces');
      return {
        env: { WINEPATH: ` \t ${windowsPath(s.folder('node  with spaces'))}\u00a0 ` },
        node: `${windowsPath(s.folder('node  with spaces'))}\\node.exe`,
      };
    },
  },
  {
    name: 'a relative PATH piece gives a relative node.exe path',
    arrange: (s) => {
      s.placeNode('relative piece');
      return { env: { WINEPATH: `;;relative piece` }, node: 'relative piece\\node.exe' };
    },
  },
  {
    name: 'a PATH piece of white space alone finds node.exe in the current folder',
    arrange: (s) => {
      s.placeNode();
      return { env: { WINEPATH: ' \t ' }, node: 'node.exe' };
    },
  },
  {
    name: 'without QUILLON_JS the script under the roaming folder is started',
    defaultScript: true,
    arrange: (s) => {
      const node = windowsPath(s.placeNode('node'));
      return { env: { NODE_EXE: node }, node };
    },
  },
  {
    name: 'QUILLON_JS naming a folder gives way to the script under the roaming folder',
    defaultScript: true,
    arrange: (s) => {
      const node = windowsPath(s.placeNode('node'));
      return { env: { QUILLON_JS: windowsPath(s.folder('a folder.js')), NODE_EXE: node }, node };
    },
  },
];

for (const { name, arrange, defaultScript } of lookups) {
  test(`finding: ${name}`, async () => {
    const defaultPath = path.join(
      sandbox.roamingFolder, 'npm', 'node_modules', '@larkmoor', 'quillon', 'bin', 'dravo.js');
    let script;
    if (defaultScript) {
      fs.mkdirSync(path.dirname(defaultPath), { recursive: true });
      fs.copyFileSync(fakeQuillon, defaultPath);
      script = windowsPath(defaultPath);
    } else {
      script = windowsPath(sandbox.placeScript('quillon/dravo.js'));
    }
    const { env, node } = arrange(sandbox);
    const run = sandbox.runPellidor({ ...(defaultScript ? {} : { QUILLON_JS: script }), ...env });
    assert.equal(run.status, 0, run.stderr);
    assert.deepEqual(sandbox.logMessages(), ['activated: kind=Launch', `launching: ${node} ${script}`]);
    const child = await sandbox.waitForReport();
    assert.equal(child.argv[1], script);
    const fullNode = path.win32.isAbsolute(node) ? node : `${windowsPath(sandbox.root)}\\${node}`;
    assert.equal(child.argv[0], fullNode);
  });
}
