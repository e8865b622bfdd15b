// The list of an operation's steps as the page shows them, each with an icon and a status word
// for screen readers.

// One step list: a plain line opens a step, "DONE: x" closes the open one, warnings stand apart.
export class StepList {
  constructor(element) {
    this.element = element;
    this.open = null;
    element.replaceChildren();
  }

  item(kind, text) {
    const li = document.createElement('li');
    li.className = `step ${kind}`;
    const icon = document.createElement('span');
    icon.className = 'icon';
    icon.setAttribute('aria-hidden', 'true');
    const status = document.createElement('span');
    status.className = 'visually-hidden';
    const label = document.createElement('span');
    label.className = 'label';
    label.textContent = text;
    li.append(icon, status, label);
    this.setKind(li, kind);
    this.element.append(li);
    return li;
  }

  setKind(li, kind) {
    li.className = `step ${kind}`;
    li.querySelector('.visually-hidden').textContent =
      { running: 'Em andamento: ', done: 'Concluído: ', warning: 'Aviso: ', failed: 'Falhou: ' }[kind];
  }

  begin(text) {
    if (this.open) this.setKind(this.open, 'done');
    this.open = this.item('running', text);
  }

  finish(text, kind) {
    if (this.open) {
      this.setKind(this.open, kind);
      this.open.querySelector('.label').textContent = text;
      this.open = null;
    } else {
      this.item(kind, text);
    }
  }

  warn(text) {
    const li = this.item('warning', text);
    if (this.open) this.element.insertBefore(li, this.open);
  }

  // The step that was running keeps its name (the reason is shown on its own); without one,
  // the reason itself is the failed step.
  fail(text) {
    if (this.open) {
      this.setKind(this.open, 'failed');
      this.open = null;
    } else {
      this.item('failed', text);
    }
  }

  copyTo(target) {
    target.replaceChildren();
    for (const li of this.element.children) target.append(li.cloneNode(true));
  }
}
