// A small clipboard manager for the desktop tests, after the freedesktop convention: it copies every
// new clipboard content as text (as managers do when the owner changes), takes a content handed to
// it with SAVE_TARGETS (fetching it through MULTIPLE), and serves the saved text once its owner is
// gone.
//
//   clipboard-manager --log FILE [--fetch-delay-ms N]
//
// FILE gets one line per event: "ready", "fetched <bytes>", "saved <text>", "owning".
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>
#include <poll.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>
#include <string>
#include <thread>

namespace {

// Runs a single-threaded X event loop in which clipboard contents arrive asynchronously: each
// XConvertSelection is paired with a Pending entry, and the SelectionNotify that comes back is
// matched to it in on_notify. A change of clipboard owner starts a plain fetch whose text is only
// measured for the log, while a SAVE_TARGETS request starts a MULTIPLE fetch that replaces the
// saved text. When the owner disappears, the loop claims the clipboard and on_request serves the
// saved text until another client takes over. The globals are shared without locks, since one
// thread does all the work.
Display* d;
Window window;
Atom clipboard, manager, save_targets, targets, utf8, multiple, atom_pair, fetch_property, saved_property, pairs_property;
FILE* log_file;
int fetch_delay_ms = 0;
std::string saved;
// Kept apart from the text so that an empty saved string still counts as content to serve.
bool have_saved = false;
bool owning = false;

// What our window is waiting for: a plain copy, or the content of a SAVE_TARGETS request.
struct Pending {
  bool save = false;
  XSelectionRequestEvent request{};
};
// Oldest first: replies of one kind are taken in the order they were asked for.
std::deque<Pending> pending;

void note(const std::string& line) {
  std::fprintf(log_file, "%s\n", line.c_str());
  std::fflush(log_file);
}

// Reads and deletes a property of our own window, giving an empty string if there is no data. The
// length limit counts 32-bit units, so 1 << 24 allows 64 MiB. Five items of format 8 give 5 * (8 /
// 8) = 5 bytes.
std::string read_property(Atom property) {
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  XGetWindowProperty(d, window, property, 0, 1 << 24, True, AnyPropertyType, &type, &format, &count, &after, &data);
  std::string out = data ? std::string(reinterpret_cast<char*>(data), count * (format / 8)) : std::string();
  if (data) XFree(data);
  return out;
}

// Completes a selection request. The requestor matches the reply by the copied fields, and a
// property of None tells it the conversion was refused.
void answer(const XSelectionRequestEvent& request, Atom property) {
  XEvent reply{};
  reply.xselection.type = SelectionNotify;
  reply.xselection.requestor = request.requestor;
  reply.xselection.selection = request.selection;
  reply.xselection.target = request.target;
  reply.xselection.property = property;
  reply.xselection.time = request.time;
  XSendEvent(d, request.requestor, False, NoEventMask, &reply);
  XFlush(d);
}

void on_request(const XSelectionRequestEvent& request) {
  // Older clients may leave the property as None; the convention is then to use the target atom as
  // the property name.
  Atom property = request.property == None ? request.target : request.property;
  if (request.selection == manager && request.target == save_targets) {
    // Fetch the owner's text through MULTIPLE, then answer the owner.
    Atom pair[2] = {utf8, saved_property};
    // The pair must be on the window before the conversion is requested, because the owner reads
    // from it which target to deliver and into which property.
    XChangeProperty(d, window, pairs_property, atom_pair, 32, PropModeReplace, reinterpret_cast<unsigned char*>(pair), 2);
    pending.push_back(Pending{true, request});
    XConvertSelection(d, clipboard, multiple, pairs_property, window, CurrentTime);
    XFlush(d);
    return;
  }
  if (request.selection == clipboard && owning) {
    if (request.target == targets) {
      Atom list[2] = {targets, utf8};
      XChangeProperty(d, request.requestor, property, XA_ATOM, 32, PropModeReplace, reinterpret_cast<unsigned char*>(list), 2);
      answer(request, property);
      return;
    }
    if (request.target == utf8) {
      XChangeProperty(d, request.requestor, property, utf8, 8, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(saved.data()), static_cast<int>(saved.size()));
      answer(request, property);
      return;
    }
  }
  // Reached for an unsupported target, or for the clipboard while we do not own it.
  answer(request, None);
}

void on_notify(const XSelectionEvent& event) {
  // A plain copy asked for UTF8_STRING, a save for MULTIPLE.
  bool save = event.target == multiple;
  // Both kinds can be outstanding at once, so the search skips entries of the other kind: with a
  // plain copy queued before a save, a MULTIPLE reply takes the second entry.
  auto it = pending.begin();
  while (it != pending.end() && it->save != save) ++it;
  if (it == pending.end()) return;
  Pending p = *it;
  pending.erase(it);
  if (!p.save) {
    if (event.property != None) note("fetched " + std::to_string(read_property(fetch_property).size()));
    return;
  }
  bool ok = event.property != None;
  if (ok) {
    // Read only to delete the pair list; the text itself is in the other property.
    read_property(pairs_property);
    saved = read_property(saved_property);
    have_saved = true;
    note("saved " + saved);
  }
  // The owner is answered only now, after its text has been stored. On failure the earlier saved
  // text stays as it was.
  answer(p.request, ok ? p.request.property : None);
}

}  // namespace

int main(int argc, char** argv) {
  const char* log_path = nullptr;
  // Options come in pairs, so a last option without a value is ignored.
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--log") == 0) log_path = argv[i + 1];
    else if (std::strcmp(argv[i], "--fetch-delay-ms") == 0) fetch_delay_ms = std::atoi(argv[i + 1]);
  }
  if (log_path == nullptr || (d = XOpenDisplay(nullptr)) == nullptr) {
    std::fprintf(stderr, "usage: clipboard-manager --log FILE [--fetch-delay-ms N] (with an X display)\n");
    return 2;
  }
  log_file = std::fopen(log_path, "w");
  window = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
  auto atom = [](const char* name) { return XInternAtom(d, name, False); };
  clipboard = atom("CLIPBOARD");
  manager = atom("CLIPBOARD_MANAGER");
  save_targets = atom("SAVE_TARGETS");
  targets = atom("TARGETS");
  utf8 = atom("UTF8_STRING");
  multiple = atom("MULTIPLE");
  atom_pair = atom("ATOM_PAIR");
  fetch_property = atom("_MANAGER_FETCH");
  saved_property = atom("_MANAGER_SAVED");
  pairs_property = atom("_MANAGER_PAIRS");
  int event_base = 0, error_base = 0;
  if (!XFixesQueryExtension(d, &event_base, &error_base)) return 1;
  XFixesSelectSelectionInput(d, DefaultRootWindow(d), clipboard,
                             XFixesSetSelectionOwnerNotifyMask | XFixesSelectionWindowDestroyNotifyMask |
                                 XFixesSelectionClientCloseNotifyMask);
  XSetSelectionOwner(d, manager, window, CurrentTime);
  // Makes the server process the selection requests before "ready" tells a waiting test that it
  // can start.
  XSync(d, False);
  note("ready");
  for (;;) {
    XEvent event;
    XNextEvent(d, &event);
    if (event.type == event_base + XFixesSelectionNotify) {
      auto* change = reinterpret_cast<XFixesSelectionNotifyEvent*>(&event);
      // Our own takeover is reported too; fetching then would mean asking ourselves for the text.
      if (change->owner == window) continue;
      if (change->owner == None || change->subtype != XFixesSetSelectionOwnerNotify) {
        // The owner is gone: what it handed over is served from here on.
        if (have_saved) {
          XSetSelectionOwner(d, clipboard, window, CurrentTime);
          // XSetSelectionOwner reports no failure, so the server is asked who owns the clipboard.
          owning = XGetSelectionOwner(d, clipboard) == window;
          if (owning) note("owning");
        }
        continue;
      }
      owning = false;
      // The sleep holds up the whole loop, so requests arriving meanwhile wait in the queue.
      if (fetch_delay_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(fetch_delay_ms));
      pending.push_back(Pending{});
      XConvertSelection(d, clipboard, utf8, fetch_property, window, CurrentTime);
      XFlush(d);
    } else if (event.type == SelectionRequest) {
      on_request(event.xselectionrequest);
    } else if (event.type == SelectionNotify) {
      on_notify(event.xselection);
    } else if (event.type == SelectionClear) {
      owning = false;
    }
  }
}
