// The library sheet's window: a heading, an explanation and three buttons.
#include <gtk/gtk.h>

#include <utility>

#include "document/UpdateLibraryWindowController.h"
#include "platform/GtkPersonInterfaces.h"
#include "platform/UrlOpener.h"

// Holds every widget of the sheet. Its destructor disconnects the "destroy" handler before
// destroying the window, so that teardown doesn't call back into endSheet.
struct UpdateLibraryWindowController::Widgets {
  GtkWidget* window = nullptr;
  GtkWidget* title = nullptr;
  GtkWidget* descriptionText = nullptr;
  GtkWidget* okButton = nullptr;
  GtkWidget* cancelButton = nullptr;
  gulong destroyed = 0;  // the window's "destroy" handler
  ~Widgets() {
    if (!window) return;
    g_signal_handler_disconnect(window, destroyed);
    gtk_widget_destroy(window);
  }
};

UpdateLibraryWindowController::UpdateLibraryWindowController() = default;

// Ends any open sheet with responseAbort, so a pending completion still gets an answer before the
// widgets go.
UpdateLibraryWindowController::~UpdateLibraryWindowController() {
  endSheet(responseAbort);
}

// Builds the window on the first call and returns the same window afterwards. With no default
// display it builds nothing and returns null, and beginSheet then does nothing.
GtkWindow* UpdateLibraryWindowController::window() {
  if (widgets_ && widgets_->window) return GTK_WINDOW(widgets_->window);
  if (!gdk_display_get_default()) return nullptr;
  // When the earlier window was destroyed, this drops the old Widgets. Its window is already null,
  // so its destructor returns at once.
  widgets_ = std::make_unique<Widgets>();
  auto& w = *widgets_;
  w.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  // Gone with the window under it: the sheet answers as its close does, and is made anew.
  w.destroyed = g_signal_connect(w.window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer c) {
                                   auto* self = static_cast<UpdateLibraryWindowController*>(c);
                                   // Cleared first so that endSheet doesn't hide a widget being
                                   // destroyed, and so the next window() builds a new one instead
                                   // of reusing it.
                                   self->widgets_->window = nullptr;
                                   self->endSheet(responseAbort);
                                 }),
                                 this);
  gtk_window_set_type_hint(GTK_WINDOW(w.window), GDK_WINDOW_TYPE_HINT_DIALOG);
  gtk_window_set_resizable(GTK_WINDOW(w.window), FALSE);
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 12);
  gtk_container_set_border_width(GTK_CONTAINER(box), 20);
  w.title = gtk_label_new("");
  w.descriptionText = gtk_label_new("");
  gtk_label_set_line_wrap(GTK_LABEL(w.descriptionText), TRUE);
  gtk_label_set_max_width_chars(GTK_LABEL(w.descriptionText), 50);
  GtkWidget* buttons = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
  GtkWidget* notes = gtk_button_new_with_label("Release Notes");
  w.cancelButton = gtk_button_new_with_label("Cancel");
  w.okButton = gtk_button_new_with_label("OK");
  gtk_box_pack_start(GTK_BOX(buttons), notes, FALSE, FALSE, 0);
  gtk_box_pack_end(GTK_BOX(buttons), w.okButton, FALSE, FALSE, 0);
  gtk_box_pack_end(GTK_BOX(buttons), w.cancelButton, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(box), w.title, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(box), w.descriptionText, FALSE, FALSE, 0);
  gtk_box_pack_end(GTK_BOX(box), buttons, FALSE, FALSE, 0);
  gtk_container_add(GTK_CONTAINER(w.window), box);
  g_signal_connect_swapped(w.okButton, "clicked", G_CALLBACK(+[](UpdateLibraryWindowController* c) { c->ok(); }), this);
  g_signal_connect_swapped(w.cancelButton, "clicked",
                           G_CALLBACK(+[](UpdateLibraryWindowController* c) { c->cancel(); }), this);
  g_signal_connect_swapped(notes, "clicked",
                           G_CALLBACK(+[](UpdateLibraryWindowController* c) { c->showReleaseNotes(); }), this);
  // Returning TRUE keeps the close from destroying the window. Cancel decides the answer, and the
  // hidden window stays for reuse.
  g_signal_connect_swapped(w.window, "delete-event", G_CALLBACK(+[](UpdateLibraryWindowController* c) -> gboolean {
                             c->cancel();
                             return TRUE;
                           }),
                           this);
  // Escape answers as the window's close does: nothing is updated.
  g_signal_connect(w.window, "key-press-event", G_CALLBACK(+[](GtkWidget*, GdkEventKey* key, gpointer c) -> gboolean {
                     if (key->keyval != GDK_KEY_Escape) return FALSE;
                     static_cast<UpdateLibraryWindowController*>(c)->cancel();
                     return TRUE;
                   }),
                   this);
  // Only the contents are shown here; the window itself appears when beginSheet presents it.
  gtk_widget_show_all(box);
  // Fills in the texts for a library version that is already set. A version set later needs
  // another call to show.
  updateWindowForLibrary();
  return GTK_WINDOW(w.window);
}

void UpdateLibraryWindowController::updateWindowForLibrary() {
  // Does nothing before the window exists or while no version is set; window() calls this again
  // once it has built the widgets.
  if (!widgets_ || !widgets_->window || !libraryVersion) return;
  auto c = content(*libraryVersion);
  gtk_label_set_text(GTK_LABEL(widgets_->title), c.title.c_str());
  gtk_label_set_text(GTK_LABEL(widgets_->descriptionText), c.descriptionText.c_str());
  gtk_button_set_label(GTK_BUTTON(widgets_->okButton), c.okTitle.c_str());
  gtk_widget_set_sensitive(widgets_->okButton, c.okEnabled);
  gtk_button_set_label(GTK_BUTTON(widgets_->cancelButton), c.cancelTitle.c_str());
  // Hidden, not removed, so a later content that shows cancel brings the same button back.
  gtk_widget_set_visible(widgets_->cancelButton, !c.cancelHidden);
}

void UpdateLibraryWindowController::beginSheet(GtkWindow* parent, std::function<void(int)> completion) {
  GtkWindow* sheet = window();
  if (!sheet) return;
  // A completion left from a sheet that was never ended is replaced without being called.
  sheetCompletion_ = std::move(completion);
  attachSheet(sheet, parent);
  gtk_window_present(sheet);
}

void UpdateLibraryWindowController::endSheet(int response) {
  if (widgets_ && widgets_->window) gtk_widget_hide(widgets_->window);
  // The completion is cleared before it runs, so it is called at most once. This holds even when
  // endSheet is reached again from the destroy handler or the destructor.
  if (auto done = std::exchange(sheetCompletion_, nullptr)) done(response);
}

void UpdateLibraryWindowController::showReleaseNotes() {
  // With no version set, the Release Notes button does nothing.
  if (libraryVersion) UrlOpener::open(releaseNotesAddress(*libraryVersion));
}
