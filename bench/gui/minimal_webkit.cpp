// The least WebKitGTK program that shows a page: one window, one view, the page given as
// HTML text. Prints the same line as the framework once the page has loaded, so the
// benchmark can time both alike.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: minimal_webkit <page.html>\n");
        return 2;
    }
    std::ifstream file(argv[1], std::ios::binary);
    std::stringstream page;
    page << file.rdbuf();
    static std::string html = page.str();
    if (!gtk_init_check(&argc, &argv)) return 1;
    WebKitWebContext* context = webkit_web_context_new();
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 1280, 800);
    GtkWidget* view = webkit_web_view_new_with_context(context);
    gtk_container_add(GTK_CONTAINER(window), view);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer) {
                         if (event != WEBKIT_LOAD_FINISHED) return;
                         std::fputs("lumacrest-webview: first page loaded\n", stderr);
                         std::fflush(stderr);
                     }),
                     nullptr);
    gtk_widget_show_all(window);
    webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), html.c_str(), "http://localhost/");
    gtk_main();
    return 0;
}
