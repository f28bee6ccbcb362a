/* The page's script: the entry table that draws only its visible rows, the
   text, file and time filters, the timeline's hover and click, and the
   filter state in the address's fragment. Entry texts reach the page only
   through textContent, never as markup. */
(function () {
  'use strict';
  var started = performance.now();
  var $ = function (id) { return document.getElementById(id); };
  var data = JSON.parse($('plog-data').textContent);
  var files = data.files, entries = data.entries, total = entries.length;
  var fileIndex = {};
  files.forEach(function (f, i) { fileIndex[f.file_name] = i; });

  /* Each entry's file as an index, the text the table shows (a text entry's
     text, else the length and the first 16 bytes of its payload in hex) and
     what the text box searches, lower-cased once: text, file, component. */
  var fileOf = new Int32Array(total), shownText = new Array(total), hay = new Array(total);
  for (var i = 0; i < total; i++) {
    var e = entries[i];
    fileOf[i] = e.file in fileIndex ? fileIndex[e.file] : -1;
    if (typeof e.text === 'string') shownText[i] = e.text;
    else {
      var hex = e.hex || '';
      shownText[i] = '[' + hex.length / 2 + ' bytes] ' + hex.substring(0, 32) + (hex.length > 32 ? '...' : '');
    }
    hay[i] = (shownText[i] + '\u0001' + e.file + '\u0001' + e.uuid).toLowerCase();
  }

  var q = $('q'), from = $('from'), to = $('to'), count = $('count');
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
    return {
      q: p.get('q') || '',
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
      q: q.value, from: normTime(from.value), to: normTime(to.value),
      files: checked.length === toggles.length ? null : checked
    };
  }

  function hashOf(s) {
    var parts = [];
    if (s.files) parts.push('file=' + s.files.map(enc).join(','));
    if (s.q) parts.push('q=' + enc(s.q));
    if (s.from) parts.push('from=' + enc(s.from));
    if (s.to) parts.push('to=' + enc(s.to));
    return parts.join('&');
  }

  function showState(s) {
    q.value = s.q;
    from.value = s.from;
    to.value = s.to;
    toggles.forEach(function (t) {
      t.checked = !s.files || s.files.indexOf(t.getAttribute('data-file')) >= 0;
    });
    bars.forEach(function (b) {
      var on = s.files && s.files.length === 1 && s.files[0] === b.getAttribute('data-file') &&
        s.from === b.getAttribute('data-from') && s.to === b.getAttribute('data-to');
      b.classList.toggle('selected', !!on);
    });
  }

  function filter(s) {
    var began = performance.now();
    var needle = s.q.toLowerCase();
    var allowed = new Uint8Array(files.length);
    if (s.files) s.files.forEach(function (n) { if (n in fileIndex) allowed[fileIndex[n]] = 1; });
    else allowed.fill(1);
    var lo = s.from, hi = s.to, hiLen = hi.length, n = 0;
    for (var i = 0; i < total; i++) {
      var e = entries[i];
      if (fileOf[i] < 0 || !allowed[fileOf[i]]) continue;
      if (lo && !(e.time && e.time >= lo)) continue;
      if (hi && !(e.time && e.time.substring(0, hiLen) <= hi)) continue;
      if (needle && hay[i].indexOf(needle) < 0) continue;
      shown[n++] = i;
    }
    shownCount = n;
    spacer.style.height = (n * rowHeight) + 'px';
    count.textContent = n === total ? total + ' entries' : n + ' of ' + total + ' entries';
    count.setAttribute('data-shown', String(n));
    viewport.scrollTop = 0;
    draw();
    perf.setAttribute('data-filter-ms', (performance.now() - began).toFixed(1));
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
      var cells = r.childNodes;
      cells[0].textContent = e.time;
      cells[1].textContent = e.file;
      cells[2].textContent = e.uuid;
      cells[3].textContent = e.data_type;
      cells[4].textContent = e.tag;
      cells[5].textContent = shownText[shown[i]];
      cells[5].title = shownText[shown[i]];
      if (r.parentNode !== rows) rows.appendChild(r);
    }
    while (rows.childNodes.length > k) rows.removeChild(rows.lastChild);
  }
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
  [from, to].forEach(function (el) {
    el.addEventListener('change', function () { commit(stateFromControls()); });
  });
  toggles.forEach(function (t) {
    t.addEventListener('change', function () { commit(stateFromControls()); });
  });
  $('controls').addEventListener('submit', function (ev) { ev.preventDefault(); commit(stateFromControls()); });
  $('clear').addEventListener('click', function () { commit({ q: '', from: '', to: '', files: null }); });
  window.addEventListener('hashchange', function () { apply(readHash()); });

  function barText(b) { var t = b.querySelector('title'); return t ? t.textContent : ''; }
  function pick(b) {
    commit({ q: q.value, from: b.getAttribute('data-from'), to: b.getAttribute('data-to'),
             files: [b.getAttribute('data-file')] });
    $('entries').scrollIntoView();
  }
  bars.forEach(function (b) {
    b.setAttribute('tabindex', '0');
    b.setAttribute('role', 'button');
    b.setAttribute('aria-label', barText(b));
    b.addEventListener('mouseenter', function () { status.textContent = barText(b); });
    b.addEventListener('focus', function () { status.textContent = barText(b); });
    b.addEventListener('click', function () { pick(b); });
    b.addEventListener('keydown', function (ev) {
      if (ev.key === 'Enter' || ev.key === ' ') { ev.preventDefault(); pick(b); }
    });
  });

  apply(readHash());
  perf.setAttribute('data-script-ms', (performance.now() - started).toFixed(1));
  perf.setAttribute('data-open-ms', performance.now().toFixed(1));
  perf.setAttribute('data-rows', String(rows.childNodes.length));
})();
