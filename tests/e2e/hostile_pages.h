#pragma once
// The pages of the hostile stand-in service (hostile_service.cc) whose markup
// is longer than a line: what each one does is said there, by mode.

namespace hostile_pages {

// The area covers the left 50vw and the result text starts at 55vw, which is why drop tests aim at
// a quarter of the window's width to hit the area and at three quarters to miss it. Only the area
// cancels dragover, so only it accepts a drop, and it shows the file's name or else the text/plain
// data.
const char kDropTargetPage[] = R"(<!doctype html><title>drop target</title>
<style>body{margin:0} #area{position:fixed;left:0;top:0;width:50vw;height:100vh;background:#ddd}</style>
<div id=area>drop here</div><p id=dropped style="margin-left:55vw">nothing dropped</p>
<script>
addEventListener('dragenter', () => fetch('/dragenter'), { once: true });
const area = document.getElementById('area');
area.addEventListener('dragover', e => e.preventDefault());
area.addEventListener('drop', e => {
  e.preventDefault();
  const data = e.dataTransfer;
  const what = data.files.length ? 'file ' + data.files[0].name : 'text ' + data.getData('text/plain');
  document.getElementById('dropped').textContent = 'dropped: ' + what + ' (' + Array.from(data.types).join(',') + ')';
});
</script>)";

// All three stores are read before any is written, so a first run shows "none" for each and a
// later run shows "kept". The title is set only once the IndexedDB write completes.
const char kStoredStatePage[] = R"(<!doctype html><title>reading</title><p>stored state</p>
<script>
const request = r => new Promise((ok, fail) => { r.onsuccess = () => ok(r.result); r.onerror = () => fail(r.error); });
(async () => {
  const open = indexedDB.open('kept', 1);
  open.onupgradeneeded = () => open.result.createObjectStore('values');
  const db = await request(open);
  const stored = await request(db.transaction('values').objectStore('values').get('value'));
  const read = 'local=' + (localStorage.getItem('value') || 'none') + ' idb=' + (stored || 'none') +
               ' cookie=' + ((document.cookie.match(/(?:^|; )value=([^;]*)/) || [])[1] || 'none');
  localStorage.setItem('value', 'kept');
  document.cookie = 'value=kept; max-age=31536000; path=/';
  const write = db.transaction('values', 'readwrite');
  write.objectStore('values').put('kept', 'value');
  write.oncomplete = () => { document.title = 'read ' + read; };
})().catch(e => { document.title = 'failed ' + e; });
</script>)";

// A trailing slash is stripped before appending, so "g" on "/" goes to "/second" and on "/keep/"
// to "/keep/second".
const char kBrowserKeysPage[] = R"(<!doctype html><title>keys</title>
<p id=a>needle one</p><p id=b>needle two</p>
<script>
sessionStorage.loads = (+sessionStorage.loads || 0) + 1;
window.seen = '';
addEventListener('keydown', e => {
  window.seen += e.key + ',';
  if (location.pathname.startsWith('/keep')) e.preventDefault();
  if (e.key === 'g') location.assign(location.pathname.replace(/\/$/, '') + '/second');
  if (e.key === 'o') window.open(location.pathname.replace(/\/$/, '') + '/opened');
});
</script>)";

// Each 300×80 block sits directly below the last with no margin, so a click at y = 40 + 80·n hits
// block n. The timed window.open has no user gesture behind it.
const char kOpenerPage[] = R"html(<!doctype html><title>opener</title>
<style>body{margin:0} a,button{display:block;box-sizing:border-box;width:300px;height:80px;margin:0}</style>
<a target=_blank rel=opener href="/opened">own</a>
<a target=_blank rel=opener href="/opened?close">own, closing</a>
<button onclick="window.open('/opened?scripted')">scripted</button>
<a target=_blank href="http://127.0.0.2:PORT/elsewhere">elsewhere</a>
<a target=_blank href="mailto:someone@example.com">mail</a>
<script>
setTimeout(() => { const opened = window.open('/unasked'); fetch('/unasked-result?' + (opened === null)); }, 300);
</script>)html";

// The bridge event lets a test see whether an opened window reaches the bridge.
const char kOpenedPage[] = R"html(<!doctype html><title>opened</title><p>opened page</p>
<script>
const opener_set = window.opener !== null && window.opener.location.pathname === '/';
fetch('/seen?opener=' + opener_set + '&' + location.search.slice(1));
dispatchEvent(new CustomEvent('plimsar:invoke', {
  detail: JSON.stringify({ id: '1', operation: 'app|version', args: {} }) }));
if (location.search === '?close') setTimeout(() => window.close(), 1500);
</script>)html";

// Blocking 1.5 s on every dragover is why the drop test waits 6 s in this mode instead of 1.5 s.
const char kBusyDragoverPage[] = R"(<!doctype html><title>busy dragover</title><p>busy page</p>
<script>
addEventListener('dragenter', () => fetch('/dragenter'), { once: true });
addEventListener('dragover', () => { const until = Date.now() + 1500; while (Date.now() < until) {} });
</script>)";

// Markup that, were it ever parsed as a page, would tell the service so.
const char kMarkup[] = "%3Cimg%20src%3Dx%20onerror%3D%22fetch('http%3A%2F%2F127.0.0.1%3APORT%2Fpwned')%22%3E";

}  // namespace hostile_pages
