// Small DOM helpers. Everything the engine sends goes into the page as text nodes only,
// so a title such as <img src=x onerror=…> is shown as written and never parsed.
'use strict';
window.Tarvo = window.Tarvo || {};

(function (T) {
  function $(sel, root) { return (root || document).querySelector(sel); }
  function $$(sel, root) { return Array.from((root || document).querySelectorAll(sel)); }

  // el('li', {class: 'x', onclick: fn}, 'tekst', childNode, ...)
  function el(tag, attrs, ...children) {
    const node = document.createElement(tag);
    if (attrs) {
      for (const [k, v] of Object.entries(attrs)) {
        if (v === undefined || v === null || v === false) continue;
        if (k.startsWith('on') && typeof v === 'function') node.addEventListener(k.slice(2), v);
        else if (k === 'dataset') Object.assign(node.dataset, v);
        else if (k === 'value') node.value = v;
        else if (k === 'checked' || k === 'selected' || k === 'disabled' || k === 'hidden') node[k] = !!v;
        else node.setAttribute(k, v === true ? '' : String(v));
      }
    }
    append(node, children);
    return node;
  }

  function append(node, children) {
    for (const c of children.flat(Infinity)) {
      if (c === undefined || c === null || c === false) continue;
      node.appendChild(c instanceof Node ? c : document.createTextNode(String(c)));
    }
    return node;
  }

  function clear(node) { while (node.firstChild) node.removeChild(node.firstChild); return node; }
  function fill(node, ...children) { return append(clear(node), children); }
  function text(node, s) { node.textContent = s === undefined || s === null ? '' : String(s); return node; }

  const fmtInt = new Intl.NumberFormat('pl-PL', { maximumFractionDigits: 0 });
  function liczba(v, miejsc) {
    if (v === null || v === undefined || v === '' || Number.isNaN(Number(v))) return '—';
    const t = miejsc === undefined ? fmtInt.format(Number(v))
      : new Intl.NumberFormat('pl-PL', { minimumFractionDigits: miejsc, maximumFractionDigits: miejsc }).format(Number(v));
    // Typeset Polish writes the minus sign, not a hyphen.
    return t.replace(/^-/, '\u2212');
  }

  // Polish plural: 1 plik, 2 pliki, 5 plików.
  function odmiana(n, jeden, kilka, wiele) {
    const a = Math.abs(n) % 100, b = a % 10;
    if (Math.abs(n) === 1) return jeden;
    if (b >= 2 && b <= 4 && (a < 12 || a > 14)) return kilka;
    return wiele;
  }

  function select(node, pary, wybrana) {
    clear(node);
    for (const [wartosc, etykieta] of pary) node.appendChild(el('option', { value: wartosc }, etykieta));
    if (wybrana !== undefined) node.value = wybrana;
    return node;
  }

  // Selects, check boxes and radio buttons count on "change", typed fields on "input", so that
  // one edit is handled once.
  function wlasciweZdarzenie(ev) {
    const t = ev.target;
    const wybor = t.tagName === 'SELECT' || t.type === 'checkbox' || t.type === 'radio' || t.type === 'color';
    return ev.type === (wybor ? 'change' : 'input');
  }

  // Decimal fields are text fields (a Polish decimal comma is fine); arrow keys step them.
  document.addEventListener('keydown', (ev) => {
    const t = ev.target;
    if (!t.dataset || !t.dataset.krok || (ev.key !== 'ArrowUp' && ev.key !== 'ArrowDown')) return;
    const krok = Number(t.dataset.krok) * (ev.shiftKey ? 10 : 1);
    const teraz = Number(String(t.value || t.placeholder || '0').replace(',', '.'));
    const obok = t.parentElement && t.parentElement.querySelector('.auto');
    const start = Number.isFinite(teraz) ? teraz : Number(((obok && obok.textContent) || '').replace(/[^0-9,.-]/g, '').replace(',', '.')) || 0;
    const miejsc = (String(t.dataset.krok).split('.')[1] || '').length;
    ev.preventDefault();
    t.value = (start + (ev.key === 'ArrowUp' ? krok : -krok)).toFixed(miejsc).replace('.', ',');
    // A step is a finished value: no waiting for more typing.
    t.dataset.odRazu = '1';
    t.dispatchEvent(new Event('input', { bubbles: true }));
    delete t.dataset.odRazu;
  });

  T.dom = { wlasciweZdarzenie, $, $$, el, append, clear, fill, text, liczba, odmiana, select };
})(window.Tarvo);
