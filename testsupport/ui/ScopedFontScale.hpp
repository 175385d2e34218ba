#pragma once

#include <QApplication>
#include <QFont>

namespace tervolo::testsupport {

// The application's font scaled by `factor` for the scope, as a desktop set to larger text gives it;
// the font before comes back at the end. Main thread only.
class ScopedFontScale {
  public:
    explicit ScopedFontScale(double factor) : before_(QApplication::font()) {
        QFont scaled = before_;
        scaled.setPointSizeF(before_.pointSizeF() * factor);
        QApplication::setFont(scaled);
    }
    ~ScopedFontScale() { QApplication::setFont(before_); }
    ScopedFontScale(const ScopedFontScale&) = delete;
    ScopedFontScale& operator=(const ScopedFontScale&) = delete;

  private:
    QFont before_;
};

}  // namespace tervolo::testsupport
