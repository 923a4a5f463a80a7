// The page offline: this worker keeps every file of the page's build in a cache of
// its own, named after the build, so that after one visit the page loads and plays
// with no server. The build writes the list of files in (make_page.py); a new build
// is a new worker, which the browser installs at the next visit: it fetches the new
// files, takes over, and removes the old build's cache.
//
// index.html is asked of the server first (so that a new build is seen at once) and
// taken from the cache only when the server cannot be reached; every other file is
// named after its contents, so the cached copy is always the right one.
'use strict';

const Files = @ECHOCUBE_CACHED_FILES@;
const Cache = 'echocube-@ECHOCUBE_BUILD@';

self.addEventListener('install', (event) => {
  event.waitUntil(caches.open(Cache).then((cache) => cache.addAll(Files)).then(() => self.skipWaiting()));
});

self.addEventListener('activate', (event) => {
  event.waitUntil(caches.keys()
    .then((names) => Promise.all(names.filter((name) => name.startsWith('echocube-') && name !== Cache)
                                      .map((name) => caches.delete(name))))
    .then(() => self.clients.claim()));
});

self.addEventListener('fetch', (event) => {
  const request = event.request;
  if (request.method !== 'GET' || new URL(request.url).origin !== location.origin) return;
  if (request.mode === 'navigate') {
    // The page itself: the server's, else the cached one (its address's query and
    // fragment are the page's own business).
    event.respondWith(fetch(request).catch(() => caches.match('./', { cacheName: Cache })
      .then((cached) => cached || Response.error())));
    return;
  }
  event.respondWith(caches.match(request, { cacheName: Cache, ignoreSearch: true })
    .then((cached) => cached || fetch(request)));
});
