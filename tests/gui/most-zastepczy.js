// Test bridge for the page: installs window.tarvo with the window host's call convention and
// answers from recorded fixtures (window.__NAGRANIA: call name → records). Tests script answers
// and delays through window.__most and read every call the page made from window.__most.wywolania.
(function () {
  'use strict';
  const nagrania = window.__NAGRANIA || {};
  const wywolania = [];
  const kolejki = new Map();      // name → scripted answers, used before the fixtures
  const wstrzymane = new Map();   // name → list of held calls waiting for zwolnij()

  function rowne(a, b) { return JSON.stringify(a) === JSON.stringify(b); }

  // Fixture pictures may hold a placeholder "@@jpeg:label" or "@@png:label": drawn here, so the
  // fixtures stay small and the screenshots still show pages. A page is drawn as wide as asked.
  function obraz(typ, napis, szer) {
    const c = document.createElement('canvas');
    const w = typ === 'jpeg' ? Math.round(szer) || 230 : 700;
    c.width = w; c.height = typ === 'jpeg' ? Math.round(w * 325 / 230) : 480;
    const g = c.getContext('2d');
    g.fillStyle = typ === 'jpeg' ? '#ffffff' : '#d9e1ea'; g.fillRect(0, 0, c.width, c.height);
    g.fillStyle = '#444';
    if (typ === 'jpeg') for (let y = 60; y < 300; y += 9) g.fillRect(26, y, y % 63 === 0 ? 120 : 178, 3);
    g.font = '16px serif'; g.fillText(napis, 26, 40);
    return c.toDataURL(typ === 'jpeg' ? 'image/jpeg' : 'image/png');
  }
  function rozwin(v) {
    if (typeof v === 'string') {
      const m = /^@@(jpeg|png):(.*)$/.exec(v);
      return m ? obraz(m[1], m[2]) : v;
    }
    if (Array.isArray(v)) return v.map(rozwin);
    if (v && typeof v === 'object') { const o = {}; for (const [k, x] of Object.entries(v)) o[k] = rozwin(x); return o; }
    return v;
  }

  // Page images answer the pages asked for, as the engine does (at most eight, within the
  // preview's page count), drawn from the recorded picture or labelled with their number.
  let stronPodgladu = 0;
  function strony(w, nry, szer) {
    if (!w || !w.strony) return w;
    const out = {};
    for (const n of (nry || []).slice(0, 8)) {
      const nr = Math.trunc(Number(n));
      if (!(nr >= 1) || (stronPodgladu && nr > stronPodgladu)) continue;
      const nagrana = w.strony[String(nr)];
      const m = typeof nagrana === 'string' && /^@@jpeg:(.*)$/.exec(nagrana);
      out[String(nr)] = m ? obraz('jpeg', m[1], szer) : nagrana || obraz('jpeg', 'Strona ' + nr, szer);
    }
    return { strony: out };
  }

  // The record whose arguments equal the call's; else the first that is no failure (a failure
  // is only answered when asked for exactly); else the first.
  const porazka = (r) => 'odrzucenie' in r || (r.odpowiedz && typeof r.odpowiedz === 'object' && 'blad' in r.odpowiedz);
  function zNagran(nazwa, args) {
    const lista = nagrania[nazwa];
    if (!lista || !lista.length) return { odrzucenie: 'Brak nagrania dla wywołania: ' + nazwa };
    return lista.find((r) => rowne(r.argumenty, args)) || lista.find((r) => !porazka(r)) || lista[0];
  }

  function wywolaj(nazwa, args) {
    args = Array.isArray(args) ? args : [];
    const wpis = { nazwa, args: JSON.parse(JSON.stringify(args)), t: performance.now() };
    wywolania.push(wpis);
    const kolejka = kolejki.get(nazwa);
    const rekord = kolejka && kolejka.length ? kolejka.shift() : zNagran(nazwa, args);
    const odpowiedz = () => {
      wpis.koniec = performance.now();
      if ('odrzucenie' in rekord) throw new Error(rekord.odrzucenie);
      const w = JSON.parse(JSON.stringify(nazwa === 'podglad_strony' ? rekord.odpowiedz : rozwin(rekord.odpowiedz)));
      if (nazwa === 'podglad' && w && typeof w.stron === 'number') stronPodgladu = w.stron;
      if (nazwa !== 'podglad_strony') return w;
      return rekord.dokladnie ? rozwin(w) : strony(w, args[0], args[2]);
    };
    if (rekord.wstrzymaj) {
      return new Promise((resolve, reject) => {
        const lista = wstrzymane.get(nazwa) || [];
        lista.push(() => { try { resolve(odpowiedz()); } catch (e) { reject(e); } });
        wstrzymane.set(nazwa, lista);
      });
    }
    return new Promise((resolve, reject) => {
      setTimeout(() => { try { resolve(odpowiedz()); } catch (e) { reject(e); } }, rekord.opoznienie || 0);
    });
  }

  window.__most = {
    wywolania,
    // Scripted answers: {odpowiedz}, {odrzucenie}, optionally with opoznienie (ms) or wstrzymaj.
    kolejka(nazwa, rekordy) { kolejki.set(nazwa, (kolejki.get(nazwa) || []).concat(rekordy)); },
    // Releases the oldest held call of a name.
    zwolnij(nazwa) { const l = wstrzymane.get(nazwa) || []; const f = l.shift(); if (f) f(); return !!f; },
    wstrzymanych(nazwa) { return (wstrzymane.get(nazwa) || []).length; },
    nagranie: zNagran,
  };

  const nazwy = Object.keys(nagrania);
  const api = { wywolaj, nazwy };
  for (const n of nazwy) api[n] = (...args) => wywolaj(n, args);
  window.tarvo = Object.freeze(api);
})();
