// Drives the wizard page in the system's Chromium, as a user would: it clicks what a user sees
// and reads what the page shows. Shared by the browser tests and by the demo.
import { mkdtempSync, mkdirSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';

import { chromium } from 'playwright-core';

// The browser is Debian's; nothing here ever downloads one. Background networking off: this
// machine has no way out, and Chromium would otherwise keep trying to reach Google.
const CHROMIUM = process.env.QUELVAR_CHROMIUM || '/usr/bin/chromium';
const CHROMIUM_FLAGS = [
  '--headless',
  '--no-sandbox',
  '--disable-gpu',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
];

const VIEWS = [
  'view-no-link', 'view-intro', 'view-connecting', 'view-unreachable', 'view-session',
  'view-account', 'view-config', 'view-summary', 'view-manage', 'view-progress',
  'view-failure', 'view-success',
];

export class Wizard {
  // artifacts: a folder for screenshots (numbered in the order taken), or null for none.
  // publicSite: the browser takes the site's origin (a loopback one in the tests) for a public
  // web site, as the real site is, so that its calls to this computer need the user's leave.
  static async launch({ artifacts = null, publicSite = null } = {}) {
    const profile = mkdtempSync(path.join(tmpdir(), 'quelvar-chromium-'));
    const args = [...CHROMIUM_FLAGS];
    if (publicSite) args.push(`--ip-address-space-overrides=${new URL(publicSite).host}=public`);
    const context = await chromium.launchPersistentContext(profile, {
      executablePath: CHROMIUM,
      headless: true,
      args,
      viewport: { width: 1024, height: 800 },
      locale: 'pt-BR',
    });
    const page = context.pages()[0] ?? (await context.newPage());
    if (artifacts) mkdirSync(artifacts, { recursive: true });
    return new Wizard(context, page, profile, artifacts);
  }

  constructor(context, page, profile, artifacts) {
    this.context = context;
    this.page = page;
    this.profile = profile;
    this.artifacts = artifacts;
    this.shots = [];
    this.consoleErrors = [];
    // Uncaught errors and the page's own error messages; the browser's notes on refused or
    // failed requests are what some tests provoke.
    page.on('console', (message) => {
      if (message.type() === 'error' && !message.text().startsWith('Failed to load resource')) {
        this.consoleErrors.push(message.text());
      }
    });
    page.on('pageerror', (error) => this.consoleErrors.push(String(error)));
    // Every request the page makes, for the checks that the token travels nowhere but where
    // it must.
    this.requests = [];
    page.on('request', (request) => {
      this.requests.push({ url: request.url(), referer: request.headers().referer || null });
    });
    // The page asks before it is left while it still holds the token; a test leaving is fine.
    page.on('dialog', (dialog) => dialog.accept());
  }

  async close() {
    await this.context.close().catch(() => {});
    rmSync(this.profile, { recursive: true, force: true });
  }

  // ---- looking ----

  async view() {
    for (const id of VIEWS) {
      if (await this.page.locator(`#${id}`).isVisible()) return id;
    }
    return null;
  }

  async waitForView(ids, timeout = 30_000) {
    const wanted = Array.isArray(ids) ? ids : [ids];
    const selector = wanted.map((id) => `#${id}:not([hidden])`).join(', ');
    await this.page.locator(selector).first().waitFor({ state: 'visible', timeout });
    return this.view();
  }

  async text(selector) {
    return (await this.page.locator(selector).innerText()).trim();
  }

  // The definition list under `selector` as an object: term → value.
  async pairs(selector) {
    return this.page.locator(selector).evaluate((list) => {
      const result = {};
      for (const dt of list.querySelectorAll('dt')) {
        const dd = dt.nextElementSibling;
        result[dt.textContent.trim()] = dd ? dd.textContent.trim() : '';
      }
      return result;
    });
  }

  // The steps of a step list, each {kind, label}.
  async steps(selector = '#steps') {
    return this.page.locator(`${selector} > li`).evaluateAll((items) =>
      items.map((li) => ({
        kind: ['running', 'done', 'warning', 'failed'].find((k) => li.classList.contains(k)) ?? '',
        label: li.querySelector('.label')?.textContent ?? '',
      })));
  }

  async screenshot(name) {
    if (!this.artifacts) return null;
    const file = path.join(this.artifacts, `${String(this.shots.length + 1).padStart(2, '0')}-${name}.png`);
    await this.page.screenshot({ path: file, fullPage: true });
    this.shots.push(file);
    return file;
  }

  // ---- acting ----

  async open(url) {
    await this.page.goto(url);
    return this.waitForView(['view-intro', 'view-no-link']);
  }

  // From the introduction to whatever the program's state leads to.
  async connect() {
    await this.page.getByRole('button', { name: 'Continuar' }).click();
    return this.waitForView(['view-account', 'view-manage', 'view-unreachable', 'view-session']);
  }

  // Logs in (or registers); the view that follows: the choices, or the account form again
  // with the service's message.
  // byKeyboard: the form is sent with Enter from the password field instead of a click.
  async signIn(email, password, { register = false, byKeyboard = false } = {}) {
    if (register) await this.page.getByLabel('Criar conta').check();
    await this.page.getByLabel('E-mail').fill(email);
    await this.page.getByLabel('Senha').fill(password);
    if (byKeyboard) {
      await this.page.getByLabel('Senha').press('Enter');
    } else {
      await this.page.locator('#btn-account').click();
    }
    // The button is disabled while the call runs and enabled again when it has an answer.
    await this.page.waitForFunction(() => {
      const b = document.getElementById('btn-account');
      return !b.disabled && (document.getElementById('view-account').hidden ||
        document.getElementById('account-error').textContent.trim() !== '');
    }, null, { timeout: 90_000 });
    return this.view();
  }

  async accountError() {
    return this.text('#account-error');
  }

  // Fills in the choices. drives: {letter: gb} for the drives to use (others are unchecked);
  // without it the page's preselection stays.
  async choose({ name = null, mode = null, drives = null } = {}) {
    if (name !== null) await this.page.getByLabel('Nome da máquina').fill(name);
    if (mode !== null) await this.page.locator(`input[name="mode"][value="${mode}"]`).check();
    if (drives !== null) {
      const rows = this.page.locator('#drive-list .drive');
      for (let i = 0; i < (await rows.count()); i++) {
        const letter = (await rows.nth(i).locator('label strong').innerText()).replace(':', '');
        const check = rows.nth(i).locator('input[type="checkbox"]');
        if (letter in drives) {
          await check.check();
          await rows.nth(i).locator('input[type="number"]').fill(String(drives[letter]));
        } else {
          await check.uncheck();
        }
      }
    }
  }

  async driveRows() {
    return this.page.locator('#drive-list .drive').evaluateAll((rows) =>
      rows.map((row) => ({
        letter: row.querySelector('label strong')?.textContent.replace(':', '') ?? '',
        checked: row.querySelector('input[type="checkbox"]').checked,
        gb: row.querySelector('input[type="number"]').value,
        cloud: row.classList.contains('cloud'),
        info: row.querySelector('.drive-info')?.textContent ?? '',
      })));
  }

  async review() {
    await this.page.getByRole('button', { name: 'Revisar' }).click();
    return this.waitForView(['view-summary', 'view-config']);
  }

  async clickAndFollow(buttonName) {
    await this.page.getByRole('button', { name: buttonName, exact: true }).click();
    return this.follow();
  }

  // Waits for the operation that was started to end on the success or the failure view. Each
  // change of the step list goes to onStep(step) while it runs: {kind, label}.
  async follow({ onStep = null, timeout = 240_000 } = {}) {
    const seen = new Map();
    const deadline = Date.now() + timeout;
    for (;;) {
      const view = await this.view();
      if (onStep && (view === 'view-progress' || view === 'view-success' || view === 'view-failure')) {
        const list = view === 'view-progress' ? '#steps' : view === 'view-success' ? '#success-steps' : '#failure-steps';
        const steps = await this.steps(list);
        steps.forEach((step, index) => {
          const key = `${step.kind}|${step.label}`;
          if (seen.get(index) !== key) {
            seen.set(index, key);
            onStep(step);
          }
        });
      }
      if (view === 'view-success' || view === 'view-failure') return view;
      if (Date.now() > deadline) throw new Error(`the operation did not end in time (view ${view})`);
      await this.page.waitForTimeout(150);
    }
  }

  async failure() {
    return {
      reason: await this.text('#failure-reason'),
      detail: await this.text('#failure-detail'),
      log: await this.text('#failure-log'),
      repair: (await this.page.locator('#failure-repair').isVisible())
        ? await this.page.locator('#failure-repair-link').getAttribute('href')
        : null,
    };
  }
}
