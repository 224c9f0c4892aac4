/* Asks the window with the given title to close, as a window manager's close button does: sends
 * it the WM_DELETE_WINDOW message. Exits 1 when no such window exists. */
#include <stdio.h>
#include <string.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

/* Searches depth first, starting with `window` itself, and returns the first window whose name
   equals `title` exactly, or 0 when none does. A failed XQueryTree counts as no match, so the
   search goes on with the next sibling. */
static Window find_named(Display* display, Window window, const char* title) {
    char* name = NULL;
    if (XFetchName(display, window, &name) && name) {
        const int match = strcmp(name, title) == 0;
        /* XFetchName hands over an allocated string, so the result of the comparison is saved and
           the name freed before either way out. */
        XFree(name);
        if (match) return window;
    }
    Window root;
    Window parent;
    Window* children = NULL;
    unsigned int count = 0;
    if (!XQueryTree(display, window, &root, &parent, &children, &count)) return 0;
    Window found = 0;
    /* Stopping through the loop condition rather than a return lets the child list be freed below
       after a match too. */
    for (unsigned int i = 0; i < count && !found; ++i) found = find_named(display, children[i], title);
    if (children) XFree(children);
    return found;
}

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: close_window TITLE\n");
        return 2;
    }
    Display* display = XOpenDisplay(NULL);
    if (!display) {
        fprintf(stderr, "close_window: no display\n");
        return 2;
    }
    const Window target = find_named(display, DefaultRootWindow(display), argv[1]);
    if (!target) {
        fprintf(stderr, "close_window: no window named %s\n", argv[1]);
        XCloseDisplay(display);
        return 1;
    }
    XEvent event;
    memset(&event, 0, sizeof event);
    event.xclient.type = ClientMessage;
    event.xclient.window = target;
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    /* Format 32 selects data.l, where Xlib expects each item in a long even when a long is 64 bits
       wide. */
    event.xclient.format = 32;
    event.xclient.data.l[0] = (long)XInternAtom(display, "WM_DELETE_WINDOW", False);
    event.xclient.data.l[1] = CurrentTime;
    /* With an empty event mask the server delivers the event to the client that created the
       window. */
    XSendEvent(display, target, False, NoEventMask, &event);
    XFlush(display);
    XCloseDisplay(display);
    return 0;
}
