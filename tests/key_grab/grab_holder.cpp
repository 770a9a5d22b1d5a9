// A second X client for the key grab tests: grabs one key combination on the root window and holds
// it until its standard input closes.
//   grab_holder KEYSYM MODIFIERS    (both numbers, hexadecimal or decimal)
// Prints "grabbed" when the server granted the grab, "refused" (and exits 1) when it did not.
#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>

#include <cstdio>
#include <cstdlib>
#include <unistd.h>

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: grab_holder KEYSYM MODIFIERS\n");
    return 2;
  }
  const auto keysym = static_cast<xcb_keysym_t>(std::strtoul(argv[1], nullptr, 0));
  const auto modifiers = static_cast<uint16_t>(std::strtoul(argv[2], nullptr, 0));
  xcb_connection_t* conn = xcb_connect(nullptr, nullptr);
  if (xcb_connection_has_error(conn)) return 2;
  xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(conn)).data->root;
  xcb_key_symbols_t* symbols = xcb_key_symbols_alloc(conn);
  xcb_keycode_t* codes = xcb_key_symbols_get_keycode(symbols, keysym);
  if (!codes || codes[0] == XCB_NO_SYMBOL) return 2;
  xcb_generic_error_t* error = xcb_request_check(
      conn, xcb_grab_key_checked(conn, 0, root, modifiers, codes[0], XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
  std::puts(error ? "refused" : "grabbed");
  std::fflush(stdout);
  if (error) return 1;
  char buffer[64];
  while (read(0, buffer, sizeof buffer) > 0) {
  }
  xcb_disconnect(conn);
  return 0;
}
