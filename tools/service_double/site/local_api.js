// The setup program's local API, as the page calls it: the token in its header on every call,
// no credentials, no referrer, nothing cached.
import { EventStreamParser } from './progress_stream.js';

// The program refused the token: it was restarted, and this page's address is stale.
export class SessionRefused extends Error {}

export function connectTo({ base, token }) {
  const common = { cache: 'no-store', credentials: 'omit', referrerPolicy: 'no-referrer' };

  // One JSON call; {status, ok, data} with the answer parsed (null when it is not JSON).
  async function call(path, { method = 'GET', body } = {}) {
    const headers = { 'X-Setup-Token': token };
    const init = { ...common, method, headers };
    if (body !== undefined) {
      headers['Content-Type'] = 'application/json';
      init.body = JSON.stringify(body);
    }
    const response = await fetch(base + path, init);
    const text = await response.text();
    let data = null;
    try {
      data = text ? JSON.parse(text) : null;
    } catch {
      data = null;
    }
    // The program's own refusal is plain text; a refusal relayed from the service is JSON.
    if (response.status === 401 && !(data && typeof data.error === 'string')) {
      throw new SessionRefused();
    }
    return { status: response.status, ok: response.ok, data };
  }

  // Whether the program answers at all (no token needed).
  async function health() {
    const response = await fetch(`${base}/health`, common);
    if (!response.ok) throw new Error(`status ${response.status}`);
  }

  // Starts a long operation and hands each message of its progress stream to onMessage as it
  // arrives. Resolves when the program closes the stream.
  async function follow(path, onMessage) {
    const response = await fetch(base + path, {
      ...common,
      method: 'POST',
      headers: { 'X-Setup-Token': token },
    });
    if (response.status === 401) throw new SessionRefused();
    if (!response.ok || !response.body) throw new Error(`status ${response.status}`);

    const reader = response.body.pipeThrough(new TextDecoderStream()).getReader();
    const parser = new EventStreamParser();
    for (;;) {
      const { value, done } = await reader.read();
      if (done) break;
      parser.push(value).forEach(onMessage);
    }
    parser.end().forEach(onMessage);
  }

  return { call, health, follow };
}
