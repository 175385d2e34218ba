#pragma once

#include <QKeySequence>
#include <QList>

namespace platform {

// The desktop's keys for `standard` (its key theme: GNOME's, KDE's, ...), or `fallback` where the
// theme names none: a platform without a desktop behind it (offscreen, minimal) answers no quit
// key, and the program's keys must not depend on which one it runs on. Main thread.
inline QList<QKeySequence> desktopKeys(QKeySequence::StandardKey standard, const QKeySequence& fallback) {
    QList<QKeySequence> keys = QKeySequence::keyBindings(standard);
    if (keys.isEmpty()) keys.append(fallback);
    return keys;
}

}  // namespace platform
