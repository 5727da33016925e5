// The page of qd72rec: the overview of every logger, one logger's channels, its chart and
// the CSV of a chosen range. It only reads: every request is a GET. Live over Server-Sent
// Events; the page is never reloaded.
'use strict';
(() => {
  const $ = (id) => document.getElementById(id);
  const stany = { ok: 'OK', bezTerminu: 'OK (bez terminu)', zalegly: 'SPÓŹNIONY', czeka: 'czeka na ramkę' };
  const kolory = ['#1f77b4', '#d62728', '#2ca02c', '#ff7f0e', '#9467bd', '#8c564b', '#e377c2', '#7f7f7f', '#bcbd22', '#17becf'];
  const okna = { godzina: 3600, doba: 86400, tydzien: 7 * 86400 };

  let przeglad = [];
  let odebrano = 0;            // performance.now() of the last state
  let terazTekst = '';         // the site's local time at the last state
  let wybrany = null;          // the logger shown
  let okno = 'doba';
  const jednostki = new Map();  // label -> unit of the logger shown, for the chart's legend
  let wykres = null;           // {od, do, serie: [{etykieta, t, v}]}, times in ms, null: a break
  const ukryte = new Set();    // series hidden from the chart
  let pobieranieWykresu = 0;   // the request whose answer counts
  let odPobrania = 0;

  function el(tag, tekst, klasa) {
    const e = document.createElement(tag);
    if (tekst !== undefined && tekst !== null) e.textContent = tekst;
    if (klasa) e.className = klasa;
    return e;
  }

  // "45 s", "3 min 20 s", "2 h 05 min", "3 d 4 h", as in the window.
  function odstep(ms) {
    let s = Math.max(0, Math.floor(ms / 1000));
    if (s < 60) return s + ' s';
    let m = Math.floor(s / 60); s %= 60;
    if (m < 60) return m + ' min ' + s + ' s';
    let h = Math.floor(m / 60); m %= 60;
    if (h < 24) return h + ' h ' + String(m).padStart(2, '0') + ' min';
    const d = Math.floor(h / 24); h %= 24;
    return d + ' d ' + h + ' h';
  }

  function adresLoggera(system) { return '#logger/' + encodeURIComponent(system); }

  // ---- overview ----

  function rysujPrzeglad() {
    const tbody = document.querySelector('#przeglad tbody');
    const minelo = performance.now() - odebrano;
    const wiersze = [];
    for (const w of przeglad) {
      const tr = el('tr');
      tr.className = w.stan;
      tr.dataset.system = w.system;
      const nazwa = el('td');
      const a = el('a', w.system);
      a.href = adresLoggera(w.system);
      nazwa.appendChild(a);
      tr.appendChild(nazwa);
      tr.appendChild(el('td', w.lacze || '—'));
      tr.appendChild(el('td', w.ostatniaTekst || '—'));
      tr.appendChild(el('td', w.ostatnia !== null ? odstep(w.temu + minelo) : '—', 'liczba odKiedy'));
      tr.appendChild(el('td', w.okres > 0 ? odstep(w.okres) : '—', 'liczba'));
      tr.appendChild(el('td', stany[w.stan] || w.stan, 'stan'));
      tr.appendChild(el('td', w.bateria || '—', 'liczba'));
      tr.appendChild(el('td', w.temperatura || '—', 'liczba'));
      // The levels that last, in the colour of the highest.
      tr.appendChild(el('td', (w.alarmy || []).join(', '), 'alarmy' + (w.poziomAlarmu ? ' ' + w.poziomAlarmu : '')));
      wiersze.push(tr);
    }
    tbody.replaceChildren(...wiersze);
    $('brakLoggerow').hidden = przeglad.length > 0;
  }

  // How long ago, every second, between the states.
  function odswiezOdstepy() {
    const minelo = performance.now() - odebrano;
    const komorki = document.querySelectorAll('#przeglad tbody td.odKiedy');
    przeglad.forEach((w, i) => {
      if (komorki[i] && w.ostatnia !== null) komorki[i].textContent = odstep(w.temu + minelo);
    });
  }

  // The shown logger's levels that last, to notice when its alarm list is to be fetched again.
  function alarmyWybranego() {
    const w = przeglad.find((x) => x.system === wybrany);
    return w ? (w.alarmy || []).join('|') : '';
  }

  function przyjmijStan(d) {
    const alarmyPrzed = alarmyWybranego();
    przeglad = d.przeglad || [];
    odebrano = performance.now();
    terazTekst = d.terazTekst || '';
    $('teraz').textContent = terazTekst;
    $('historiaWczytywana').hidden = d.historia !== false;
    rysujPrzeglad();
    if (wybrany !== null && !$('csvOd').value) {
      domyslnyZakresCsv();
      ustawCsv();
    }
    if (wybrany !== null && d.rekordy) {
      let nowe = false;
      for (const r of d.rekordy) if (r.s === wybrany) nowe = rekordLoggera(r) || nowe;
      if (nowe) rysujWykres();
    }
    if (wybrany !== null && (!d.rekordy || alarmyWybranego() !== alarmyPrzed)) pobierzLogger();
  }

  // ---- one logger ----

  function liczba(tekst) {
    const v = Number(String(tekst).trim().replace(',', '.'));
    return Number.isFinite(v) ? v : null;
  }

  function rysujKanaly(o) {
    $('nazwaLoggera').textContent = o.system;
    jednostki.clear();
    for (const k of o.kanaly) if (k.jednostka) jednostki.set(k.etykieta, k.jednostka);
    if (wykres) rysujLegende();
    $('czasLoggera').textContent = o.czasTekst ? 'Ostatni rekord: ' + o.czasTekst : '';
    const wiersze = o.kanaly.map((k) => {
      const tr = el('tr');
      tr.dataset.etykieta = k.etykieta;
      tr.appendChild(el('td', k.etykieta));
      tr.appendChild(el('td', k.wartosc, 'liczba wartosc'));
      tr.appendChild(el('td', k.jednostka || ''));
      tr.appendChild(el('td', k.czujnik || ''));
      return tr;
    });
    document.querySelector('#kanaly tbody').replaceChildren(...wiersze);
    const alarmy = (o.alarmy || []).map((a) => {
      const tr = el('tr');
      if (a.stan.startsWith('trwa')) tr.className = a.klasa;
      for (const p of [a.czasTekst, a.kanal, a.poziom, a.wartosc, a.stan]) tr.appendChild(el('td', p));
      return tr;
    });
    document.querySelector('#alarmy tbody').replaceChildren(...alarmy);
    $('brakAlarmow').hidden = alarmy.length > 0;
  }

  // A live record of the logger shown: its values, and its points at the chart's end.
  function rekordLoggera(r) {
    const data = new Date(r.t);
    const wiersze = document.querySelectorAll('#kanaly tbody tr');
    let znane = 0;
    for (const [etykieta, wartosc] of r.p) {
      for (const tr of wiersze) {
        if (tr.dataset.etykieta === etykieta) {
          tr.querySelector('.wartosc').textContent = wartosc;
          ++znane;
          break;
        }
      }
    }
    if (znane < new Set(r.p.map((p) => p[0])).size) pobierzLogger();
    $('czasLoggera').textContent = 'Ostatni rekord: ' + (r.c || data.toLocaleString('pl-PL'));
    if (!wykres) return false;
    const t = r.t;
    wykres.do = Math.max(wykres.do, r.t);
    wykres.od = wykres.do - okna[okno] * 1000;
    for (const [etykieta, wartosc] of r.p) {
      let s = wykres.serie.find((x) => x.etykieta === etykieta);
      if (!s) {
        s = { etykieta, t: [], v: [] };
        wykres.serie.push(s);
      }
      s.t.push(t);
      s.v.push(liczba(wartosc));
    }
    // The points added here are not reduced: the server's reduction takes over now and then.
    if (performance.now() - odPobrania > 60000) pobierzWykres();
    return true;
  }

  async function pobierz(adres) {
    const odp = await fetch(adres, { cache: 'no-store', credentials: 'same-origin' });
    if (!odp.ok) throw new Error(odp.status + ' ' + (await odp.text()).trim());
    return odp.json();
  }

  async function pobierzLogger() {
    if (wybrany === null) return;
    const system = wybrany;
    try {
      const o = await pobierz('/api/logger?system=' + encodeURIComponent(system));
      if (system === wybrany) rysujKanaly(o);
    } catch (e) {
      if (system === wybrany) $('czasLoggera').textContent = 'Nie można pobrać danych loggera: ' + e.message;
    }
  }

  async function pobierzWykres() {
    if (wybrany === null) return;
    const nr = ++pobieranieWykresu;
    odPobrania = performance.now();
    const kolumny = Math.max(50, Math.min(4000, Math.round($('wykres').clientWidth || 900)));
    try {
      const o = await pobierz('/api/wykres?system=' + encodeURIComponent(wybrany) + '&okno=' + okno + '&kolumny=' + kolumny);
      if (nr !== pobieranieWykresu) return;
      wykres = o;
      rysujWykres();
    } catch (e) {
      if (nr === pobieranieWykresu) wykres = null;
      rysujWykres(e.message);
    }
  }

  // ---- the chart: plain canvas ----

  function etykietaCzasu(ms, zakres) {
    const d = new Date(ms);
    const dwa = (n) => String(n).padStart(2, '0');
    const godzina = dwa(d.getHours()) + ':' + dwa(d.getMinutes());
    return zakres > 2 * 86400 * 1000 ? dwa(d.getDate()) + '.' + dwa(d.getMonth() + 1) + ' ' + godzina : godzina;
  }

  function rysujWykres(blad) {
    const c = $('wykres');
    const skala = window.devicePixelRatio || 1;
    const W = Math.max(100, c.clientWidth || 900);
    const H = Math.max(100, c.clientHeight || 320);
    if (c.width !== Math.round(W * skala) || c.height !== Math.round(H * skala)) {
      c.width = Math.round(W * skala);
      c.height = Math.round(H * skala);
    }
    const g = c.getContext('2d');
    g.setTransform(skala, 0, 0, skala, 0, 0);
    g.clearRect(0, 0, W, H);
    g.font = '12px system-ui, "DejaVu Sans", sans-serif';
    g.fillStyle = '#555';
    let punkty = 0;
    if (!wykres) {
      g.fillText(blad ? 'Wykres niedostępny: ' + blad : 'Wczytywanie…', 12, 24);
      c.dataset.punkty = '0';
      return;
    }
    const L = 56, P = 12, G = 10, D = 26;
    const od = wykres.od, do_ = wykres.do;
    let min = Infinity, max = -Infinity;
    wykres.serie.forEach((s) => {
      if (ukryte.has(s.etykieta)) return;
      s.t.forEach((t, i) => {
        const v = s.v[i];
        if (t === null || v === null || t < od) return;
        if (v < min) min = v;
        if (v > max) max = v;
      });
    });
    if (min === Infinity) { min = 0; max = 1; }
    if (min === max) { min -= 1; max += 1; }
    const zapas = (max - min) * 0.05;
    min -= zapas; max += zapas;
    const x = (ms) => L + (ms - od) / (do_ - od) * (W - L - P);
    const y = (v) => G + (max - v) / (max - min) * (H - G - D);

    // Grid and axes.
    g.strokeStyle = '#e3e6ea';
    g.lineWidth = 1;
    g.textAlign = 'right';
    g.textBaseline = 'middle';
    for (let i = 0; i <= 5; ++i) {
      const v = min + (max - min) * i / 5;
      const yy = Math.round(y(v)) + 0.5;
      g.beginPath(); g.moveTo(L, yy); g.lineTo(W - P, yy); g.stroke();
      g.fillText(Math.abs(max - min) < 10 ? v.toFixed(2) : v.toFixed(1), L - 4, yy);
    }
    g.textAlign = 'center';
    g.textBaseline = 'top';
    for (let i = 0; i <= 6; ++i) {
      const ms = od + (do_ - od) * i / 6;
      const xx = Math.round(x(ms)) + 0.5;
      g.beginPath(); g.moveTo(xx, G); g.lineTo(xx, H - D); g.stroke();
      g.fillText(etykietaCzasu(ms, do_ - od), Math.min(Math.max(xx, L + 20), W - 30), H - D + 6);
    }

    // The series: a null is a break, drawn as a gap.
    g.save();
    g.beginPath();
    g.rect(L, G, W - L - P, H - G - D);
    g.clip();
    wykres.serie.forEach((s, n) => {
      if (ukryte.has(s.etykieta)) return;
      g.strokeStyle = kolory[n % kolory.length];
      g.lineWidth = 1.5;
      g.beginPath();
      let wLinii = false;
      for (let i = 0; i < s.t.length; ++i) {
        const t = s.t[i], v = s.v[i];
        if (t === null || v === null) { wLinii = false; continue; }
        ++punkty;
        const xx = x(t), yy = y(v);
        if (wLinii) g.lineTo(xx, yy); else { g.moveTo(xx, yy); g.lineTo(xx + 0.5, yy); }
        wLinii = true;
      }
      g.stroke();
    });
    g.restore();
    c.dataset.punkty = String(punkty);
    rysujLegende();
  }

  function rysujLegende() {
    const pozycje = wykres.serie.map((s, n) => {
      const l = el('label');
      const k = el('input');
      k.type = 'checkbox';
      k.checked = !ukryte.has(s.etykieta);
      k.addEventListener('change', () => {
        if (k.checked) ukryte.delete(s.etykieta); else ukryte.add(s.etykieta);
        rysujWykres();
      });
      const kolor = el('span', null, 'kolor');
      kolor.style.background = kolory[n % kolory.length];
      const j = jednostki.get(s.etykieta);
      l.append(k, kolor, document.createTextNode(j ? s.etykieta + ' [' + j + ']' : s.etykieta));
      return l;
    });
    $('legenda').replaceChildren(...pozycje);
  }

  // ---- CSV of a range (the site's local time, as the file holds it) ----

  function ustawCsv() {
    if (wybrany === null) return;
    const q = new URLSearchParams({ system: wybrany, od: $('csvOd').value, do: $('csvDo').value, sep: $('csvSep').value });
    $('csvLink').href = '/api/csv?' + q.toString();
  }

  function domyslnyZakresCsv() {
    if (!terazTekst) return;
    const [d, t] = terazTekst.split(' ');
    const [r, m, dz] = d.split('-').map(Number);
    const [h, min] = t.split(':').map(Number);
    const doby = new Date(Date.UTC(r, m - 1, dz, h, min) - 86400000);
    const tekst = (x) => x.toISOString().slice(0, 16);
    $('csvDo').value = d + 'T' + t.slice(0, 5);
    $('csvOd').value = tekst(doby);
  }

  // ---- views ----

  function pokaz() {
    const h = location.hash;
    if (h.startsWith('#logger/')) {
      const system = decodeURIComponent(h.slice('#logger/'.length));
      const inny = system !== wybrany;
      wybrany = system;
      $('widokPrzeglad').hidden = true;
      $('widokLogger').hidden = false;
      if (inny) {
        $('nazwaLoggera').textContent = system;
        document.querySelector('#kanaly tbody').replaceChildren();
        wykres = null;
        ukryte.clear();
        if (!$('csvOd').value) domyslnyZakresCsv();
        ustawCsv();
        pobierzLogger();
        pobierzWykres();
      }
    } else {
      wybrany = null;
      wykres = null;
      $('widokPrzeglad').hidden = false;
      $('widokLogger').hidden = true;
    }
  }

  function polacz() {
    const zrodlo = new EventSource('/api/zdarzenia');
    const stanPolaczenia = $('polaczenie');
    zrodlo.addEventListener('open', () => {
      stanPolaczenia.textContent = 'na żywo';
      stanPolaczenia.className = 'polaczenie naZywo';
    });
    zrodlo.addEventListener('error', () => {
      stanPolaczenia.textContent = 'brak połączenia z rejestratorem — ponawiam';
      stanPolaczenia.className = 'polaczenie brak';
    });
    zrodlo.addEventListener('stan', (e) => {
      try {
        przyjmijStan(JSON.parse(e.data));
      } catch (blad) {
        console.error(blad);
      }
    });
  }

  document.addEventListener('DOMContentLoaded', () => {
    for (const b of document.querySelectorAll('#okna button')) {
      b.addEventListener('click', () => {
        okno = b.dataset.okno;
        for (const x of document.querySelectorAll('#okna button')) x.classList.toggle('wybrane', x === b);
        wykres = null;
        rysujWykres();
        pobierzWykres();
      });
    }
    for (const id of ['csvOd', 'csvDo', 'csvSep']) $(id).addEventListener('change', ustawCsv);
    window.addEventListener('hashchange', pokaz);
    window.addEventListener('resize', () => { if (wykres) rysujWykres(); });
    setInterval(odswiezOdstepy, 1000);
    pokaz();
    polacz();
  });
})();
