/* The page's script: the entry table that draws only its visible rows, the
   text, priority, file and time filters, an entry's detail view, the
   timeline's hover and click, and the filter state in the address's
   fragment. Entry texts reach the page only through textContent, never as
   markup. */
(function () {
  'use strict';
  var started = performance.now();
  var $ = function (id) { return document.getElementById(id); };
  var data = JSON.parse($('plog-data').textContent);
  var files = data.files, entries = data.entries, total = entries.length;
  var fileIndex = {};
  files.forEach(function (f, i) { fileIndex[f.file_name] = i; });

  /* Each entry's file as an index, the text the table shows (its decoded
     message) and what the text box searches, lower-cased once: message,
     file, component, kind. */
  var PRIO = ['emerg', 'alert', 'crit', 'err', 'warning', 'notice', 'info', 'debug'];
  var fileOf = new Int32Array(total), shownText = new Array(total), hay = new Array(total);
  var prioOf = new Uint8Array(total);
  for (var i = 0; i < total; i++) {
    var e = entries[i];
    fileOf[i] = e.file in fileIndex ? fileIndex[e.file] : -1;
    if (typeof e.message === 'string') shownText[i] = e.message;
    else if (typeof e.text === 'string') shownText[i] = e.text;
    else {
      var hex = e.hex || '';
      shownText[i] = '[' + hex.length / 2 + ' bytes] ' + hex.substring(0, 32) + (hex.length > 32 ? '...' : '');
    }
    prioOf[i] = typeof e.priority === 'number' ? e.priority & 7 : 6;
    hay[i] = (shownText[i] + '\u0001' + e.file + '\u0001' + e.uuid + '\u0001' + (e.kind || '')).toLowerCase();
  }

  var q = $('q'), prio = $('prio'), from = $('from'), to = $('to'), count = $('count');
  var viewport = $('viewport'), spacer = $('spacer'), rows = $('rows');
  var status = $('timeline-status'), perf = $('perf');
  var toggles = Array.prototype.slice.call(document.querySelectorAll('#file-toggles input[data-file]'));
  var bars = Array.prototype.slice.call(document.querySelectorAll('#timeline-svg .bar'));
  ['controls', 'table-head', 'viewport'].forEach(function (id) { $(id).hidden = false; });
  var rowHeight = parseFloat(getComputedStyle(document.documentElement).getPropertyValue('--row-h')) || 22;

  var shown = new Uint32Array(total), shownCount = 0;

  function normTime(t) { return (t || '').trim().replace(' ', 'T'); }

  function readHash() {
    var p = new URLSearchParams(location.hash.replace(/^#/, ''));
    var pr = p.get('prio') || '';
    return {
      q: p.get('q') || '',
      prio: /^[0-7]$/.test(pr) ? pr : '',
      from: normTime(p.get('from')),
      to: normTime(p.get('to')),
      files: p.has('file') ? p.get('file').split(',').filter(Boolean) : null
    };
  }

  function enc(v) { return encodeURIComponent(v).replace(/%2C/g, ',').replace(/%3A/g, ':'); }

  function stateFromControls() {
    var checked = toggles.filter(function (t) { return t.checked; })
      .map(function (t) { return t.getAttribute('data-file'); });
    return {
      q: q.value, prio: prio.value, from: normTime(from.value), to: normTime(to.value),
      files: checked.length === toggles.length ? null : checked
    };
  }

  function hashOf(s) {
    var parts = [];
    if (s.files) parts.push('file=' + s.files.map(enc).join(','));
    if (s.q) parts.push('q=' + enc(s.q));
    if (s.prio) parts.push('prio=' + s.prio);
    if (s.from) parts.push('from=' + enc(s.from));
    if (s.to) parts.push('to=' + enc(s.to));
    return parts.join('&');
  }

  function showState(s) {
    q.value = s.q;
    prio.value = s.prio || '';
    from.value = s.from;
    to.value = s.to;
    toggles.forEach(function (t) {
      t.checked = !s.files || s.files.indexOf(t.getAttribute('data-file')) >= 0;
    });
    bars.forEach(function (b) { markBar(b, s); });
  }

  function markBar(b, s) {
    var on = s.files && s.files.length === 1 && s.files[0] === b.getAttribute('data-file') &&
      s.from === b.getAttribute('data-from') && s.to === b.getAttribute('data-to');
    b.classList.toggle('selected', !!on);
  }

  function filter(s) {
    var began = performance.now();
    var needle = s.q.toLowerCase();
    var allowed = new Uint8Array(files.length);
    if (s.files) s.files.forEach(function (n) { if (n in fileIndex) allowed[fileIndex[n]] = 1; });
    else allowed.fill(1);
    var lo = s.from, hi = s.to, hiLen = hi.length, n = 0;
    var most = s.prio === '' || s.prio === undefined ? 7 : Number(s.prio);
    for (var i = 0; i < total; i++) {
      var e = entries[i];
      if (fileOf[i] < 0 || !allowed[fileOf[i]]) continue;
      if (prioOf[i] > most) continue;
      if (lo && !(e.time && e.time >= lo)) continue;
      if (hi && !(e.time && e.time.substring(0, hiLen) <= hi)) continue;
      if (needle && hay[i].indexOf(needle) < 0) continue;
      shown[n++] = i;
    }
    shownCount = n;
    spacer.style.height = (n * rowHeight) + 'px';
    /* As tall as its rows, up to the most of the window (the style sheet's). */
    viewport.style.height = (n * rowHeight + 2) + 'px';
    count.textContent = n === total ? total + ' entries' : n + ' of ' + total + ' entries';
    count.setAttribute('data-shown', String(n));
    viewport.scrollTop = 0;
    draw();
    drawZoom(s);
    perf.setAttribute('data-filter-ms', (performance.now() - began).toFixed(1));
  }

  /* The drill-down timeline: the entries the table shows, in buckets chosen
     from their own span (the ladder of the main timeline), one row per file;
     its bars narrow the filter as the main timeline's do. Bucket bounds are
     written in the zone of the entries' own times. */
  var SVGNS = 'http://www.w3.org/2000/svg';
  var ladder = [1, 2, 5, 10, 15, 30, 60, 120, 300, 600, 900, 1800, 3600, 7200, 10800, 21600,
                43200, 86400, 172800, 604800, 1209600, 2592000, 31536000];
  var zoom = $('zoom'), zoomSvg = $('zoom-svg'), zoomStatus = $('zoom-status');
  function svgElement(name, attrs) {
    var el = document.createElementNS(SVGNS, name);
    for (var k in attrs) el.setAttribute(k, String(attrs[k]));
    return el;
  }
  function offsetOf(t) {
    var m = /([+-])(\d\d):(\d\d)$/.exec(t || '');
    return m ? (m[1] === '-' ? -1 : 1) * (Number(m[2]) * 3600 + Number(m[3]) * 60) : 0;
  }
  function pad(n) { return (n < 10 ? '0' : '') + n; }
  function localText(sec, off) {
    var d = new Date((sec + off) * 1000);
    return d.getUTCFullYear() + '-' + pad(d.getUTCMonth() + 1) + '-' + pad(d.getUTCDate()) + 'T' +
      pad(d.getUTCHours()) + ':' + pad(d.getUTCMinutes()) + ':' + pad(d.getUTCSeconds());
  }
  function widthWords(w) {
    var units = [[604800, 'week'], [86400, 'day'], [3600, 'hour'], [60, 'minute'], [1, 'second']];
    for (var i = 0; i < units.length; i++) {
      if (w % units[i][0] === 0) {
        var n = w / units[i][0];
        return n + ' ' + units[i][1] + (n === 1 ? '' : 's');
      }
    }
    return w + ' seconds';
  }
  function drawZoom(s) {
    while (zoomSvg.firstChild) zoomSvg.removeChild(zoomSvg.firstChild);
    var lo = Infinity, hi = -Infinity, i, e;
    for (i = 0; i < shownCount; i++) {
      e = entries[shown[i]];
      if (!e.sec) continue;
      if (e.sec < lo) lo = e.sec;
      if (e.sec > hi) hi = e.sec;
    }
    if (shownCount === total || lo === Infinity) { zoom.hidden = true; return; }
    var w = ladder[ladder.length - 1];
    for (i = 0; i < ladder.length; i++) {
      if (Math.ceil((hi - lo + 1) / ladder[i]) <= 120) { w = ladder[i]; break; }
    }
    /* Buckets begin on whole units of the entries' clock at the newest, as
       on the page's timeline. */
    var off = 0;
    for (i = 0; i < shownCount; i++) {
      if (entries[shown[i]].sec === hi) { off = offsetOf(entries[shown[i]].time); break; }
    }
    var start = Math.floor((lo + off) / w) * w - off, n = Math.floor((hi - start) / w) + 1;
    var perFile = {}, order = [], max = 0;
    for (i = 0; i < shownCount; i++) {
      e = entries[shown[i]];
      if (!e.sec) continue;
      var b = Math.floor((e.sec - start) / w);
      if (!(e.file in perFile)) { perFile[e.file] = {}; order.push(e.file); }
      var cell = perFile[e.file][b] || (perFile[e.file][b] = { count: 0, off: offsetOf(e.time) });
      if (++cell.count > max) max = cell.count;
    }
    order.sort(function (a, c) { return fileIndex[a] - fileIndex[c]; });
    var labelW = 190, plotW = 800, rowH = 24, barMax = 20, slot = plotW / n;
    zoomSvg.setAttribute('viewBox', '0 0 ' + (labelW + plotW + 10) + ' ' + (order.length * rowH + 30));
    order.forEach(function (f, r) {
      var g = svgElement('g', { 'class': 'tl-row', 'data-file': f });
      g.appendChild(svgElement('rect', { 'class': 'tl-lane', x: labelW, y: r * rowH + 1, width: plotW, height: rowH - 2 }));
      var label = svgElement('text', { 'class': 'tl-label', x: labelW - 8, y: r * rowH + 16 });
      label.textContent = f;
      g.appendChild(label);
      Object.keys(perFile[f]).forEach(function (key) {
        var c = perFile[f][key], k = Number(key), h = Math.max(2, barMax * c.count / max);
        var fromText = localText(start + k * w, c.off), toText = localText(start + k * w + w - 1, c.off);
        var bar = svgElement('rect', {
          'class': 'bar', x: (labelW + k * slot).toFixed(2), y: (r * rowH + rowH - 2 - h).toFixed(2),
          width: Math.max(1, slot - 1).toFixed(2), height: h.toFixed(2), 'data-count': c.count,
          'data-from': fromText, 'data-to': toText, 'data-file': f
        });
        var title = svgElement('title', {});
        title.textContent = f + ': ' + fromText + ' to ' + toText.substring(11) + ', ' + c.count +
          (c.count === 1 ? ' entry' : ' entries');
        bar.appendChild(title);
        markBar(bar, s);
        wireBar(bar, zoomStatus);
        g.appendChild(bar);
      });
      zoomSvg.appendChild(g);
    });
    [[0, 'start'], [n, 'end']].forEach(function (t) {
      var text = svgElement('text', { 'class': 'tl-axis', x: (labelW + t[0] * slot).toFixed(2), y: order.length * rowH + 18, 'text-anchor': t[1] });
      text.textContent = localText(start + Math.min(t[0], n - 1) * w, offsetOf(entries[shown[0]].time));
      zoomSvg.appendChild(text);
    });
    zoomStatus.textContent = 'Each bar counts the entries of a bucket of ' + widthWords(w) +
      '; click one to narrow the table to it.';
    zoom.hidden = false;
  }

  /* Only the rows in view (and a few beyond) exist in the document. */
  var pool = [];
  function rowElement(k) {
    while (pool.length <= k) {
      var r = document.createElement('div');
      r.className = 'row';
      for (var c = 0; c < 6; c++) r.appendChild(document.createElement('span'));
      pool.push(r);
    }
    return pool[k];
  }
  function draw() {
    var first = Math.max(0, Math.floor(viewport.scrollTop / rowHeight) - 10);
    var last = Math.min(shownCount, first + Math.ceil((viewport.clientHeight || 600) / rowHeight) + 20);
    rows.style.transform = 'translateY(' + (first * rowHeight) + 'px)';
    var k = 0;
    for (var i = first; i < last; i++, k++) {
      var e = entries[shown[i]];
      var r = rowElement(k);
      var cells = r.childNodes, p = prioOf[shown[i]];
      r.setAttribute('data-p', String(p));
      r.setAttribute('data-i', String(shown[i]));
      cells[0].textContent = e.time;
      cells[1].textContent = e.file;
      cells[2].textContent = e.uuid;
      cells[3].textContent = p + ' ' + PRIO[p];
      cells[4].textContent = e.kind || '';
      cells[5].textContent = shownText[shown[i]];
      cells[5].title = shownText[shown[i]];
      if (r.parentNode !== rows) rows.appendChild(r);
    }
    while (rows.childNodes.length > k) rows.removeChild(rows.lastChild);
  }
  /* The detail view: every member of the entry, the hex of its payload
     among them, and a way to the library's text of its file. */
  var detail = $('detail'), detailFields = $('detail-fields'), detailOf = -1;
  function showDetail(i) {
    var e = entries[i];
    detailOf = i;
    while (detailFields.firstChild) detailFields.removeChild(detailFields.firstChild);
    Object.keys(e).forEach(function (k) {
      var dt = document.createElement('dt'), dd = document.createElement('dd');
      dt.textContent = k;
      dd.textContent = String(e[k]);
      detailFields.appendChild(dt);
      detailFields.appendChild(dd);
    });
    $('detail-title').textContent = e.file + ' ' + e.time;
    detail.hidden = false;
    detail.scrollIntoView({ block: 'nearest' });
  }
  rows.addEventListener('click', function (ev) {
    var r = ev.target.closest ? ev.target.closest('.row') : null;
    if (r && r.hasAttribute('data-i')) showDetail(Number(r.getAttribute('data-i')));
  });
  $('detail-close').addEventListener('click', function () { detail.hidden = true; detailOf = -1; });
  $('detail-shell').addEventListener('click', function () {
    if (detailOf < 0) return;
    var f = entries[detailOf].file;
    var d = Array.prototype.slice.call(document.querySelectorAll('details.shell'))
      .filter(function (x) { return x.getAttribute('data-file') === f; })[0];
    if (d) { d.open = true; d.scrollIntoView(); }
  });

  var drawQueued = false;
  viewport.addEventListener('scroll', function () {
    if (drawQueued) return;
    drawQueued = true;
    requestAnimationFrame(function () { drawQueued = false; draw(); });
  });
  window.addEventListener('resize', draw);

  function apply(s) { showState(s); filter(s); }
  function commit(s) {
    var h = hashOf(s);
    history.replaceState(null, '', h ? '#' + h : location.pathname + location.search);
    apply(s);
  }

  var typing = 0;
  q.addEventListener('input', function () {
    clearTimeout(typing);
    typing = setTimeout(function () { commit(stateFromControls()); }, 120);
  });
  [from, to, prio].forEach(function (el) {
    el.addEventListener('change', function () { commit(stateFromControls()); });
  });
  toggles.forEach(function (t) {
    t.addEventListener('change', function () { commit(stateFromControls()); });
  });
  $('controls').addEventListener('submit', function (ev) { ev.preventDefault(); commit(stateFromControls()); });
  $('clear').addEventListener('click', function () { commit({ q: '', prio: '', from: '', to: '', files: null }); });
  window.addEventListener('hashchange', function () { apply(readHash()); });

  function barText(b) { var t = b.querySelector('title'); return t ? t.textContent : ''; }
  function pick(b) {
    commit({ q: q.value, prio: prio.value, from: b.getAttribute('data-from'), to: b.getAttribute('data-to'),
             files: [b.getAttribute('data-file')] });
    if (!zoomSvg.contains(b)) $('entries').scrollIntoView();
  }
  function wireBar(b, statusEl) {
    b.setAttribute('tabindex', '0');
    b.setAttribute('role', 'button');
    b.setAttribute('aria-label', barText(b));
    b.addEventListener('mouseenter', function () { statusEl.textContent = barText(b); });
    b.addEventListener('focus', function () { statusEl.textContent = barText(b); });
    b.addEventListener('click', function () { pick(b); });
    b.addEventListener('keydown', function (ev) {
      if (ev.key === 'Enter' || ev.key === ' ') { ev.preventDefault(); pick(b); }
    });
  }
  bars.forEach(function (b) { wireBar(b, status); });

  apply(readHash());
  perf.setAttribute('data-script-ms', (performance.now() - started).toFixed(1));
  perf.setAttribute('data-open-ms', performance.now().toFixed(1));
  perf.setAttribute('data-rows', String(rows.childNodes.length));
})();
