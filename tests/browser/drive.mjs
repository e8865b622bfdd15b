// The demo's pair of hands: goes through the wizard page in headless Chromium as a person would
// and prints what the page shows, each step as it appears.
//   node drive.mjs install   <wizard URL> <e-mail> <password>
//   node drive.mjs uninstall <wizard URL>
// Ends with status 0 when the page ends on its success view.
import { Wizard } from './lib/wizard.mjs';

const [what, url, email, password] = process.argv.slice(2);
if (!['install', 'uninstall'].includes(what) || !url || (what === 'install' && !password)) {
  console.error('usage: drive.mjs install <url> <e-mail> <password> | uninstall <url>');
  process.exit(2);
}

const say = (text) => console.log(`  ${text}`);
const mark = { running: '…', done: '✓', warning: '!', failed: '✗' };
const printStep = (step) => {
  if (step.kind !== 'running') say(`${mark[step.kind] ?? ' '} ${step.label}`);
};

function printPairs(pairs) {
  for (const [term, value] of Object.entries(pairs)) say(`  ${term}: ${value}`);
}

const wizard = await Wizard.launch();
let ok = false;
try {
  await wizard.open(url);
  say(`page: ${await wizard.text('#h-intro')}`);
  const first = await wizard.connect();
  if (what === 'install') {
    if (first !== 'view-account') throw new Error(`expected the account form, the page shows ${first}`);
    say(`page: ${await wizard.text('#h-account')} — entering as ${email}`);
    const next = await wizard.signIn(email, password);
    if (next !== 'view-config') throw new Error(`login refused: ${await wizard.accountError()}`);
    say(`page: ${await wizard.text('#h-config')}`);
    for (const drive of await wizard.driveRows()) {
      say(`  drive ${drive.letter}: ${drive.info}${drive.checked ? ` — reserving ${drive.gb} GB` : ''}`);
    }
    await wizard.choose({ mode: 'flex' });
    await wizard.review();
    say(`page: ${await wizard.text('#h-summary')}`);
    printPairs(await wizard.pairs('#summary'));
    say('clicking “Instalar”');
    await wizard.page.getByRole('button', { name: 'Instalar', exact: true }).click();
  } else {
    if (first !== 'view-manage') throw new Error(`expected the installed host's page, the page shows ${first}`);
    say(`page: ${await wizard.text('#h-manage')}`);
    printPairs(await wizard.pairs('#existing'));
    say('clicking “Desinstalar”, then “Sim, desinstalar”');
    await wizard.page.getByRole('button', { name: 'Desinstalar', exact: true }).click();
    await wizard.page.getByRole('button', { name: 'Sim, desinstalar' }).click();
  }
  const end = await wizard.follow({ onStep: printStep });
  if (end === 'view-success') {
    say(`page: ${await wizard.text('#h-success')} — ${await wizard.text('#success-text')}`);
    ok = true;
  } else {
    const failure = await wizard.failure();
    say(`page: ${await wizard.text('#h-failure')}`);
    say(`  reason: ${failure.reason}`);
    say(`  detail: ${failure.detail}`);
    say(`  log: ${failure.log}`);
  }
} catch (error) {
  console.error(`the wizard could not be driven: ${error.message}`);
} finally {
  await wizard.close();
}
process.exit(ok ? 0 : 1);
