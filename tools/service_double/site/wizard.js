// The setup wizard. It talks to the setup program running on this computer through the local
// API at http://127.0.0.1:<port>, whose address and one-time token arrive in this page's query.
// The token lives in this module's memory only: it is taken out of the address bar and history
// at once, and travels in a header, never in a URL.

import { connectTo, SessionRefused } from './local_api.js';
import { classifyMessage } from './progress_stream.js';
import { BYTES_PER_GB, driveGB, formatGB, newerVersion } from './quantities.js';
import { StepList } from './step_list.js';

const TOKEN_PATTERN = /^[0-9a-f]{64}$/i;
const DEFAULT_RESERVE_GB = 50;

// ---------------------------------------------------------------------------------------------
// The address: read once, then erased.

function takeLaunchParameters() {
  const query = new URLSearchParams(window.location.search);
  const portText = query.get('port') ?? '';
  const token = query.get('token') ?? '';
  // Whatever the query held, it must not stay in the address bar, the history or a bookmark.
  if (window.location.search || window.location.hash) {
    window.history.replaceState(null, '', window.location.pathname);
  }
  const port = /^[0-9]{1,5}$/.test(portText) ? Number(portText) : 0;
  if (port < 1 || port > 65535 || !TOKEN_PATTERN.test(token)) return null;
  return { base: `http://127.0.0.1:${port}`, token };
}

const launch = takeLaunchParameters();
const program = launch ? connectTo(launch) : null;

// ---------------------------------------------------------------------------------------------
// Small helpers for the page.

const $ = (id) => document.getElementById(id);

function showView(id) {
  for (const view of document.querySelectorAll('.view')) view.hidden = view.id !== id;
  // Moving focus to the heading tells screen readers that the page changed, and puts keyboard
  // users at the top of the new content.
  const heading = $(id).querySelector('h1');
  if (heading) heading.focus();
}

function setText(id, text) {
  $(id).textContent = text;
}

function appendPair(list, term, value) {
  const dt = document.createElement('dt');
  dt.textContent = term;
  const dd = document.createElement('dd');
  dd.textContent = value;
  list.append(dt, dd);
}

// While the token is only in memory, leaving or reloading the page loses the way back to the
// program; ask first, unless the work is over.
let finished = false;
window.addEventListener('beforeunload', (event) => {
  if (!launch || finished) return;
  event.preventDefault();
  event.returnValue = '';
});

// ---------------------------------------------------------------------------------------------
// Connecting.

async function connect() {
  showView('view-connecting');
  try {
    await program.health();
  } catch (error) {
    setText('unreachable-detail', '');
    showView('view-unreachable');
    return;
  }
  try {
    const state = await program.call('/api/state');
    if (!state.ok || !state.data) throw new Error(`status ${state.status}`);
    // The choices are prepared either way: a failed operation on an existing installation may
    // lead to a new install.
    prepareConfig(state.data);
    if (state.data.existing_install) {
      showManage(state.data);
    } else {
      showView('view-account');
      loadHardware();
    }
  } catch (error) {
    handleUnexpected(error);
  }
}

function handleUnexpected(error) {
  if (error instanceof SessionRefused) {
    finished = true;
    showView('view-session');
    return;
  }
  setText('unreachable-detail', `Detalhe técnico: ${error.message || error}`);
  showView('view-unreachable');
}

// ---------------------------------------------------------------------------------------------
// The account.

let loggedIn = false;

function accountKind() {
  return document.querySelector('input[name="account-kind"]:checked').value;
}

function updateAccountKind() {
  const register = accountKind() === 'register';
  setText('btn-account', register ? 'Criar conta' : 'Entrar');
  $('password').autocomplete = register ? 'new-password' : 'current-password';
  setText('account-error', '');
}

async function submitAccount(event) {
  event.preventDefault();
  const email = $('email').value.trim();
  const password = $('password').value;
  const errorBox = $('account-error');
  if (!email || !$('email').checkValidity()) {
    errorBox.textContent = 'Informe um e-mail válido.';
    $('email').setAttribute('aria-invalid', 'true');
    $('email').focus();
    return;
  }
  $('email').removeAttribute('aria-invalid');
  if (!password) {
    errorBox.textContent = 'Informe a senha.';
    $('password').focus();
    return;
  }
  const button = $('btn-account');
  button.disabled = true;
  errorBox.textContent = '';
  try {
    const path = accountKind() === 'register' ? '/api/register' : '/api/login';
    const answer = await program.call(path, { method: 'POST', body: { email, password } });
    if (answer.ok) {
      loggedIn = true;
      $('password').value = '';
      showView('view-config');
      return;
    }
    if (answer.status === 502) {
      errorBox.textContent = 'Erro ao conectar com servidor';
    } else if (answer.data && typeof answer.data.error === 'string' && answer.data.error) {
      errorBox.textContent = answer.data.error;
    } else {
      errorBox.textContent = `O serviço recusou o pedido (código ${answer.status}).`;
    }
  } catch (error) {
    if (error instanceof SessionRefused) return handleUnexpected(error);
    errorBox.textContent = 'Não foi possível falar com o programa de instalação. Tente de novo.';
  } finally {
    button.disabled = false;
  }
}

// ---------------------------------------------------------------------------------------------
// The choices.

let drives = [];

function prepareConfig(state) {
  drives = Array.isArray(state.drives) ? state.drives : [];
  const list = $('drive-list');
  list.replaceChildren();
  if (!drives.length) {
    const empty = document.createElement('p');
    empty.className = 'hint';
    empty.textContent = 'Nenhuma unidade disponível foi encontrada. O programa usará a unidade C.';
    list.append(empty);
  }
  drives.forEach((drive, index) => {
    const letter = String(drive.letter ?? '');
    const cloud = drive.type === 'cloud';
    const freeGB = driveGB(drive.free_gb);
    // C: is offered first, with the default reservation or what fits when less is free.
    const suggested = Number.isFinite(freeGB) ? Math.min(DEFAULT_RESERVE_GB, Math.floor(freeGB)) : DEFAULT_RESERVE_GB;
    const checked = letter.toUpperCase() === 'C' && !cloud && suggested >= 1;

    const row = document.createElement('div');
    row.className = cloud ? 'drive cloud' : 'drive';

    const check = document.createElement('input');
    check.type = 'checkbox';
    check.id = `drive-${index}`;
    check.checked = checked;

    const label = document.createElement('label');
    label.htmlFor = check.id;
    const name = document.createElement('strong');
    name.textContent = `${letter}:`;
    const labelText = drive.label && drive.label !== `${letter}:` ? ` ${drive.label}` : '';
    label.append(name, labelText);

    const info = document.createElement('span');
    info.className = 'drive-info';
    info.id = `drive-${index}-info`;
    info.textContent = `${formatGB(freeGB)} livres de ${formatGB(driveGB(drive.total_gb))}`;
    if (cloud) {
      const flag = document.createElement('span');
      flag.className = 'flag';
      flag.textContent = 'Nuvem ou rede — não recomendado';
      info.append(' ', flag);
    }

    const amountLabel = document.createElement('label');
    amountLabel.className = 'amount';
    amountLabel.htmlFor = `drive-${index}-gb`;
    amountLabel.textContent = 'Reservar (GB)';
    const amount = document.createElement('input');
    amount.type = 'number';
    amount.id = `drive-${index}-gb`;
    amount.min = '1';
    amount.step = '1';
    amount.inputMode = 'numeric';
    amount.value = checked ? String(suggested) : '';
    amount.disabled = !checked;
    amount.setAttribute('aria-describedby', info.id);
    check.setAttribute('aria-describedby', info.id);
    check.addEventListener('change', () => {
      amount.disabled = !check.checked;
      if (check.checked && !amount.value) amount.value = String(Math.max(1, suggested));
    });

    row.append(check, label, info, amountLabel, amount);
    list.append(row);
  });
}

function loadHardware() {
  program.call('/api/hardware')
    .then((answer) => {
      if (!answer.ok || !answer.data) return;
      if (answer.data.cpu_name) setText('hw-cpu', answer.data.cpu_name);
      if (answer.data.ram_gb !== undefined) setText('hw-ram', formatGB(answer.data.ram_gb));
    })
    .catch(() => {}); // the hardware is shown for information only
}

function chosenMode() {
  return document.querySelector('input[name="mode"]:checked').value;
}

function modeName(mode) {
  return { flex: 'Flex', dedicado: 'Dedicado' }[mode] ?? mode ?? '—';
}

// The reservations as the program takes them, or an error message for the first bad entry.
function chosenDrives() {
  const chosen = [];
  for (let index = 0; index < drives.length; index++) {
    if (!$(`drive-${index}`).checked) continue;
    const amount = $(`drive-${index}-gb`);
    const gb = Number(amount.value);
    const free = driveGB(drives[index].free_gb);
    if (!Number.isFinite(gb) || gb <= 0) {
      return { error: `Informe quantos GB reservar na unidade ${drives[index].letter}:.`, field: amount };
    }
    if (Number.isFinite(free) && gb > free) {
      return { error: `A unidade ${drives[index].letter}: tem só ${formatGB(free)} livres.`, field: amount };
    }
    chosen.push({ letter: String(drives[index].letter), gb, bytes: Math.round(gb * BYTES_PER_GB) });
  }
  if (drives.length && !chosen.length) {
    return { error: 'Escolha ao menos uma unidade.', field: $('drive-0') };
  }
  return { drives: chosen };
}

function submitConfig(event) {
  event.preventDefault();
  const picked = chosenDrives();
  if (picked.error) {
    setText('drives-error', picked.error);
    picked.field.focus();
    return;
  }
  setText('drives-error', '');
  const summary = $('summary');
  summary.replaceChildren();
  const name = $('machine-name').value.trim();
  appendPair(summary, 'Nome da máquina', name || 'O nome deste computador');
  appendPair(summary, 'Modo de uso', modeName(chosenMode()));
  appendPair(
    summary,
    'Espaço reservado',
    picked.drives.length
      ? picked.drives.map((d) => `${d.letter}: ${formatGB(d.gb)}`).join(' · ')
      : `C: ${formatGB(DEFAULT_RESERVE_GB)}`,
  );
  appendPair(summary, 'Processador', $('hw-cpu').textContent);
  appendPair(summary, 'Memória', $('hw-ram').textContent);
  setText('summary-error', '');
  showView('view-summary');
}

async function install() {
  const button = $('btn-install');
  button.disabled = true;
  try {
    const picked = chosenDrives();
    const steps = [
      ['/api/set-name', { name: $('machine-name').value.trim() }],
      ['/api/set-mode', { mode: chosenMode() }],
    ];
    if (picked.drives && picked.drives.length) {
      steps.push(['/api/set-drive', { drives: picked.drives.map(({ letter, bytes }) => ({ letter, bytes })) }]);
    }
    for (const [path, body] of steps) {
      const answer = await program.call(path, { method: 'POST', body });
      if (!answer.ok) throw new Error(`${path}: status ${answer.status}`);
    }
  } catch (error) {
    button.disabled = false;
    if (error instanceof SessionRefused) return handleUnexpected(error);
    setText('summary-error', `Não foi possível enviar as escolhas ao programa (${error.message}).`);
    return;
  }
  button.disabled = false;
  runOperation('install');
}

// ---------------------------------------------------------------------------------------------
// An existing installation.

function showManage(state) {
  const list = $('existing');
  list.replaceChildren();
  appendPair(list, 'Máquina', state.existing_machine || '—');
  appendPair(list, 'Modo de uso', modeName(state.existing_mode || state.mode));
  appendPair(list, 'Versão', state.agent_version || '—');
  appendPair(list, 'Espaço reservado', formatGB(state.existing_reserved_gb));
  const note = $('update-note');
  const update = newerVersion(state.available_version, state.agent_version);
  note.classList.toggle('highlight', update);
  note.textContent = update
    ? `Há uma versão mais nova do agente: ${state.available_version}. Use “Atualizar” para instalá-la.`
    : 'O agente está na versão mais recente. “Atualizar” baixa e instala os programas de novo.';
  $('confirm-uninstall').hidden = true;
  showView('view-manage');
}

// ---------------------------------------------------------------------------------------------
// Following an operation.

const OPERATIONS = {
  install: { path: '/api/install', title: 'Instalando…' },
  retry: { path: '/api/retry-start', title: 'Iniciando o host…' },
  update: { path: '/api/update', title: 'Atualizando…' },
  uninstall: { path: '/api/uninstall', title: 'Desinstalando…' },
};

const SUCCESS_TEXT = {
  install: 'O Quelvar foi instalado e este computador já está conectado à rede.',
  retry: 'O host foi iniciado e este computador está conectado à rede.',
  update: 'O Quelvar foi atualizado e voltou a funcionar.',
  uninstall: 'O Quelvar foi removido deste computador.',
};

let running = false;

async function runOperation(kind) {
  if (running) return;
  running = true;
  const operation = OPERATIONS[kind];
  setText('h-progress', operation.title);
  const steps = new StepList($('steps'));
  showView('view-progress');

  let outcome = null; // {success: true} or {failure: report}
  let lastError = '';
  const onMessage = (message) => {
    if (outcome) return;
    const meaning = classifyMessage(message);
    if (!meaning) return;
    switch (meaning.type) {
      case 'complete':
        if (steps.open) steps.finish(steps.open.querySelector('.label').textContent, 'done');
        outcome = { success: meaning.operation ?? kind };
        break;
      case 'failed':
        if (!meaning.report.reason && lastError) meaning.report.reason = lastError;
        outcome = { failure: meaning.report };
        break;
      case 'error':
        lastError = meaning.text;
        steps.fail(meaning.text);
        break;
      case 'done':
        steps.finish(meaning.text, meaning.warning ? 'warning' : 'done');
        break;
      case 'warning':
        steps.warn(meaning.text);
        break;
      default:
        steps.begin(meaning.text);
    }
  };

  try {
    await program.follow(operation.path, onMessage);
    if (!outcome) {
      outcome = {
        failure: {
          reason: lastError || 'A conexão com o programa de instalação terminou antes do fim',
          detail: 'O programa parou de responder no meio da operação. Veja o registro no computador.',
        },
      };
    }
  } catch (error) {
    running = false;
    if (error instanceof SessionRefused) return handleUnexpected(error);
    outcome = outcome ?? {
      failure: {
        reason: 'A conexão com o programa de instalação caiu',
        detail: String(error.message || error),
      },
    };
  }
  running = false;

  if (outcome.success) {
    finished = true; // the program closes itself after a success
    setText('success-text', SUCCESS_TEXT[outcome.success]);
    steps.copyTo($('success-steps'));
    showView('view-success');
  } else {
    showFailure(outcome.failure, steps);
  }
}

function showFailure(report, steps) {
  if (steps.open) steps.fail('');
  steps.copyTo($('failure-steps'));
  setText('failure-reason', report.reason || 'Erro desconhecido');
  setText('failure-detail', report.detail || '—');
  setText('failure-log', report.log || '—');
  const repair = $('failure-repair');
  let url = null;
  try {
    // Only web addresses become links; anything else in the report is shown as text.
    const parsed = new URL(report.repair_url);
    if (parsed.protocol === 'https:' || parsed.protocol === 'http:') url = parsed.href;
  } catch {
    url = null;
  }
  repair.hidden = !url;
  if (url) $('failure-repair-link').href = url;
  showView('view-failure');
}

// ---------------------------------------------------------------------------------------------
// Wiring.

function start() {
  if (!launch) {
    finished = true;
    showView('view-no-link');
    return;
  }
  $('btn-connect').addEventListener('click', connect);
  $('btn-retry-connect').addEventListener('click', connect);

  for (const radio of document.querySelectorAll('input[name="account-kind"]')) {
    radio.addEventListener('change', updateAccountKind);
  }
  $('form-account').addEventListener('submit', submitAccount);
  $('form-config').addEventListener('submit', submitConfig);
  $('btn-back').addEventListener('click', () => showView('view-config'));
  $('btn-install').addEventListener('click', install);

  $('btn-manage-retry').addEventListener('click', () => runOperation('retry'));
  $('btn-update').addEventListener('click', () => runOperation('update'));
  $('btn-uninstall').addEventListener('click', () => {
    $('confirm-uninstall').hidden = false;
    $('btn-uninstall-cancel').focus();
  });
  $('btn-uninstall-cancel').addEventListener('click', () => {
    $('confirm-uninstall').hidden = true;
    $('btn-uninstall').focus();
  });
  $('btn-uninstall-confirm').addEventListener('click', () => runOperation('uninstall'));

  // The program keeps the choices and, after a login here, the credentials: a new try needs
  // nothing more. Without a login on this page (an existing installation), the account comes first.
  $('btn-failure-install').addEventListener('click', () => {
    if (loggedIn) {
      runOperation('install');
    } else {
      showView('view-account');
      loadHardware();
    }
  });
  $('btn-failure-retry').addEventListener('click', () => runOperation('retry'));

  showView('view-intro');
}

start();
