// The browser tests' side of the end-to-end tests: each scenario goes through the wizard page in
// Chromium as a user would, against the setup program under Wine and the service double, and
// checks what the page shows. The end-to-end test program prepares the machine and the program,
// runs one scenario and then checks the machine.
//   node scenarios.mjs <scenario> <wizard URL> <screenshot folder>
// Ends with status 0 when every check held; prints what failed otherwise.
import assert from 'node:assert/strict';
import { rmSync } from 'node:fs';

import { Wizard } from './lib/wizard.mjs';

const CONTROL = process.env.QUELVAR_SERVICE_CONTROL || 'http://127.0.0.1:7480/_control';
const EMAIL = 'ana@example.com';
const PASSWORD = 'senha-de-teste';
const LOG_PATH = 'C:\\ProgramData\\Quelvar\\setup.log';

// The service double's failure behaviours, switched while the page is open.
async function behave(behaviour) {
  const answer = await fetch(`${CONTROL}/behaviour`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify(behaviour),
  });
  assert.equal(answer.status, 200, `the service double refused ${JSON.stringify(behaviour)}`);
}

// Opens the page and connects; the view the program's state leads to.
async function openAndConnect(wizard, url) {
  assert.equal(await wizard.open(url), 'view-intro');
  // The address carried the token: it is gone from the address bar as soon as the page runs.
  const address = new URL(wizard.page.url());
  assert.equal(address.search, '', `the address still holds its query: ${address}`);
  assert.equal(address.pathname, '/setup');
  await wizard.screenshot('intro');
  return wizard.connect();
}

// What a keyboard or screen-reader user relies on in the view on screen: focus on its heading
// after the change of view, and a label for every control.
async function assertAccessible(wizard) {
  const problems = await wizard.page.evaluate(() => {
    const view = [...document.querySelectorAll('.view')].find((v) => !v.hidden);
    const found = [];
    if (document.activeElement !== view.querySelector('h1')) {
      found.push(`focus is on ${document.activeElement?.outerHTML.slice(0, 80)}, not the heading`);
    }
    for (const control of view.querySelectorAll('input, button, select, textarea')) {
      const name = control.labels?.length ? [...control.labels].map((l) => l.textContent).join(' ')
        : control.getAttribute('aria-label') || (control.tagName === 'BUTTON' ? control.textContent : '');
      if (!name.trim()) found.push(`no label: ${control.outerHTML.slice(0, 80)}`);
    }
    return found;
  });
  assert.deepEqual(problems, [], await wizard.view());
}

async function signInAndChoose(wizard) {
  assert.equal(await wizard.signIn(EMAIL, PASSWORD), 'view-config', await wizard.accountError());
  await assertAccessible(wizard);
  // The drives come from the program: C: is offered and preselected with a reservation.
  const rows = await wizard.driveRows();
  const c = rows.find((row) => row.letter === 'C');
  assert.ok(c, `no drive C: among ${JSON.stringify(rows)}`);
  assert.equal(c.checked, true);
  assert.equal(c.gb, '50');
  assert.match(c.info, /GB livres de .*GB/);
  await wizard.choose({ name: 'Estação da Ana', mode: 'flex', drives: { C: 20 } });
  // The hardware arrives on its own; the summary repeats what it showed.
  await wizard.page.waitForFunction(() => document.getElementById('hw-cpu').textContent !== '—');
}

async function reviewAndInstall(wizard) {
  assert.equal(await wizard.review(), 'view-summary');
  const summary = await wizard.pairs('#summary');
  assert.equal(summary['Nome da máquina'], 'Estação da Ana');
  assert.equal(summary['Modo de uso'], 'Flex');
  assert.equal(summary['Espaço reservado'], 'C: 20 GB');
  assert.notEqual(summary.Processador, '—');
  await wizard.screenshot('summary');
  await wizard.page.getByRole('button', { name: 'Instalar', exact: true }).click();
}

// Follows an operation to its end, with a screenshot while it runs and one of the end.
async function follow(wizard, name) {
  let shot = false;
  const end = await wizard.follow({
    onStep: () => {
      shot = true;
    },
  });
  if (!shot) throw new Error('the step list never showed a step');
  await wizard.screenshot(`${name}-${end === 'view-success' ? 'success' : 'failure'}`);
  return end;
}

const INSTALL_STEPS = [
  'Conta autenticada',
  'Host registrado',
  'Diretorios criados',
  'Configuracao salva',
  'Binarios baixados',
  'Inicializacao configurada',
  'Agente iniciado e verificado',
  'Maquina conectada a rede Quelvar',
];

function assertStepsInclude(steps, expected) {
  const labels = steps.map((step) => step.label);
  for (const text of expected) {
    assert.ok(labels.some((label) => label.includes(text)), `no step "${text}" in ${JSON.stringify(labels)}`);
  }
}

const scenarios = {
  // From the first screen to a connected host, a screenshot of every screen on the way.
  async install(wizard, url) {
    assert.equal(await openAndConnect(wizard, url), 'view-account');
    await assertAccessible(wizard);
    await wizard.screenshot('account');
    await signInAndChoose(wizard);
    await wizard.screenshot('config');
    await reviewAndInstall(wizard);
    await wizard.waitForView('view-progress');
    // One look at the steps while they run.
    await wizard.page.locator('#steps > li').first().waitFor();
    await wizard.screenshot('progress');
    assert.equal(await follow(wizard, 'install'), 'view-success');
    assert.match(await wizard.text('#success-text'), /instalado/);
    assert.match(await wizard.text('#view-success'), /programa de instalação já foi fechado/);
    const steps = await wizard.steps('#success-steps');
    assertStepsInclude(steps, INSTALL_STEPS);
    assert.deepEqual(steps.filter((s) => s.kind === 'failed'), []);
  },

  // The service refuses: its own message is shown and the user stays on the form, and the same
  // page then logs in. Drive C: holds a Dropbox folder here: it is flagged, and not chosen.
  async 'refused-login'(wizard, url) {
    assert.equal(await openAndConnect(wizard, url), 'view-account');
    await behave({ login: 'refuse' });
    assert.equal(await wizard.signIn(EMAIL, PASSWORD), 'view-account');
    assert.equal(await wizard.accountError(), 'E-mail ou senha incorretos');
    await wizard.screenshot('refused');
    // Creating an account that exists: the service's message for that.
    assert.equal(await wizard.signIn(EMAIL, 'outra-senha', { register: true }), 'view-account');
    assert.equal(await wizard.accountError(), 'E-mail ja cadastrado');
    await wizard.screenshot('register-refused');
    await behave({ login: 'ok' });
    await wizard.page.getByLabel('Entrar').check();
    assert.equal(await wizard.signIn(EMAIL, PASSWORD, { byKeyboard: true }), 'view-config');
    const c = (await wizard.driveRows()).find((row) => row.letter === 'C');
    assert.ok(c && c.cloud && !c.checked, JSON.stringify(c));
    assert.match(c.info, /Nuvem/);
    // Nothing chosen: the page asks for a drive instead of going on.
    assert.equal(await wizard.review(), 'view-config');
    assert.equal(await wizard.text('#drives-error'), 'Escolha ao menos uma unidade.');
    await wizard.screenshot('cloud-drive');
  },

  // An install that fails shows why, and the failure view's button installs again.
  async 'failed-install'(wizard, url) {
    assert.equal(await openAndConnect(wizard, url), 'view-account');
    await signInAndChoose(wizard);
    await behave({ download: { agent: 'unsigned' } });
    await reviewAndInstall(wizard);
    assert.equal(await follow(wizard, 'install'), 'view-failure');
    const failure = await wizard.failure();
    assert.equal(failure.reason, 'Falha ao baixar QuelvarAgent.exe');
    assert.match(failure.detail, /o arquivo nao tem assinatura digital/);
    assert.equal(failure.log, LOG_PATH);
    assert.ok(failure.repair && /^https?:\/\//.test(failure.repair), `repair link: ${failure.repair}`);
    const steps = await wizard.steps('#failure-steps');
    assert.equal(steps.at(-1).kind, 'failed', JSON.stringify(steps));
    assert.equal(steps.at(-1).label, 'Baixando binarios...');

    await behave({ download: { agent: 'ok' } });
    await wizard.page.getByRole('button', { name: 'Instalar novamente' }).click();
    assert.equal(await follow(wizard, 'again'), 'view-success');
    assertStepsInclude(await wizard.steps('#success-steps'), INSTALL_STEPS);
  },

  // An installed host: what is there, and the update.
  async update(wizard, url) {
    assert.equal(await openAndConnect(wizard, url), 'view-manage');
    await assertAccessible(wizard);
    const existing = await wizard.pairs('#existing');
    assert.equal(existing['Máquina'], 'Estação da Ana');
    assert.equal(existing['Modo de uso'], 'Flex');
    assert.equal(existing['Versão'], '2.0.9');
    assert.equal(existing['Espaço reservado'], '20 GB');
    for (const name of ['Tentar iniciar novamente', 'Atualizar', 'Desinstalar']) {
      assert.ok(await wizard.page.getByRole('button', { name, exact: true }).isVisible(), name);
    }
    await wizard.screenshot('manage');
    await wizard.page.getByRole('button', { name: 'Atualizar', exact: true }).click();
    assert.equal(await follow(wizard, 'update'), 'view-success');
    assert.match(await wizard.text('#success-text'), /atualizado/);
  },

  // An installed host removed; the removal asks first.
  async uninstall(wizard, url) {
    assert.equal(await openAndConnect(wizard, url), 'view-manage');
    const uninstall = wizard.page.getByRole('button', { name: 'Desinstalar', exact: true });
    const confirm = wizard.page.getByRole('button', { name: 'Sim, desinstalar' });
    await uninstall.click();
    assert.ok(await confirm.isVisible());
    await wizard.screenshot('confirm');
    await wizard.page.getByRole('button', { name: 'Cancelar' }).click();
    assert.ok(!(await confirm.isVisible()), 'the question stayed after Cancelar');
    await uninstall.click();
    await confirm.click();
    assert.equal(await follow(wizard, 'uninstall'), 'view-success');
    assert.match(await wizard.text('#success-text'), /removido/);
    assertStepsInclude(await wizard.steps('#success-steps'), [
      'Encerrando processos', 'Removendo inicializacao automatica', 'Removendo arquivos',
    ]);
  },

  // No program behind the address: the page says what to do and offers to try again.
  async unreachable(wizard, url) {
    assert.equal(await openAndConnect(wizard, url), 'view-unreachable');
    assert.match(await wizard.text('#view-unreachable'), /Configurações do site/);
    assert.ok(await wizard.page.getByRole('button', { name: 'Tentar novamente' }).isVisible());
    await wizard.screenshot('unreachable');
  },

  // As on the real site: the browser asks before the page may talk to this computer. Refused,
  // the page says how to allow it; allowed, the same page goes on.
  async 'local-network'(wizard, url) {
    assert.equal(await openAndConnect(wizard, url), 'view-unreachable');
    assert.match(await wizard.text('#view-unreachable'), /Acesso à rede local/);
    await wizard.screenshot('blocked');
    // The browser's own note on the refusal is expected here; the page logs nothing of its own.
    wizard.consoleErrors = wizard.consoleErrors.filter((text) => !/address space/.test(text));
    await wizard.context.grantPermissions(['local-network-access'], { origin: new URL(url).origin });
    await wizard.page.getByRole('button', { name: 'Tentar novamente' }).click();
    assert.equal(await wizard.waitForView(['view-account', 'view-unreachable']), 'view-account');
  },

  // An address without a usable token: nothing is called.
  async 'no-link'(wizard, url) {
    assert.equal(await wizard.open(url), 'view-no-link');
    await wizard.screenshot('no-link');
  },
};

const [name, url, artifacts] = process.argv.slice(2);
if (!scenarios[name] || !url || !artifacts) {
  console.error(`usage: scenarios.mjs <${Object.keys(scenarios).join('|')}> <url> <screenshot folder>`);
  process.exit(2);
}
rmSync(artifacts, { recursive: true, force: true });
const wizard = await Wizard.launch({
  artifacts,
  publicSite: name === 'local-network' ? new URL(url).origin : null,
});
let failed = false;
try {
  await scenarios[name](wizard, url);
  assert.deepEqual(wizard.consoleErrors, [], 'the page logged errors');
  // The token came in the page's own address and goes nowhere in a URL or a Referer after it.
  const token = new URL(url).searchParams.get('token');
  const [opening, ...others] = wizard.requests;
  assert.equal(opening.url, url);
  for (const request of others) {
    assert.ok(!token || !request.url.includes(token), `the token is in ${request.url}`);
    assert.equal(request.referer, null, `${request.url} was sent the Referer ${request.referer}`);
  }
} catch (error) {
  failed = true;
  console.error(error.stack || String(error));
  await wizard.screenshot('at-failure').catch(() => {});
} finally {
  await wizard.close();
}
for (const shot of wizard.shots) console.log(`screenshot: ${shot}`);
process.exit(failed ? 1 : 0);
