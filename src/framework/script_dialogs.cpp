// The pages' alert, confirm and prompt as the program's own dialog: modal over the page's window,
// titled with the product name, the page's text and nothing of its address, the buttons in the
// pages' language. A question defaults to Cancel: the pages ask only before they delete or
// discard something, so Enter never destroys anything the user did not choose to.
#include <string>

#include "framework/impl.h"

namespace parlune::fw {
namespace {

// A button label is a mnemonic in GTK; a label the page gives is shown as written.
std::string literal_label(const std::string& text) {
  std::string out;
  for (char c : text) {
    out += c;
    if (c == '_') out += '_';
  }
  return out;
}

struct OpenDialog {
  WebKitScriptDialog* dialog = nullptr;
  GtkWidget* entry = nullptr;  // a prompt's text field
  bool answered = false;
};

void on_response(GtkDialog* widget, int response, gpointer data) {
  auto* open = static_cast<OpenDialog*>(data);
  if (open->answered) return;
  open->answered = true;
  bool accepted = response == GTK_RESPONSE_OK;
  switch (webkit_script_dialog_get_dialog_type(open->dialog)) {
    case WEBKIT_SCRIPT_DIALOG_CONFIRM:
    case WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM:
      webkit_script_dialog_confirm_set_confirmed(open->dialog, accepted);
      break;
    case WEBKIT_SCRIPT_DIALOG_PROMPT:
      // without a text the page's prompt() answers null, as for Cancel
      if (accepted) webkit_script_dialog_prompt_set_text(open->dialog, gtk_entry_get_text(GTK_ENTRY(open->entry)));
      break;
    case WEBKIT_SCRIPT_DIALOG_ALERT:
      break;
  }
  gtk_widget_destroy(GTK_WIDGET(widget));
}

// Also when the window goes away with the dialog open: the page gets its answer (Cancel) and runs on.
void on_destroy(GtkWidget*, gpointer data) {
  auto* open = static_cast<OpenDialog*>(data);
  webkit_script_dialog_close(open->dialog);
  webkit_script_dialog_unref(open->dialog);
  delete open;
}

gboolean on_script_dialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer data) {
  auto* v = static_cast<View*>(data);
  const Application::Impl& app = *v->impl;
  WebKitScriptDialogType type = webkit_script_dialog_get_dialog_type(dialog);
  bool question = type != WEBKIT_SCRIPT_DIALOG_ALERT;
  const char* message = webkit_script_dialog_get_message(dialog);

  GtkWidget* widget = gtk_message_dialog_new(GTK_WINDOW(v->window), static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                                             question ? GTK_MESSAGE_QUESTION : GTK_MESSAGE_INFO, GTK_BUTTONS_NONE, "%s",
                                             message ? message : "");
  gtk_window_set_title(GTK_WINDOW(widget), app.ctx.identity.product_name.c_str());
  gtk_window_set_position(GTK_WINDOW(widget), GTK_WIN_POS_CENTER_ON_PARENT);
  DialogLabels labels = app.dialog_labels.value_or(DialogLabels::desktop_default());
  auto button = [&](const std::string& text, int response) {
    return gtk_dialog_add_button(GTK_DIALOG(widget), (labels.mnemonics ? text : literal_label(text)).c_str(), response);
  };
  GtkWidget* cancel = question ? button(labels.cancel, GTK_RESPONSE_CANCEL) : nullptr;
  GtkWidget* ok = button(labels.ok, GTK_RESPONSE_OK);

  auto* open = new OpenDialog{webkit_script_dialog_ref(dialog)};
  if (type == WEBKIT_SCRIPT_DIALOG_PROMPT) {
    open->entry = gtk_entry_new();
    const char* text = webkit_script_dialog_prompt_get_default_text(dialog);
    gtk_entry_set_text(GTK_ENTRY(open->entry), text ? text : "");
    // Enter in the field answers with its text
    gtk_entry_set_activates_default(GTK_ENTRY(open->entry), TRUE);
    gtk_box_pack_end(GTK_BOX(gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(widget))), open->entry, FALSE, FALSE, 0);
    gtk_dialog_set_default_response(GTK_DIALOG(widget), GTK_RESPONSE_OK);
  } else {
    gtk_dialog_set_default_response(GTK_DIALOG(widget), question ? GTK_RESPONSE_CANCEL : GTK_RESPONSE_OK);
  }
  g_signal_connect(widget, "response", G_CALLBACK(on_response), open);
  g_signal_connect(widget, "destroy", G_CALLBACK(on_destroy), open);
  gtk_widget_show_all(widget);
  GtkWidget* focused = open->entry ? open->entry : question ? cancel : ok;
  gtk_widget_grab_focus(focused);
  return TRUE;
}

}  // namespace

void Application::Impl::handle_script_dialogs(View* v) {
  g_signal_connect(v->view, "script-dialog", G_CALLBACK(on_script_dialog), v);
}

DialogLabels DialogLabels::desktop_default() {
  // GTK's own words, in the desktop's language
  return {g_dgettext("gtk30", "_OK"), g_dgettext("gtk30", "_Cancel"), true};
}

void Application::set_dialog_labels(DialogLabels labels) { impl_->dialog_labels = std::move(labels); }

}  // namespace parlune::fw
