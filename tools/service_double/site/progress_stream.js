// Reading the setup program's progress stream: its framing (server-sent events, one "data: "
// line per message) and what each message means for the page. No DOM here, so that it can be
// tested on its own.

// Splits the stream's text into messages as it arrives, in chunks cut anywhere.
export class EventStreamParser {
  #buffer = '';

  // Takes the next piece of decoded text; the messages it completed, in order.
  push(text) {
    this.#buffer += text;
    return this.#take(false);
  }

  // The stream has ended: a last event without its closing blank line still counts.
  end() {
    return this.#take(true);
  }

  #take(final) {
    // Line ends may be CR LF or CR; a CR at the very end may be the first half of a CR LF.
    const cut = !final && this.#buffer.endsWith('\r') ? this.#buffer.length - 1 : this.#buffer.length;
    let text = this.#buffer.slice(0, cut).replace(/\r\n?/g, '\n');
    const rest = this.#buffer.slice(cut);
    const messages = [];
    let end;
    while ((end = text.indexOf('\n\n')) !== -1 || (final && text.trim())) {
      const block = end === -1 ? text : text.slice(0, end);
      text = end === -1 ? '' : text.slice(end + 2);
      const data = block
        .split('\n')
        .filter((line) => line.startsWith('data:'))
        .map((line) => line.slice(5).replace(/^ /, ''));
      if (data.length) messages.push(data.join('\n'));
    }
    this.#buffer = text + rest;
    return messages;
  }
}

// What one message means:
//   {type: 'complete', operation: 'install' | 'update' | 'uninstall' | null}
//   {type: 'failed', report: {...}}      the failure report, parsed (its text as detail if it
//                                        is not JSON)
//   {type: 'error', text}                "ERRO: ..." — the reason of the failure that follows
//   {type: 'done', text, warning}        "DONE: ..." closes the running step ("DONE: Aviso: ..."
//                                        closes it with a warning)
//   {type: 'warning', text}              "AVISO: ..." stands on its own
//   {type: 'step', text}                 any other line opens a step
//   null                                 a blank message
export function classifyMessage(message) {
  const text = String(message);
  const after = (prefix) => text.slice(prefix.length).trim();
  if (text === 'COMPLETE') return { type: 'complete', operation: null };
  if (text === 'COMPLETE_UPDATE') return { type: 'complete', operation: 'update' };
  if (text === 'COMPLETE_UNINSTALL') return { type: 'complete', operation: 'uninstall' };
  if (text.startsWith('FAILED:')) return { type: 'failed', report: parseReport(text.slice(7)) };
  if (text.startsWith('ERRO:')) return { type: 'error', text: after('ERRO:') };
  if (text.startsWith('DONE: Aviso:')) return { type: 'done', text: after('DONE: Aviso:'), warning: true };
  if (text.startsWith('DONE:')) return { type: 'done', text: after('DONE:'), warning: false };
  if (text.startsWith('AVISO:')) return { type: 'warning', text: after('AVISO:') };
  if (!text.trim()) return null;
  return { type: 'step', text: text.trim() };
}

function parseReport(json) {
  try {
    const report = JSON.parse(json);
    if (report && typeof report === 'object' && !Array.isArray(report)) return report;
  } catch {
    // shown as it came
  }
  return { detail: json };
}
