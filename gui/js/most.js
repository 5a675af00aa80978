// The bridge to the engine: one call convention, readable failures, and tickets that keep a
// late answer from overwriting a newer one.
'use strict';

(function (T) {
  const { el, fill, clear } = T.dom;

  // The window host exposes the engine's methods; this is the only place that knows how.
  function znajdzHosta() {
    const t = window.tarvo;
    if (t && typeof t.wywolaj === 'function') return (nazwa, args) => t.wywolaj(nazwa, args);
    const p = window.pywebview && window.pywebview.api;
    if (p) return (nazwa, args) => {
      if (typeof p[nazwa] !== 'function') return Promise.reject(new Error('Brak metody mostu: ' + nazwa));
      return p[nazwa](...args);
    };
    return null;
  }

  let host = null;

  // Resolves once the host is there; the host may install itself after the page's scripts ran.
  function gotowy(limitMs) {
    return new Promise((resolve, reject) => {
      host = znajdzHosta();
      if (host) return resolve();
      const start = Date.now();
      const sprawdz = () => {
        host = znajdzHosta();
        if (host) { clearInterval(zegar); resolve(); }
        else if (Date.now() - start > limitMs) {
          clearInterval(zegar);
          reject(new Error('Nie znalazłem mostu do programu (okno nie udostępniło jego metod).'));
        }
      };
      const zegar = setInterval(sprawdz, 50);
      window.addEventListener('pywebviewready', sprawdz);
      window.addEventListener('tarvo-gotowy', sprawdz);
    });
  }

  // A bridge call. Resolves with the engine's answer; a call that fails without a result rejects.
  async function wywolaj(nazwa, ...args) {
    if (!host) host = znajdzHosta();
    if (!host) throw new Error('Program nie jest połączony z oknem.');
    return host(nazwa, args);
  }

  function czyBlad(w) { return w !== null && typeof w === 'object' && !Array.isArray(w) && 'blad' in w; }
  function czyPominiety(w) { return w !== null && typeof w === 'object' && w.pominiety === true; }

  // Tickets per channel: only the answer to the newest request of a channel may change the page.
  const liczniki = new Map();
  function bilet(kanal) {
    const nr = (liczniki.get(kanal) || 0) + 1;
    liczniki.set(kanal, nr);
    return () => liczniki.get(kanal) === nr;
  }

  // The readable part of an error: the last line of a trace names the error and its message.
  function czytelny(tresc) {
    const linie = String(tresc || '').split('\n').map((s) => s.trim()).filter(Boolean);
    if (!linie.length) return 'Nieznany błąd.';
    return linie[linie.length - 1];
  }

  function kopiuj(tekst, przycisk) {
    const gotowe = () => { przycisk.textContent = 'Skopiowano'; setTimeout(() => { przycisk.textContent = 'Kopiuj'; }, 1500); };
    const zapas = () => {
      const pole = el('textarea', { class: 'ukryte', readonly: true });
      pole.value = tekst;
      document.body.appendChild(pole);
      pole.select();
      try { document.execCommand('copy'); gotowe(); } catch (e) { /* nothing else to try */ }
      pole.remove();
    };
    if (navigator.clipboard && navigator.clipboard.writeText) navigator.clipboard.writeText(tekst).then(gotowe, zapas);
    else zapas();
  }

  // Shows a failure beside the action: what failed, the Polish message, what to do, and the
  // trace folded. `blad` is the engine's failure reply ({blad, rada, szczegoly}), a text or an Error.
  function pokazBlad(miejsce, co, blad, krok) {
    let powod, rada = '', tresc;
    if (blad instanceof Error) { powod = blad.message; tresc = blad.stack || blad.message; }
    else if (blad !== null && typeof blad === 'object' && blad.szczegoly) {
      powod = String(blad.blad || 'Nieznany błąd.');
      rada = blad.rada ? String(blad.rada) : '';
      tresc = String(blad.szczegoly);
    } else {
      tresc = String(blad !== null && typeof blad === 'object' ? blad.blad : blad);
      powod = czytelny(tresc);
    }
    const slad = el('pre', { class: 'slad' }, tresc);
    const przyciskKopiuj = el('button', { type: 'button', class: 'cichy', onclick: () => kopiuj(tresc, przyciskKopiuj) }, 'Kopiuj');
    const przyciskZglos = el('button', {
      type: 'button', class: 'cichy',
      onclick: () => T.zglos && T.zglos({ blad: tresc, krok: krok || co }),
    }, 'Zgłoś problem');
    const wielolinijkowy = tresc.trim() !== powod.trim();
    fill(miejsce, el('div', { class: 'blad', role: 'alert' },
      el('p', { class: 'blad-tytul' }, co),
      el('p', { class: 'blad-powod' }, powod),
      rada ? el('p', { class: 'blad-rada' }, rada) : null,
      wielolinijkowy
        ? el('details', { class: 'blad-szczegoly' }, el('summary', null, 'Szczegóły techniczne'), slad,
          el('div', { class: 'przyciski-bledu' }, przyciskKopiuj, przyciskZglos))
        : el('div', { class: 'przyciski-bledu' }, przyciskKopiuj, przyciskZglos)));
  }
  function schowajBlad(miejsce) { clear(miejsce); }

  // Runs a call for an action. Answers the engine's value; null after showing the failure in
  // `op.miejsce`; undefined when `op.aktualny` says a newer request has taken over (nothing shown).
  async function akcja(op, nazwa, ...args) {
    let w, blad = null;
    try {
      w = await wywolaj(nazwa, ...args);
      if (czyBlad(w)) blad = w;
    } catch (e) { blad = e; }
    if (op.aktualny && !op.aktualny()) return undefined;
    if (blad !== null) { pokazBlad(op.miejsce, typeof op.co === 'function' ? op.co(blad) : op.co, blad, nazwa); return null; }
    schowajBlad(op.miejsce);
    return w;
  }

  T.most = { gotowy, wywolaj, akcja, czyBlad, czyPominiety, bilet, pokazBlad, schowajBlad, czytelny };
})(window.Tarvo);
