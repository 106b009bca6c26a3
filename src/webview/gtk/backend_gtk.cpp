// The webview backend on GTK 3 and WebKitGTK 4.1.
//
// Pages of the framework are served under lumacrest://localhost (registered as a secure,
// CORS-enabled scheme) and lumacrest-asset (refused). Page commands arrive as user messages
// "lumacrest" from the web-process extension in lumacrest-webview-gtk-extensions/ beside this
// module, which gives the channel to each page's main frame only (page_extension.cpp).
//
// Navigation: the window's navigation hook judges every main-frame navigation before its
// request leaves, and subframes never reach it. The engine asks this process for a policy
// for every frame's navigation without saying which frame asks, so the judgement is made
// where the frame is known:
// - in the web process, just before the main frame's document request is sent (and again
//   before each redirect hop), which asks the window over a socket of its own and waits;
//   a refused request fails inside the engine and the page stays where it was;
// - for a click on a link of the main frame's document, already at the policy decision:
//   the extension announces the link before the engine asks, and the decision whose address
//   is the announced one is judged there, before the load starts and stops the page's own
//   requests. Other navigations the page makes by script are judged at their request: their
//   load has started by then, which stops the requests the page had in flight.
// - an about: document sends no request and is put in place at once; the question comes
//   when it starts to load, and a refused one is replaced by the page the window showed.
// - a redirect hop the engine does not follow (to about:, data:, blob: and other addresses
//   that send no request) ends the load with an error after the redirecting address has
//   committed; the hop is judged then, unless it was asked about, and a refused one shows
//   no error page: the window goes back to the page it showed before.
// Requests for new windows, from links and from script, are offered to the hook and never
// opened. Downloads are cancelled before anything is written.
//
// When a window's web process ends (a crash, the system's memory limit, or the engine ending
// a process that broke its rules, as it does when a frame is redirected to a file: address
// it was never given), the window loads again the last page it showed. A page that ends its
// process on every load, or keeps sending the window where it may not go, would do so for
// ever: every way back goes through the window's recovery guard (webview/recovery_guard.hpp),
// which after three within a minute shows the first page with the window's fallback script,
// and the fallback again on each later end.
//
// The engine runs with its own defaults: the web process sandbox stays on (it works as
// root in our containers too; where bubblewrap cannot run, the engine's own
// WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS=1 is the way out), and no acceleration or
// compositing setting is needed under Xvfb, where the engine falls back to software.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <gio/gunixfdlist.h>
#include <glib-unix.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <dlfcn.h>
#include <mutex>
#include <thread>

#include "webview/backend.hpp"
#include "webview/gtk/navigation_question.hpp"
#include "webview/recovery_guard.hpp"

namespace lumacrest::webview {
namespace {

using nlohmann::json;

namespace question = navigation_question;

constexpr const char* message_channel = "lumacrest";
constexpr const char* extensions_folder = "lumacrest-webview-gtk-extensions";

#if LUMACREST_TEST_HOOKS
// Builds made for the tests only: LUMACREST_TEST_RECOVERY_SPAN_SECONDS (1 to 86400) sets the
// span of the windows' recovery guard, so that a test on a loaded machine can have its
// three ends counted however slowly they come. A build that users get keeps the minute.
RecoveryGuard new_recovery_guard() {
    RecoveryGuard guard;
    const char* text = std::getenv("LUMACREST_TEST_RECOVERY_SPAN_SECONDS");
    char* end = nullptr;
    const long seconds = text != nullptr ? std::strtol(text, &end, 10) : 0;
    if (text != nullptr && *text != '\0' && *end == '\0' && seconds >= 1 && seconds <= 86400)
        guard.span = std::chrono::seconds(seconds);
    return guard;
}
#else
RecoveryGuard new_recovery_guard() { return RecoveryGuard{}; }
#endif

std::string_view without_fragment(std::string_view address) { return address.substr(0, address.find('#')); }

// The folder of this module, where its web-process extension lies.
std::optional<std::string> module_folder() {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&module_folder), &info) == 0 || info.dli_fname == nullptr) return std::nullopt;
    std::string path = info.dli_fname;
    std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

// The answer to a page's message: ok and the JSON text, or not ok and the error message.
// Text that is not UTF-8 cannot travel as a message; its faulty bytes are replaced.
WebKitUserMessage* page_reply(bool ok, const std::string& text) {
    char* valid = g_utf8_make_valid(text.data(), static_cast<gssize>(text.size()));
    WebKitUserMessage* reply = webkit_user_message_new(message_channel, g_variant_new("(bs)", ok, valid));
    g_free(valid);
    return reply;
}

// A response the engine would save rather than show.
bool is_download(WebKitResponsePolicyDecision* decision) {
    if (!webkit_response_policy_decision_is_mime_type_supported(decision)) return true;
    WebKitURIResponse* response = webkit_response_policy_decision_get_response(decision);
    SoupMessageHeaders* headers = response != nullptr ? webkit_uri_response_get_http_headers(response) : nullptr;
    char* disposition = nullptr;
    if (headers == nullptr || !soup_message_headers_get_content_disposition(headers, &disposition, nullptr)) return false;
    const bool attachment = g_ascii_strcasecmp(disposition, "attachment") == 0;
    g_free(disposition);
    return attachment;
}

std::string take_error(GError* error) {
    std::string text = error != nullptr && error->message != nullptr ? error->message : "unknown error";
    if (error != nullptr) g_error_free(error);
    return text;
}

json size_json(int width, int height) { return json{{"width", width}, {"height", height}}; }
json position_json(int x, int y) { return json{{"x", x}, {"y", y}}; }

json monitor_json(GdkMonitor* monitor) {
    if (monitor == nullptr) return json();
    GdkRectangle geometry{};
    GdkRectangle work{};
    gdk_monitor_get_geometry(monitor, &geometry);
    gdk_monitor_get_workarea(monitor, &work);
    int scale = gdk_monitor_get_scale_factor(monitor);
    const char* model = gdk_monitor_get_model(monitor);
    return json{{"name", model != nullptr ? json(model) : json()},
                {"size", size_json(geometry.width * scale, geometry.height * scale)},
                {"position", position_json(geometry.x * scale, geometry.y * scale)},
                {"scaleFactor", scale},
                {"workArea",
                 {{"position", position_json(work.x * scale, work.y * scale)},
                  {"size", size_json(work.width * scale, work.height * scale)}}}};
}

class GtkBackend;

class GtkBackendWindow final : public BackendWindow {
public:
    GtkBackendWindow(GtkBackend& backend, BackendHost& host, std::string label) : backend_(backend), host_(host), label_(std::move(label)) {}
    ~GtkBackendWindow() override;

    void build(WebKitWebContext* context, const BackendConfig& config, const BackendWindowSpec& spec, GdkPixbuf* icon);

    void navigate(const std::string& uri) override { webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view_), uri.c_str()); }

    void eval(const std::string& script) override {
        if (!first_load_done_) {
            pending_.push_back(script);
            return;
        }
        run_script(script);
    }

    bool is_fullscreen() override { return (state_ & GDK_WINDOW_STATE_FULLSCREEN) != 0; }
    void set_fullscreen(bool fullscreen) override {
        if (fullscreen) {
            gtk_window_fullscreen(GTK_WINDOW(window_));
        } else {
            gtk_window_unfullscreen(GTK_WINDOW(window_));
        }
    }
    void unminimize() override { gtk_window_deiconify(GTK_WINDOW(window_)); }
    void focus() override { gtk_window_present(GTK_WINDOW(window_)); }

    std::optional<Result<json>> command(std::string_view key, const json& args) override;

    // The web process asks before the main frame loads `address` (kind_request: its document
    // request is about to leave; kind_empty: an about: document is about to take its place).
    bool judge_main_load(char kind, const std::string& address) {
        note_judged(address);
        // A link click the window judged at its policy decision is not judged twice.
        const bool approved = kind == question::kind_request && approved_ == address;
        approved_.reset();
        if (approved) return true;
        const bool allowed = host_.allow_navigation(label_, address, false);
        if (!allowed && kind == question::kind_empty) refused_empty_ = address;
        return allowed;
    }

private:
    void offer_new_window(WebKitNavigationAction* action) {
        WebKitURIRequest* request = action != nullptr ? webkit_navigation_action_get_request(action) : nullptr;
        const char* uri = request != nullptr ? webkit_uri_request_get_uri(request) : nullptr;
        if (uri != nullptr) (void)host_.allow_navigation(label_, uri, true);
    }

    void run_script(const std::string& script) {
        webkit_web_view_evaluate_javascript(WEBKIT_WEB_VIEW(view_), script.c_str(), static_cast<gssize>(script.size()),
                                            nullptr, nullptr, nullptr, nullptr, nullptr);
    }

    // The page is gone from under the window: back to the last page it showed, or to the
    // fallback when that has happened too often.
    void recover() {
        switch (next_recovery(recovery_, std::chrono::steady_clock::now())) {
        case Recovery::last_page: {
            const std::string& address = last_shown_.empty() ? first_uri_ : last_shown_;
            webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view_), address.c_str());
            return;
        }
        case Recovery::fallback:
            fallback_ = fallback_script_.empty() ? Fallback::none : Fallback::asked;
            webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view_), first_uri_.c_str());
            return;
        case Recovery::none:
            return;
        }
    }

    // The addresses asked about while the current load goes on, a few at most: a load asks
    // about its first request and each redirect hop.
    void note_judged(const std::string& address) {
        if (judged_in_load_.size() == 16) judged_in_load_.pop_front();
        judged_in_load_.emplace_back(without_fragment(address));
    }
    bool was_judged(std::string_view address) const {
        for (const std::string& judged : judged_in_load_)
            if (judged == without_fragment(address)) return true;
        return false;
    }

    void forget_pending_judgements() {
        announced_link_.reset();
        approved_.reset();
        refused_empty_.reset();
        judged_in_load_.clear();
        committed_in_load_ = false;
    }

    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer self);
    static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer self);
    static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self);
    static gboolean on_load_failed(WebKitWebView* view, WebKitLoadEvent, gchar* failing_uri, GError* error, gpointer self);
    static gboolean on_message(WebKitWebView*, WebKitUserMessage* message, gpointer self);
    static void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer self);
    static gboolean on_authenticate(WebKitWebView* view, WebKitAuthenticationRequest* request, gpointer);
    static gboolean on_question(gint fd, GIOCondition condition, gpointer self);
    void take_question_socket(WebKitUserMessage* message);
    void drop_question_socket();
    bool answer_questions();
    static gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer self);
    static void on_destroy(GtkWidget*, gpointer self);
    static void on_close(WebKitWebView*, gpointer self);

    GtkBackend& backend_;
    BackendHost& host_;
    std::string label_;
    GtkWidget* window_ = nullptr;
    GtkWidget* view_ = nullptr;
    WebKitUserContentManager* manager_ = nullptr;
    guint state_ = 0;  // GdkWindowState as the window manager last reported it
    bool destroyed_ = false;
    bool first_load_done_ = false;
    std::vector<std::string> pending_;

    std::string first_uri_;
    // The main frame's last committed address; only addresses the hook allowed commit. The
    // one before it stands in again when the last turns out to have only redirected.
    std::string last_shown_;
    std::string shown_before_;
    // Whether the load in progress has committed a document, and what it has asked about.
    bool committed_in_load_ = false;
    std::deque<std::string> judged_in_load_;
    // The link the main frame's document announced last, until a navigation to it is judged
    // or the next document commits.
    std::optional<std::string> announced_link_;
    // A link address the hook allowed at its policy decision, until its request is asked about.
    std::optional<std::string> approved_;
    // An about: address the hook refused; when it commits, the last page comes back.
    std::optional<std::string> refused_empty_;
    RecoveryGuard recovery_ = new_recovery_guard();
    std::string fallback_script_;
    // Where the fallback's load stands: its script runs when that load, and not the one it
    // replaced (which may still end after the fallback was asked for), has finished.
    enum class Fallback { none, asked, loading } fallback_ = Fallback::none;
    // The UI process's end of the page's socket for navigation questions, and what it has
    // sent of a question so far.
    int question_fd_ = -1;
    guint question_source_ = 0;
    std::string question_received_;
};

class GtkBackend final : public Backend {
public:
    ~GtkBackend() override {
        if (icon_ != nullptr) g_object_unref(icon_);
    }

    Result<void> start(BackendHost& host, const BackendConfig& config) override;
    void run() override { gtk_main(); }
    void quit() override { gtk_main_quit(); }

    void post(std::function<void()> task) override {
        {
            std::lock_guard lock(tasks_lock_);
            tasks_.push_back(std::move(task));
        }
        // One idle call per task, each running the oldest task: order holds whatever the
        // order in which the main loop picks its idle sources.
        g_idle_add(
            [](gpointer self) -> gboolean {
                static_cast<GtkBackend*>(self)->run_one();
                return G_SOURCE_REMOVE;
            },
            this);
    }

    bool is_main_thread() const override { return std::this_thread::get_id() == main_thread_; }

    Result<std::unique_ptr<BackendWindow>> create_window(const BackendWindowSpec& spec) override {
        auto window = std::make_unique<GtkBackendWindow>(*this, *host_, spec.label);
        window->build(context_, config_, spec, icon_);
        return std::unique_ptr<BackendWindow>(std::move(window));
    }

    Result<void> open_default(const std::string& uri) override {
        GError* error = nullptr;
        if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error))
            return std::unexpected("cannot open " + uri + ": " + take_error(error));
        return {};
    }

    std::optional<Result<json>> command(std::string_view key, const json& args) override;

private:
    void run_one() {
        std::function<void()> task;
        {
            std::lock_guard lock(tasks_lock_);
            if (tasks_.empty()) return;
            task = std::move(tasks_.front());
            tasks_.pop_front();
        }
        task();
    }

    static void on_scheme_request(WebKitURISchemeRequest* request, gpointer self);

    BackendHost* host_ = nullptr;
    BackendConfig config_;
    WebKitWebContext* context_ = nullptr;
    GdkPixbuf* icon_ = nullptr;
    std::thread::id main_thread_ = std::this_thread::get_id();
    std::mutex tasks_lock_;
    std::deque<std::function<void()>> tasks_;
};

GtkBackendWindow::~GtkBackendWindow() {
    drop_question_socket();
    if (window_ != nullptr && !destroyed_) {
        destroyed_ = true;
        g_signal_handlers_disconnect_by_data(window_, this);
        g_signal_handlers_disconnect_by_data(view_, this);
        if (manager_ != nullptr) g_signal_handlers_disconnect_by_data(manager_, this);
        gtk_widget_destroy(window_);
    }
}

// The page of this window's view sends its end of a socket pair through the engine, which
// routes the message to this view only; the socket then speaks for that page alone. A page
// of a new web process (after the old one ended) sends a new one.
void GtkBackendWindow::take_question_socket(WebKitUserMessage* message) {
    GUnixFDList* fds = webkit_user_message_get_fd_list(message);
    if (fds == nullptr || g_unix_fd_list_get_length(fds) != 1) return;
    GError* error = nullptr;
    const int fd = g_unix_fd_list_get(fds, 0, &error);  // a duplicate of our own
    if (fd < 0) {
        g_clear_error(&error);
        return;
    }
    if (!g_unix_set_fd_nonblocking(fd, TRUE, nullptr)) {
        close(fd);
        return;
    }
    drop_question_socket();
    question_fd_ = fd;
    // The asking page stands still until it has its answer.
    question_source_ = g_unix_fd_add_full(G_PRIORITY_HIGH, fd, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR),
                                          &GtkBackendWindow::on_question, this, nullptr);
}

void GtkBackendWindow::drop_question_socket() {
    if (question_source_ != 0) g_source_remove(question_source_);
    if (question_fd_ >= 0) close(question_fd_);
    question_source_ = 0;
    question_fd_ = -1;
    question_received_.clear();
}

gboolean GtkBackendWindow::on_question(gint, GIOCondition, gpointer self) {
    auto* window = static_cast<GtkBackendWindow*>(self);
    if (window->answer_questions()) return G_SOURCE_CONTINUE;
    window->question_source_ = 0;  // removed by returning
    window->drop_question_socket();
    return G_SOURCE_REMOVE;
}

// Reads what the socket has and answers each complete question; false once the socket is
// gone or has sent what no extension of ours sends.
bool GtkBackendWindow::answer_questions() {
    char bytes[16384];
    while (true) {
        ssize_t n = recv(question_fd_, bytes, sizeof bytes, 0);
        if (n > 0) {
            question_received_.append(bytes, static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
        return false;  // the process is gone
    }
    while (true) {
        bool bad = false;
        std::optional<question::Question> asked = question::take_question(question_received_, bad);
        if (bad) return false;
        if (!asked) return true;
        const std::string answer = question::encode_answer(asked->number, judge_main_load(asked->kind, asked->address));
        if (send(question_fd_, answer.data(), answer.size(), MSG_NOSIGNAL | MSG_DONTWAIT) != static_cast<ssize_t>(answer.size()))
            return false;
    }
}

Result<void> GtkBackend::start(BackendHost& host, const BackendConfig& config) {
    main_thread_ = std::this_thread::get_id();
    if (!gtk_init_check(nullptr, nullptr)) return std::unexpected(std::string("cannot open a display"));
    host_ = &host;
    config_ = config;

    std::optional<std::string> folder = module_folder();
    if (!folder) return std::unexpected(std::string("cannot find the folder of the webview backend"));
    const std::string extensions = *folder + "/" + extensions_folder;
    if (!g_file_test((extensions + "/lumacrest-webview-page.so").c_str(), G_FILE_TEST_IS_REGULAR))
        return std::unexpected("the webview backend's page extension is missing in " + extensions);

    context_ = webkit_web_context_new();
    webkit_web_context_set_web_extensions_directory(context_, extensions.c_str());
    // Nothing asks for downloads: each is cancelled as soon as it begins, before it has a file.
    g_signal_connect(context_, "download-started", G_CALLBACK(+[](WebKitWebContext*, WebKitDownload* download, gpointer) {
                         webkit_download_cancel(download);
                     }),
                     nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_);
    for (std::string_view scheme : {app_scheme, asset_scheme}) {
        std::string name(scheme);
        webkit_web_context_register_uri_scheme(context_, name.c_str(), &GtkBackend::on_scheme_request, this, nullptr);
        webkit_security_manager_register_uri_scheme_as_secure(security, name.c_str());
        webkit_security_manager_register_uri_scheme_as_cors_enabled(security, name.c_str());
    }

    const Image& image = config.icon;
    if (image.width > 0 && image.height > 0 && image.rgba.size() == std::size_t{image.width} * image.height * 4) {
        GBytes* bytes = g_bytes_new(image.rgba.data(), image.rgba.size());
        icon_ = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(image.width),
                                          static_cast<int>(image.height), static_cast<int>(image.width * 4));
        g_bytes_unref(bytes);
    }
    return {};
}

void GtkBackend::on_scheme_request(WebKitURISchemeRequest* request, gpointer self) {
    auto* backend = static_cast<GtkBackend*>(self);
    AssetResponse answer = backend->host_->serve(webkit_uri_scheme_request_get_uri(request));
    GBytes* body = g_bytes_new(answer.body.data(), answer.body.size());
    GInputStream* stream = g_memory_input_stream_new_from_bytes(body);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(answer.body.size()));
    webkit_uri_scheme_response_set_status(response, static_cast<guint>(answer.status), nullptr);
    webkit_uri_scheme_response_set_content_type(response, answer.content_type.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    for (const auto& [name, value] : answer.headers) soup_message_headers_append(headers, name.c_str(), value.c_str());
    webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(body);
}

std::optional<Result<json>> GtkBackend::command(std::string_view key, const json&) {
    GdkDisplay* display = gdk_display_get_default();
    if (display == nullptr) return std::nullopt;
    if (key == "window|primary_monitor") {
        GdkMonitor* primary = gdk_display_get_primary_monitor(display);
        if (primary == nullptr && gdk_display_get_n_monitors(display) > 0) primary = gdk_display_get_monitor(display, 0);
        return json(monitor_json(primary));
    }
    if (key == "window|available_monitors") {
        json list = json::array();
        for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) list.push_back(monitor_json(gdk_display_get_monitor(display, i)));
        return list;
    }
    if (key == "window|cursor_position") {
        GdkSeat* seat = gdk_display_get_default_seat(display);
        GdkDevice* pointer = seat != nullptr ? gdk_seat_get_pointer(seat) : nullptr;
        if (pointer == nullptr) return Result<json>(std::unexpected(std::string("no pointer on this display")));
        int x = 0, y = 0;
        gdk_device_get_position(pointer, nullptr, &x, &y);
        return json(position_json(x, y));
    }
    return std::nullopt;
}

void GtkBackendWindow::build(WebKitWebContext* context, const BackendConfig& config, const BackendWindowSpec& spec, GdkPixbuf* icon) {
    manager_ = webkit_user_content_manager_new();
    auto add_script = [&](const std::string& source) {
        WebKitUserScript* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                          WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
        webkit_user_content_manager_add_script(manager_, script);
        webkit_user_script_unref(script);
    };
    for (const std::string& script : config.global_scripts) add_script(script);
    for (const std::string& script : spec.main_frame_init_scripts) add_script(script);
    view_ = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", manager_, nullptr));
    g_object_unref(manager_);  // the view holds it
    // No back-forward cache: the engine's restore of a cached page sometimes never commits
    // once its request has been judged, and the window would stay loading for good. A page
    // the history goes back to is loaded again, and judged like any other load.
    webkit_settings_set_enable_page_cache(webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view_)), FALSE);

    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window_), spec.title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(window_), static_cast<int>(spec.inner_size.width), static_cast<int>(spec.inner_size.height));
    if (spec.min_inner_size) {
        GdkGeometry hints{};
        hints.min_width = static_cast<int>(spec.min_inner_size->width);
        hints.min_height = static_cast<int>(spec.min_inner_size->height);
        gtk_window_set_geometry_hints(GTK_WINDOW(window_), nullptr, &hints, GDK_HINT_MIN_SIZE);
    }
    if (spec.centered) gtk_window_set_position(GTK_WINDOW(window_), GTK_WIN_POS_CENTER);
    if (icon != nullptr) gtk_window_set_icon(GTK_WINDOW(window_), icon);
    gtk_container_add(GTK_CONTAINER(window_), view_);

    g_signal_connect(view_, "decide-policy", G_CALLBACK(&GtkBackendWindow::on_decide_policy), this);
    g_signal_connect(view_, "create", G_CALLBACK(&GtkBackendWindow::on_create), this);
    g_signal_connect(view_, "load-changed", G_CALLBACK(&GtkBackendWindow::on_load_changed), this);
    g_signal_connect(view_, "load-failed", G_CALLBACK(&GtkBackendWindow::on_load_failed), this);
    g_signal_connect(view_, "user-message-received", G_CALLBACK(&GtkBackendWindow::on_message), this);
    g_signal_connect(view_, "web-process-terminated", G_CALLBACK(&GtkBackendWindow::on_web_process_terminated), this);
    g_signal_connect(view_, "authenticate", G_CALLBACK(&GtkBackendWindow::on_authenticate), this);
    g_signal_connect(window_, "window-state-event", G_CALLBACK(&GtkBackendWindow::on_window_state), this);
    g_signal_connect(window_, "destroy", G_CALLBACK(&GtkBackendWindow::on_destroy), this);
    g_signal_connect(view_, "close", G_CALLBACK(&GtkBackendWindow::on_close), this);

    gtk_widget_show_all(window_);
    first_uri_ = spec.uri;
    fallback_script_ = spec.fallback_script;
    navigate(spec.uri);
}

gboolean GtkBackendWindow::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer self) {
    auto* window = static_cast<GtkBackendWindow*>(self);
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        WebKitNavigationAction* action =
            webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        window->offer_new_window(action);
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
        // The decision does not say which frame navigates; only the announced link of the
        // main frame's document is judged here. Every other main-frame navigation is judged
        // before its request leaves, and subframes load unjudged.
        WebKitNavigationAction* action =
            webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        WebKitURIRequest* request = action != nullptr ? webkit_navigation_action_get_request(action) : nullptr;
        const char* uri = request != nullptr ? webkit_uri_request_get_uri(request) : nullptr;
        if (uri != nullptr && window->announced_link_ == uri && !webkit_navigation_action_is_redirect(action)) {
            window->announced_link_.reset();
            if (!window->host_.allow_navigation(window->label_, uri, false)) {
                webkit_policy_decision_ignore(decision);
                return TRUE;
            }
            window->approved_ = uri;
        }
        webkit_policy_decision_use(decision);
        return TRUE;
    }
    if (is_download(WEBKIT_RESPONSE_POLICY_DECISION(decision))) {
        webkit_policy_decision_ignore(decision);
    } else {
        webkit_policy_decision_use(decision);
    }
    return TRUE;
}

// window.open() and the like: the hook sees the address, no window is made.
GtkWidget* GtkBackendWindow::on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer self) {
    static_cast<GtkBackendWindow*>(self)->offer_new_window(action);
    return nullptr;
}

// A refused load, and one that was stopped or replaced, shows no error page: the window
// keeps the page it had. A load fails with an address it never asked about when a redirect
// hop sent no request (the engine follows none to about:, data: and the like): that hop is
// judged here. When the redirecting address has committed meanwhile, it only redirected and
// is not the window's last page; a refused hop then takes the window back to that page.
gboolean GtkBackendWindow::on_load_failed(WebKitWebView* view, WebKitLoadEvent, gchar* failing_uri, GError* error, gpointer self) {
    auto* window = static_cast<GtkBackendWindow*>(self);
    if (g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED)) return TRUE;
    if (g_error_matches(error, WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE))
        return TRUE;
    if (failing_uri == nullptr) return FALSE;
    if (question::refused_address == failing_uri) return TRUE;
    const char* shown = webkit_web_view_get_uri(view);
    const bool redirected_away =
        window->committed_in_load_ && shown != nullptr && without_fragment(shown) != without_fragment(failing_uri);
    if (redirected_away) window->last_shown_ = window->shown_before_;
    if (window->was_judged(failing_uri)) return FALSE;
    window->note_judged(failing_uri);
    if (window->host_.allow_navigation(window->label_, failing_uri, false)) return FALSE;
    if (redirected_away) window->recover();
    return TRUE;
}

void GtkBackendWindow::on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self) {
    auto* window = static_cast<GtkBackendWindow*>(self);
    if (event == WEBKIT_LOAD_COMMITTED) {
        window->announced_link_.reset();
        window->committed_in_load_ = true;
        const char* uri = webkit_web_view_get_uri(view);
        if (window->refused_empty_ && uri != nullptr && *window->refused_empty_ == uri) {
            window->refused_empty_.reset();
            window->recover();
            return;
        }
        window->refused_empty_.reset();
        if (uri != nullptr) {
            window->shown_before_ = window->last_shown_;
            window->last_shown_ = uri;
        }
        return;
    }
    if (event == WEBKIT_LOAD_STARTED) {
        window->committed_in_load_ = false;
        if (window->fallback_ == Fallback::asked) window->fallback_ = Fallback::loading;
        return;
    }
    if (event != WEBKIT_LOAD_FINISHED) return;
    window->committed_in_load_ = false;
    window->judged_in_load_.clear();
    if (window->fallback_ == Fallback::loading) {
        window->fallback_ = Fallback::none;
        window->run_script(window->fallback_script_);
    }
    if (window->first_load_done_) return;
    window->first_load_done_ = true;
    // For the start-up benchmark: the moment the first page is there.
    if (std::getenv("LUMACREST_WEBVIEW_TRACE_LOAD") != nullptr) {
        std::fputs("lumacrest-webview: first page loaded\n", stderr);
        std::fflush(stderr);
    }
    std::vector<std::string> pending = std::move(window->pending_);
    for (const std::string& script : pending) window->run_script(script);
}

// The engine's credential dialog covers the whole window, so only the window's own page may
// raise it: a frame of another origin (any page can embed one) that answers 401 gets no
// credentials and shows what it answered. The main frame only ever loads addresses its
// hook admitted.
gboolean GtkBackendWindow::on_authenticate(WebKitWebView* view, WebKitAuthenticationRequest* request, gpointer) {
    const char* page = webkit_web_view_get_uri(view);
    WebKitSecurityOrigin* own = page != nullptr ? webkit_security_origin_new_for_uri(page) : nullptr;
    WebKitSecurityOrigin* asking = webkit_authentication_request_get_security_origin(request);
    const bool same = own != nullptr && asking != nullptr &&
                      g_strcmp0(webkit_security_origin_get_protocol(own), webkit_security_origin_get_protocol(asking)) == 0 &&
                      g_strcmp0(webkit_security_origin_get_host(own), webkit_security_origin_get_host(asking)) == 0 &&
                      webkit_security_origin_get_port(own) == webkit_security_origin_get_port(asking);
    if (own != nullptr) webkit_security_origin_unref(own);
    if (asking != nullptr) webkit_security_origin_unref(asking);
    if (same) return FALSE;  // the engine's own dialog
    webkit_authentication_request_authenticate(request, nullptr);  // go on without credentials
    return TRUE;
}

// The window's web process ended and the view is empty. It loads the last page it showed
// (the first one if it showed none yet) in a new process, or its fallback (see recover()).
void GtkBackendWindow::on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer self) {
    auto* window = static_cast<GtkBackendWindow*>(self);
    window->forget_pending_judgements();
    window->recover();
}

gboolean GtkBackendWindow::on_message(WebKitWebView*, WebKitUserMessage* message, gpointer self) {
    auto* window = static_cast<GtkBackendWindow*>(self);
    if (g_strcmp0(webkit_user_message_get_name(message), question::socket_message) == 0) {
        window->take_question_socket(message);
        return TRUE;
    }
    if (g_strcmp0(webkit_user_message_get_name(message), question::link_message) == 0) {
        GVariant* link = webkit_user_message_get_parameters(message);
        if (link != nullptr && g_variant_is_of_type(link, G_VARIANT_TYPE_STRING))
            window->announced_link_ = g_variant_get_string(link, nullptr);
        return TRUE;
    }
    if (g_strcmp0(webkit_user_message_get_name(message), message_channel) != 0) return FALSE;
    GVariant* parameters = webkit_user_message_get_parameters(message);
    if (parameters == nullptr || !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ss)"))) {
        webkit_user_message_send_reply(message, page_reply(false, "malformed page command: expected JSON text"));
        return TRUE;
    }
    // The text is read in place: nothing is copied before the framework has measured it.
    const char* page = nullptr;
    const char* text = nullptr;
    g_variant_get(parameters, "(&s&s)", &page, &text);
    gsize length = 0;
    GVariant* text_value = g_variant_get_child_value(parameters, 1);
    (void)g_variant_get_string(text_value, &length);
    g_variant_unref(text_value);
    g_object_ref(message);
    // Each reply is given once; a second answer from the application is dropped.
    auto once = std::make_shared<bool>(false);
    window->host_.page_message(window->label_, page, std::string_view(text, length),
                               [message, once](Result<std::string> result) {
                                   if (*once) return;
                                   *once = true;
                                   webkit_user_message_send_reply(
                                       message, page_reply(result.has_value(), result ? *result : result.error()));
                                   g_object_unref(message);
                               });
    return TRUE;
}

gboolean GtkBackendWindow::on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer self) {
    static_cast<GtkBackendWindow*>(self)->state_ = event->new_window_state;
    return FALSE;
}

void GtkBackendWindow::on_destroy(GtkWidget*, gpointer self) {
    auto* window = static_cast<GtkBackendWindow*>(self);
    if (window->destroyed_) return;
    window->destroyed_ = true;
    // No callback may reach this object once the host has dropped it.
    g_signal_handlers_disconnect_by_data(window->window_, window);
    g_signal_handlers_disconnect_by_data(window->view_, window);
    g_signal_handlers_disconnect_by_data(window->manager_, window);
    window->drop_question_socket();
    // The host drops this object; nothing of it is used after this call.
    window->host_.window_destroyed(window->label_);
}

// The page asked to close its window (window.close()): the window goes as if the user closed it.
void GtkBackendWindow::on_close(WebKitWebView*, gpointer self) {
    auto* window = static_cast<GtkBackendWindow*>(self);
    if (!window->destroyed_) gtk_widget_destroy(window->window_);
}

std::optional<Result<json>> GtkBackendWindow::command(std::string_view key, const json&) {
    GtkBackendWindow* self = this;
    GtkWidget* widget = self->window_;
    GdkWindow* gdk = gtk_widget_get_window(widget);
    int scale = gtk_widget_get_scale_factor(widget);
    auto flag = [&](GdkWindowState bit) { return json((state_ & bit) != 0); };
    if (key == "window|is_fullscreen") return flag(GDK_WINDOW_STATE_FULLSCREEN);
    if (key == "window|is_maximized") return flag(GDK_WINDOW_STATE_MAXIMIZED);
    if (key == "window|is_minimized") return flag(GDK_WINDOW_STATE_ICONIFIED);
    if (key == "window|is_always_on_top") return flag(GDK_WINDOW_STATE_ABOVE);
    if (key == "window|is_visible") return json(static_cast<bool>(gtk_widget_get_visible(widget)));
    if (key == "window|is_focused") return json(static_cast<bool>(gtk_window_is_active(GTK_WINDOW(widget))));
    if (key == "window|is_decorated") return json(static_cast<bool>(gtk_window_get_decorated(GTK_WINDOW(widget))));
    if (key == "window|is_resizable" || key == "window|is_maximizable")
        return json(static_cast<bool>(gtk_window_get_resizable(GTK_WINDOW(widget))));
    if (key == "window|is_minimizable") return json(true);
    if (key == "window|is_closable") return json(static_cast<bool>(gtk_window_get_deletable(GTK_WINDOW(widget))));
    if (key == "window|is_enabled") return json(static_cast<bool>(gtk_widget_is_sensitive(widget)));
    if (key == "window|title") {
        const char* title = gtk_window_get_title(GTK_WINDOW(widget));
        return json(title != nullptr ? title : "");
    }
    if (key == "window|scale_factor") return json(scale);
    if (key == "window|inner_size" || key == "webview|webview_size") {
        GtkAllocation area{};
        gtk_widget_get_allocation(key == "window|inner_size" ? widget : view_, &area);
        return json(size_json(area.width * scale, area.height * scale));
    }
    if (key == "webview|webview_position") {
        GtkAllocation area{};
        gtk_widget_get_allocation(view_, &area);
        return json(position_json(area.x * scale, area.y * scale));
    }
    if (key == "window|inner_position") {
        int x = 0, y = 0;
        if (gdk != nullptr) gdk_window_get_origin(gdk, &x, &y);
        return json(position_json(x * scale, y * scale));
    }
    if (key == "window|outer_position" || key == "window|outer_size") {
        GdkRectangle frame{};
        if (gdk != nullptr) gdk_window_get_frame_extents(gdk, &frame);
        if (key == "window|outer_size") return json(size_json(frame.width * scale, frame.height * scale));
        return json(position_json(frame.x * scale, frame.y * scale));
    }
    if (key == "window|current_monitor") {
        GdkDisplay* display = gtk_widget_get_display(widget);
        return json(monitor_json(gdk != nullptr ? gdk_display_get_monitor_at_window(display, gdk) : nullptr));
    }
    if (key == "window|theme") {
        gboolean dark = FALSE;
        g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &dark, nullptr);
        return json(dark ? "dark" : "light");
    }
    if (key == "window|internal_toggle_maximize") {
        if (gtk_window_get_resizable(GTK_WINDOW(widget))) {
            if ((state_ & GDK_WINDOW_STATE_MAXIMIZED) != 0) {
                gtk_window_unmaximize(GTK_WINDOW(widget));
            } else {
                gtk_window_maximize(GTK_WINDOW(widget));
            }
        }
        return json();
    }
    return std::nullopt;
}

}  // namespace
}  // namespace lumacrest::webview

extern "C" __attribute__((visibility("default"))) lumacrest::webview::Backend* lumacrest_webview_create_backend(int abi) {
    if (abi != lumacrest::webview::backend_abi) return nullptr;
    return new lumacrest::webview::GtkBackend();
}
