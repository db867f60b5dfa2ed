// The panel labels' texts and sizes: a label marked autoSize grows with its
// text and, when the text is too wide for its panel, is drawn smaller.
#pragma once

#include <QString>

class QLabel;
class QWidget;

// Sets a label's text; a label marked autoSize then fits its new text. The
// same text again changes nothing. A label whose panel is out of sight (on a
// tab page not shown) gets its text at once and is fitted when the panel
// comes into view (fit_panel_labels), since measuring text is the costly part.
void set_label_text(QLabel* label, const QString& text);

// Fits an autoSize label to its text now; other labels are left as they are.
void fit_label(QLabel* label);
// fit_label for every label of a panel.
void fit_panel_labels(QWidget* panel);
