// The engine's web-process side of the framework, loaded by every web process of the
// backend's context. It does three things for each page:
//
// - The command channel: one function, installed only into the global object of each page's
//   main frame; subframes, whatever their origin, never get one, and nothing of the engine's
//   own script message handlers is registered. A message goes to the window's view together
//   with the address of the document that sent it, read from that document when the call is
//   made, in a script world of our own that page scripts cannot reach. The frame's address is
//   never used: while a load is in flight it is the address being loaded. A call from a
//   document that is no longer the frame's current one is refused.
// - Navigation questions: the engine's policy decision in the UI process does not say which
//   frame navigates, but here the main frame's own document request is known. Before it
//   leaves (the first request, and again each redirect hop) the page asks its window over a
//   socket of its own and waits for the answer; a refused request is turned into one that
//   fails inside the engine.
//   An about: document sends no request and is asked about when it starts to load.
// - Link announcements: a click on a link of the main frame's document is announced to the
//   window before the engine asks for the navigation's policy, so that the window can judge
//   it before the load starts: a started load already stops the page's own requests.
#include <webkit2/webkit-web-extension.h>

#include <gio/gunixfdlist.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "webview/gtk/navigation_question.hpp"
#include "webview/page_message.hpp"

namespace {

namespace question = lumacrest::webview::navigation_question;

constexpr const char* channel_name = "lumacrest";
constexpr const char* channel_global = "__LUMACREST_CHANNEL__";
// How long a navigation question waits for the window; past it the load is refused.
constexpr std::chrono::seconds answer_wait{20};

WebKitWebExtension* extension = nullptr;
std::uint32_t last_question = 0;

// A page's end of its socket pair to its window, kept on the page; -1 when there is none, and
// then every question of the page is answered "refused" here.
constexpr const char* socket_key = "lumacrest-navigation-socket";

int socket_of(WebKitWebPage* page) {
    return GPOINTER_TO_INT(g_object_get_data(G_OBJECT(page), socket_key)) - 1;
}

void keep_socket(WebKitWebPage* page, int fd) {
    // Stored as fd + 1, so that an unset key reads as -1; closed with the page.
    g_object_set_data_full(G_OBJECT(page), socket_key, GINT_TO_POINTER(fd + 1),
                           fd < 0 ? nullptr : +[](gpointer stored) { close(GPOINTER_TO_INT(stored) - 1); });
}

// A script world of our own: page scripts cannot reach or change what runs in it.
WebKitScriptWorld* own_world() {
    static WebKitScriptWorld* world = webkit_script_world_new_with_name("lumacrest");
    return world;
}

bool write_all(int fd, const std::string& bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        ssize_t n = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

// Asks the window whether its main frame may load `address`, and waits for the answer. The
// web process stands still meanwhile, which is the point: nothing of the load goes on
// before the window has decided. Any failure refuses.
bool ask_window(WebKitWebPage* page, char kind, std::string_view address) {
    const int socket = socket_of(page);
    if (socket < 0 || address.size() > question::max_address_bytes) return false;
    const auto give_up = [page] { keep_socket(page, -1); };
    const std::uint32_t number = ++last_question;
    if (!write_all(socket, question::encode_question({number, kind, std::string(address)}))) {
        give_up();
        return false;
    }
    const auto deadline = std::chrono::steady_clock::now() + answer_wait;
    std::string answer;
    while (true) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;  // a late answer is recognised by its number and skipped
        pollfd ready{socket, POLLIN, 0};
        int polled = poll(&ready, 1, static_cast<int>(left.count()));
        if (polled < 0 && errno == EINTR) continue;
        if (polled <= 0) return false;
        char bytes[64];
        ssize_t n = recv(socket, bytes, sizeof bytes, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            give_up();
            return false;
        }
        answer.append(bytes, static_cast<std::size_t>(n));
        while (answer.size() >= question::answer_bytes) {
            const auto answered = static_cast<std::uint32_t>(question::get_be(answer, 0, 4));
            const char verdict = answer[4];
            answer.erase(0, question::answer_bytes);
            if (answered == number) return verdict == question::answer_allow;
        }
    }
}

std::string_view without_fragment(const char* address) {
    std::string_view text = address;
    return text.substr(0, text.find('#'));
}

// The main frame's document request: the request for the address the page is loading, or a
// redirect hop away from it. A request that says it is for something other than a document
// (the engine marks requests to trustworthy hosts, and pages cannot forge the mark) is a
// subresource's or a subframe's; one without the mark is asked about when its address
// matches. Whatever matches more than it should is asked about too: a miss would let a
// request leave unjudged.
bool is_main_document_request(WebKitWebPage* page, WebKitURIRequest* request, WebKitURIResponse* redirected) {
    const char* loading = webkit_web_page_get_uri(page);
    const char* from = redirected != nullptr ? webkit_uri_response_get_uri(redirected) : webkit_uri_request_get_uri(request);
    if (loading == nullptr || from == nullptr || without_fragment(loading) != without_fragment(from)) return false;
    SoupMessageHeaders* headers = webkit_uri_request_get_http_headers(request);
    const char* destination = headers != nullptr ? soup_message_headers_get_one(headers, "Sec-Fetch-Dest") : nullptr;
    return destination == nullptr || g_ascii_strcasecmp(destination, "document") == 0;
}

gboolean on_send_request(WebKitWebPage* page, WebKitURIRequest* request, WebKitURIResponse* redirected, gpointer) {
    if (!is_main_document_request(page, request, redirected)) return FALSE;
    const char* address = webkit_uri_request_get_uri(request);
    // Cancelling here would make the engine show an empty document in the page's place; a
    // request it cannot serve fails instead, and the page stays.
    if (address == nullptr || !ask_window(page, question::kind_request, address))
        webkit_uri_request_set_uri(request, std::string(question::refused_address).c_str());
    return FALSE;
}

// The page's address changes when the main frame starts to load another document (and on
// redirects and same-document navigations). Only about: documents need a question here: they
// send no request, and the engine puts them in place at once.
void on_page_address(WebKitWebPage* page, GParamSpec*, gpointer) {
    const char* address = webkit_web_page_get_uri(page);
    if (address != nullptr && g_str_has_prefix(address, "about:")) (void)ask_window(page, question::kind_empty, address);
}

// What the channel function of one main frame knows: its page, and its frame while it lives.
struct Channel {
    std::uint64_t page_id = 0;
    GWeakRef frame;
};

struct PendingReply {
    JSCValue* resolve;
    JSCValue* reject;
};

void settle(JSCValue* callback, const char* text) {
    JSCValue* result = jsc_value_function_call(callback, G_TYPE_STRING, text, G_TYPE_NONE);
    if (result != nullptr) g_object_unref(result);
}

void on_reply(GObject* source, GAsyncResult* result, gpointer data) {
    auto* pending = static_cast<PendingReply*>(data);
    GError* error = nullptr;
    WebKitUserMessage* reply = webkit_web_page_send_message_to_view_finish(WEBKIT_WEB_PAGE(source), result, &error);
    GVariant* parameters = reply != nullptr ? webkit_user_message_get_parameters(reply) : nullptr;
    if (parameters != nullptr && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(bs)"))) {
        gboolean ok = FALSE;
        const char* text = nullptr;
        g_variant_get(parameters, "(b&s)", &ok, &text);
        settle(ok ? pending->resolve : pending->reject, text);
    } else {
        settle(pending->reject, error != nullptr ? error->message : "the window did not answer");
    }
    if (error != nullptr) g_error_free(error);
    if (reply != nullptr) g_object_unref(reply);
    g_object_unref(pending->resolve);
    g_object_unref(pending->reject);
    delete pending;
}

// The address of the frame's current document, as that document itself has it.
std::optional<std::string> document_address(WebKitFrame* frame) {
    JSCContext* own = webkit_frame_get_js_context_for_script_world(frame, own_world());
    JSCValue* value = jsc_context_evaluate(own, "document.URL", -1);
    std::optional<std::string> address;
    if (value != nullptr && jsc_value_is_string(value)) {
        char* text = jsc_value_to_string(value);
        address = text;
        g_free(text);
    }
    jsc_context_clear_exception(own);
    if (value != nullptr) g_object_unref(value);
    g_object_unref(own);
    return address;
}

// channel(text, resolve, reject), called by the page API of the main frame.
void post(JSCValue* text, JSCValue* resolve, JSCValue* reject, gpointer data) {
    if (!jsc_value_is_function(resolve) || !jsc_value_is_function(reject)) return;
    auto* channel = static_cast<Channel*>(data);
    WebKitWebPage* page = webkit_web_extension_get_page(extension, channel->page_id);
    auto* frame = static_cast<WebKitFrame*>(g_weak_ref_get(&channel->frame));
    // Every refusal lets go of the frame.
    const auto refuse = [&](const char* why) {
        if (frame != nullptr) g_object_unref(frame);
        settle(reject, why);
    };
    // The caller's promise belongs to the document that called; it must be the frame's
    // current one, not one the frame has left or a frame of its own.
    bool current_document = false;
    if (page != nullptr && frame != nullptr) {
        JSCContext* current = webkit_frame_get_js_context(frame);
        current_document = current == jsc_value_get_context(resolve);
        g_object_unref(current);
    }
    if (!current_document) return refuse("no command channel in this page");
    const std::optional<std::string> caller = document_address(frame);
    if (!caller) return refuse("no command channel in this page");
    if (!jsc_value_is_string(text)) return refuse("malformed page command: expected JSON text");
    // The text with its length: as a C string it would end at a NUL the page put in it.
    GBytes* utf8 = jsc_value_to_string_as_bytes(text);
    gsize size = 0;
    const auto* chars = utf8 != nullptr ? static_cast<const char*>(g_bytes_get_data(utf8, &size)) : nullptr;
    const std::string bytes = chars != nullptr ? std::string(chars, size) : std::string();
    if (utf8 != nullptr) g_bytes_unref(utf8);
    // A text the engine cannot write as UTF-8 (a lone surrogate), or one holding a NUL,
    // cannot travel as one.
    if (chars == nullptr || !g_utf8_validate(bytes.data(), static_cast<gssize>(bytes.size()), nullptr))
        return refuse("malformed page command: expected JSON text");
    // Measured here too, so that an oversized message is not even carried to the window.
    if (lumacrest::webview::Result<void> bounded = lumacrest::webview::check_page_message_bounds(bytes); !bounded)
        return refuse(bounded.error().c_str());
    WebKitUserMessage* message = webkit_user_message_new(channel_name, g_variant_new("(ss)", caller->c_str(), bytes.c_str()));
    g_object_unref(frame);
    auto* pending = new PendingReply{JSC_VALUE(g_object_ref(resolve)), JSC_VALUE(g_object_ref(reject))};
    webkit_web_page_send_message_to_view(page, message, nullptr, &on_reply, pending);
}

// Runs in our own world of every main-frame document, before the page's scripts, so its
// listener comes first. It announces the address of an activated link that navigates this
// frame; whatever the page's own handlers do afterwards, the window judges the address only
// if a navigation to it really follows.
constexpr const char* link_watch_script = R"JS((function (announce) {
  window.addEventListener('click', function (e) {
    if (e.button !== 0) return;
    var path = e.composedPath();
    for (var i = 0; i < path.length; i++) {
      var node = path[i];
      if (!(node instanceof HTMLAnchorElement || node instanceof HTMLAreaElement) || !node.hasAttribute('href')) continue;
      if (node.hasAttribute('download')) return;
      var target = node.getAttribute('target');
      if (target === null) {
        var base = document.querySelector('base[target]');
        target = base ? base.getAttribute('target') : '';
      }
      if (target !== '' && !/^_(self|top|parent)$/i.test(target)) return;
      announce(String(node.href));
      return;
    }
  }, true);
}))JS";

void announce_link(const char* address, gpointer data) {
    WebKitWebPage* page = webkit_web_extension_get_page(extension, *static_cast<std::uint64_t*>(data));
    if (page == nullptr || address == nullptr || std::string_view(address).size() > question::max_address_bytes) return;
    webkit_web_page_send_message_to_view(page, webkit_user_message_new(question::link_message, g_variant_new_string(address)),
                                         nullptr, nullptr, nullptr);
}

void watch_links(WebKitWebPage* page, WebKitFrame* frame) {
    JSCContext* own = webkit_frame_get_js_context_for_script_world(frame, own_world());
    auto* page_id = new std::uint64_t(webkit_web_page_get_id(page));
    JSCValue* announce = jsc_value_new_function(own, nullptr, G_CALLBACK(&announce_link), page_id,
                                                +[](gpointer data) { delete static_cast<std::uint64_t*>(data); },
                                                G_TYPE_NONE, 1, G_TYPE_STRING);
    JSCValue* install = jsc_context_evaluate(own, link_watch_script, -1);
    if (install != nullptr && jsc_value_is_function(install)) {
        JSCValue* done = jsc_value_function_call(install, JSC_TYPE_VALUE, announce, G_TYPE_NONE);
        if (done != nullptr) g_object_unref(done);
    }
    jsc_context_clear_exception(own);
    if (install != nullptr) g_object_unref(install);
    g_object_unref(announce);
    g_object_unref(own);
}

void on_window_object_cleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame, gpointer) {
    if (!webkit_frame_is_main_frame(frame)) return;
    JSCContext* js = webkit_frame_get_js_context_for_script_world(frame, world);
    auto* channel = new Channel{webkit_web_page_get_id(page), {}};
    g_weak_ref_init(&channel->frame, frame);
    auto forget = +[](gpointer data) {
        auto* gone = static_cast<Channel*>(data);
        g_weak_ref_clear(&gone->frame);
        delete gone;
    };
    JSCValue* function = jsc_value_new_function(js, nullptr, G_CALLBACK(&post), channel, forget, G_TYPE_NONE, 3,
                                                JSC_TYPE_VALUE, JSC_TYPE_VALUE, JSC_TYPE_VALUE);
    JSCValue* global = jsc_context_get_global_object(js);
    // Neither writable nor configurable: the page cannot replace it for the page API.
    jsc_value_object_define_property_data(global, channel_global, static_cast<JSCValuePropertyFlags>(0), function);
    g_object_unref(global);
    g_object_unref(function);
    g_object_unref(js);
    watch_links(page, frame);
}

// The page's socket pair for navigation questions. Its window gets the other end before the
// page can load anything: the message leaves before the first question, and the question
// waits on the socket until the window has read the message.
void open_navigation_socket(WebKitWebPage* page) {
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return;
    GError* error = nullptr;
    GUnixFDList* fds = g_unix_fd_list_new();
    const bool added = g_unix_fd_list_append(fds, pair[1], &error) >= 0;  // duplicates it
    close(pair[1]);
    if (!added) {
        g_clear_error(&error);
        g_object_unref(fds);
        close(pair[0]);
        return;
    }
    keep_socket(page, pair[0]);
    webkit_web_page_send_message_to_view(page, webkit_user_message_new_with_fd_list(question::socket_message, nullptr, fds),
                                         nullptr, nullptr, nullptr);
    g_object_unref(fds);
}

void on_page_created(WebKitWebExtension*, WebKitWebPage* page, gpointer) {
    open_navigation_socket(page);
    g_signal_connect(page, "send-request", G_CALLBACK(&on_send_request), nullptr);
    g_signal_connect(page, "notify::uri", G_CALLBACK(&on_page_address), nullptr);
}

}  // namespace

extern "C" __attribute__((visibility("default"))) void webkit_web_extension_initialize(WebKitWebExtension* loaded) {
    extension = loaded;
    g_signal_connect(extension, "page-created", G_CALLBACK(&on_page_created), nullptr);
    g_signal_connect(webkit_script_world_get_default(), "window-object-cleared", G_CALLBACK(&on_window_object_cleared),
                     nullptr);
}
