// The engine's web-process side of the command channel, loaded by every web process of the
// backend's context.
//
// The channel is one function, installed only into the global object of each page's main
// frame: subframes, whatever their origin, never get one, and nothing of the engine's own
// script message handlers is registered. A message goes to the window's view together with
// the address of the document that sent it, read from the frame at the moment of the call;
// a call from a document that is no longer the frame's current one is refused.
#include <webkit2/webkit-web-extension.h>

#include <cstdint>
#include <string>

#include "webview/page_message.hpp"

namespace {

constexpr const char* channel_name = "lumacrest";
constexpr const char* channel_global = "__LUMACREST_CHANNEL__";

WebKitWebExtension* extension = nullptr;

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
    bool current_document = false;
    if (page != nullptr && frame != nullptr) {
        JSCContext* current = webkit_frame_get_js_context(frame);
        current_document = current == jsc_value_get_context(resolve);
        g_object_unref(current);
    }
    if (!current_document) return refuse("no command channel in this page");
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
    const char* uri = webkit_frame_get_uri(frame);
    WebKitUserMessage* message =
        webkit_user_message_new(channel_name, g_variant_new("(ss)", uri != nullptr ? uri : "", bytes.c_str()));
    g_object_unref(frame);
    auto* pending = new PendingReply{JSC_VALUE(g_object_ref(resolve)), JSC_VALUE(g_object_ref(reject))};
    webkit_web_page_send_message_to_view(page, message, nullptr, &on_reply, pending);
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
}

}  // namespace

extern "C" __attribute__((visibility("default"))) void webkit_web_extension_initialize(WebKitWebExtension* loaded) {
    extension = loaded;
    g_signal_connect(webkit_script_world_get_default(), "window-object-cleared", G_CALLBACK(&on_window_object_cleared),
                     nullptr);
}
