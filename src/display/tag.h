// The integer Tag of panels, labels and menu items, kept as the dynamic
// property "Tag". Read and written only through this pair.
#pragma once

#include <QObject>
#include <QVariant>

inline int tag(const QObject* obj) { return obj ? obj->property("Tag").toInt() : 0; }
inline void set_tag(QObject* obj, int n) {
  if (obj) obj->setProperty("Tag", n);
}
