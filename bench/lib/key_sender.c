// One long-lived sender of key events through XTest, so that a bench's clock holds the key event
// and nothing else (no process start per key). Reads one command per line on stdin:
//
//   down KEYSYM...   presses the keys in order
//   up KEYSYM...     releases the keys in order
//   tap KEYSYM...    presses the keys in order and releases them in reverse order
//
// and answers each with "ok SENT_NS" once the X server has processed the events, SENT_NS being
// CLOCK_MONOTONIC just before the first event went out (the clock of Node's process.hrtime), or
// with "error TEXT". Keysyms are X names: Control_L, Shift_L, space, v.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <time.h>

static uint64_t now_ns(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (uint64_t)t.tv_sec * 1000000000u + (uint64_t)t.tv_nsec;
}

enum { MAX_KEYS = 8 };

int main(void) {
  Display* display = XOpenDisplay(NULL);
  if (!display) {
    fprintf(stderr, "key-sender: cannot open the display\n");
    return 1;
  }
  int event, error, major, minor;
  if (!XTestQueryExtension(display, &event, &error, &major, &minor)) {
    fprintf(stderr, "key-sender: the X server has no XTest\n");
    return 1;
  }
  setvbuf(stdout, NULL, _IOLBF, 0);
  char line[512];
  while (fgets(line, sizeof line, stdin)) {
    char* save = NULL;
    char* verb = strtok_r(line, " \t\r\n", &save);
    if (!verb) continue;
    KeyCode codes[MAX_KEYS];
    int count = 0;
    const char* bad = NULL;
    for (char* name; (name = strtok_r(NULL, " \t\r\n", &save));) {
      KeySym sym = XStringToKeysym(name);
      KeyCode code = sym == NoSymbol ? 0 : XKeysymToKeycode(display, sym);
      if (code == 0 || count == MAX_KEYS) {
        bad = name;
        break;
      }
      codes[count++] = code;
    }
    int press = strcmp(verb, "down") == 0, release = strcmp(verb, "up") == 0, tap = strcmp(verb, "tap") == 0;
    if (bad || count == 0 || !(press || release || tap)) {
      printf("error cannot send \"%s\"\n", bad ? bad : verb);
      continue;
    }
    uint64_t sent = now_ns();
    for (int i = 0; i < count; ++i) XTestFakeKeyEvent(display, codes[i], release ? False : True, CurrentTime);
    if (tap) {
      for (int i = count - 1; i >= 0; --i) XTestFakeKeyEvent(display, codes[i], False, CurrentTime);
    }
    XSync(display, False);
    printf("ok %llu\n", (unsigned long long)sent);
  }
  XCloseDisplay(display);
  return 0;
}
