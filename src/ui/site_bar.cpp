/*
 * Builds the bar and the full-screen notice once, both hidden, and from then on only changes their
 * texts and visibility. The bar is packed into the content box, so showing it takes height from
 * the page, while the notice floats on the overlay. show() compares the new state with the last
 * one kept and applies the differences; a click on the button runs the callback set through
 * on_back.
 */
#include "ui/site_bar.h"

#include <string>

#include "common/gobject_ptr.h"

namespace {

// The theme's own colours, so the bar is dark in the dark scheme and light in the light one.
constexpr const char* BAR_CSS =
    ".site-bar { background-color: @theme_bg_color; color: @theme_fg_color;"
    " border-bottom: 1px solid @borders; padding: 4px 8px; }"
    ".site-bar .site-host { font-weight: bold; }"
    ".site-bar .site-not-secure { color: mix(@theme_fg_color, @error_color, 0.6); }"
    ".site-notice { background-color: alpha(#000000, 0.8); color: #ffffff; border-radius: 8px;"
    " padding: 12px 20px; margin-top: 24px; }"
    ".site-notice .site-host { font-weight: bold; font-size: larger; }";

// A provider added to a style context serves that widget alone, not its children, so labels and
// the button each pass through here. A null name adds the rules without a class.
void style(GtkWidget* widget, GtkCssProvider* css, const char* name) {
  GtkStyleContext* context = gtk_widget_get_style_context(widget);
  gtk_style_context_add_provider(context, GTK_STYLE_PROVIDER(css),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  if (name != nullptr) gtk_style_context_add_class(context, name);
}

}  // namespace

SiteBarWidget::SiteBarWidget(GtkBox* content_box, GtkOverlay* stage, Language language) {
  const SiteBarTexts texts = site_bar_texts(language);
  // The style contexts hold references of their own, so the provider lives on after this pointer
  // goes at the end of the constructor.
  auto css = adopt(gtk_css_provider_new());
  gtk_css_provider_load_from_data(css.get(), BAR_CSS, -1, nullptr);

  bar_ = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 8);
  style(bar_, css.get(), "site-bar");
  host_ = gtk_label_new(nullptr);
  gtk_label_set_ellipsize(GTK_LABEL(host_), PANGO_ELLIPSIZE_START);  // the domain's end matters
  gtk_label_set_selectable(GTK_LABEL(host_), FALSE);
  style(host_, css.get(), "site-host");
  not_secure_ = gtk_label_new(std::string(texts.not_secure).c_str());
  style(not_secure_, css.get(), "site-not-secure");
  button_ = gtk_button_new_with_label(std::string(texts.back_to_game).c_str());
  style(button_, css.get(), nullptr);
  // The button keeps a bare pointer to this object, which therefore has to stay at its address for
  // as long as clicks can come.
  g_signal_connect(button_, "clicked", G_CALLBACK(on_clicked), this);

  gtk_box_pack_start(GTK_BOX(bar_), host_, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(bar_), not_secure_, FALSE, FALSE, 0);
  gtk_box_pack_end(GTK_BOX(bar_), button_, FALSE, FALSE, 0);
  // The order matters: the children are made visible first, because show_all skips a widget once
  // no_show_all is set. That flag then keeps a later show_all on the window from revealing the
  // bar.
  gtk_widget_show_all(bar_);
  gtk_widget_set_no_show_all(bar_, TRUE);  // shown only when there is another site
  gtk_widget_hide(bar_);
  gtk_box_pack_start(content_box, bar_, FALSE, FALSE, 0);
  // Moves the bar above whatever the box already held.
  gtk_box_reorder_child(content_box, bar_, 0);

  // Over the page, at the top: it takes nothing of the page, which is in full screen.
  notice_ = gtk_box_new(GTK_ORIENTATION_VERTICAL, 4);
  style(notice_, css.get(), "site-notice");
  notice_host_ = gtk_label_new(nullptr);
  gtk_label_set_ellipsize(GTK_LABEL(notice_host_), PANGO_ELLIPSIZE_START);
  style(notice_host_, css.get(), "site-host");
  GtkWidget* how = gtk_label_new(std::string(texts.leave_fullscreen).c_str());
  style(how, css.get(), nullptr);
  gtk_box_pack_start(GTK_BOX(notice_), notice_host_, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(notice_), how, FALSE, FALSE, 0);
  // With the default fill alignment the overlay would stretch the notice over the whole page.
  gtk_widget_set_halign(notice_, GTK_ALIGN_CENTER);
  gtk_widget_set_valign(notice_, GTK_ALIGN_START);
  gtk_widget_show_all(notice_);
  gtk_widget_set_no_show_all(notice_, TRUE);
  gtk_widget_hide(notice_);
  gtk_overlay_add_overlay(stage, notice_);
  // Clicks go to the page beneath, as in a browser's notice.
  gtk_overlay_set_overlay_pass_through(stage, notice_, TRUE);
}

void SiteBarWidget::show(const SiteBar& bar) {
  // An unchanged state costs nothing, so callers may repeat it freely.
  if (bar == shown_) return;
  if (bar.shown != shown_.shown) g_debug("site bar: %s", bar.shown ? bar.host.c_str() : "hidden");
  if (bar.notice != shown_.notice) {
    g_debug("full-screen notice: %s", bar.notice ? bar.host.c_str() : "hidden");
  }
  // Replaced only after the log lines above, which need the old state to tell what changed.
  shown_ = bar;
  gtk_label_set_text(GTK_LABEL(host_), shown_.host.c_str());
  gtk_label_set_text(GTK_LABEL(notice_host_), shown_.host.c_str());
  // Set even while the bar is hidden, so the label is already right when the bar appears.
  gtk_widget_set_visible(not_secure_, !shown_.secure);
  gtk_widget_set_visible(bar_, shown_.shown);
  gtk_widget_set_visible(notice_, shown_.notice);
}

void SiteBarWidget::on_clicked(GtkButton*, gpointer self) {
  auto& bar = *static_cast<SiteBarWidget*>(self);
  // An empty std::function throws when called, so a click before on_back has been given a callback
  // does nothing.
  if (bar.back_) bar.back_();
}
