// The wizard page's logic without a browser: reading the progress stream, and the sizes and
// versions it shows. Run with `node --test`.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { classifyMessage, EventStreamParser } from '../../tools/service_double/site/progress_stream.js';
import { driveGB, formatGB, newerVersion } from '../../tools/service_double/site/quantities.js';

// Feeds `text` cut at every possible place into two pieces and at every character: each way
// must give the same messages.
function messagesOf(text) {
  const whole = new EventStreamParser();
  const expected = [...whole.push(text), ...whole.end()];
  for (let cut = 0; cut <= text.length; cut++) {
    const parser = new EventStreamParser();
    const got = [...parser.push(text.slice(0, cut)), ...parser.push(text.slice(cut)), ...parser.end()];
    assert.deepEqual(got, expected, `cut at ${cut}`);
  }
  const single = new EventStreamParser();
  const got = [...text].flatMap((c) => single.push(c)).concat(single.end());
  assert.deepEqual(got, expected, 'one character at a time');
  return expected;
}

test('the stream splits into messages however it is cut', () => {
  const cases = [
    ['data: Autenticando conta...\n\ndata: DONE: Conta autenticada\n\n',
      ['Autenticando conta...', 'DONE: Conta autenticada']],
    // CR LF and CR line ends; a CR LF split between two pieces is one line end.
    ['data: um\r\n\r\ndata: dois\r\rdata: tres\r\n\r\n', ['um', 'dois', 'tres']],
    ['data: a\r\ndata: b\r\n\r\n', ['a\nb']],
    // A last event without its blank line still counts when the stream ends.
    ['data: COMPLETE\n\ndata: FAILED:{"reason":"x"}\n', ['COMPLETE', 'FAILED:{"reason":"x"}']],
    // Only the one blank after "data:" belongs to the framing; other fields are ignored.
    ['data:  dois espacos\nid: 7\n\n: comentario\n\ndata:sem espaco\n\n', [' dois espacos', 'sem espaco']],
    // Several data lines make one message; multi-byte text passes whole.
    ['data: Velocidade: 10 Mbps\ndata: ação\n\n', ['Velocidade: 10 Mbps\nação']],
  ];
  for (const [text, expected] of cases) assert.deepEqual(messagesOf(text), expected, JSON.stringify(text));
});

test('each message of the program has its meaning', () => {
  const cases = [
    ['Baixando binarios...', { type: 'step', text: 'Baixando binarios...' }],
    ['DONE: Binarios baixados', { type: 'done', text: 'Binarios baixados', warning: false }],
    ['DONE: Aviso: Watchdog nao baixado', { type: 'done', text: 'Watchdog nao baixado', warning: true }],
    ['AVISO: algo', { type: 'warning', text: 'algo' }],
    ['ERRO: Falha ao baixar QuelvarAgent.exe', { type: 'error', text: 'Falha ao baixar QuelvarAgent.exe' }],
    ['COMPLETE', { type: 'complete', operation: null }],
    ['COMPLETE_UPDATE', { type: 'complete', operation: 'update' }],
    ['COMPLETE_UNINSTALL', { type: 'complete', operation: 'uninstall' }],
    // Only the exact words end an operation.
    ['COMPLETE!', { type: 'step', text: 'COMPLETE!' }],
    ['FAILED:{"detail":"d","log":"C:\\\\l","reason":"r","repair_url":"https://x/reparo"}',
      { type: 'failed', report: { detail: 'd', log: 'C:\\l', reason: 'r', repair_url: 'https://x/reparo' } }],
    // A report that is not a JSON object is still a failure, shown as its text.
    ['FAILED:nao e json', { type: 'failed', report: { detail: 'nao e json' } }],
    ['FAILED:[1]', { type: 'failed', report: { detail: '[1]' } }],
    ['   ', null],
  ];
  for (const [message, expected] of cases) assert.deepEqual(classifyMessage(message), expected, message);
});

test('drive sizes become decimal gigabytes, never overstated', () => {
  assert.equal(driveGB(465.8), 500.1); // 500,152,... bytes
  assert.equal(driveGB(0.3), 0.3);
  assert.equal(driveGB(1), 1); // 1.0737 GB, rounded down
  assert.ok(Number.isNaN(driveGB(undefined)));
  assert.ok(Number.isNaN(driveGB(null)));
  assert.ok(Number.isNaN(driveGB('x')));
  assert.equal(formatGB(1234.5), '1.234,5 GB');
  assert.equal(formatGB(20), '20 GB');
  assert.equal(formatGB(NaN), '—');
  assert.equal(formatGB(undefined), '—');
});

test('an update is offered only for a newer version', () => {
  const cases = [
    ['2.0.9', '2.0.9', false],
    ['2.0.10', '2.0.9', true],
    ['2.0.9', '2.0.10', false],
    ['2.1', '2.0.9', true],
    ['2.0.9', '2.0.9.0', false],
    ['2.0.9', '', true], // the installed version is unknown
    ['2.0.9', 'dev', true],
    ['', '2.0.9', false],
    [undefined, '2.0.9', false],
  ];
  for (const [candidate, installed, expected] of cases) {
    assert.equal(newerVersion(candidate, installed), expected, `${candidate} over ${installed}`);
  }
});
