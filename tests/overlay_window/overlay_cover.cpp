// Another program's window kept above others, covering a given rectangle: overlay_cover X Y W H.
// Prints its window id, then follows standard input: "raise" raises it to the top of its layer;
// end of input closes it.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

int main(int argc, char** argv) {
  if (argc != 5) return 2;
  Display* d = XOpenDisplay(nullptr);
  if (!d) return 1;
  Window root = DefaultRootWindow(d);
  int x = std::atoi(argv[1]), y = std::atoi(argv[2]);
  unsigned w = std::atoi(argv[3]), h = std::atoi(argv[4]);
  Window win = XCreateSimpleWindow(d, root, x, y, w, h, 0, 0, 0xC04040);
  Atom state = XInternAtom(d, "_NET_WM_STATE", False);
  Atom above = XInternAtom(d, "_NET_WM_STATE_ABOVE", False);
  XChangeProperty(d, win, state, XA_ATOM, 32, PropModeReplace, reinterpret_cast<unsigned char*>(&above), 1);
  long pid = getpid();
  XChangeProperty(d, win, XInternAtom(d, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<unsigned char*>(&pid), 1);
  // Undecorated, so its frame is the rectangle asked for.
  long motif[5] = {2, 0, 0, 0, 0};
  Atom motif_atom = XInternAtom(d, "_MOTIF_WM_HINTS", False);
  XChangeProperty(d, win, motif_atom, motif_atom, 32, PropModeReplace, reinterpret_cast<unsigned char*>(motif), 5);
  XSizeHints hints{};
  hints.flags = USPosition | PPosition;
  hints.x = x;
  hints.y = y;
  XSetWMNormalHints(d, win, &hints);
  XMapWindow(d, win);
  XSync(d, False);
  std::cout << win << std::endl;
  std::string line;
  Atom restack = XInternAtom(d, "_NET_RESTACK_WINDOW", False);
  while (std::getline(std::cin, line)) {
    if (line == "raise") {
      XEvent e{};
      e.xclient.type = ClientMessage;
      e.xclient.window = win;
      e.xclient.message_type = restack;
      e.xclient.format = 32;
      e.xclient.data.l[0] = 2;
      e.xclient.data.l[1] = None;
      e.xclient.data.l[2] = Above;
      XSendEvent(d, root, False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
      XSync(d, False);
      std::cout << "raised" << std::endl;
    }
  }
  XDestroyWindow(d, win);
  XCloseDisplay(d);
  return 0;
}
