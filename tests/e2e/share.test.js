// The whole hand-off: a share described to the fake Windows Runtime component goes through
// pellidor.exe under Wine into the staging folder and pending-share.json, and
// the tests' launcher script, started with --handoff by the real node.exe,
// checks every listed copy against the shared file.
'use strict';

const assert = require('assert/strict');
const crypto = require('crypto');
const fs = require('fs');
const path = require('path');
const { afterEach, beforeEach, test } = require('node:test');
const { Sandbox, sleep, startUnderWine, unixPath, windowsNode, windowsPath } = require('./harness');

let sandbox;
let mailProgram;
beforeEach(() => {
  sandbox = new Sandbox();
  mailProgram = {
    QUILLON_JS: windowsPath(sandbox.placeScript('quillon/dravo.js')),
    NODE_EXE: windowsPath(sandbox.placeNode('node')),
  };
});
afterEach(() => sandbox.remove());

const sha256 = (bytes) => crypto.createHash('sha256').update(bytes).digest('hex');

// A shared file: its bytes on disk, and the item that offers it.
function sharedFile(itemName, diskName, bytes) {
  const file = sandbox.file(`shared/${diskName}`, bytes);
  return { item: { name: itemName, file: windowsPath(file) }, bytes };
}

function runShare(description) {
  const run = sandbox.runPellidor({
    ...mailProgram,
    PELLIDOR_STANDIN_ACTIVATION: windowsPath(sandbox.describeActivation({ kind: 2, ...description })),
  });
  assert.equal(run.status, 0, run.stderr);
  return sandbox.logMessages();
}

const launchingLine = () => `launching: ${mailProgram.NODE_EXE} ${mailProgram.QUILLON_JS} --handoff`;

test('a share with text, link, files and a folder reaches the mail program', async () => {
  const files = [
    sharedFile('report.pdf', 'report.pdf', crypto.randomBytes(3 * 1024 * 1024 + 17)),
    sharedFile('empty.txt', 'empty.txt', Buffer.alloc(0)),
    sharedFile('a:b?<c>.txt', 'plain name.txt', Buffer.from('needs a safe name\n')),
    sharedFile('Ærø  notes 😀.md', 'notes.md', Buffer.from('# non-ASCII name\n')),
  ];
  const title = 'Trip  notes “2025” 😀';
  const text = 'line one\r\nline\ttwo "quoted" \\ back';
  const link = 'https://example.com/a/b?c=d#e';
  const items = [
    files[0].item, files[1].item, { name: 'a folder', folder: true }, files[2].item,
    { name: 'neither file nor folder', otherType: true }, files[3].item,
  ];
  const reportFile = path.join(sandbox.root, 'component-report.txt');

  const messages = runShare({ title, text, webLink: link, items, reportFile: windowsPath(reportFile) });
  assert.deepEqual(messages, [
    'activated: kind=ShareTarget',
    `share: title=${title.length}ch text=${text.length}ch url="${link}" files=${files.length}`,
    'pending-share.json written',
    launchingLine(),
  ]);

  const child = await sandbox.waitForReport();
  assert.deepEqual(child.argv.slice(1), [mailProgram.QUILLON_JS, '--handoff']);
  const { handoff } = child;
  assert.equal(handoff.error, undefined);
  assert.equal(handoff.parseError, undefined, handoff.text);
  assert.deepEqual(Object.keys(handoff.parsed), ['title', 'text', 'url', 'files', 'writtenAt']);
  assert.equal(handoff.parsed.title, title);
  assert.equal(handoff.parsed.text, text);
  assert.equal(handoff.parsed.url, link);
  assert.ok(Number.isInteger(handoff.parsed.writtenAt));

  // One entry per file, in item order, under its own shared name; each copy
  // where the record says, with the shared bytes.
  const entries = handoff.parsed.files;
  assert.deepEqual(entries.map((entry) => entry.name), files.map((file) => file.item.name));
  const stagingFolder = path.win32.dirname(entries[0].path);
  assert.match(
    stagingFolder,
    /^Z:\\.*\\\.quillon\\share-staging\\\d{8}_\d{6}-\d{4}$/,
    'the staging folder lies in the data folder');
  assert.equal(path.win32.dirname(stagingFolder), `${windowsPath(sandbox.dataFolder)}\\share-staging`);
  assert.equal(new Set(entries.map((entry) => entry.path.toLowerCase())).size, entries.length);
  entries.forEach((entry, i) => {
    assert.equal(path.win32.dirname(entry.path), stagingFolder);
    assert.equal(entry.size, files[i].bytes.length);
    assert.deepEqual(handoff.files[i], {
      exists: true,
      size: files[i].bytes.length,
      sha256: sha256(files[i].bytes),
    });
  });
  assert.equal(path.win32.basename(entries[0].path), 'report.pdf');
  assert.equal(path.win32.basename(entries[2].path), 'a_b__c_ (2).txt');
  // Windows was told the share started and completed, and pellidor let go
  // of every object it was given (the component counts them as it unloads).
  assert.equal(fs.readFileSync(reportFile, 'utf8'), 'ReportStarted\nReportCompleted\nlive objects: 0\n');
  // Nothing else was staged: the folder and the other item made nothing.
  assert.deepEqual(
    fs.readdirSync(unixPath(stagingFolder)).sort(),
    entries.map((entry) => path.win32.basename(entry.path)).sort());
});

test('two shared files with the same name keep both copies', async () => {
  const first = sharedFile('same.txt', 'first.txt', Buffer.from('first\n'));
  const second = sharedFile('same.txt', 'second.txt', Buffer.from('second, longer\n'));
  runShare({ title: 'T', items: [first.item, second.item] });

  const { handoff } = await sandbox.waitForReport();
  const entries = handoff.parsed.files;
  assert.deepEqual(entries.map((entry) => entry.name), ['same.txt', 'same.txt']);
  assert.notEqual(entries[0].path.toLowerCase(), entries[1].path.toLowerCase());
  assert.deepEqual(handoff.files.map((file) => file.sha256), [sha256(first.bytes), sha256(second.bytes)]);
});

// Each case is one share: the items' names (a string, or UTF-16 code units)
// and the file names of their copies, in order.
test('names Windows reads as devices or another place stay ordinary files in the staging folder', async () => {
  const loneHigh = { utf16: [97, 0xd800, 46, 116, 120, 116] };
  const cases = [
    [['.'], ['_']], [['..'], ['._']], [['CON'], ['_CON']], [['nul.txt'], ['_nul.txt']], [['COM1'], ['_COM1']],
    [['aux.tar.gz'], ['_aux.tar.gz']], [['a.'], ['a_']], [['b '], ['b_']],
    [['notes  '], ['notes _']], [['b . .'], ['b . _']], [['...'], ['.._']],
    [['x', 'notes  '], ['x', 'notes   (1)']], [['x', 'y', 'a. '], ['x', 'y (1)', 'a (2)._']],
    [[loneHigh], ['a_.txt']], [['ok.txt', loneHigh], ['ok.txt', 'a_ (1).txt']],
  ];
  // The name as the record gives it back: an unpaired surrogate as U+FFFD.
  const asRecorded = (name) =>
    typeof name === 'string' ? name : String.fromCharCode(...name.utf16).toWellFormed();
  for (const [sharedNames, stored] of cases) {
    const label = JSON.stringify(sharedNames);
    sandbox.remove();
    sandbox = new Sandbox();
    mailProgram.QUILLON_JS = windowsPath(sandbox.placeScript('quillon/dravo.js'));
    mailProgram.NODE_EXE = windowsPath(sandbox.placeNode('node'));
    const files = sharedNames.map((name, i) => sharedFile(name, `bytes${i}.bin`, Buffer.from(`bytes of ${i}\n`)));
    const messages = runShare({ items: files.map((file) => file.item) });
    assert.equal(messages[2], 'pending-share.json written', `${label}: ${messages[1]}`);

    const { handoff } = await sandbox.waitForReport();
    assert.deepEqual(handoff.parsed.files.map((entry) => entry.name), sharedNames.map(asRecorded), label);
    assert.deepEqual(handoff.parsed.files.map((entry) => path.win32.basename(entry.path)), stored, label);
    assert.deepEqual(
      handoff.files,
      files.map((file) => ({ exists: true, size: file.bytes.length, sha256: sha256(file.bytes) })),
      label);
    const staging = path.join(sandbox.dataFolder, 'share-staging');
    const [folder] = fs.readdirSync(staging);
    assert.deepEqual(fs.readdirSync(path.join(staging, folder)).sort(), [...stored].sort(), label);
    stored.forEach((name, i) =>
      assert.deepEqual(fs.readFileSync(path.join(staging, folder, name)), files[i].bytes, label));
  }
});

test('a name taken by an earlier file of the share gets the next number', async () => {
  const first = sharedFile('a (1).txt', 'first.txt', Buffer.from('first\n'));
  const second = sharedFile('a.txt', 'second.txt', Buffer.from('second\n'));
  runShare({ items: [first.item, second.item] });
  const { handoff } = await sandbox.waitForReport();
  const entries = handoff.parsed.files;
  assert.deepEqual(entries.map((entry) => path.win32.basename(entry.path)), ['a (1).txt', 'a (2).txt']);
  assert.deepEqual(handoff.files.map((file) => file.sha256), [sha256(first.bytes), sha256(second.bytes)]);
});

// Windows allows a path of 259 characters (the program declares no long-path
// support) and a name of 255; Wine has only the second. The second file's
// copy, 251 y's with " (1).txt", would cross both: its stem is cut to fit.
test('a copy whose path would be too long loses the end of its stem and keeps its number and extension', async () => {
  const short = sharedFile('short.txt', 'short.txt', Buffer.from('short\n'));
  const longName = `${'y'.repeat(251)}.txt`;
  const long = sharedFile(longName, 'long.txt', crypto.randomBytes(100000));
  const messages = runShare({ items: [short.item, long.item] });
  assert.deepEqual(messages.slice(1), ['share: title=0ch text=0ch url="" files=2', 'pending-share.json written', launchingLine()]);

  const { handoff } = await sandbox.waitForReport();
  const entries = handoff.parsed.files;
  assert.deepEqual(entries.map((entry) => entry.name), ['short.txt', longName]);
  const stagingFolder = path.win32.dirname(entries[0].path);
  assert.equal(path.win32.dirname(stagingFolder), `${windowsPath(sandbox.dataFolder)}\\share-staging`);
  // What the staging folder and its separator leave of the 259.
  const room = 259 - stagingFolder.length - 1;
  assert.ok(room > 8 && room < 255, `room ${room}`);
  assert.equal(entries[1].path, `${stagingFolder}\\${'y'.repeat(room - 8)} (1).txt`);
  assert.equal(entries[1].path.length, 259);
  assert.deepEqual(handoff.files, [short, long].map((file) => ({
    exists: true, size: file.bytes.length, sha256: sha256(file.bytes),
  })));
  assert.deepEqual(
    fs.readdirSync(unixPath(stagingFolder)).sort(),
    entries.map((entry) => path.win32.basename(entry.path)).sort());
});

test('a password in the link is hidden in the log but kept in the record', async () => {
  const link = 'https://user:secret@example.com/inbox';
  const messages = runShare({ title: '', text: '', webLink: link });
  assert.equal(messages[1], 'share: title=0ch text=0ch url="https://user:***@example.com/inbox" files=0');
  assert.ok(!sandbox.logText().includes('secret'));
  const { handoff } = await sandbox.waitForReport();
  assert.equal(handoff.parsed.url, link);
});

test('a shared file that cannot be opened fails the share but still launches', async () => {
  const readable = sharedFile('kept.txt', 'kept.txt', Buffer.from('copied before the failure\n'));
  const missing = { name: 'gone.txt', file: windowsPath(`${sandbox.root}/shared/gone.txt`) };
  const messages = runShare({ title: 'T', items: [readable.item, missing] });

  assert.equal(messages[0], 'activated: kind=ShareTarget');
  assert.match(messages[1], /^share handling FAILED: /);
  assert.ok(messages[1].includes('gone.txt'), messages[1]);
  assert.deepEqual(messages.slice(2), [launchingLine()]);

  const child = await sandbox.waitForReport();
  assert.deepEqual(child.argv.slice(1), [mailProgram.QUILLON_JS, '--handoff']);
  assert.match(child.handoff.error, /ENOENT/, 'no record was written');
  // The copy made before the failure stays.
  const staging = path.join(sandbox.dataFolder, 'share-staging');
  const [folder] = fs.readdirSync(staging);
  assert.deepEqual(fs.readdirSync(path.join(staging, folder)), ['kept.txt']);
});

test('a share whose operations have all finished before they are waited for goes through the same', async () => {
  // Windows then calls each completion handler inside put_Completed, on the
  // main thread, and the intake simply goes on there.
  const file = sharedFile('early.txt', 'early.txt', crypto.randomBytes(600 * 1024));
  const everything = ['GetTextAsync', 'GetWebLinkAsync', 'GetStorageItemsAsync', 'OpenReadAsync', 'ReadAsync'];
  const messages = runShare({ title: 'E', text: 'early', webLink: 'https://e.example/', items: [file.item],
    finishEarly: everything });
  assert.deepEqual(messages, [
    'activated: kind=ShareTarget',
    'share: title=1ch text=5ch url="https://e.example/" files=1',
    'pending-share.json written',
    launchingLine(),
  ]);
  const { handoff } = await sandbox.waitForReport();
  assert.equal(handoff.parsed.text, 'early');
  assert.deepEqual(handoff.files[0], { exists: true, size: file.bytes.length, sha256: sha256(file.bytes) });
});

test('a cancelled opening fails the share with a message naming the operation and the item', async () => {
  const kept = sharedFile('a.txt', 'a.txt', Buffer.from('copied\n'));
  const cancelled = sharedFile('b.txt', 'b.txt', Buffer.from('never copied\n'));
  const messages = runShare({ items: [kept.item, cancelled.item], cancel: ['OpenReadAsync:b.txt'] });
  assert.match(
    messages[1],
    /^share handling FAILED: pellidor::Failure: OpenReadAsync\(b\.txt\): The operation was canceled\.\n {2}at /);
  assert.deepEqual(messages.slice(2), [launchingLine()]);
  await sandbox.waitForReport();
});

// Another run holds the record's temporary file (a node.exe under Wine plays
// it). A holder that lets go soon after this run has reached the record is
// waited for, and the share goes through; one that holds on past the wait
// fails the share as any refusal does.
async function waitFor(condition, what) {
  const deadline = Date.now() + 60000;
  while (!condition()) {
    if (Date.now() > deadline) assert.fail(`waited 60 s for ${what}`);
    await sleep(20);
  }
}

for (const letsGo of [true, false]) {
  test(`a holder of the temporary file that ${letsGo ? 'lets go' : 'holds on'}: the share ${
    letsGo ? 'waits and goes through' : 'fails as any refusal does'}`, async () => {
    const temporary = path.join(sandbox.dataFolder, 'pending-share.json.tmp');
    fs.mkdirSync(sandbox.dataFolder, { recursive: true });
    fs.writeFileSync(temporary, 'the other run\'s record');
    const held = path.join(sandbox.root, 'held');
    const release = path.join(sandbox.root, 'release');
    const holder = startUnderWine(
      [windowsNode, windowsPath(path.join(__dirname, 'hold-file.js')), windowsPath(temporary), windowsPath(held),
        windowsPath(release)],
      sandbox.environment(), sandbox.root, 'holder');
    await waitFor(() => fs.existsSync(held), 'the holder to open the temporary file');

    const file = sharedFile('a.txt', 'a.txt', Buffer.from('shared\n'));
    const run = sandbox.startPellidor({
      ...mailProgram,
      PELLIDOR_STANDIN_ACTIVATION: windowsPath(sandbox.describeActivation({ kind: 2, title: 'T', items: [file.item] })),
    });
    if (letsGo) {
      // The summary line comes right before the record is written.
      await waitFor(() => sandbox.logMessages().some((m) => m.startsWith('share: ')), 'the summary line');
      await sleep(300);
      fs.writeFileSync(release, '');
    }
    assert.equal(await run.exited, 0);
    fs.writeFileSync(release, '');
    assert.equal(await holder.exited, 0);

    const messages = sandbox.logMessages();
    assert.equal(messages[1], 'share: title=1ch text=0ch url="" files=1');
    if (letsGo) {
      assert.deepEqual(messages.slice(2), ['pending-share.json written', launchingLine()]);
      const { handoff } = await sandbox.waitForReport();
      assert.equal(handoff.parsed.title, 'T');
      assert.deepEqual(handoff.files.map((f) => f.sha256), [sha256(file.bytes)]);
    } else {
      assert.match(
        messages[2],
        /^share handling FAILED: pellidor::Failure: CreateFileW\(Z:\\[^\n]*\\\.quillon\\pending-share\.json\.tmp\): [^\n]* \(32\)\n/);
      assert.deepEqual(messages.slice(3), [launchingLine()]);
      const { handoff } = await sandbox.waitForReport();
      assert.match(handoff.error, /ENOENT/, 'no record was written');
      assert.equal(fs.readFileSync(temporary, 'utf8'), 'the other run\'s record');
    }
  });
}
