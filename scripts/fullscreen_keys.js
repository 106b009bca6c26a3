// Lumacrest masaüstü uygulaması tam ekran için F11'i, çıkmak için Esc'i kullanır; yalnızca masaüstü kabuğunda (web sürümü bu betiği hiç almaz).
// Çerçevenin başlatma betiği olarak her sayfa yüklenişinde çalışır, yalnızca yerel sidecar sayfalarında (127.0.0.1) etkindir; çerçeve IPC'si ve izin kullanmaz.
// Zincir: tuş -> sidecar'a aynı kökenden POST /api/local/window/fullscreen -> sidecar stdout -> kabuk -> pencerenin tam ekran durumu değişir.
(function () {
  if (window.__tovelFullscreenKeys) return;
  window.__tovelFullscreenKeys = true;
  if (window.location.hostname !== '127.0.0.1') return;

  function send(action) {
    try {
      fetch('/api/local/window/fullscreen', {
        method: 'POST',
        headers: { 'Content-Type': 'application/json' },
        body: JSON.stringify({ action: action }),
        credentials: 'same-origin',
        keepalive: true
      }).catch(function () {});
    } catch (e) {}
  }

  function isFullscreen() {
    return window.innerWidth >= screen.width && window.innerHeight >= screen.height;
  }

  window.addEventListener('keydown', function (e) {
    var plain = !e.ctrlKey && !e.altKey && !e.metaKey && !e.shiftKey;
    if (e.key === 'F11' && plain) {
      e.preventDefault();
      if (!e.repeat) send('toggle');
    } else if (e.key === 'Escape' && plain && isFullscreen()) {
      send('exit');
    }
  }, true);
})();
