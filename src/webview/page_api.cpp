// The page-side API texts. They run in the top document of every window before the page's
// own scripts. Only the top document has a command channel: subframes get neither the API
// nor the channel, and a subframe of another origin cannot reach the top document's.
#include "webview/app_context.hpp"

namespace lumacrest::webview {

namespace {

// Commands travel as JSON text {"cmd": "<plugin>|<command>" or "<own command>", "args": {...}}
// through the backend's channel function __LUMACREST_CHANNEL__(text, resolve, reject); the
// answer is JSON text, or a rejection with the framework's message. Who is calling is never
// part of the message: the framework takes the window and the document's address from the
// engine.
constexpr std::string_view page_api = R"JS((function () {
  'use strict';
  if (window.__LUMACREST__) return;
  var channel = window.__LUMACREST_CHANNEL__;
  var post = typeof channel !== 'function' ? null : function (message) {
    return new Promise(function (resolve, reject) { channel(message, resolve, reject); });
  };
  function invoke(cmd, args) {
    if (!post) return Promise.reject('no command channel in this page');
    var message;
    try {
      message = JSON.stringify({ cmd: String(cmd), args: args === undefined ? {} : args });
    } catch (e) {
      return Promise.reject('arguments of ' + cmd + ' are not JSON: ' + e);
    }
    return post(message).then(function (reply) {
      return reply === undefined || reply === null || reply === '' ? null : JSON.parse(reply);
    }, function (error) {
      throw (error && error.message !== undefined) ? error.message : String(error);
    });
  }
  function command(plugin, name) {
    return function (args) { return invoke(plugin + '|' + name, args); };
  }
  function commands(plugin, names) {
    var module = {};
    names.forEach(function (name) {
      var js = name.replace(/_([a-z])/g, function (_, c) { return c.toUpperCase(); });
      module[js] = command(plugin, name);
    });
    return Object.freeze(module);
  }
  var handlers = new Map();
  var nextHandler = 1;
  Object.defineProperty(window, '__LUMACREST_DISPATCH__', {
    value: function (ids, event, payload) {
      ids.forEach(function (id) {
        var handler = handlers.get(id);
        if (handler) handler({ event: event, id: id, payload: payload });
      });
    }
  });
  var event = Object.freeze({
    listen: function (name, handler) {
      var id = nextHandler++;
      handlers.set(id, handler);
      return invoke('event|listen', { event: String(name), handler: id }).then(function () {
        return function () {
          handlers.delete(id);
          return invoke('event|unlisten', { event: String(name), eventId: id });
        };
      });
    },
    once: function (name, handler) {
      var stop = null;
      return event.listen(name, function (e) { if (stop) stop(); handler(e); }).then(function (s) { stop = s; return s; });
    },
    emit: function (name, payload) { return invoke('event|emit', { event: String(name), payload: payload }); },
    emitTo: function (target, name, payload) {
      return invoke('event|emit_to', { target: String(target), event: String(name), payload: payload });
    }
  });
  var windowModule = commands('window', ['is_fullscreen', 'is_maximized', 'is_minimized', 'is_visible',
    'is_focused', 'is_decorated', 'is_resizable', 'is_enabled', 'is_closable', 'is_maximizable',
    'is_minimizable', 'is_always_on_top', 'title', 'inner_size', 'outer_size', 'inner_position',
    'outer_position', 'scale_factor', 'current_monitor', 'primary_monitor', 'available_monitors',
    'monitor_from_point', 'cursor_position', 'theme', 'get_all_windows', 'internal_toggle_maximize',
    'set_fullscreen', 'set_title', 'close', 'minimize', 'maximize', 'unmaximize', 'show', 'hide']);
  var api = {
    app: commands('app', ['name', 'version', 'identifier', 'framework_version', 'bundle_type',
      'supports_multiple_windows', 'register_listener', 'remove_listener', 'default_window_icon',
      'app_show', 'app_hide', 'set_app_theme']),
    core: Object.freeze({ invoke: invoke }),
    dpi: Object.freeze({
      LogicalSize: function (width, height) { this.type = 'Logical'; this.width = width; this.height = height; },
      PhysicalSize: function (width, height) { this.type = 'Physical'; this.width = width; this.height = height; },
      LogicalPosition: function (x, y) { this.type = 'Logical'; this.x = x; this.y = y; },
      PhysicalPosition: function (x, y) { this.type = 'Physical'; this.x = x; this.y = y; }
    }),
    event: event,
    image: commands('image', ['new', 'from_bytes', 'from_path', 'rgba', 'size']),
    menu: commands('menu', ['new', 'append', 'prepend', 'insert', 'remove', 'remove_at', 'items', 'get',
      'popup', 'create_default', 'set_as_app_menu', 'set_as_window_menu', 'text', 'set_text',
      'is_enabled', 'set_enabled', 'set_accelerator', 'is_checked', 'set_checked', 'set_icon']),
    mocks: Object.freeze({}),
    path: commands('path', ['resolve_directory', 'resolve', 'normalize', 'join', 'dirname', 'extname',
      'basename', 'is_absolute']),
    tray: commands('tray', ['new', 'get_by_id', 'remove_by_id', 'set_icon', 'set_menu', 'set_tooltip',
      'set_title', 'set_visible', 'set_temp_dir_path', 'set_icon_as_template',
      'set_show_menu_on_left_click']),
    webview: commands('webview', ['get_all_webviews', 'webview_size', 'webview_position',
      'internal_toggle_devtools']),
    webviewWindow: windowModule,
    window: windowModule
  };
  Object.defineProperty(window, '__LUMACREST__', { value: api, enumerable: false });
})();
)JS";

// Adds `opener` to the page API when it exists, and on the framework's own pages turns
// clicks on links that ask for a new window into opener|open_url calls.
constexpr std::string_view opener_api = R"JS((function () {
  'use strict';
  var api = window.__LUMACREST__;
  if (!api || api.opener) return;
  var invoke = api.core.invoke;
  var opener = Object.freeze({
    openPath: function (path, openWith) { return invoke('opener|open_path', { path: path, with: openWith }); },
    openUrl: function (url, openWith) { return invoke('opener|open_url', { url: url, with: openWith }); },
    revealItemInDir: function (path) {
      return invoke('opener|reveal_item_in_dir', { paths: Array.isArray(path) ? path : [path] });
    }
  });
  Object.defineProperty(api, 'opener', { value: opener, enumerable: true, writable: false });
  if (location.protocol !== 'lumacrest:') return;
  document.addEventListener('click', function (e) {
    if (e.defaultPrevented || e.button !== 0) return;
    var link = e.target && e.target.closest ? e.target.closest('a[href]') : null;
    if (!link || link.target !== '_blank') return;
    e.preventDefault();
    opener.openUrl(link.href).catch(function () {});
  }, true);
})();
)JS";

}  // namespace

std::string_view page_api_script() { return page_api; }
std::string_view opener_page_api_script() { return opener_api; }

}  // namespace lumacrest::webview
